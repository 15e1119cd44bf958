import assert from 'node:assert/strict';
import { test } from 'node:test';
import {
  CLOSABLE, PaneWrites, RecordWriter, fitPanes, bytesOf, fromConnection, pick, readStateLoop, sortedText, textOf,
  LIMIT, NO_LAYOUT_YET, readAfter, restoreFrom, defaultLayout, type PaneBody, type StripState,
} from '../../src/core/records/index.js';
import { recorder, settle } from './fake.js';

// A write the test answers by hand.
function deferredWrites() {
  const calls: { value: unknown; resolve: (v: unknown) => void; reject: (e: unknown) => void }[] = [];
  const write = (value: unknown) => new Promise<unknown>((resolve, reject) => calls.push({ value, resolve, reject }));
  return { calls, write };
}

test('values compare as JSON text with every object sorted by key', () => {
  assert.equal(sortedText({ b: 1, a: { d: [{ z: 1, y: 2 }], c: null } }), '{"a":{"c":null,"d":[{"y":2,"z":1}]},"b":1}');
});

test('the writer sends a changed value once and an unchanged one never', async () => {
  const w = deferredWrites();
  const answers: unknown[] = [];
  const writer = new RecordWriter({ label: 'write_layout', write: w.write, onAnswer: (a) => answers.push(a), base: { a: 1, b: 2 } });
  assert.equal(await writer.put({ b: 2, a: 1 }), true);
  assert.equal(w.calls.length, 0);
  const first = writer.put({ a: 2 });
  assert.equal(w.calls.length, 1);
  w.calls[0]!.resolve('saved');
  assert.equal(await first, true);
  assert.deepEqual(answers, ['saved']);
  assert.equal(await writer.put({ a: 2 }), true);
  assert.equal(w.calls.length, 1);
  // base() with no value forgets the last text: the same value goes again.
  writer.base();
  const again = writer.put({ a: 2 });
  assert.equal(w.calls.length, 2);
  w.calls[1]!.resolve('waiting');
  assert.equal(await again, true);
});

test('values put during a write are parked, the last one wins, and go when it ends', async () => {
  const w = deferredWrites();
  const writer = new RecordWriter({ label: 'write_layout', write: w.write });
  const a = writer.put({ v: 1 });
  const b = writer.put({ v: 2 });
  const c = writer.put({ v: 3 });
  // The same value as in flight drops what was parked; its callers wait for the flight.
  const same = writer.put({ v: 1 });
  const d = writer.put({ v: 4 });
  assert.equal(w.calls.length, 1);
  w.calls[0]!.resolve('saved');
  await settle();
  assert.deepEqual([await a, await b, await c, await same], [true, true, true, true]);
  assert.equal(w.calls.length, 2);
  assert.deepEqual(w.calls[1]!.value, { v: 4 });
  w.calls[1]!.resolve('saved');
  assert.equal(await d, true);
  assert.equal(w.calls.length, 2);
});

test('a failed write is logged, forgotten and sent again with the next put', async () => {
  const w = deferredWrites();
  const { lines, log } = recorder();
  const writer = new RecordWriter({ label: 'record_write view', write: w.write, log });
  const a = writer.put({ wrap: true });
  w.calls[0]!.reject('the background process did not answer');
  assert.equal(await a, false);
  assert.deepEqual(lines, ['Brelk cannot write with record_write view, so it sends the value again with the next change.']);
  const b = writer.put({ wrap: true });
  assert.equal(w.calls.length, 2);
  w.calls[1]!.resolve('saved');
  assert.equal(await b, true);
});

test('a writer not allowed writes nothing and forgets its last text', async () => {
  const w = deferredWrites();
  let allowed = false;
  const writer = new RecordWriter({ label: 'record_write walkthrough', write: w.write, allowed: () => allowed, base: { seen: [] } });
  assert.equal(await writer.put({ seen: ['a'] }), false);
  assert.equal(w.calls.length, 0);
  allowed = true;
  // The base was forgotten: even the base value goes now.
  const again = writer.put({ seen: [] });
  assert.equal(w.calls.length, 1);
  w.calls[0]!.resolve('saved');
  assert.equal(await again, true);
});

test('a writer that sends at once does not wait for the write in flight', () => {
  const w = deferredWrites();
  const writer = new RecordWriter({ label: 'write_open_items', write: w.write, sendAtOnce: () => true });
  void writer.put([1]);
  void writer.put([2]);
  assert.deepEqual(w.calls.map((c) => c.value), [[1], [2]]);
});

