// The window-state relays over the real clients on a fake shim: the menu's keys of a keymap and
// when they are sent, the key bindings of native menu items, the editors' state, ⌘S, the answer
// to a held quit, the opening of the Settings window and the key recording.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { mainClient, settingsClient } from '../../src/core/ipc/client.js';
import { effectiveKeymap } from '../../src/core/keys/keymap.js';
import { menuKeysOf } from '../../src/core/keys/menu.js';
import { readBody } from '../../src/core/keys/body.js';
import { KeymapsStore } from '../../src/core/keys/store.js';
import {
  answerQuit, KeyRecording, MENU_KEYS_FAILED, OpenEditors, openSettingsAt, QUIT_DETAIL, QUIT_FAILED, relayEditorState,
  relayMenuKeys, runMenuAction, saveCurrent, EDITOR_STATE_FAILED, type EditorEntry, type QuitChoice, type QuitQuestion,
} from '../../src/core/relays.js';
import { shellOver } from '../../src/core/shell.js';
import { FakeShim, recorder, settle } from './fake.js';

function rig() {
  const shim = new FakeShim();
  const { lines, log } = recorder();
  const shell = shellOver(shim);
  return { shim, lines, log, main: mainClient(shell, log), settings: settingsClient(shell, log) };
}
const sent = (shim: FakeShim, cmd: string) => shim.invoked.filter((i) => i.cmd === cmd).map((i) => i.args);
const keymapOf = (copies: object[], active: string) => {
  const { body } = readBody({ v: 1, active, copies });
  return effectiveKeymap(body, body.active);
};
const mine = (keys: object) => [{ id: 'ab12cd34', name: 'Mine', parent: 'brelk', keys }];

const BRELK = {
  'close-item': 'CmdOrCtrl+KeyW', 'close-terminal': null, 'focus-stage': 'Shift+CmdOrCtrl+F12',
  'new-terminal': 'CmdOrCtrl+KeyT', 'open-folder': 'Alt+Shift+CmdOrCtrl+KeyO', 'quit-and-stop': null,
  'remove-project': 'Alt+CmdOrCtrl+Backspace', save: 'CmdOrCtrl+KeyS', 'start-idea': 'Alt+Shift+CmdOrCtrl+KeyN',
  'toggle-comments': 'Ctrl+CmdOrCtrl+BracketLeft', 'toggle-inspector': 'CmdOrCtrl+Digit3',
  'toggle-main': 'CmdOrCtrl+Digit2', 'toggle-sidebar': 'CmdOrCtrl+Digit1', 'whats-new': null,
};

test('the menu keys of the built-in keymaps: every item that takes keys from the page, none of the four', () => {
  const brelk = menuKeysOf(keymapOf([], 'brelk'));
  assert.deepEqual(brelk, BRELK);
  assert.deepEqual(Object.keys(brelk), Object.keys(BRELK));
  // VS Code: Focus Main Stage has only a chord, so the menu shows no key for it.
  assert.deepEqual(menuKeysOf(keymapOf([], 'vscode')), {
    ...BRELK, 'focus-stage': null, 'open-folder': 'CmdOrCtrl+KeyO', 'start-idea': 'CmdOrCtrl+KeyN',
  });
});

test('the menu keys of copies: a moved key, and the keys the menu may not show', () => {
  const rows: [string, object, Record<string, string | null>][] = [
    // A copy that moves ⌘T from New Terminal to Toggle Main Stage: the menu follows.
    ['a moved key', { 'toggle-main': ['cmd+KeyT'] }, { 'toggle-main': 'CmdOrCtrl+KeyT', 'new-terminal': null }],
    // A stroke of two actions goes to neither; the action's next key serves.
    ['a shared stroke', { 'new-terminal': ['cmd+KeyJ', 'alt+cmd+KeyJ'], 'toggle-main': ['cmd+KeyJ'] },
      { 'new-terminal': 'Alt+CmdOrCtrl+KeyJ', 'toggle-main': null }],
    // Shift twice, a typing key and a chord are skipped for the first plain stroke.
    ['skipped keys', { 'toggle-sidebar': ['ShiftShift', 'KeyQ', 'cmd+KeyK KeyZ', 'F7'] }, { 'toggle-sidebar': 'F7' }],
    // The first stroke of a chord, and a key the desktop keeps: no key.
    ['a chord\'s start', { save: ['cmd+KeyK'], 'toggle-comments': ['cmd+KeyK KeyC'] }, { save: null, 'toggle-comments': null }],
    ['a desktop key', { 'toggle-inspector': ['alt+cmd+KeyT'] }, { 'toggle-inspector': null }],
    // Close's key goes to its first item only.
    ['two items', { 'close-item': ['alt+cmd+KeyX'] }, { 'close-item': 'Alt+CmdOrCtrl+KeyX', 'close-terminal': null }],
  ];
  for (const [what, keys, changed] of rows) {
    assert.deepEqual(menuKeysOf(keymapOf(mine(keys), 'ab12cd34')), { ...BRELK, ...changed }, what);
  }
});

