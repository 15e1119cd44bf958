// The keymaps store of a window: taking records in, the order of loading, and the write with
// its keep rule, over the real clients on a fake shim.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { mainClient, settingsClient } from '../../src/core/ipc/client.js';
import { keysOf } from '../../src/core/keys/keymap.js';
import { CANNOT_READ, CANNOT_WRITE, KeymapsStore, loadKeymaps } from '../../src/core/keys/store.js';
import { shellOver } from '../../src/core/shell.js';
import { FakeShim, recorder, settle } from './fake.js';

const copy = (id: string, name: string, keys: object = {}, parent = 'brelk') => ({ id, name, parent, keys });
const body = (copies: object[], active = 'brelk', v: unknown = 1) => ({ v, active, copies });

// A command's answer that the test gives when it wants.
function held() {
  let give!: (v: unknown) => void;
  let fail!: (e: unknown) => void;
  const promise = new Promise<unknown>((resolve, reject) => { give = resolve; fail = reject; });
  return { promise, give, fail };
}

function rig() {
  const shim = new FakeShim();
  const { lines, log } = recorder();
  const shell = shellOver(shim);
  const store = new KeymapsStore(log);
  const seen: number[] = [];
  store.subscribe((s) => seen.push(s.received));
  return { shim, lines, log, store, seen, main: mainClient(shell, log), settings: settingsClient(shell, log) };
}
const invoked = (shim: FakeShim, cmd: string) => shim.invoked.filter((i) => i.cmd === cmd);

test('a record is taken in once, its skipped parts in one line, with its active keymap resolved', () => {
  const { store, lines, seen } = rig();
  assert.equal(store.state.loaded, false);
  assert.equal(store.state.active.id, 'brelk');
  const mine = copy('ab12cd34', 'Mine', { 'toggle-main': ['alt+cmd+KeyY'], save: ['cmd+KeyS', 'bad'] }, 'vscode');
  store.takeIn({ ...body([mine, copy('zz999999', 'mine'), 7], 'ab12cd34'), v: 3.5 });
  // v 3.5 is newer: read-only, on the Brelk keymap.
  assert.equal(store.state.readOnly, true);
  assert.equal(store.state.active.id, 'brelk');
  assert.deepEqual(lines, ['Brelk skipped parts of the keymaps record: copy 0: a key of save does not parse; '
    + 'copy 1: bad name; copy 2: not an object']);

  lines.length = 0;
  store.takeIn(body([mine], 'ab12cd34'));
  assert.deepEqual(lines, ['Brelk skipped parts of the keymaps record: copy 0: a key of save does not parse']);
  const s = store.state;
  assert.deepEqual([s.loaded, s.readOnly, s.received, s.active.id, s.active.name, s.active.builtIn, s.active.parent],
    [true, false, 2, 'ab12cd34', 'Mine', false, 'vscode']);
  assert.deepEqual(keysOf(s.active, 'toggle-main'), ['alt+cmd+KeyY']);
  assert.deepEqual(s.body.copies[0]?.keys, { 'toggle-main': ['alt+cmd+KeyY'], save: ['cmd+KeyS'] });

  // Nothing at all reads as the defaults, without a line; an unknown active falls back.
  lines.length = 0;
  store.takeIn(null);
  store.takeIn(body([], 'nosuch00'));
  assert.deepEqual(lines, []);
  assert.deepEqual(store.state.body, { v: 1, active: 'brelk', copies: [] });
  assert.deepEqual(seen, [1, 2, 3, 4]);
});

test('loading: the read\'s answer is taken in, unless an event came first', async () => {
  for (const eventFirst of [false, true]) {
    const { shim, store, main } = rig();
    const read = held();
    shim.answers.set('keymaps_read', () => read.promise);
    loadKeymaps(store, main);
    await settle();
    assert.equal(store.state.loaded, false);
    if (eventFirst) shim.emit('brelk:keymaps', body([copy('eeeeeeee', 'Event')], 'eeeeeeee'));
    read.give(body([copy('rrrrrrrr', 'Read')], 'rrrrrrrr'));
    await settle();
    assert.equal(store.state.active.id, eventFirst ? 'eeeeeeee' : 'rrrrrrrr', `event first: ${eventFirst}`);
    assert.equal(store.state.received, 1);
    // Later events are taken in as they come.
    shim.emit('brelk:keymaps', body([], 'vscode'));
    assert.equal(store.state.active.id, 'vscode');
    assert.equal(invoked(shim, 'keymaps_read').length, 1);
  }
});