test('the start asks again after the connection serves, with delays up to 5 s, and logs once', async () => {
  const { lines, log } = recorder();
  const slept: number[] = [];
  const waits: string[] = [];
  let failures = 8;
  const answer = await readStateLoop({
    readState: () => (failures-- > 0 ? Promise.reject('the background process sent no layout') : Promise.resolve({ layout: null })),
    serving: async () => { waits.push('serving'); },
    sleep: async (ms) => { waits.push(`sleep ${ms}`); slept.push(ms); },
    closed: () => false,
    log,
  });
  assert.deepEqual(answer, { layout: null });
  assert.deepEqual(slept, [250, 500, 1000, 2000, 4000, 5000, 5000, 5000]);
  assert.deepEqual(waits.slice(0, 4), ['serving', 'sleep 250', 'serving', 'sleep 500']);
  assert.deepEqual(lines, [NO_LAYOUT_YET, readAfter(8)]);
});

test('the start ends without an answer when the window closes', async () => {
  const { lines, log } = recorder();
  let closed = false;
  let asked = 0;
  const answer = await readStateLoop({
    readState: () => { asked += 1; return Promise.reject('the background process sent no layout'); },
    serving: async () => {},
    sleep: async () => { if (asked === 3) closed = true; },
    closed: () => closed,
    log,
  });
  assert.equal(answer, null);
  assert.equal(asked, 3);
  assert.deepEqual(lines, [NO_LAYOUT_YET]);
});

// A pane layout of two panes; each item carries a filler of `size` bytes.
function layout(items: { pane: number; key: string; at: number; size: number }[], shown: string[]): PaneBody {
  const panes = shown.map((s) => ({ shown: s, items: [] as PaneBody['panes'][number]['items'] }));
  for (const i of items) panes[i.pane]!.items.push({ key: i.key, shown_at: i.at, fill: 'x'.repeat(i.size) });
  return { panes };
}

test('a body over the limit leaves out unshown items, oldest first, and says how many', () => {
  // 80,000 bytes, of which the unshown items weigh 20,000.
  const body = layout([
    { pane: 0, key: 's0', at: 50, size: 30_000 }, { pane: 0, key: 'old', at: 1, size: 5_000 },
    { pane: 0, key: 'mid', at: 3, size: 5_000 }, { pane: 1, key: 's1', at: 60, size: 30_000 },
    { pane: 1, key: 'tie-a', at: 2, size: 5_000 }, { pane: 1, key: 'tie-b', at: 2, size: 5_000 },
  ], ['s0', 's1']);
  assert.ok(bytesOf(body) > 80_000 - 200);
  const fitted = fitPanes(body, LIMIT);
  assert.notEqual(fitted, 'notKept');
  if (fitted === 'notKept') return;
  assert.equal(fitted.unkept, 3);
  assert.equal(fitted.body.unkept, 3);
  // "old" first, then of the tie the later position ("tie-b"), then "tie-a"; "mid" stays.
  assert.deepEqual(fitted.body.panes.map((p) => p.items.map((i) => i.key)), [['s0', 'mid'], ['s1']]);
  assert.ok(bytesOf(fitted.body) <= LIMIT);
  assert.deepEqual(fitPanes(layout([{ pane: 0, key: 'a', at: 1, size: 10 }], ['a']), LIMIT), {
    body: layout([{ pane: 0, key: 'a', at: 1, size: 10 }], ['a']), unkept: 0,
  });
});

test('pane writes warn once, keep nothing when the shown items alone pass, and lower the limit on a refusal', async () => {
  const { lines, log } = recorder();
  const written: PaneBody[] = [];
  let refuse = 0;
  const writes = new PaneWrites('panes:7', async (body) => {
    written.push(body);
    if (refuse > 0) { refuse -= 1; throw { code: 'too-large', message: 'over' }; }
    return 'saved';
  }, log);
  const big = layout([{ pane: 0, key: 's', at: 9, size: 60_000 }, { pane: 0, key: 'o', at: 1, size: 10_000 }], ['s']);
  assert.equal(await writes.put(big), 'saved');
  assert.equal(await writes.put(big), 'saved');
  assert.deepEqual(lines, [`Brelk left out 1 items of panes:7: the body is over ${LIMIT} bytes.`]);
  assert.equal(written[0]!.unkept, 1);

  const alone = layout([{ pane: 0, key: 's', at: 9, size: 70_000 }, { pane: 0, key: 'o', at: 1, size: 10 }], ['s']);
  assert.equal(await writes.put(alone), 'notKept');
  assert.equal(await writes.put(alone), 'notKept');
  assert.equal(written.length, 2);
  assert.equal(lines.length, 2);
  assert.equal(lines[1], `Brelk keeps no grid for panes:7: the body is over ${LIMIT} bytes with only the items that show.`);

  // The daemon's smaller limit: the body shrinks until it is taken, and "saved" sets it back.
  const two = layout([{ pane: 0, key: 's', at: 9, size: 100 }, { pane: 0, key: 'o', at: 1, size: 100 }], ['s']);
  refuse = 1;
  assert.equal(await writes.put(two), 'saved');
  assert.equal(written.at(-2)!.panes[0]!.items.length, 2);
  assert.equal(written.at(-1)!.panes[0]!.items.length, 1);
  assert.equal(writes.currentLimit, LIMIT);
  // Any other failure passes on.
  const failing = new PaneWrites('panes:8', async () => { throw 'the background process did not answer'; }, log);
  await assert.rejects(failing.put(two), (e) => e === 'the background process did not answer');
});

