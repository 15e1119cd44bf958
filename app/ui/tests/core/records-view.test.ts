import assert from 'node:assert/strict';
import { test } from 'node:test';
import {
  Debounced, ViewChoices, readRecents, readSeen, readView, recentBody, walkthroughBody, type ViewKey,
} from '../../src/core/records/view.js';
import { pruneFolds } from '../../src/core/records/restore.js';

test('a kept view reads only with a boolean wrap; a side by side that is not a boolean is false', () => {
  const cases: [unknown, unknown][] = [
    [{ wrap: true, side_by_side: false }, { wrap: true, side_by_side: false }],
    [{ wrap: false, side_by_side: true }, { wrap: false, side_by_side: true }],
    [{ wrap: true }, { wrap: true, side_by_side: false }],
    [{ wrap: false, side_by_side: 'yes' }, { wrap: false, side_by_side: false }],
    [{ wrap: 1, side_by_side: true }, null],
    [{ side_by_side: true }, null],
    [[true, false], null],
    [null, null],
    ['wrap', null],
  ];
  for (const [body, want] of cases) assert.deepEqual(readView(body), want, JSON.stringify(body));
});

test('the view choices restore once; what the user switched before keeps the user\'s value and is put again', () => {
  const cases: { switched: ViewKey[]; body: unknown; value: unknown; put: boolean | null }[] = [
    { switched: [], body: { wrap: true, side_by_side: false }, value: { wrap: true, side_by_side: false }, put: false },
    // Wrap was off and switched on before the answer: it stays on, side by side comes from the body.
    { switched: ['wrap'], body: { wrap: false, side_by_side: false }, value: { wrap: true, side_by_side: false }, put: true },
    { switched: ['side_by_side'], body: { wrap: true, side_by_side: true }, value: { wrap: true, side_by_side: false }, put: true },
    // A body that does not read: the user's value stays and nothing is put.
    { switched: ['wrap'], body: { side_by_side: true }, value: { wrap: true, side_by_side: true }, put: null },
  ];
  for (const c of cases) {
    const choices = new ViewChoices();
    for (const key of c.switched) choices.switch(key);
    const got = choices.restore(c.body);
    if (c.put === null) assert.equal(got, null);
    else {
      assert.deepEqual(got?.value, c.value, JSON.stringify(c));
      assert.equal(got?.put, c.put);
      assert.deepEqual(got?.base, readView(c.body));
    }
    assert.deepEqual(choices.value, c.value);
    // Only the first answer restores.
    assert.equal(choices.restore({ wrap: false, side_by_side: false }), null);
    assert.deepEqual(choices.value, c.value);
  }
});

test('the walkthrough keeps its seen steps sorted, each once', () => {
  assert.deepEqual(walkthroughBody(['terminals', 'open-folder', 'terminals']), { initialized: true, seen: ['open-folder', 'terminals'] });
  assert.deepEqual(readSeen({ initialized: true, seen: ['b', 7, 'a', 'b'] }), ['b', 'a']);
  for (const body of [null, {}, { seen: 'a' }, ['a']]) assert.deepEqual(readSeen(body), []);
});

test('recent files read from every project, oldest first; rows that do not read are left out', () => {
  const rows = readRecents({
    '3': { files: [{ folder: 'f3', path: 'b.txt', at: 30 }, { folder: 'f3', path: 'a.txt', at: 10 }] },
    '5': { files: [{ folder: 'f5', path: 'c.txt', at: 20 }, { folder: 'f5', path: 7, at: 40 }, 'x'] },
    'x': { files: [{ folder: 'f', path: 'd.txt', at: 1 }] },
    '6': null,
  });
  assert.deepEqual(rows.map((r) => [r.project, r.path, r.at]), [[3, 'a.txt', 10], [5, 'c.txt', 20], [3, 'b.txt', 30]]);
  assert.deepEqual(readRecents(null), []);
  assert.deepEqual(recentBody([{ project: 3, folder: 'f', path: 'a', at: 5 } as never]), { files: [{ folder: 'f', path: 'a', at: 5 }] });
});

test('a project\'s recent files are put once, the wait after its last change', () => {
  const timers: { run: () => void; ms: number; live: boolean }[] = [];
  const put: number[] = [];
  const d = new Debounced(1000, (p) => put.push(p), {
    set: (run, ms) => { const t = { run, ms, live: true }; timers.push(t); return t; },
    clear: (t) => { (t as { live: boolean }).live = false; },
  });
  d.changed(1);
  d.changed(2);
  d.changed(1);
  assert.deepEqual(timers.map((t) => [t.ms, t.live]), [[1000, false], [1000, true], [1000, true]]);
  for (const t of timers) if (t.live) t.run();
  assert.deepEqual(put, [2, 1]);
});

test('a flush puts every pending project at once and leaves no timer to put it twice', () => {
  const timers: { run: () => void; live: boolean }[] = [];
  const put: number[] = [];
  const d = new Debounced(1000, (p) => put.push(p), {
    set: (run) => { const t = { run, live: true }; timers.push(t); return t; },
    clear: (t) => { (t as { live: boolean }).live = false; },
  });
  d.changed(1);
  d.changed(2);
  d.flush();
  assert.deepEqual(put, [1, 2]);
  assert.deepEqual(timers.map((t) => t.live), [false, false]);
  d.flush();
  assert.deepEqual(put, [1, 2]);
});

test('a written layout keeps the folds of the Sidebar and of projects that exist, all of them while the list loads', () => {
  const layout = { folds: { sidebar: true, '3': true, '3/src': false, '4/x': true, 'x': true }, widths: { sidebar: 300 } };
  assert.deepEqual(pruneFolds(layout, [3]), { folds: { sidebar: true, '3': true, '3/src': false }, widths: { sidebar: 300 } });
  assert.deepEqual(pruneFolds(layout, []), { folds: { sidebar: true }, widths: { sidebar: 300 } });
  assert.equal(pruneFolds(layout, null), layout);
  assert.deepEqual(pruneFolds({ widths: {} }, [3]), { widths: {} });
});