test('loading: a failed read logs its line and loads the Brelk keymap, unless an event came first', async () => {
  for (const eventFirst of [false, true]) {
    const { shim, store, lines, settings } = rig();
    const read = held();
    shim.answers.set('keymaps_read', () => read.promise);
    loadKeymaps(store, settings);
    await settle();
    if (eventFirst) shim.emit('brelk:keymaps', body([], 'vscode'));
    read.fail('the background process sent no layout');
    await settle();
    assert.deepEqual(lines, [CANNOT_READ]);
    assert.equal(store.state.loaded, true);
    assert.equal(store.state.active.id, eventFirst ? 'vscode' : 'brelk');
  }
});

test('loading in the main window: the start state\'s keymaps come before a read, and an event before both', async () => {
  const cases: [string, unknown, boolean, string, number][] = [
    // [case, the start state, an event first, the active keymap, reads]
    ['start state', { keymaps: body([], 'vscode'), layout: null }, false, 'vscode', 0],
    ['event first', { keymaps: body([], 'vscode') }, true, 'ab12cd34', 0],
    ['no keymaps in it', { layout: null }, false, 'rrrrrrrr', 1],
    ['no start state', 'failed', false, 'rrrrrrrr', 1],
  ];
  for (const [what, state, eventFirst, active, reads] of cases) {
    const { shim, store, main } = rig();
    shim.answers.set('keymaps_read', () => Promise.resolve(body([copy('rrrrrrrr', 'Read')], 'rrrrrrrr')));
    const start = held();
    loadKeymaps(store, main, start.promise);
    await settle();
    if (eventFirst) shim.emit('brelk:keymaps', body([copy('ab12cd34', 'Event')], 'ab12cd34'));
    if (state === 'failed') start.fail(new Error('no state'));
    else start.give(state);
    await settle();
    await settle();
    assert.equal(store.state.active.id, active, what);
    assert.equal(invoked(shim, 'keymaps_read').length, reads, what);
  }
});

test('a write is checked first, and invokes nothing when it is refused or the store is read-only', async () => {
  const { shim, store, lines, settings } = rig();
  const many = Array.from({ length: 17 }, (_, i) => copy(`copy${String(i).padStart(4, '0')}`, `C${i}`));
  const rows: [unknown, string][] = [
    [body([], 'brelk', 2), 'the version is not 1'],
    [body(many), 'more than 16 copies'],
    [body([], 'ab12cd34'), 'active names no keymap'],
    [body([copy('AB12cd34', 'X')]), 'bad copy id AB12cd34'],
    [body([copy('ab12cd34', 'X', { save: ['cmd+KeyS', 'cmd+s'] })]), 'a key of save is not canonical'],
    [body([copy('ab12cd34', 'X', { save: ['F1', 'F2', 'F3', 'F4', 'F5'] })]), 'save has more than 4 keys'],
  ];
  for (const [given, problem] of rows) {
    assert.equal(await store.write(given, settings), 'refused');
    assert.equal(lines.pop(), `Brelk refuses the keymaps: ${problem}`);
  }
  store.takeIn(body([], 'brelk', 2));
  lines.length = 0;
  assert.equal(store.state.readOnly, true);
  assert.equal(await store.write(body([], 'vscode'), settings), 'refused');
  assert.deepEqual(lines, []);
  assert.deepEqual(invoked(shim, 'keymaps_write'), []);
});

test('a write keeps its own body only when no record came in while it ran', async () => {
  const { shim, store, lines, settings } = rig();
  store.takeIn(null);
  const mine = body([copy('ab12cd34', 'Mine', { save: ['F3'] })], 'ab12cd34');
  // Answered "ok", nothing came in: the body is stored.
  shim.answers.set('keymaps_write', () => Promise.resolve('ok'));
  assert.equal(await store.write(mine, settings), 'ok');
  assert.deepEqual(invoked(shim, 'keymaps_write').map((i) => i.args), [{ body: mine }]);
  assert.deepEqual(store.state.body, mine);
  assert.equal(store.state.active.id, 'ab12cd34');

  // Another window's record comes in during the write: it stays, the write's body goes.
  const answer = held();
  shim.answers.set('keymaps_write', () => answer.promise);
  const writing = store.write(body([], 'vscode'), settings);
  await settle();
  const theirs = body([copy('zz999999', 'Theirs')], 'zz999999');
  store.takeIn(theirs);
  answer.give('waiting');
  assert.equal(await writing, 'waiting');
  assert.deepEqual(store.state.body, theirs);

  // A failed write is refused with its line and changes nothing.
  shim.answers.set('keymaps_write', () => Promise.reject('the record is not saved'));
  assert.equal(await store.write(body([], 'vscode'), settings), 'refused');
  assert.deepEqual(lines, [CANNOT_WRITE]);
  assert.deepEqual(store.state.body, theirs);
  assert.equal(store.state.readOnly, false);
});
