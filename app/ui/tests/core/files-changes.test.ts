import assert from 'node:assert/strict';
import { test } from 'node:test';
import {
  against, authorText, readChanges, stageAll, stageNotice, stageRun, stageVerb, unavailableLine, unstageAll, type ChangeRow,
} from '../../src/core/files/changes.js';
import { ViewedMarks, type Stamp } from '../../src/core/files/viewed.js';

const F = 'aa000000000000000000000000000000';
const s1: Stamp = { mtime: '1700000000.1', size: 4 };
const s2: Stamp = { mtime: '1700000009.9', size: 7 };
const agent = { id: '3', name: 'fixer' };

// The files of one changes record as the background process writes them, and the row each gives.
const CASES: { name: string; file: Record<string, unknown>; author: string; verb: string | null; against: string; path?: string }[] = [
  { name: 'an agent\'s new file', file: { path: 'a.c', badge: '?', author: 'agent', agent, uncommitted: true, unstaged: '?', stamp: s1 },
    author: 'fixer', verb: 'stage', against: 'head' },
  { name: 'the user\'s staged change', file: { path: 'b.c', badge: 'M', author: 'you', staged: 'M' }, author: 'you', verb: 'unstage', against: 'head' },
  { name: 'an unattributed change on both sides', file: { path: 'c.c', badge: 'M', author: 'unattributed', staged: 'M', unstaged: 'M' },
    author: '', verb: 'stage', against: 'head' },
  { name: 'a conflict', file: { path: 'd.c', badge: 'M', author: 'you', conflict: true, unstaged: 'M' }, author: 'you', verb: null, against: 'head' },
  { name: 'a rename committed on the branch', file: { path: 'new/e.c', badge: 'R', author: 'agent', agent, uncommitted: false },
    author: 'fixer', verb: null, against: 'branch' },
  { name: 'an agent no longer named', file: { path: 'f.c', badge: 'A', author: 'agent', staged: 'A' }, author: 'an agent', verb: 'unstage', against: 'head' },
  { name: 'an author word unknown to this window', file: { path: 'g.c', badge: 'D', author: 'robot', unstaged: 'D' }, author: '', verb: 'stage', against: 'head' },
];

test('the rows of a changes record: author, what the button does, what the diff compares', () => {
  const read = readChanges(F, undefined, { kind: 'ok', files: [...CASES.map((c) => c.file), { path: 3 }, 'junk'], capped: true });
  assert.ok(read && read.kind === 'ok');
  assert.equal(read.capped, true);
  assert.equal(read.rows.length, CASES.length, 'files that do not read are left out');
  read.rows.forEach((row, i) => {
    const c = CASES[i]!;
    assert.deepEqual([row.path, authorText(row), stageVerb(row), against(row)], [c.file.path, c.author, c.verb, c.against], c.name);
  });
  assert.deepEqual(read.rows[0]!.stamp, s1);
  assert.deepEqual(stageAll(read.rows).map((r) => r.path), ['a.c', 'c.c', 'g.c']);
  assert.deepEqual(unstageAll(read.rows).map((r) => r.path), ['b.c', 'c.c', 'f.c']);
});

test('a found repository leads its rows\' paths; records that do not read give null', () => {
  const read = readChanges(F, 'vendor/lib', { kind: 'ok', files: [{ path: 'x.c', badge: 'M', author: 'you', unstaged: 'M' }] });
  assert.ok(read && read.kind === 'ok');
  assert.deepEqual([read.rows[0]!.path, read.rows[0]!.repo], ['vendor/lib/x.c', 'vendor/lib']);
  for (const bad of [null, 'ok', { kind: 'ok' }, { kind: 'unavailable' }, { kind: 'later', files: [] }]) assert.equal(readChanges(F, undefined, bad), null);
});