const none: StripState = {
  newerSchema: false, held: false, started: null, last: null, connection: [], diskFull: false, connectionDisk: false,
  restore: false, restoreItems: false, closed: new Set(),
};

test('the strip shows the first kind not closed, in its order', () => {
  const all: StripState = {
    ...none, newerSchema: true, held: true, started: { kind: 'movedAside', name: 'state.db.bad' },
    last: { kind: 'cannotOpen', path: '~/data', reason: 'no space' }, diskFull: true, restore: true, restoreItems: true,
  };
  const order: string[] = [];
  const closed = new Set<never>() as Set<string>;
  for (;;) {
    const shown = pick({ ...all, closed: closed as StripState['closed'] });
    if (!shown) break;
    order.push(shown.kind);
    closed.add(shown.kind);
  }
  assert.deepEqual(order, ['newerSchema', 'held', 'cannotOpen', 'disk', 'movedAside', 'restore', 'restoreItems']);
  assert.deepEqual([...CLOSABLE].sort(), ['movedAside', 'restore', 'restoreItems']);
  assert.equal(pick(none), null);
  // The last event of a kind replaces the start answer's.
  assert.deepEqual(pick({ ...none, started: { kind: 'movedAside', name: 'a' }, last: { kind: 'movedAside', name: 'b' } }),
    { kind: 'movedAside', name: 'b' });
  // The connection's notices: its disk-full shows "disk".
  const conn = fromConnection([{ kind: 'diskFull' }, { kind: 'storeCorrupt', name: 'state.db.1' }, { kind: 'other' }]);
  assert.deepEqual(conn, { notices: [{ kind: 'movedAside', name: 'state.db.1' }], disk: true });
  assert.equal(pick({ ...none, connection: conn.notices, connectionDisk: conn.disk })!.kind, 'disk');
  assert.deepEqual(textOf({ kind: 'movedAside', name: 'state.db.1' }), {
    lead: 'Brelk could not read its saved state.',
    rest: ' It moved the file to state.db.1 and opened the default layout. The terminals from before do not come back.',
  });
  assert.deepEqual(textOf({ kind: 'cannotOpen', path: '~/data', reason: 'no space' }), {
    lead: 'Brelk cannot save your layout.', rest: ' It could not open its saved state in ~/data: no space.',
  });
});

test('the start answer restores the layout and items, or the defaults with their rewrites and notices', () => {
  const good = restoreFrom({ layout: { folds: { sidebar: true } }, openItems: null, unreadable: [], choice: 'dark',
    settings: { a: 1 }, keymaps: { v: 1 }, walkthrough: null, recent: null, notice: { kind: 'movedAside', name: 'x' } });
  assert.deepEqual(good.layout, { folds: { sidebar: true } });
  assert.deepEqual(good.layoutBase, good.layout);
  assert.deepEqual([good.openItems, good.itemsBase], [[], []]);
  assert.deepEqual([good.rewriteLayout, good.rewriteItems, good.restore, good.restoreItems], [false, false, false, false]);
  assert.equal(good.choice, 'dark');
  assert.deepEqual(good.notice, { kind: 'movedAside', name: 'x' });

  const failed = restoreFrom({ layout: null, openItems: null, unreadable: ['layout', 'openItems'] });
  assert.deepEqual(failed.layout, defaultLayout());
  assert.deepEqual([failed.layoutBase, failed.itemsBase], [undefined, undefined]);
  assert.deepEqual([failed.rewriteLayout, failed.rewriteItems, failed.restore, failed.restoreItems], [true, true, true, true]);
  assert.equal(failed.choice, 'system');

  // An older shape opens the default and is rewritten, with no notice; items that are no list fail.
  const older = restoreFrom({ layout: { left: 240 }, openItems: { a: 1 }, unreadable: [] });
  assert.deepEqual([older.rewriteLayout, older.restore, older.layoutBase], [true, false, undefined]);
  assert.deepEqual([older.rewriteItems, older.restoreItems], [true, true]);
  // No layout at all: the default, not written.
  const none = restoreFrom({ layout: null, openItems: ['a'], unreadable: [] });
  assert.deepEqual([none.rewriteLayout, none.restore, none.layoutBase, none.openItems], [false, false, undefined, ['a']]);
  assert.throws(() => restoreFrom('no'));
});
