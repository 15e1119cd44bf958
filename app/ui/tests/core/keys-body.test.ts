// The UI's reading of a keymaps body and its check before a write.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { checkWrite, defaultBody, readBody, refusedLine, skippedLine } from '../../src/core/keys/body.js';
import { effectiveKeymap, keysOf } from '../../src/core/keys/keymap.js';

const copy = (id: string, name: string, parent = 'brelk', keys?: unknown) =>
  ({ id, name, parent, ...(keys === undefined ? {} : { keys }) });
const body = (copies: unknown[], active = 'brelk', extra: object = {}) => ({ v: 1, active, copies, ...extra });
const idOf = (n: number) => `copy${String(n).padStart(4, '0')}`;

test('no body, or one that is not an object, reads as the built-in keymaps', () => {
  assert.deepEqual(readBody(undefined), { body: defaultBody(), readOnly: false, skipped: [] });
  assert.deepEqual(readBody(null), { body: defaultBody(), readOnly: false, skipped: [] });
  for (const value of ['{"v":1,', '{"v":1}', 7, true, [], [{ v: 1 }]]) {
    assert.deepEqual(readBody(value), { body: defaultBody(), readOnly: false, skipped: ['the body is not an object'] },
      JSON.stringify(value));
  }
  assert.deepEqual(defaultBody(), { v: 1, active: 'brelk', copies: [] });
});

test('a good body keeps its copies, its active keymap and its other members', () => {
  const given = body([copy('ab12cd34', 'Mine', 'vscode', { 'save': ['cmd+KeyJ'], 'close-pane': [] }),
    { ...copy('zz000000', 'Theirs', 'brelk', {}), note: 'kept' }], 'ab12cd34', { later: { x: 1 } });
  const read = readBody(given);
  assert.deepEqual(read.skipped, []);
  assert.equal(read.readOnly, false);
  assert.deepEqual(read.body, given);
  // A copy without keys changes no key.
  assert.deepEqual(readBody(body([copy('ab12cd34', 'Mine')], 'ab12cd34')).body.copies[0]?.keys, {});
});

test('a newer body reads as far as this build can, read-only and on the Brelk keymap', () => {
  const given = { v: 2, active: 'ab12cd34', copies: [copy('ab12cd34', 'Mine', 'vscode', { save: ['F3'] }), 5],
    later: true };
  const read = readBody(given);
  assert.equal(read.readOnly, true);
  assert.equal(read.body.active, 'brelk');
  assert.equal(read.body.v, 2);
  assert.deepEqual(read.body.copies.map((c) => c.id), ['ab12cd34']);
  assert.deepEqual(read.skipped, ['copy 1: not an object']);
  assert.equal(readBody({ v: 1.5 }).readOnly, true);
});

test('an unknown version is noted and the body is still read', () => {
  const cases: [unknown, string][] = [
    ['1', 'the version "1" is not known'],
    [0, 'the version 0 is not known'],
    [-3, 'the version -3 is not known'],
    [null, 'the version null is not known'],
    [undefined, 'the version null is not known'],
  ];
  for (const [v, problem] of cases) {
    const read = readBody({ v, active: 'vscode', copies: [copy('ab12cd34', 'Mine')] });
    assert.deepEqual(read.skipped, [problem]);
    assert.equal(read.readOnly, false);
    assert.equal(read.body.v, 1);
    assert.equal(read.body.active, 'vscode');
    assert.equal(read.body.copies.length, 1);
  }
});

test('each bad copy is skipped with its reason, in the order of the checks', () => {
  const cases: [unknown, string | null][] = [
    ['copy', 'not an object'],
    [[], 'not an object'],
    [copy('aaaaaaa', 'x'), 'bad id'],
    [copy('Aaaaaaa1', 'x'), 'bad id'],
    [copy('ab12cd34', 'Other'), 'bad id'],  // the id of the copy before it
    [{ name: 'x', parent: 'brelk' }, 'bad id'],
    [copy('aaaaaaa1', ''), 'bad name'],
    [copy('aaaaaaa1', 'n'.repeat(65)), 'bad name'],
    [copy('aaaaaaa1', 'n'.repeat(64)), null],
    [copy('aaaaaaa1', 'é'.repeat(64)), null],
    [copy('aaaaaaa1', '😀'.repeat(64)), null],
    [copy('aaaaaaa1', 'tab\there'), 'bad name'],
    [copy('aaaaaaa1', 'c1\u0085'), 'bad name'],
    [copy('aaaaaaa1', 'MINE'), 'bad name'],
    [copy('aaaaaaa1', 'Mine '), null],
    [{ id: 'aaaaaaa1', name: 7, parent: 'brelk' }, 'bad name'],
    [copy('aaaaaaa1', 'x', 'Brelk'), 'bad parent'],
    [copy('aaaaaaa1', 'x', 'ab12cd34'), 'bad parent'],
    [copy('aaaaaaa1', 'x', 'brelk', ['save']), 'bad keys'],
    [copy('aaaaaaa1', 'x', 'brelk', 'save'), 'bad keys'],
    [copy('aaaaaaa1', 'x', 'brelk', null), 'bad keys'],
    [copy('bad', '', 'nowhere', []), 'bad id'],  // the first reason wins
  ];
  for (const [element, reason] of cases) {
    const read = readBody(body([copy('ab12cd34', 'Mine'), element]));
    const label = JSON.stringify(element);
    assert.deepEqual(read.skipped, reason ? [`copy 1: ${reason}`] : [], label);
    assert.equal(read.body.copies.length, reason ? 1 : 2, label);
  }
  // Two copies named "Work" and "work".
  assert.deepEqual(readBody(body([copy('aaaaaaa1', 'Work'), copy('aaaaaaa2', 'work')])).skipped,
    ['copy 1: bad name']);
  // Copies that are not a list are none.
  assert.deepEqual(readBody({ v: 1, active: 'brelk', copies: { a: 1 } }).body.copies, []);
});

