// Key dispatch without a page: the contexts of nested focuses in a tree of plain objects, the
// decision as a table in both built-in keymaps, chords with fake timers, the Shift taps, and key
// events the reader does not know.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { readBody } from '../../src/core/keys/body.js';
import {
  contextsOf, decide, keyIndex, KeyDispatcher, ShiftTaps, type KeyNode, type PressEvent,
} from '../../src/core/keys/dispatch.js';
import { linux, mac } from '../../src/core/keys/forms.js';
import { effectiveKeymap, type EffectiveKeymap } from '../../src/core/keys/keymap.js';

// A node of the fake tree: its tag, data-keys, classes and whether it is editable.
interface Fake extends KeyNode {
  readonly parentElement: Fake | null;
}
function node(tag: string, parent: Fake | null, keys?: string, classes: string[] = [], editable = false): Fake {
  return {
    tagName: tag.toUpperCase(),
    parentElement: parent,
    isContentEditable: editable,
    classList: { contains: (c: string) => classes.includes(c) },
    getAttribute: (name: string) => (name === 'data-keys' ? keys ?? null : null),
  };
}

// The main window: a Main Stage with a terminal and a code editor, a sidebar list, a thread
// card with a comment box, the Go to box; and the Settings window.
const body = node('body', null);
const stage = node('section', body, 'main-pane');
const terminal = node('div', stage, 'terminal');
const xtermText = node('textarea', node('div', terminal, undefined, ['xterm']));
const editor = node('div', stage, undefined, ['monaco-editor']);
const editorText = node('textarea', editor, undefined, ['inputarea']);
const findInput = node('textarea', node('div', node('div', editor, undefined, ['find-widget'])));
const sidebar = node('nav', body, 'list');
const row = node('div', sidebar, 'sidebar-row');
const card = node('article', node('div', body, 'tab-bar'), 'thread-card');
const commentBox = node('textarea', card);
const cardInEditor = node('div', editor, 'thread-card');
const boxInEditorCard = node('textarea', cardInEditor);
const gotoBox = node('dialog', body, 'goto-box');
const gotoInput = node('input', gotoBox);
const settingsBody = node('body', null, 'settings-window');
const settingsField = node('input', node('section', settingsBody));
const editable = node('div', stage, undefined, [], true);

test('the contexts of nested focuses, deepest first', () => {
  const cases: [string, Fake | null, string[]][] = [
    ['nothing focused', null, ['window']],
    ['the page', body, ['window']],
    ['the terminal inside a pane: its text field is no text box', xtermText, ['terminal', 'main-pane', 'window']],
    ['editor text', editorText, ['editor-text', 'main-pane', 'window']],
    ['the editor\'s find widget', findInput, ['find-row', 'editor-text', 'main-pane', 'window']],
    ['a sidebar row', row, ['sidebar-row', 'list', 'window']],
    ['a comment box in a thread card', commentBox, ['text-box', 'thread-card', 'tab-bar', 'window']],
    ['a text box in a card inside the editor', boxInEditorCard, ['editor-text', 'thread-card', 'main-pane', 'window']],
    ['the Go to box: no text box', gotoInput, ['goto-box', 'window']],
    ['an editable element in the stage', editable, ['text-box', 'main-pane', 'window']],
    ['the Settings window: no window context', settingsField, ['text-box', 'settings-window']],
  ];
  for (const [what, at, want] of cases) assert.deepEqual(contextsOf(at), want, what);
  // Outer typing contexts end at a thread card that is outside the terminal and the editor.
  const outer = node('div', body, 'find-bar');
  const inner = node('textarea', node('div', outer, 'thread-card'));
  assert.deepEqual(contextsOf(inner), ['text-box', 'thread-card', 'window']);
});

const BRELK = effectiveKeymap(readBody(null).body, 'brelk');
const VSCODE = effectiveKeymap(readBody(null).body, 'vscode');
const STAGE = contextsOf(stage);
const EDITOR = contextsOf(editorText);

