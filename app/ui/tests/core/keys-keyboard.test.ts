// The Keyboard section without the page: the names and ids of copies and their limit, recording
// a key (with keys_record counted), the rows' sub-lines and the filters, and a keymaps body with
// an entry that does not parse.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { readBody, type Body, type Copy } from '../../src/core/keys/body.js';
import { mac, type KeyEventLike } from '../../src/core/keys/forms.js';
import {
  actionRows, copyName, duplicate, filterRows, footText, isEditingKey, KeyboardEditor, NO_FILTER, newCopyId, removed,
  renamed, type ActionRowView,
} from '../../src/core/keys/keyboard.js';
import { effectiveKeymap, keysOf } from '../../src/core/keys/keymap.js';
import { KeymapsStore } from '../../src/core/keys/store.js';
import { KeyRecording } from '../../src/core/relays.js';

const copy = (id: string, name: string, keys: Record<string, string[]> = {}, parent = 'brelk') => ({ id, name, parent, keys });
const bodyOf = (copies: object[], active = 'brelk'): Body => readBody({ v: 1, active, copies }).body;
// A random source that gives the bytes it is told, then zeros.
const bytes = (...given: number[]) => (b: Uint8Array) => { b.fill(0); b.set(given.slice(0, b.length)); given.splice(0, b.length); return b; };

test('the names of new copies', () => {
  const named = (...names: string[]) => names.map((n, i) => copy(`c000000${i}`, n)) as unknown as Copy[];
  const cases: [string, Copy[], string][] = [
    ['Brelk', [], 'Brelk (copy)'],
    ['Brelk', named('Brelk (copy)'), 'Brelk (copy 2)'],
    ['Brelk (copy)', named('Brelk (copy)'), 'Brelk (copy 2)'],
    ['Brelk (copy 2)', named('brelk (COPY)', 'Brelk (copy 2)'), 'Brelk (copy 3)'],
    ['Mine (copy 7)', [], 'Mine (copy)'],
    ['VS Code', named('VS Code (copy)', 'VS Code (copy 3)'), 'VS Code (copy 2)'],
    // Every try taken: the first form again.
    ['X', named('X (copy)', ...Array.from({ length: 17 }, (_, i) => `X (copy ${i + 2})`)), 'X (copy)'],
  ];
  for (const [shown, copies, want] of cases) assert.equal(copyName(shown, copies), want, `${shown} / ${copies.map((c) => c.name)}`);
});

test('copy ids, Duplicate of a built-in and of a copy, the limit, Rename and Delete', () => {
  // 8 characters of a-z and 0-9; bytes of 252 and above are skipped; an id in use is drawn again.
  assert.equal(newCopyId([], bytes(0, 25, 26, 35, 36, 252, 255, 71, 1, 2)), 'az09a9bc');
  const taken = [copy('aaaaaaaa', 'A')] as unknown as Copy[];
  assert.equal(newCopyId(taken, bytes(0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1)), 'bbbbbbbb');

  const random = (b: Uint8Array) => { for (let i = 0; i < b.length; i += 1) b[i] = (i * 7) % 36; return b; };
  const start = bodyOf([]);
  const fromBuiltIn = duplicate(start, effectiveKeymap(start, 'vscode'), random)!;
  assert.equal(fromBuiltIn.copies.length, 1);
  const made = fromBuiltIn.copies[0]!;
  assert.match(made.id, /^[a-z0-9]{8}$/);
  assert.deepEqual([fromBuiltIn.active, made.name, made.parent, made.keys], [made.id, 'VS Code (copy)', 'vscode', {}]);

  const withKeys = bodyOf([copy('mine0001', 'Mine', { save: ['F5'] }, 'vscode')], 'mine0001');
  const fromCopy = duplicate(withKeys, effectiveKeymap(withKeys, 'mine0001'), random)!;
  assert.deepEqual(fromCopy.copies[1]!.keys, { save: ['F5'] });
  assert.equal(fromCopy.copies[1]!.parent, 'vscode');
  assert.equal(fromCopy.copies[1]!.name, 'Mine (copy)');

  const full = bodyOf(Array.from({ length: 16 }, (_, i) => copy(`full${String(i).padStart(4, '0')}`, `Copy ${i}`)));
  assert.equal(full.copies.length, 16);
  assert.equal(duplicate(full, effectiveKeymap(full, 'brelk'), random), null);

  const two = bodyOf([copy('one00001', 'One'), copy('two00002', 'Two', {}, 'vscode')], 'two00002');
  assert.equal(renamed(two, 'one00001', 'One'), 'same');
  assert.equal(renamed(two, 'one00001', 'two'), 'invalid');
  assert.equal(renamed(two, 'one00001', ''), 'invalid');
  assert.equal(renamed(two, 'one00001', 'x'.repeat(65)), 'invalid');
  assert.equal(renamed(two, 'one00001', 'a\nb'), 'invalid');
  assert.equal((renamed(two, 'one00001', 'ONE') as Body).copies[0]!.name, 'ONE');
  assert.equal(removed(two, 'two00002').active, 'vscode');
  assert.equal(removed(two, 'one00001').active, 'two00002');
  assert.deepEqual(removed(two, 'one00001').copies.map((c) => c.id), ['two00002']);
  assert.equal(footText(effectiveKeymap(two, 'two00002')), "A copy of VS Code. A change in a later Brelk version reaches every key that the copy did not change. Copies live in Brelk's data folder.");
});