test('copies over the cap are skipped once 16 are taken', () => {
  const copies: unknown[] = ['not a copy'];
  for (let n = 0; n < 18; n++) copies.push(copy(idOf(n), `Copy ${n}`));
  const read = readBody(body(copies, idOf(17)));
  assert.deepEqual(read.skipped, ['copy 0: not an object', 'copy 17: more than the cap of copies',
    'copy 18: more than the cap of copies']);
  assert.equal(read.body.copies.length, 16);
  assert.equal(read.body.active, 'brelk');  // it named a copy that was skipped
});

test('the keys of a copy: only canonical texts, each once, at most four', () => {
  const cases: [unknown, string[] | undefined, string[]][] = [
    // the list, what stays of it (undefined: the action is left out), the skipped parts
    [['cmd+KeyJ', 'cmd+KeyK cmd+KeyI', 'ShiftShift'], ['cmd+KeyJ', 'cmd+KeyK cmd+KeyI', 'ShiftShift'], []],
    [[], [], []],
    [['cmd+KeyJ', 'cmd+KeyJ'], ['cmd+KeyJ'], []],
    [['cmd+shift+KeyS', 'shift+cmd+KeyS'], ['shift+cmd+KeyS'], ['copy 0: a key of save does not parse']],
    [['cmd+shift+KeyS'], undefined, ['copy 0: a key of save does not parse']],
    [[{ key: 'cmd+KeyJ', context: 'editor-text' }], undefined, ['copy 0: a key of save does not parse']],
    [[7, null], undefined, ['copy 0: a key of save does not parse', 'copy 0: a key of save does not parse']],
    [['F1', 'F2', 'F3', 'F4'], ['F1', 'F2', 'F3', 'F4'], []],
    [['F1', 'F2', 'F3', 'F4', 'F4'], ['F1', 'F2', 'F3', 'F4'], []],
    [['F1', 'F2', 'F3', 'F4', 'F5'], undefined, ['copy 0: save has more than 4 keys']],
    ['cmd+KeyJ', undefined, ['copy 0: the entry save is not a list']],
    [{ key: 'cmd+KeyJ' }, undefined, ['copy 0: the entry save is not a list']],
  ];
  for (const [list, kept, skipped] of cases) {
    const read = readBody(body([copy('ab12cd34', 'Mine', 'brelk', { save: list })], 'ab12cd34'));
    const label = JSON.stringify(list);
    assert.deepEqual(read.skipped, skipped, label);
    assert.deepEqual(read.body.copies[0]?.keys.save, kept, label);
  }
});

test('action ids of the keys are taken as they are, odd ones too', () => {
  const keys = JSON.parse('{"__proto__":["F1"],"constructor":["F2"],"save":["F3"]}') as object;
  const read = readBody(body([copy('ab12cd34', 'Mine', 'brelk', keys)], 'ab12cd34'));
  assert.deepEqual(read.skipped, []);
  assert.deepEqual(read.body.copies[0]?.keys, keys);
  assert.equal(Object.getPrototypeOf(read.body.copies[0]?.keys), Object.prototype);
  const keymap = effectiveKeymap(read.body, 'ab12cd34');
  assert.deepEqual(keysOf(keymap, 'save'), ['F3']);
  assert.deepEqual(keymap.dropped, []);
});

test('an entry that does not parse keeps the parent keys for that action', () => {
  const read = readBody(body([copy('ab12cd34', 'Mine', 'vscode', { 'save': ['cmd+alt+KeyS'], 'go-to': ['F6'] })],
    'ab12cd34'));
  assert.deepEqual(read.skipped, ['copy 0: a key of save does not parse']);
  assert.equal(skippedLine(read.skipped),
    'Brelk skipped parts of the keymaps record: copy 0: a key of save does not parse');
  const keymap = effectiveKeymap(read.body, read.body.active);
  assert.equal(keymap.name, 'Mine');
  assert.deepEqual(keysOf(keymap, 'save'), ['cmd+KeyS']);
  assert.deepEqual(keysOf(keymap, 'go-to'), ['F6']);
  assert.equal(skippedLine([]), null);
  assert.equal(skippedLine(['a', 'b']), 'Brelk skipped parts of the keymaps record: a; b');
});