test('decide: run, start and pass, typing positions, fixed and editor actions, and shadows', () => {
  type Row = [string, EffectiveKeymap, string, string[], string | null, string];
  const rows: Row[] = [
    ['a window key anywhere', BRELK, 'cmd+KeyS', STAGE, null, 'run save'],
    ['the same key in a comment box', BRELK, 'cmd+KeyS', contextsOf(commentBox), null, 'run save'],
    ['a typed letter in a thread card\'s box is the box\'s', BRELK, 'KeyR', contextsOf(commentBox), null, 'pass'],
    ['the card takes the letter when no box has the focus', BRELK, 'KeyR', contextsOf(card), null, 'run thread-reply'],
    ['an arrow in a text box in the sidebar is the box\'s', BRELK, 'ArrowDown', ['text-box', 'list', 'window'], null, 'pass'],
    ['a fixed action passes (the system carries it out)', BRELK, 'cmd+KeyC', STAGE, null, 'pass (fixed copy)'],
    ['an editor-backed action passes in editor text', BRELK, 'cmd+KeyF', EDITOR, null, 'pass'],
    ['the same action runs in a terminal', BRELK, 'cmd+KeyF', contextsOf(xtermText), null, 'run find'],
    ['a shadow wins in editor text', BRELK, 'cmd+KeyD', EDITOR, null, 'pass'],
    ['outside the editor the wide action runs', BRELK, 'cmd+KeyD', STAGE, null, 'run split-right'],
    ['an unbound key', BRELK, 'F19', STAGE, null, 'pass'],
    ['the first stroke of a chord', VSCODE, 'cmd+KeyK', STAGE, null, 'start'],
    ['in the Go to box the shadow runs instead', VSCODE, 'cmd+KeyK', contextsOf(gotoInput), null, 'run box-row-actions'],
    ['in editor text a chord starts too', VSCODE, 'cmd+KeyK', EDITOR, null, 'start'],
    ['the chord completed', VSCODE, 'KeyW', STAGE, 'cmd+KeyK', 'run close-pane'],
    ['a chord that does not exist', VSCODE, 'KeyQ', STAGE, 'cmd+KeyK', 'pass'],
    ['alone, the second stroke types', VSCODE, 'KeyW', STAGE, null, 'pass'],
    ['Shift twice in the window', BRELK, 'ShiftShift', STAGE, null, 'run go-to'],
    ['VS Code has no key for it', VSCODE, 'ShiftShift', STAGE, null, 'pass'],
    ['the Settings window takes no window key', BRELK, 'cmd+KeyS', contextsOf(settingsField), null, 'pass'],
  ];
  for (const [what, keymap, stroke, contexts, pending, want] of rows) {
    const d = decide(stroke, contexts, keyIndex(keymap), pending);
    const shown = d.kind === 'run' ? `run ${d.action}` : d.kind === 'pass' && d.fixed ? `pass (fixed ${d.fixed})` : d.kind;
    assert.equal(shown, want, what);
  }
});

// A dispatcher over fake timers and a fake clock; runs are recorded and taken unless told.
function rig(keymap: EffectiveKeymap, take = (_id: string) => true) {
  let now = 0;
  const timers = new Map<number, { at: number; run: () => void }>();
  let next = 1;
  const runs: string[] = [];
  let current = keymap;
  const d = new KeyDispatcher<Fake>({
    keymap: () => current,
    run: (id, _t, repeat, stroke) => { runs.push(`${id}${repeat ? ' (repeat)' : ''} ${stroke}`); return take(id); },
    now: () => now,
    setTimer: (run, ms) => { timers.set(next, { at: now + ms, run }); return next++; },
    clearTimer: (t) => { timers.delete(t as number); },
    table: mac,
  });
  const advance = (ms: number) => {
    now += ms;
    for (const [id, t] of [...timers]) if (t.at <= now) { timers.delete(id); t.run(); }
  };
  const ev = (code: string, mods: Partial<PressEvent<Fake>> = {}, target: Fake = stage): PressEvent<Fake> => ({
    code, key: code === 'ShiftLeft' ? 'Shift' : code, ctrlKey: false, altKey: false, shiftKey: false, metaKey: false,
    repeat: false, isComposing: false, target, ...mods,
  });
  return { d, runs, advance, ev, timers, swap: (k: EffectiveKeymap) => { current = k; } };
}