// An editor over a body that its writes replace; keys_record calls counted.
function editorOver(start: Body) {
  let body = start;
  const records: boolean[] = [];
  const writes: Body[] = [];
  const recording = new KeyRecording({ keysRecord: async (args) => { records.push(args.on as boolean); return null; } });
  const editor = new KeyboardEditor({
    state: () => ({ body, readOnly: false, active: effectiveKeymap(body, body.active) }),
    write: async (next) => { writes.push(next); body = next; return 'ok'; },
    recording: { start: (a) => recording.start(a), stop: () => recording.stop() },
    random: (b) => b.fill(3),
    table: mac,
  });
  return { editor, records, writes, body: () => body, keys: (a: string) => keysOf(effectiveKeymap(body, body.active), a) };
}
const key = (code: string, mods: Partial<KeyEventLike> = {}): KeyEventLike =>
  ({ code, ctrlKey: false, altKey: false, shiftKey: false, metaKey: false, ...mods });
const settle = () => new Promise((r) => setTimeout(r, 0));

test('recording: reserved, typing, fixed, a clash with Replace, Escape, Tab and back to the defaults', async () => {
  const e = editorOver(bodyOf([copy('mine0001', 'Mine')], 'mine0001'));
  const notice = () => e.editor.notice && (e.editor.notice as { text: string }).text;

  e.editor.chip('save');
  assert.equal(e.editor.recording, 'save');
  // A reserved key, then a typing key: refused, and recording goes on (keys_record once).
  assert.equal(e.editor.press(key('KeyQ', { metaKey: true })), true);
  assert.equal(notice(), '⌘Q belongs to Quit. Press other keys.');
  assert.equal(e.editor.press(key('KeyJ')), true);
  assert.equal(notice(), 'A key that types a character cannot start a shortcut in text. Add ⌘, ⌃ or ⌥.');
  assert.equal(e.editor.recording, 'save');
  // A modifier alone is the chip's and changes nothing.
  assert.equal(e.editor.press(key('MetaLeft', { metaKey: true })), true);
  assert.equal(e.editor.recording, 'save');
  // A free key: the action's keys become exactly it.
  assert.equal(e.editor.press(key('F6')), true);
  await settle();
  assert.deepEqual(e.keys('save'), ['F6']);
  assert.equal(e.editor.recording, null);
  assert.deepEqual(e.records, [true, false]);

  // The only key already: recording stops, nothing is written.
  e.editor.chip('save');
  e.editor.press(key('F6'));
  assert.equal(e.writes.length, 1);

  // A clash with a fixed action refuses and stops.
  e.editor.chip('row-menu');
  e.editor.press(key('Home'));
  assert.equal(notice(), 'Home is List and Tree: Move and Open, and its key does not change.');
  assert.equal(e.editor.recording, null);

  // A clash with another action: Replace takes the key from it and gives it to this one.
  e.editor.chip('toggle-main');
  e.editor.press(key('KeyT', { metaKey: true }));
  assert.equal(e.editor.notice?.kind, 'clash');
  assert.equal(notice(), '⌘T is the key of New Terminal. Replace gives it to this action only.');
  assert.equal(e.writes.length, 1);
  await e.editor.replace();
  assert.deepEqual(e.keys('toggle-main'), ['cmd+KeyT']);
  assert.deepEqual(e.keys('new-terminal'), []);
  assert.equal(e.editor.notice, null);

  // Escape cancels and Tab abandons (Tab is not the chip's: the focus moves on).
  e.editor.chip('toggle-sidebar');
  assert.equal(e.editor.press(key('Escape')), true);
  assert.equal(e.editor.recording, null);
  e.editor.chip('toggle-sidebar');
  assert.equal(e.editor.press(key('Tab')), false);
  assert.equal(e.editor.recording, null);
  // So does Shift+Tab; Tab with ⌘ is a key like others.
  e.editor.chip('toggle-sidebar');
  assert.equal(e.editor.press(key('Tab', { shiftKey: true })), false);
  assert.equal(e.editor.recording, null);
  e.editor.chip('toggle-sidebar');
  assert.equal(e.editor.press(key('Tab', { metaKey: true, altKey: true })), true);
  await settle();
  assert.deepEqual(e.keys('toggle-sidebar'), ['alt+cmd+Tab']);

  // Back to the defaults: the parent's own key removes the copy's entry; so does reset.
  e.editor.chip('save');
  e.editor.press(key('KeyS', { metaKey: true }));
  await settle();
  assert.equal(Object.prototype.hasOwnProperty.call(e.body().copies[0]!.keys, 'save'), false);
  await e.editor.reset('toggle-main');
  assert.deepEqual(e.keys('toggle-main'), ['cmd+Digit2']);
  // keys_record: on and off once for each recording.
  assert.deepEqual(e.records, Array.from({ length: 9 }, () => [true, false]).flat());
});

