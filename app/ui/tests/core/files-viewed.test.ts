import assert from 'node:assert/strict';
import { test } from 'node:test';
import {
  CANNOT_LIST, ViewedMarks, markArgs, markFailure, nextUnviewed, viewedLabel, type Stamp,
} from '../../src/core/files/viewed.js';

const F = 'aa000000000000000000000000000000';
const s1: Stamp = { mtime: '1700000000.1', size: 4 };
const s2: Stamp = { mtime: '1700000009.9', size: 4 };

// A daemon whose listings answer when the test says so.
function daemon() {
  const asked: { project: number; folder: string; answer: (paths: string[]) => void; fail: (e: unknown) => void }[] = [];
  const list = (project: number, folder: string) => new Promise<{ paths: string[] }>((resolve, reject) => {
    asked.push({ project, folder, answer: (paths) => resolve({ paths }), fail: reject });
  });
  return { asked, list };
}
const turn = () => new Promise((r) => setTimeout(r, 0));
const entries = (m: ReadonlyMap<string, Stamp | null>) => Object.fromEntries(m);

test('the first listing of a folder is shared, and its paths become marks without stamps', async () => {
  const d = daemon();
  const changes: string[] = [];
  const marks = new ViewedMarks(d.list, { changed: (p, f) => changes.push(`${p}/${f}`) });
  const a = marks.ensure(7, F);
  const b = marks.ensure(7, F);
  assert.equal(d.asked.length, 1);
  d.asked[0]!.answer(['a.c', 'b.c']);
  await Promise.all([a, b]);
  assert.deepEqual(entries(marks.marks(7, F)), { 'a.c': null, 'b.c': null });
  assert.deepEqual(changes, [`7/${F}`]);
  assert.equal(marks.viewed(7, F, 'a.c', s1), true, 'a mark without a stamp holds for any');
  assert.equal(marks.viewed(7, F, 'c.c'), false);
  assert.equal(marks.viewed(8, F, 'a.c'), false);
});

test('a toggle made after a listing began wins over that listing', async () => {
  const d = daemon();
  const marks = new ViewedMarks(d.list);
  const first = marks.ensure(7, F);
  // The listing is out; the user sets one mark and clears another meanwhile.
  marks.toggled(7, F, 'new.c', true, s1);
  marks.toggled(7, F, 'old.c', false, null);
  d.asked[0]!.answer(['old.c', 'kept.c']);
  await first;
  assert.deepEqual(entries(marks.marks(7, F)), { 'kept.c': null, 'new.c': s1 });
  // A toggle made before a listing began does not count again: the listing's paths hold.
  marks.toggled(7, F, 'kept.c', false, null);
  const again = marks.reconnected();
  d.asked[1]!.answer(['kept.c']);
  await again;
  assert.deepEqual(entries(marks.marks(7, F)), { 'kept.c': null });
  // Viewed-changed events clear, and count as toggles too.
  const third = marks.reconnected();
  marks.cleared(7, F, ['kept.c']);
  d.asked[2]!.answer(['kept.c', 'x.c']);
  await third;
  assert.deepEqual(entries(marks.marks(7, F)), { 'x.c': null });
});

test('a mark counts as viewed for its own stamp only', () => {
  const marks = new ViewedMarks(daemon().list);
  marks.toggled(7, F, 'a.c', true, s1);
  assert.equal(marks.viewed(7, F, 'a.c', s1), true);
  assert.equal(marks.viewed(7, F, 'a.c', { ...s1 }), true, 'equal stamps, not the same object');
  assert.equal(marks.viewed(7, F, 'a.c', s2), false);
  assert.equal(marks.viewed(7, F, 'a.c', { mtime: s1.mtime, size: 5 }), false);
  assert.equal(marks.viewed(7, F, 'a.c'), true, 'no current stamp given');
  marks.toggled(7, F, 'a.c', false, null);
  assert.equal(marks.viewed(7, F, 'a.c'), false);
});