test('chords: completed within 2,000 ms, expired after, and in editor text', () => {
  const r = rig(VSCODE);
  const cmdK = r.ev('KeyK', { metaKey: true });
  assert.deepEqual(r.d.keyDown(cmdK), { prevent: true, stop: true });
  assert.equal(r.d.pending, 'cmd+KeyK');
  // The modifier of the next stroke alone keeps the chord.
  assert.deepEqual(r.d.keyDown(r.ev('MetaLeft')), { prevent: false, stop: false });
  r.advance(1999);
  assert.deepEqual(r.d.keyDown(r.ev('KeyW')), { prevent: true, stop: true });
  assert.deepEqual(r.runs, ['close-pane KeyW']);
  assert.equal(r.d.pending, null);
  assert.equal(r.timers.size, 0);

  // After 2,000 ms the second stroke is decided alone: a plain W, which runs nothing.
  r.d.keyDown(cmdK);
  r.advance(2000);
  assert.equal(r.d.pending, null);
  assert.deepEqual(r.d.keyDown(r.ev('KeyW')), { prevent: false, stop: false });
  assert.deepEqual(r.runs, ['close-pane KeyW']);

  // In editor text the chord starts without stopping the key (the editor sees it too), and
  // the completed chord is not stopped either.
  assert.deepEqual(r.d.keyDown(r.ev('KeyK', { metaKey: true }, editorText)), { prevent: false, stop: false });
  assert.equal(r.d.pending, 'cmd+KeyK');
  assert.deepEqual(r.d.keyDown(r.ev('KeyW', {}, editorText)), { prevent: true, stop: false });
  assert.deepEqual(r.runs, ['close-pane KeyW', 'close-pane KeyW']);

  // A new keymap drops the chord begun under the old one.
  r.d.keyDown(cmdK);
  r.swap(effectiveKeymap(readBody(null).body, 'vscode'));
  r.d.keyDown(r.ev('KeyW'));
  assert.equal(r.runs.length, 2);
});

test('chords of our own in a copy of each built-in keymap', () => {
  for (const parent of ['brelk', 'vscode']) {
    const { body } = readBody({ v: 1, active: 'own00001', copies: [
      { id: 'own00001', name: 'Own', parent, keys: { 'toggle-sidebar': ['alt+cmd+KeyJ KeyB'] } },
    ] });
    const r = rig(effectiveKeymap(body, 'own00001'));
    r.d.keyDown(r.ev('KeyJ', { metaKey: true, altKey: true }));
    assert.equal(r.d.pending, 'alt+cmd+KeyJ', parent);
    r.advance(500);
    r.d.keyDown(r.ev('KeyB'));
    assert.deepEqual(r.runs, ['toggle-sidebar KeyB'], parent);
    // Expired, then the B alone types.
    r.d.keyDown(r.ev('KeyJ', { metaKey: true, altKey: true }));
    r.advance(2500);
    r.d.keyDown(r.ev('KeyB'));
    assert.deepEqual(r.runs, ['toggle-sidebar KeyB'], parent);
  }
});

test('a run nobody takes lets the key go on; a repeat says so', () => {
  const r = rig(BRELK, (id) => id !== 'save');
  assert.deepEqual(r.d.keyDown(r.ev('KeyS', { metaKey: true })), { prevent: false, stop: false });
  assert.deepEqual(r.d.keyDown(r.ev('KeyT', { metaKey: true, repeat: true })), { prevent: true, stop: true });
  assert.deepEqual(r.runs, ['save cmd+KeyS', 'new-terminal (repeat) cmd+KeyT']);
  // Composition: nothing is looked at.
  assert.deepEqual(r.d.keyDown(r.ev('KeyT', { metaKey: true, isComposing: true })), { prevent: false, stop: false });
  assert.equal(r.runs.length, 2);
});