test('a built-in keymap offers Duplicate and Edit, then records in the new copy', async () => {
  const e = editorOver(bodyOf([]));
  e.editor.chip('save');
  assert.deepEqual(e.editor.notice, { kind: 'built-in', action: 'save', text: 'Brelk is a built-in keymap. Make a copy to change this key.' });
  assert.equal(e.editor.recording, null);
  await e.editor.duplicateAndEdit('save');
  assert.equal(e.body().copies.length, 1);
  assert.equal(e.body().active, e.body().copies[0]!.id);
  assert.equal(e.editor.recording, 'save');
  assert.deepEqual(e.records, [true]);
  // Fixed actions never record.
  e.editor.stop();
  e.editor.chip('copy');
  assert.equal(e.editor.recording, null);
});

const rowOf = (groups: { rows: readonly ActionRowView[] }[], id: string) => groups.flatMap((g) => g.rows).find((r) => r.id === id)!;

test('rows: sub-lines of displaced keys, contexts and fixed actions; the filters', () => {
  const body = bodyOf([copy('mine0001', 'Mine', { 'split-right': ['cmd+KeyE'] })], 'mine0001');
  const keymap = effectiveKeymap(body, 'mine0001');
  const groups = actionRows(keymap, body, null, mac);
  assert.deepEqual(rowOf(groups, 'show-recent').sub, '⌘E now belongs to Split Right in this copy. This action has no key.');
  assert.deepEqual(rowOf(groups, 'show-recent').chips, []);
  assert.equal(rowOf(groups, 'split-right').sub, 'Main Stage pane');
  assert.equal(rowOf(groups, 'split-right').changed, true);
  assert.equal(rowOf(groups, 'save').sub, '');
  assert.equal(rowOf(groups, 'copy').sub, 'This key does not change.');
  assert.equal(rowOf(groups, 'box-go').sub, 'Go to… box This key does not change.');
  assert.equal(rowOf(actionRows(keymap, body, 'save', mac), 'save').sub, 'Press the new keys');

  const ids = (f: object) => filterRows(groups, { ...NO_FILTER, ...f }, keymap, body).groups.flatMap((g) => g.rows.map((r) => r.id));
  assert.deepEqual(ids({ text: 'split r' }), ['split-right']);
  assert.ok(ids({ text: '⌘S' }).includes('save'));
  // The Go to box keeps its own ⌘E: its context does not meet the Main Stage's.
  assert.deepEqual(ids({ key: 'cmd+KeyE' }), ['recent-widen', 'split-right']);
  assert.ok(ids({ differences: true }).includes('go-to'));
  assert.ok(!ids({ differences: true }).includes('save'));
  assert.deepEqual(ids({ changedOnly: true }), ['split-right']);
  // A chord's first stroke finds the chord (VS Code).
  const vs = effectiveKeymap(body, 'vscode');
  const vsIds = filterRows(actionRows(vs, body, null, mac), { ...NO_FILTER, key: 'cmd+KeyK' }, vs, body).groups.flatMap((g) => g.rows.map((r) => r.id));
  assert.ok(vsIds.includes('close-pane') && vsIds.includes('box-row-actions'));
  assert.equal(filterRows(groups, { ...NO_FILTER, text: 'zzz' }, keymap, body).empty, 'No action matches “zzz”.');
  const bare = bodyOf([copy('bare0001', 'Bare')], 'bare0001');
  const bareMap = effectiveKeymap(bare, 'bare0001');
  assert.equal(filterRows(actionRows(bareMap, bare, null), { ...NO_FILTER, changedOnly: true }, bareMap, bare).empty, 'No key changed yet.');

  const editing: [string, boolean][] = [
    ['cmd+KeyA', true], ['cmd+ArrowLeft', true], ['alt+Backspace', true], ['KeyA', true], ['alt+ArrowUp', false],
    ['cmd+KeyS', false], ['ctrl+KeyA', false], ['shift+cmd+KeyZ', true],
  ];
  for (const [stroke, want] of editing) assert.equal(isEditingKey(stroke), want, stroke);
});

