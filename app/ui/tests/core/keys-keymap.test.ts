// The effective keymap, the conflict rule with its shadows and chords, and the problems of a key.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { defaultBody, readBody, type Body } from '../../src/core/keys/body.js';
import { linux, mac } from '../../src/core/keys/forms.js';
import {
  bindingContexts, collision, conflict, effectiveKeymap, firstGlyph, keyProblems, keysOf, problemText, withKeys,
  type Bound, type EffectiveKeymap, type KeyProblem,
} from '../../src/core/keys/keymap.js';
import { actionOf } from '../../src/core/keys/registry.js';

const bound = (action: string, key: string, context: string): Bound => ({ action, key, context });

// A body with one copy of `parent` that sets the given keys, read as the UI reads it.
function copyWith(keys: Record<string, string[]>, parent = 'brelk'): Body {
  const read = readBody({ v: 1, active: 'mine0001', copies: [{ id: 'mine0001', name: 'Mine', parent, keys }] });
  assert.deepEqual(read.skipped, []);
  return read.body;
}

test('two keys collide when equal, or when one is the first stroke of the other', () => {
  const cases: [string, string, string | null][] = [
    ['cmd+KeyS', 'cmd+KeyS', 'cmd+KeyS'],
    ['cmd+KeyK', 'cmd+KeyK KeyW', 'cmd+KeyK'],
    ['cmd+KeyK KeyW', 'cmd+KeyK', 'cmd+KeyK'],
    ['cmd+KeyK KeyW', 'cmd+KeyK KeyW', 'cmd+KeyK KeyW'],
    ['cmd+KeyK KeyW', 'cmd+KeyK KeyZ', null],
    ['cmd+KeyK KeyW', 'KeyW', null],
    ['cmd+KeyS', 'shift+cmd+KeyS', null],
    ['ShiftShift', 'ShiftShift', 'ShiftShift'],
  ];
  for (const [a, b, key] of cases) assert.equal(collision(a, b), key, `${a} / ${b}`);
});

test('the conflict rule on pairs of our own', () => {
  const cases: [Bound, Bound, 'brelk' | 'vscode', boolean, string][] = [
    [bound('duplicate-line', 'cmd+KeyD', 'editor-text'), bound('split-right', 'cmd+KeyD', 'main-pane'), 'brelk', false,
      'a shadowed overlap is legal'],
    [bound('split-right', 'cmd+KeyD', 'main-pane'), bound('duplicate-line', 'cmd+KeyD', 'editor-text'), 'brelk', false,
      'in either order'],
    [bound('duplicate-line', 'cmd+KeyD', 'editor-text'), bound('split-right', 'cmd+KeyD', 'main-pane'), 'vscode', true,
      'the shadow belongs to one keymap'],
    [bound('duplicate-line', 'cmd+KeyD', 'editor-text'), bound('split-right', 'cmd+KeyD', 'editor-text'), 'brelk', true,
      'a shadow needs the narrow binding strictly inside'],
    [bound('split-right', 'cmd+KeyD', 'editor-text'), bound('duplicate-line', 'cmd+KeyD', 'main-pane'), 'brelk', true,
      'the narrow action must be the inner one'],
    [bound('duplicate-line', 'cmd+KeyD', 'editor-text'), bound('save', 'cmd+KeyD', 'window'), 'brelk', true,
      'the wide action must be listed'],
    [bound('save', 'cmd+KeyS', 'window'), bound('find', 'cmd+KeyS', 'editor-text'), 'brelk', true,
      'an unshadowed overlap is a conflict'],
    [bound('save', 'cmd+KeyS', 'main-pane'), bound('find', 'cmd+KeyS', 'list'), 'brelk', false,
      'contexts that do not overlap'],
    [bound('save', 'cmd+KeyS', 'settings-window'), bound('find', 'cmd+KeyS', 'window'), 'brelk', false,
      'the Settings window is apart'],
    [bound('clear-scrollback', 'cmd+KeyK', 'main-pane'), bound('close-pane', 'cmd+KeyK KeyW', 'main-pane'), 'vscode',
      true, 'a chord and its own first stroke collide'],
    [bound('focus-stage', 'cmd+KeyK KeyZ', 'window'), bound('close-pane', 'cmd+KeyK KeyW', 'main-pane'), 'vscode',
      false, 'two chords with the same first stroke do not'],
    [bound('focus-stage', 'cmd+KeyK KeyZ', 'window'), bound('close-pane', 'cmd+KeyK KeyZ', 'main-pane'), 'vscode',
      true, 'the same chord does'],
    [bound('box-row-actions', 'cmd+KeyK', 'goto-box'), bound('focus-stage', 'cmd+KeyK KeyZ', 'window'), 'vscode',
      false, 'a shadow on the first stroke of a chord'],
    [bound('box-row-actions', 'cmd+KeyK', 'goto-box'), bound('close-pane', 'cmd+KeyK KeyW', 'window'), 'vscode',
      true, 'a chord of an action that the shadow does not list'],
    [bound('save', 'cmd+KeyS', 'window'), bound('save', 'cmd+KeyS', 'editor-text'), 'brelk', false,
      'an action never conflicts with itself'],
    [bound('save', 'cmd+KeyK', 'window'), bound('save', 'cmd+KeyK KeyW', 'window'), 'vscode', false,
      'not even with its own chord'],
  ];
  for (const [a, b, keymap, expected, why] of cases) assert.equal(conflict(a, b, keymap), expected, why);
});