test('settling rows stamps the marks without one and rechecks those whose stamp differs', async () => {
  const d = daemon();
  const marks = new ViewedMarks(d.list);
  const first = marks.ensure(7, F);
  d.asked[0]!.answer(['a.c', 'b.c']);
  await first;
  marks.settle(7, F, [{ path: 'a.c', stamp: s1 }, { path: 'b.c', stamp: s1 }, { path: 'c.c', stamp: s2 }]);
  assert.deepEqual(entries(marks.marks(7, F)), { 'a.c': s1, 'b.c': s1 });
  assert.equal(d.asked.length, 1, 'nothing to recheck');
  // b.c changed on disk: its mark is listed again, and comes back without a stamp.
  marks.settle(7, F, [{ path: 'a.c', stamp: s1 }, { path: 'b.c', stamp: s2 }]);
  assert.equal(d.asked.length, 2);
  // While that recheck is out, more rows settle: nothing new to ask for b.c, a.c is queued.
  marks.settle(7, F, [{ path: 'a.c', stamp: s2 }, { path: 'b.c', stamp: s2 }]);
  assert.equal(d.asked.length, 2, 'one listing of a folder at a time');
  d.asked[1]!.answer(['a.c', 'b.c']);
  await turn();
  assert.deepEqual(entries(marks.marks(7, F)), { 'a.c': s1, 'b.c': null });
  assert.equal(d.asked.length, 3, 'the queued recheck follows');
  // A listed path without a stamp that is not rechecked takes the last stamp the rows settled.
  d.asked[2]!.answer(['b.c']);
  await turn();
  assert.deepEqual(entries(marks.marks(7, F)), { 'b.c': s2 });
  const again = marks.reconnected();
  d.asked[3]!.answer(['b.c', 'c.c']);
  await again;
  assert.deepEqual(entries(marks.marks(7, F)), { 'b.c': s2, 'c.c': s2 });
});

test('a failed listing is logged and keeps the marks', async () => {
  const d = daemon();
  const lines: string[] = [];
  const marks = new ViewedMarks(d.list, { log: (line) => lines.push(line) });
  marks.toggled(7, F, 'a.c', true, s1);
  const first = marks.ensure(7, F);
  d.asked[0]!.fail({ code: 'error', reason: 'the background process did not answer' });
  await first;
  assert.deepEqual(lines, [CANNOT_LIST]);
  assert.deepEqual(entries(marks.marks(7, F)), { 'a.c': s1 });
  assert.equal(marks.ensure(7, F), first, 'the first listing stays the shared one');
});

test('the checkbox sends the opposite of what it shows, with the stamp only when it sets', () => {
  assert.equal(viewedLabel(true), 'Viewed');
  assert.equal(viewedLabel(false), 'Mark as viewed');
  assert.deepEqual(markArgs(false, s1), { viewed: true, stamp: s1 });
  assert.deepEqual(markArgs(false, null), { viewed: true });
  assert.deepEqual(markArgs(true, s1), { viewed: false });
  assert.equal(markFailure('conflict', 'a.c'), null);
  assert.equal(markFailure('error', 'src/a.c'), 'Brelk cannot set the mark Viewed of src/a.c.');
});

test('after a mark the diff view moves to the next file not viewed, wrapping around', () => {
  const order = ['a', 'b', 'c', 'd'];
  const seen = (set: string[]) => (path: string) => set.includes(path);
  assert.equal(nextUnviewed(order, 'b', seen(['b'])), 'c');
  assert.equal(nextUnviewed(order, 'b', seen(['b', 'c', 'd'])), 'a');
  assert.equal(nextUnviewed(order, 'd', seen(['d'])), 'a');
  assert.equal(nextUnviewed(order, 'b', seen(order)), null);
  assert.equal(nextUnviewed(['b'], 'b', seen([])), null, 'never the file itself');
});