test('a keymaps body with an entry that does not parse keeps the former keys and says so', () => {
  const lines: string[] = [];
  const store = new KeymapsStore((line) => { lines.push(String(line)); });
  store.takeIn({ v: 1, active: 'odd00001', copies: [copy('odd00001', 'Odd', { save: ['cmd+Plus'], 'toggle-main': ['F7'] })] });
  assert.deepEqual(lines, ['Brelk skipped parts of the keymaps record: copy 0: a key of save does not parse']);
  const keymap = store.state.active;
  const rows = actionRows(keymap, store.state.body, null, mac);
  assert.deepEqual(rowOf(rows, 'save').chips, ['⌘S']);
  assert.equal(rowOf(rows, 'save').changed, false);
  assert.deepEqual(keysOf(keymap, 'save'), ['cmd+KeyS']);
  assert.deepEqual(keysOf(keymap, 'toggle-main'), ['F7']);
});

test('the texts of the write outcomes', async () => {
  const body = bodyOf([copy('mine0001', 'Mine')], 'mine0001');
  for (const [answer, text] of [['refused', 'Brelk could not save the keymaps. Nothing changed.'],
    ['cannot', 'Brelk cannot make that change.'], ['waiting', null], ['ok', null]] as const) {
    const editor = new KeyboardEditor({
      state: () => ({ body, readOnly: false, active: effectiveKeymap(body, 'mine0001') }),
      write: async () => answer,
      recording: { start: () => {}, stop: () => {} },
      random: (b) => b,
      table: mac,
    });
    editor.chip('save');
    editor.press(key('F6'));
    await settle();
    assert.deepEqual(editor.notice && { ...editor.notice }, text && { kind: 'text', action: 'save', text }, answer);
  }
  // Read-only keymaps: nothing records and nothing is written.
  let writes = 0;
  const locked = new KeyboardEditor({
    state: () => ({ body, readOnly: true, active: effectiveKeymap(body, 'mine0001') }),
    write: async () => { writes += 1; return 'ok'; },
    recording: { start: () => { writes += 1; }, stop: () => {} },
    random: (b) => b,
  });
  locked.chip('save');
  assert.equal(await locked.duplicate(), false);
  await locked.reset('save');
  assert.equal(writes, 0);
});