test('a built-in keymap binds its defaults, each entry in its own context', () => {
  const brelk = effectiveKeymap(defaultBody(), 'brelk');
  assert.deepEqual([brelk.id, brelk.name, brelk.builtIn, brelk.parent, brelk.dropped], ['brelk', 'Brelk', true, 'brelk', []]);
  assert.equal(brelk.bindings.size, 210);
  assert.deepEqual(brelk.bindings.get('find'), [
    { key: 'cmd+KeyF', context: 'editor-text' }, { key: 'cmd+KeyF', context: 'terminal' },
    { key: 'cmd+KeyF', context: 'markdown' }, { key: 'cmd+KeyF', context: 'find-bar' }]);
  assert.deepEqual(keysOf(brelk, 'find'), ['cmd+KeyF']);
  const vscode = effectiveKeymap(defaultBody(), 'vscode');
  assert.deepEqual([vscode.id, vscode.name, vscode.builtIn, vscode.parent], ['vscode', 'VS Code', true, 'vscode']);
  assert.deepEqual(vscode.bindings.get('recent-widen'), [{ key: 'ctrl+KeyR', context: 'window' }]);
  // A name that is no keymap gives the Brelk keymap.
  const none = effectiveKeymap(defaultBody(), 'ab12cd34');
  assert.deepEqual([none.id, none.name, none.builtIn, none.parent], ['brelk', 'Brelk', true, 'brelk']);
});

test('a copy takes a key from an action in an overlapping context, and `dropped` says so', () => {
  // new-terminal (window) takes cmd+KeyW: close-item (main pane) loses it; the Settings window's
  // close, in a context apart, keeps it.
  let keymap = effectiveKeymap(copyWith({ 'new-terminal': ['cmd+KeyW'] }), 'mine0001');
  assert.deepEqual([keymap.id, keymap.name, keymap.builtIn, keymap.parent], ['mine0001', 'Mine', false, 'brelk']);
  assert.deepEqual(keymap.dropped, [{ action: 'close-item', key: 'cmd+KeyW' }]);
  assert.deepEqual(keysOf(keymap, 'new-terminal'), ['cmd+KeyW']);
  assert.deepEqual(keysOf(keymap, 'close-item'), []);
  assert.deepEqual(keysOf(keymap, 'settings-close'), ['cmd+KeyW']);

  // split-right (main pane) takes cmd+KeyE from show-recent (window); the Go to box's own
  // cmd+KeyE lies in a context apart from the pane and stays.
  keymap = effectiveKeymap(copyWith({ 'split-right': ['cmd+KeyE'] }), 'mine0001');
  assert.deepEqual(keymap.dropped, [{ action: 'show-recent', key: 'cmd+KeyE' }]);
  assert.deepEqual(keysOf(keymap, 'recent-widen'), ['cmd+KeyE']);

  // Only the binding in the overlapping context goes: find keeps cmd+KeyF everywhere but the terminal.
  keymap = effectiveKeymap(copyWith({ 'clear-scrollback': ['cmd+KeyF'] }), 'mine0001');
  assert.deepEqual(keymap.dropped, [{ action: 'find', key: 'cmd+KeyF' }]);
  assert.deepEqual(keymap.bindings.get('find')?.map((b) => b.context), ['editor-text', 'markdown', 'find-bar']);
  assert.deepEqual(keymap.bindings.get('files-filter'), [{ key: 'cmd+KeyF', context: 'files-tab' }]);
});