test('menu keys are sent once the store is loaded and after each change of them, and only then', async () => {
  const { shim, lines, log, main } = rig();
  const store = new KeymapsStore(log);
  relayMenuKeys(store, main, log);
  await settle();
  assert.deepEqual(sent(shim, 'menu_keys'), []);
  store.takeIn(null);
  assert.deepEqual(sent(shim, 'menu_keys'), [{ keys: BRELK }]);
  // A record that changes no menu key sends nothing.
  store.takeIn({ v: 1, active: 'brelk', copies: mine({ 'toggle-main': ['cmd+KeyT'] }) });
  store.takeIn({ v: 1, active: 'brelk', copies: [] });
  assert.equal(sent(shim, 'menu_keys').length, 1);
  // Making the copy active moves ⌘T.
  store.takeIn({ v: 1, active: 'ab12cd34', copies: mine({ 'toggle-main': ['cmd+KeyT'] }) });
  assert.deepEqual(sent(shim, 'menu_keys')[1], { keys: { ...BRELK, 'toggle-main': 'CmdOrCtrl+KeyT', 'new-terminal': null } });

  // A refused send logs its line; the next change of the keymaps sends again.
  shim.answers.set('menu_keys', () => Promise.reject('save: CmdOrCtrl+KeyQ is a system key'));
  store.takeIn({ v: 1, active: 'vscode', copies: [] });
  await settle();
  assert.deepEqual(lines, [MENU_KEYS_FAILED]);
  shim.answers.delete('menu_keys');
  store.takeIn({ v: 1, active: 'vscode', copies: [] });
  assert.equal(sent(shim, 'menu_keys').length, 4);
  store.takeIn({ v: 1, active: 'vscode', copies: [] });
  assert.equal(sent(shim, 'menu_keys').length, 4);
});

test('the key bindings of native menu items are taken, and run unless the key repeats or a sheet is open', async () => {
  const { shim, lines, log, main } = rig();
  shim.answers.set('menu_item', () => Promise.reject('no main window'));
  const rows: [string, boolean, boolean, boolean, unknown[], unknown[]][] = [
    // [action, repeat, modal, taken, menu_item, open_settings]
    ['save', false, false, true, [{ id: 'save' }], []],
    ['save', false, true, true, [{ id: 'save' }], []],
    ['close-item', false, true, true, [{ id: 'close-item' }], []],
    ['quit', false, false, true, [{ id: 'quit' }], []],
    ['quit', false, true, true, [], []],
    ['quit-and-stop', true, false, true, [], []],
    ['appearance-dark', false, false, true, [{ id: 'appearance-dark' }], []],
    ['settings', false, false, true, [], [{ section: 'general' }]],
    ['settings', true, false, true, [], []],
    ['new-terminal', false, false, false, [], []],
  ];
  for (const [id, repeat, modal, taken, items, opened] of rows) {
    shim.invoked.length = 0;
    lines.length = 0;
    assert.equal(runMenuAction(main, { id, repeat, modal }, log), taken, `${id} ${repeat} ${modal}`);
    await settle();
    assert.deepEqual(sent(shim, 'menu_item'), items, `${id} ${repeat} ${modal}`);
    assert.deepEqual(sent(shim, 'open_settings'), opened, `${id} ${repeat} ${modal}`);
    assert.deepEqual(lines, items.length ? [`Brelk cannot run ${id}.`] : [], `${id} ${repeat} ${modal}`);
  }
});

// An editor whose save answers as the test says and records its turn.
function editor(name: string, dirty: boolean, order: string[], save = true): EditorEntry {
  const entry: EditorEntry = {
    name, dirty, canSave: true,
    save: async () => {
      order.push(name);
      if (save === true) entry.dirty = false;
      return save;
    },
  };
  return entry;
}

test('the editors\' state is sent after each change of it; ⌘S saves the editor in front', async () => {
  const { shim, lines, log, main } = rig();
  const editors = new OpenEditors();
  const order: string[] = [];
  relayEditorState(editors, main, log);
  const a = editor('a.ts', false, order);
  const closeA = editors.add(a);
  const b = editor('b.ts', true, order);
  editors.add(b);
  editors.changed();  // nothing changed in the state: nothing sent
  a.dirty = true;
  editors.changed();
  closeA();
  assert.deepEqual(sent(shim, 'editor_state'), [
    { canSave: true, dirty: 0 }, { canSave: true, dirty: 1 }, { canSave: true, dirty: 2 }, { canSave: true, dirty: 1 },
  ]);
  // ⌘S: the editor in front (the last opened, or the last focused).
  assert.equal(await saveCurrent(editors), true);
  assert.deepEqual(order, ['b.ts']);
  editors.changed();
  assert.deepEqual(sent(shim, 'editor_state').at(-1), { canSave: true, dirty: 0 });
  shim.answers.set('editor_state', () => Promise.reject('no'));
  b.canSave = false;
  editors.changed();
  await settle();
  assert.deepEqual(lines, [EDITOR_STATE_FAILED]);
  assert.equal(await saveCurrent(editors), false);
  assert.deepEqual(order, ['b.ts']);
});