test('Shift taps: 350 ms apart run Go to, 450 ms do not, and a key, a modifier or a pointer between resets', () => {
  const tap = (r: ReturnType<typeof rig>, mods: Partial<PressEvent<Fake>> = {}, target: Fake = stage) => {
    r.d.keyDown(r.ev('ShiftLeft', { shiftKey: true, ...mods }, target));
    r.d.keyUp(r.ev('ShiftLeft', mods, target));
  };
  const cases: [string, (r: ReturnType<typeof rig>) => void, string[]][] = [
    ['350 ms apart', (r) => { tap(r); r.advance(350); tap(r); }, ['go-to ShiftShift']],
    ['450 ms apart', (r) => { tap(r); r.advance(450); tap(r); }, []],
    ['a letter between', (r) => { tap(r); r.d.keyDown(r.ev('KeyA')); tap(r); }, []],
    ['a pointer press between', (r) => { tap(r); r.d.pointerDown(); tap(r); }, []],
    ['Shift with another modifier', (r) => { tap(r, { metaKey: true }); tap(r, { metaKey: true }); }, []],
    ['a held Shift', (r) => { tap(r); tap(r, { repeat: true }); }, []],
    ['inside the Settings window', (r) => { tap(r, {}, settingsField); tap(r, {}, settingsField); }, []],
    ['three taps run once', (r) => { tap(r); tap(r); tap(r); }, ['go-to ShiftShift']],
  ];
  for (const [what, steps, want] of cases) {
    const r = rig(BRELK);
    steps(r);
    assert.deepEqual(r.runs, want, what);
  }
  // The detector alone: a release without its press is no tap.
  const taps = new ShiftTaps(() => 0);
  const shift = { key: 'Shift', code: 'ShiftRight', ctrlKey: false, altKey: false, metaKey: false, repeat: false };
  assert.equal(taps.up(shift), false);
  taps.down(shift);
  assert.equal(taps.up(shift), false);
  taps.down(shift);
  assert.equal(taps.up(shift), true);
});

test('a key event the reader does not know gives no stroke and passes on', () => {
  const r = rig(VSCODE);
  r.d.keyDown(r.ev('KeyK', { metaKey: true }));
  for (const code of ['IntlBackslash', 'NumpadEnter', 'MediaPlayPause', '', 'ShiftLeft']) {
    assert.deepEqual(r.d.keyDown(r.ev(code, { metaKey: true })), { prevent: false, stop: false }, code);
  }
  assert.equal(r.d.pending, 'cmd+KeyK');
  assert.deepEqual(r.runs, []);
});

test('on Linux Ctrl is ⌘; in a terminal Ctrl and Alt keys go to the shell, Ctrl+Shift is ⌘', () => {
  const host = (runs: string[]) => ({
    keymap: () => BRELK, run: (id: string, _t: unknown, _r: boolean, s: string) => { runs.push(`${id} ${s}`); return true; },
    now: () => 0, setTimer: () => 0, clearTimer: () => {}, table: linux,
  });
  const runs: string[] = [];
  const d = new KeyDispatcher<Fake>(host(runs));
  const e = (code: string, mods: Partial<PressEvent<Fake>>, target: Fake): PressEvent<Fake> => ({
    code, key: code, ctrlKey: false, altKey: false, shiftKey: false, metaKey: false, repeat: false, isComposing: false,
    target, ...mods,
  });
  assert.deepEqual(d.keyDown(e('KeyS', { ctrlKey: true }, stage)), { prevent: true, stop: true });
  assert.deepEqual(d.keyDown(e('KeyC', { ctrlKey: true }, xtermText)), { prevent: false, stop: false });
  assert.deepEqual(d.keyDown(e('KeyT', { ctrlKey: true }, xtermText)), { prevent: false, stop: false });
  assert.deepEqual(d.keyDown(e('KeyT', { ctrlKey: true, shiftKey: true }, xtermText)), { prevent: true, stop: true });
  // Ctrl+Shift+C is Copy, a fixed action: the terminal's own handler copies.
  assert.deepEqual(d.keyDown(e('KeyC', { ctrlKey: true, shiftKey: true }, xtermText)), { prevent: false, stop: false });
  assert.deepEqual(runs, ['save cmd+KeyS', 'new-terminal cmd+KeyT']);
  // Fixed actions that the page runs for want of accelerators: Quit, not Copy.
  const fixedRuns: string[] = [];
  const f = new KeyDispatcher<Fake>({ ...host(fixedRuns), fixedRuns: ['quit', 'settings'] });
  assert.deepEqual(f.keyDown(e('KeyQ', { ctrlKey: true }, stage)), { prevent: true, stop: true });
  assert.deepEqual(f.keyDown(e('Comma', { ctrlKey: true }, editorText)), { prevent: true, stop: true });
  assert.deepEqual(f.keyDown(e('KeyC', { ctrlKey: true }, stage)), { prevent: false, stop: false });
  assert.deepEqual(fixedRuns, ['quit cmd+KeyQ', 'settings cmd+Comma']);
});