test('a copy leaves alone keys in contexts apart and keys its shadows allow', () => {
  // A sidebar row is apart from the Main Stage, where split-right and duplicate-line hold cmd+KeyD,
  // and from the Files tab, where show-diff-row does.
  let keymap = effectiveKeymap(copyWith({ 'rename-project': ['cmd+KeyD'] }), 'mine0001');
  assert.deepEqual(keymap.dropped, []);
  for (const id of ['split-right', 'duplicate-line', 'show-diff-row', 'rename-project']) {
    assert.deepEqual(keysOf(keymap, id), ['cmd+KeyD'], id);
  }
  // The Files tab is not: stage-all takes the key of show-diff-row there.
  keymap = effectiveKeymap(copyWith({ 'stage-all': ['cmd+KeyD'] }), 'mine0001');
  assert.deepEqual(keymap.dropped, [{ action: 'show-diff-row', key: 'cmd+KeyD' }]);
  // duplicate-line keeps its key as its own: the shadow lets split-right keep it too.
  keymap = effectiveKeymap(copyWith({ 'duplicate-line': ['cmd+KeyD', 'alt+KeyD'] }), 'mine0001');
  assert.deepEqual(keymap.dropped, []);
  assert.deepEqual(keysOf(keymap, 'split-right'), ['cmd+KeyD']);
  keymap = effectiveKeymap(copyWith({ 'split-right': ['cmd+KeyD'] }), 'mine0001');
  assert.deepEqual(keymap.dropped, []);
  // A copy of the VS Code keymap has no such shadow: its editor key for cmd+KeyD goes.
  keymap = effectiveKeymap(copyWith({ 'split-right': ['cmd+KeyD'] }, 'vscode'), 'mine0001');
  assert.deepEqual(keymap.dropped, [{ action: 'add-selection-next', key: 'cmd+KeyD' }]);
  // An empty list takes the action's keys away and drops nothing.
  keymap = effectiveKeymap(copyWith({ 'save': [] }), 'mine0001');
  assert.deepEqual(keymap.bindings.get('save'), []);
  assert.deepEqual(keymap.dropped, []);
});

test('the keys of a copy bind in every binding context of the action', () => {
  const find = actionOf('find');
  assert.ok(find);
  assert.deepEqual(bindingContexts(find, 'brelk'), ['editor-text', 'terminal', 'markdown', 'find-bar']);
  assert.deepEqual(bindingContexts(actionOf('recent-widen') as never, 'vscode'), ['goto-box', 'window']);
  assert.deepEqual(bindingContexts(actionOf('recent-widen') as never, 'brelk'), ['goto-box']);
  const keymap = effectiveKeymap(copyWith({ find: ['cmd+KeyJ', 'F4'] }), 'mine0001');
  const contexts = ['editor-text', 'terminal', 'markdown', 'find-bar'];
  assert.deepEqual(keymap.bindings.get('find'),
    ['cmd+KeyJ', 'F4'].flatMap((key) => contexts.map((context) => ({ key, context }))));
  // The copy's parent decides: a VS Code copy of recent-widen binds in the box and in the window.
  const vs = effectiveKeymap(copyWith({ 'recent-widen': ['F4'] }, 'vscode'), 'mine0001');
  assert.deepEqual(vs.bindings.get('recent-widen'), [{ key: 'F4', context: 'goto-box' }, { key: 'F4', context: 'window' }]);
  assert.equal(vs.parent, 'vscode');
});

const kinds = (problems: KeyProblem[]) => problems.map((p) => (p.kind === 'clash' ? `clash ${p.action} ${p.context}` : p.kind));

