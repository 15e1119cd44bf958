import assert from 'node:assert/strict';
import { test } from 'node:test';
import {
  LOST_CONNECTION, REASON_TEXTS, batches, outcome, rowsOf, stageable, type CallResult, type GitRow,
} from '../../src/core/git/staging.js';

const F = 'aa000000000000000000000000000000';
const G = 'bb000000000000000000000000000000';

const row = (path: string, more: Partial<GitRow> = {}): GitRow =>
  ({ folder: F, path, badge: 'M', list: 'unstaged', conflict: false, lossy: false, ...more });
const many = (n: number, more: Partial<GitRow> = {}) => Array.from({ length: n }, (_, i) => row(`f${i}.c`, more));
const shape = (calls: ReturnType<typeof batches>) => calls.map((c) => `${c.unstage ? 'unstage' : 'stage'} ${c.folder.slice(0, 2)} ${c.paths.length}/${c.rows.length}`);

test('a status gives a row for each list a file has a change in; a staged rename keeps its old path', () => {
  const rows = rowsOf(F, undefined, {
    kind: 'files', total: 4, files: [
      { path: 'both.c', badge: 'M', staged: 'M', unstaged: 'M' },
      { path: 'new.c', badge: 'R', old: 'old.c', staged: 'R' },
      { path: 'n.c', badge: '?', unstaged: '?' },
      { path: 'sub', badge: 'plain', note: 'submodule' },
      { path: 'x.c', badge: 'M', unstaged: 'M', conflict: true, lossy: true },
    ],
  });
  assert.deepEqual(rows.map((r) => `${r.list} ${r.path}${r.old ? ` <- ${r.old}` : ''} ${r.badge}`), [
    'staged both.c M', 'unstaged both.c M', 'staged new.c <- old.c R', 'unstaged n.c ?', 'unstaged sub plain', 'unstaged x.c M',
  ]);
  assert.deepEqual(rows.map(stageable), [true, true, true, true, false, false]);
  assert.deepEqual(rowsOf(F, undefined, { kind: 'outside' }), []);
});

test('5000 rows of one folder go in one call; 5001 in two, the second with one row', () => {
  assert.deepEqual(shape(batches(many(5000))), ['stage aa 5000/5000']);
  assert.deepEqual(shape(batches(many(5001))), ['stage aa 5000/5000', 'stage aa 1/1']);
});

test('unstaging a rename sends both paths in one call, and a rename that would pass the limit starts the next call', () => {
  const rename = row('new.c', { old: 'old.c', badge: 'R', list: 'staged' });
  const one = batches([rename]);
  assert.deepEqual(one.map((c) => [c.unstage, c.paths]), [[true, ['new.c', 'old.c']]]);
  // 4999 paths, then a rename: it would make 5001, so it opens a call of its own.
  const calls = batches([...many(4999, { list: 'staged' }), rename, row('after.c', { list: 'staged' })]);
  assert.deepEqual(shape(calls), ['unstage aa 4999/4999', 'unstage aa 3/2']);
  assert.deepEqual(calls[1]!.paths, ['new.c', 'old.c', 'after.c']);
  // With room for both paths it stays: 4998 and the rename make 5000.
  assert.deepEqual(shape(batches([...many(4998, { list: 'staged' }), rename])), ['unstage aa 5000/4999']);
  // Staging a renamed file names only its new path.
  assert.deepEqual(batches([{ ...rename, list: 'unstaged' }]).map((c) => c.paths), [['new.c']]);
});

test('rows go by folder and direction in the order met, a found repository apart, and only stageable ones', () => {
  const calls = batches([
    row('a.c'), row('b.c', { folder: G }), row('s.c', { list: 'staged' }), row('c.c'),
    row('lib.c', { folder: G, repo: 'lib' }), row('p', { badge: 'plain' }), row('x.c', { conflict: true }), row('bad', { lossy: true }),
  ]);
  assert.deepEqual(calls.map((c) => [c.unstage, c.folder.slice(0, 2), c.paths]), [
    [false, 'aa', ['a.c', 'c.c']], [false, 'bb', ['b.c']], [true, 'aa', ['s.c']], [false, 'bb', ['lib/lib.c']],
  ]);
});