test('the active keymap is a built-in one or a copy that was taken', () => {
  const copies = [copy('ab12cd34', 'Mine')];
  const cases: [unknown, string][] = [
    ['vscode', 'vscode'], ['brelk', 'brelk'], ['ab12cd34', 'ab12cd34'], ['ab12cd35', 'brelk'], ['VS Code', 'brelk'],
    [7, 'brelk'], [undefined, 'brelk'],
  ];
  for (const [active, expected] of cases) {
    const read = readBody({ v: 1, active, copies });
    assert.equal(read.body.active, expected, String(active));
    assert.deepEqual(read.skipped, []);
  }
});

test('the write check gives the first problem of a body', () => {
  const good = body([copy('ab12cd34', 'Mine', 'vscode', { save: ['cmd+KeyJ', 'cmd+KeyK KeyJ'], open: [] })],
    'ab12cd34');
  assert.equal(checkWrite(good), null);
  assert.equal(checkWrite(defaultBody()), null);
  assert.equal(checkWrite(body([copy('ab12cd34', 'Mine')])), null);
  const seventeen = Array.from({ length: 17 }, (_, n) => copy(idOf(n), `Copy ${n}`));
  const cases: [unknown, string][] = [
    [{ ...good, v: 2 }, 'the version is not 1'],
    [{ ...good, v: '1' }, 'the version is not 1'],
    [{ active: 'brelk', copies: [] }, 'the version is not 1'],
    [[good], 'the version is not 1'],
    ['{"v":1}', 'the version is not 1'],
    [body(seventeen, 'nowhere'), 'more than 16 copies'],
    [body(seventeen.slice(0, 16), idOf(15)), ''],
    [body([copy('ab12cd34', 'Mine')], 'ab12cd35'), 'active names no keymap'],
    [body([copy('ab12cd34', 'Mine')], 'Brelk'), 'active names no keymap'],
    [body([copy('ab12cd3', 'Mine')]), 'bad copy id ab12cd3'],
    [body([copy('ab12cd34', 'Mine'), copy('ab12cd34', 'Two')]), 'bad copy id ab12cd34'],
    [body([{ name: 'x', parent: 'brelk' }]), 'bad copy id null'],
    [body([copy('ab12cd34', '')]), 'bad name of copy ab12cd34'],
    [body([copy('ab12cd34', 'Mine'), copy('aaaaaaa1', 'mINE')]), 'bad name of copy aaaaaaa1'],
    [body([copy('ab12cd34', 'Mine', 'mine')]), 'bad parent of copy ab12cd34'],
    [body([copy('ab12cd34', 'Mine', 'brelk', { save: ['F1', 'F2', 'F3', 'F4', 'F5'] })]), 'save has more than 4 keys'],
    [body([copy('ab12cd34', 'Mine', 'brelk', { save: ['cmd+shift+KeyS'] })]), 'a key of save is not canonical'],
    [body([copy('ab12cd34', 'Mine', 'brelk', { save: [{ key: 'F1', context: 'window' }] })]),
      'a key of save is not canonical'],
    [body([copy('ab12cd34', 'Mine', 'brelk', { save: 'F1' })]), 'the keys of save are not a list'],
    [body([copy('ab12cd34', 'Mine', 'brelk', [])]), 'bad keys of copy ab12cd34'],
    // The first problem wins: the copy ids come before the keys of a later copy.
    [body([copy('ab12cd34', 'Mine', 'brelk', { save: ['x'] }), copy('bad', 'Two')]), 'a key of save is not canonical'],
    [body([copy('bad', 'Two'), copy('ab12cd34', 'Mine', 'brelk', { save: ['x'] })]), 'bad copy id bad'],
  ];
  for (const [value, problem] of cases) assert.equal(checkWrite(value), problem || null, JSON.stringify(value));
  assert.equal(refusedLine('more than 16 copies'), 'Brelk refuses the keymaps: more than 16 copies');
});

test('a body may hold 65,536 bytes of UTF-8 JSON, and no more', () => {
  const base = JSON.stringify({ ...defaultBody(), pad: '' }).length;
  const padded = (fill: string, count: number) => ({ ...defaultBody(), pad: fill.repeat(count) });
  assert.equal(checkWrite(padded('p', 65536 - base)), null);
  assert.equal(checkWrite(padded('p', 65537 - base)), 'the body is larger than 64 KiB');
  // Counted in UTF-8 bytes, not in characters: "é" takes two, "😀" four.
  const most = Math.floor((65536 - base) / 2);
  assert.equal(checkWrite(padded('é', most)), null);
  assert.equal(checkWrite(padded('é', most + 1)), 'the body is larger than 64 KiB');
  assert.equal(checkWrite({ ...defaultBody(), pad: '😀'.repeat(16380) }), 'the body is larger than 64 KiB');
  assert.equal(checkWrite({ ...defaultBody(), pad: '😀'.repeat(16370) }), null);
});