test('a folder without changes says why in one line', () => {
  const lines = [
    ['no-git', undefined, 'This folder is not in a git repository, so Brelk lists no changes.'],
    ['folder-missing', undefined, 'The folder is not on the disk.'],
    ['not-supported', undefined, 'Git cannot read the format of this repository, so Brelk lists no changes.'],
    ['not-readable', undefined, 'Brelk cannot read this repository, so it lists no changes.'],
    ['no-default-branch', undefined, 'The repository has no default branch to compare with.'],
    ['no-merge-base', 'main', 'This branch shares no history with main.'],
    ['no-merge-base', undefined, 'This branch shares no history with its default branch.'],
  ] as const;
  for (const [reason, dflt, line] of lines) {
    const read = readChanges(F, undefined, { kind: 'unavailable', reason, ...(dflt ? { default: dflt } : {}) });
    assert.ok(read && read.kind === 'unavailable');
    assert.equal(unavailableLine(read.reason, read.default), line);
  }
});

test('viewed rows with and without stamps: a mark holds for the stamp it was set for', async () => {
  const marks = new ViewedMarks(async () => ({ paths: ['a.c', 'b.c'] }));
  await marks.ensure(1, F);
  // The list shows a.c with a stamp and b.c without one: a.c's mark takes the row's stamp.
  marks.settle(1, F, [{ path: 'a.c', stamp: s1 }]);
  assert.equal(marks.viewed(1, F, 'a.c', s1), true);
  assert.equal(marks.viewed(1, F, 'a.c', s2), false, 'the file changed since');
  assert.equal(marks.viewed(1, F, 'b.c', null), true, 'a row without a stamp is viewed while marked');
  assert.equal(marks.viewed(1, F, 'b.c', s2), true, 'a mark without a stamp holds for any');
  marks.cleared(1, F, ['b.c']);
  assert.equal(marks.viewed(1, F, 'b.c', null), false, 'the disk change cleared the mark');
});

const row = (path: string, folder = F): ChangeRow => ({ folder, path, badge: 'M', author: 'you', unstaged: 'M', conflict: false });

test('a run is one call of the first row\'s folder, without the busy rows', () => {
  const rows = [row('a.c'), row('b.c'), row('c.c')];
  assert.deepEqual(stageRun(rows, new Set([`${F}\0b.c`]))?.paths, ['a.c', 'c.c']);
  assert.equal(stageRun(rows, new Set(rows.map((r) => `${F}\0${r.path}`))), null);
  assert.deepEqual(stageRun([row('x', 'bb'), row('y')], new Set())?.paths, ['x'], 'one folder a call');
});

test('the notice of a run: refused paths, a failure by its code', () => {
  const one = stageRun([row('a.c')], new Set())!;
  const two = stageRun([row('a.c'), row('b.c')], new Set())!;
  const cases = [
    { run: two, result: { refused: [] }, want: null },
    { run: two, result: { refused: [{ path: 'b.c', reason: 'filter' }] }, want: { lead: 'Brelk cannot stage b.c.', reason: 'The file uses a filter. Stage it in a terminal.' } },
    { run: two, result: { refused: [{ path: 'a.c', reason: 'outside' }, { path: 'b.c', reason: 'other' }] }, want: { lead: 'Brelk cannot stage 2 files.', reason: 'outside' } },
    { run: one, result: { failure: { code: 'busy', reason: 'git is busy' } }, want: { lead: 'Brelk cannot stage a.c.', reason: 'Git is busy. Try again.', log: 'Brelk cannot stage a.c.' } },
    { run: two, result: { failure: { code: 'unknown', reason: 'the background process did not answer' } },
      want: { lead: 'Brelk cannot stage 2 files.', reason: 'The background process gave no answer in time. The list shows the change if it lands.', log: 'Brelk cannot stage 2 files.' } },
    { run: one, result: { failure: { code: 'error', reason: 'the connection to the background process closed' } },
      want: { lead: 'Brelk cannot stage a.c.', reason: 'the connection to the background process closed', log: 'Brelk cannot stage a.c.' } },
  ];
  for (const c of cases) assert.deepEqual(stageNotice('stage', c.run, c.result), c.want);
  assert.equal(stageNotice('unstage', one, { failure: new Error('x') })?.lead, 'Brelk cannot unstage a.c.');
});