const refused = (...pairs: [string, string][]): CallResult => ({ refused: pairs.map(([path, reason]) => ({ path, reason })) });
const failed = (code: string, reason: string): CallResult => ({ failure: { code, reason } });

test('the notice of refused paths: one path or a count, and the first refused reason in its words', () => {
  const calls = batches([row('a.c'), row('b.c')]);
  assert.equal(outcome('stage', calls, [refused()], true), null, 'all went through');
  const cases: [CallResult, string, string][] = [
    [refused(['a.c', 'filter']), 'Brelk cannot stage a.c.', REASON_TEXTS.filter!],
    [refused(['a.c', 'conflict'], ['b.c', 'filter']), 'Brelk cannot stage 2 files.', 'The file has a merge conflict.'],
    [refused(['a.c', 'plain']), 'Brelk cannot stage a.c.', 'Brelk does not stage this entry yet.'],
    [refused(['a.c', 'outside']), 'Brelk cannot stage a.c.', 'outside'],
    [refused(['a.c', 'other']), 'Brelk cannot stage a.c.', 'other'],
  ];
  for (const [result, lead, reason] of cases) assert.deepEqual(outcome('stage', calls, [result], true), { lead, reason });
  assert.deepEqual(outcome('unstage', calls, [refused(['a.c', 'filter'])], true)?.valueOf(),
    { lead: 'Brelk cannot unstage a.c.', reason: REASON_TEXTS.filter });
});

test('the notice of failed calls: the first failure not "unknown", its first path, the rows of all failed calls', () => {
  const calls = batches([...many(5001), row('g.c', { folder: G })]);  // three calls: 5000, 1, 1 rows
  const ok = refused();
  const cases: [CallResult[], boolean, string, string][] = [
    [[failed('unknown', 'the background process did not answer'), ok, ok], true, 'Brelk cannot stage 5000 files.', REASON_TEXTS.unknown!],
    [[ok, failed('busy', 'git is busy'), ok], true, 'Brelk cannot stage f5000.c.', 'Git is busy. Try again.'],
    [[ok, failed('busy', 'git is busy'), failed('busy', 'git is busy')], true, 'Brelk cannot stage 2 files.', 'Git is busy. Try again.'],
    // Busy without a connection is an error in the words of the lost connection.
    [[ok, failed('busy', 'git is busy'), ok], false, 'Brelk cannot stage f5000.c.', LOST_CONNECTION],
    // Mixed codes: the first that is not "unknown" names the path; the reason is its own text.
    [[failed('unknown', 'x'), ok, failed('no-git', 'no repository holds the folder')], true, 'Brelk cannot stage 5001 files.',
      'no repository holds the folder'],
    [[ok, ok, failed('error', 'the connection to the background process closed')], false, 'Brelk cannot stage g.c.', LOST_CONNECTION],
  ];
  for (const [results, connected, lead, reason] of cases) {
    assert.deepEqual(outcome('stage', calls, results, connected), { lead, reason }, lead);
  }
});

test('refused paths and failed calls together: the refused lead, its reason, then the failure', () => {
  const calls = batches([row('a.c'), row('b.c', { folder: G })]);
  assert.deepEqual(outcome('stage', calls, [refused(['a.c', 'filter']), failed('busy', 'git is busy')], true), {
    lead: `Brelk cannot stage a.c. ${REASON_TEXTS.filter} Brelk also cannot stage b.c.`,
    reason: 'Git is busy. Try again.',
  });
});

test('a background process that does not know the request gives the older state and no notice', () => {
  const calls = batches([row('a.c'), row('b.c', { folder: G })]);
  assert.equal(outcome('stage', calls, [refused(['a.c', 'filter']), failed('error', 'the daemon does not know this request')], true), 'older');
});