test('the problems of a key, with their texts', () => {
  const brelk = effectiveKeymap(defaultBody(), 'brelk');
  const copy = effectiveKeymap(copyWith({}), 'mine0001');
  const cases: [EffectiveKeymap, string, string, string[], string[], string[]][] = [
    // keymap, action, key, problems, texts on mac, texts on linux
    [copy, 'save', 'cmd+KeyQ', ['reserved', 'clash quit window'],
      ['⌘Q belongs to Quit. Press other keys.', '⌘Q is Quit Brelk, and its key does not change.'],
      ['Ctrl+Q belongs to Quit. Press other keys.', 'Ctrl+Q is Quit Brelk, and its key does not change.']],
    [copy, 'quit', 'cmd+KeyQ', [], [], []],
    [copy, 'save', 'cmd+KeyQ KeyA', ['reserved', 'clash quit window'],
      ['⌘Q A belongs to Quit. Press other keys.', '⌘Q A is Quit Brelk, and its key does not change.'],
      ['Ctrl+Q A belongs to Quit. Press other keys.', 'Ctrl+Q A is Quit Brelk, and its key does not change.']],
    [copy, 'thread-reply', 'KeyT', ['typing'],
      ['A key that types a character cannot start a shortcut in text. Add ⌘, ⌃ or ⌥.'],
      ['A key that types a character cannot start a shortcut in text. Add Ctrl, Super or Alt.']],
    [brelk, 'thread-reply', 'KeyT', [], [], []],
    [copy, 'files-filter', 'KeyJ', [], [], []],
    [copy, 'files-filter', 'shift+Tab', ['typing'],
      ['A key that types a character cannot start a shortcut in text. Add ⌘, ⌃ or ⌥.'],
      ['A key that types a character cannot start a shortcut in text. Add Ctrl, Super or Alt.']],
    [copy, 'files-filter', 'ctrl+alt+Tab', [], [], []],
    [copy, 'recent-widen', 'Escape', ['clash box-close goto-box'], ['⎋ is Box: Close, and its key does not change.'],
      ['Escape is Box: Close, and its key does not change.']],
  ];
  for (const [keymap, action, key, problems, onMac, onLinux] of cases) {
    const label = `${action} ${key}`;
    const found = keyProblems(keymap, action, key, mac);
    assert.deepEqual(kinds(found), problems, label);
    assert.deepEqual(found.map((p) => problemText(p, key, mac)).filter((t) => t !== null), onMac, label);
    const onLinuxTable = keyProblems(keymap, action, key, linux);
    assert.deepEqual(onLinuxTable.map((p) => problemText(p, key, linux)).filter((t) => t !== null), onLinux, label);
  }
  // The reserved problem carries its row; each table has its own rows.
  assert.deepEqual(keyProblems(copy, 'save', 'cmd+Space', mac)[0], { kind: 'reserved', key: 'cmd+Space', what: 'Spotlight' });
  assert.deepEqual(kinds(keyProblems(copy, 'save', 'cmd+Space', linux)), []);
  assert.deepEqual(keyProblems(copy, 'save', 'ctrl+KeyL', linux), [{ kind: 'reserved', key: 'ctrl+KeyL', what: 'Lock Screen' }]);
});

test('clashes of a key are those of every binding context, each listed once', () => {
  const copy = effectiveKeymap(copyWith({}), 'mine0001');
  // find binds in editor text, the terminal, Markdown and the find bar: split-right (main pane)
  // meets all four, duplicate-line only editor text.
  const found = keyProblems(copy, 'find', 'cmd+KeyD', mac);
  assert.deepEqual(found, [
    { kind: 'clash', action: 'split-right', key: 'cmd+KeyD', context: 'main-pane' },
    { kind: 'clash', action: 'duplicate-line', key: 'cmd+KeyD', context: 'editor-text' },
  ]);
  assert.deepEqual(found.map((p) => problemText(p, 'cmd+KeyD', mac)), [null, null]);
  // A chord's first stroke clashes with the chords that start with it in the VS Code keymap.
  const vs = effectiveKeymap(copyWith({}, 'vscode'), 'mine0001');
  const clashes = keyProblems(vs, 'save', 'cmd+KeyK', mac).map((p) => (p.kind === 'clash' ? p.action : p.kind));
  assert.equal(clashes.length, 21, clashes.join(' '));  // the twenty chords and the box's own cmd+KeyK
  for (const id of ['close-pane', 'focus-stage', 'clear-scrollback', 'show-hover', 'box-row-actions']) {
    assert.ok(clashes.includes(id), id);
  }
  // Its own keys never clash.
  assert.deepEqual(keyProblems(copy, 'find', 'cmd+KeyF', mac), []);
});

test('the keys of an action as menus and tips show them', () => {
  const brelk = effectiveKeymap(defaultBody(), 'brelk');
  assert.deepEqual(keysOf(brelk, 'go-back'), ['cmd+BracketLeft', 'alt+cmd+ArrowLeft', 'ctrl+Minus']);
  assert.equal(firstGlyph(brelk, 'go-back', mac), '⌘[');
  assert.equal(firstGlyph(brelk, 'go-back', linux), 'Ctrl+[');
  assert.equal(firstGlyph(brelk, 'attach-folder', mac), '');
  assert.equal(withKeys('Save', brelk, 'save', mac), 'Save (⌘S)');
  assert.equal(withKeys('Save', brelk, 'save', linux), 'Save (Ctrl+S)');
  assert.equal(withKeys('Attach Folder…', brelk, 'attach-folder', mac), 'Attach Folder…');
  assert.equal(firstGlyph(brelk, 'go-to', mac), '⇧⇧');
  assert.deepEqual(keysOf(brelk, 'no-such-action'), []);
});