test('a held quit: asked about the dirty editors, then confirmed, saved first, or left held', async () => {
  const cases: [string, string[], QuitChoice | null, boolean[], string | null, string[], unknown[]][] = [
    // [case, dirty editors, the answer, their saves, the question, the saves made, quit_confirmed]
    ['none dirty', [], null, [], null, [], [{ stop: false }]],
    ['one', ['notes.md'], 'discard', [true], 'Save the changes to notes.md?', [], [{ stop: false }]],
    ['two, Don\'t Save', ['a.ts', 'b.ts'], 'discard', [true, true], 'Save the changes to 2 files?', [], [{ stop: false }]],
    ['two, Cancel', ['a.ts', 'b.ts'], 'cancel', [true, true], 'Save the changes to 2 files?', [], []],
    ['two, Save', ['a.ts', 'b.ts'], 'save', [true, true], 'Save the changes to 2 files?', ['a.ts', 'b.ts'], [{ stop: false }]],
    ['a failing save', ['a.ts', 'b.ts', 'c.ts'], 'save', [true, false, true], 'Save the changes to 3 files?', ['a.ts', 'b.ts'], []],
  ];
  for (const [what, names, choice, saves, message, made, confirmed] of cases) {
    const { shim, main } = rig();
    const editors = new OpenEditors();
    const order: string[] = [];
    editors.add(editor('clean.ts', false, order));
    names.forEach((n, i) => editors.add(editor(n, true, order, saves[i])));
    const asked: QuitQuestion[] = [];
    const outcome = await answerQuit(false, editors, async (q) => { asked.push(q); return choice!; }, main);
    assert.deepEqual(asked, message ? [{ message, detail: QUIT_DETAIL }] : [], what);
    assert.deepEqual(order, made, what);
    assert.deepEqual(sent(shim, 'quit_confirmed'), confirmed, what);
    assert.equal(outcome, confirmed.length ? 'confirmed' : choice === 'cancel' ? 'cancelled' : 'not-saved', what);
  }
  // Quit and Stop is confirmed as one; a failing answer logs its line.
  const { shim, lines, log, main } = rig();
  shim.answers.set('quit_confirmed', () => Promise.reject('gone'));
  await answerQuit(true, new OpenEditors(), async () => 'cancel', main, log);
  assert.deepEqual(sent(shim, 'quit_confirmed'), [{ stop: true }]);
  assert.deepEqual(lines, [QUIT_FAILED]);
});

test('the Settings window opens on a section; a failure is logged unless the caller drops it', async () => {
  const { shim, lines, log, main } = rig();
  assert.equal(await openSettingsAt(main, 'harnesses', log), true);
  shim.answers.set('open_settings', () => Promise.reject('no window'));
  assert.equal(await openSettingsAt(main, 'general', log), false);
  assert.equal(await openSettingsAt(main, 'harnesses', log, true), false);
  assert.deepEqual(sent(shim, 'open_settings'), [{ section: 'harnesses' }, { section: 'general' }, { section: 'harnesses' }]);
  assert.deepEqual(lines, ['Brelk cannot open the Settings window.']);
});

test('key recording sends keys_record on each change of its holders, and off when the editor goes away', async () => {
  const { shim, lines, log, settings } = rig();
  const recording = new KeyRecording(settings, log);
  recording.start('save');
  recording.start('close-item');  // the running one stops first
  recording.stop();
  recording.stop();
  recording.filter(true);
  recording.filter(true);
  recording.start('quit-and-stop');
  shim.answers.set('keys_record', () => Promise.reject('no menu'));
  recording.end();
  await settle();
  assert.deepEqual(sent(shim, 'keys_record').map((a) => (a as { on: boolean }).on),
    [true, false, true, false, true, true, false, false]);
  assert.deepEqual(lines, ['Brelk cannot stop recording a key.', 'Brelk cannot stop recording a key.']);
  shim.answers.delete('keys_record');
  recording.start('save');
  shim.answers.set('keys_record', () => Promise.reject('no menu'));
  recording.start('quit');
  await settle();
  assert.deepEqual(lines.slice(2), ['Brelk cannot stop recording a key.', 'Brelk cannot record a key.']);
});
