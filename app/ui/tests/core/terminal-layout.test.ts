import assert from 'node:assert/strict';
import { test } from 'node:test';
import { bodyOf, moveBorder, panesOf, place, readTree, type Tree } from '../../src/core/terminal/layout.js';
import { fitPanes } from '../../src/core/records/panes.js';

const leaf = (pane: string): Tree => ({ pane });
const row = (sizes: number[], ...children: Tree[]): Tree => ({ split: 'row', sizes, children });
const column = (sizes: number[], ...children: Tree[]): Tree => ({ split: 'column', sizes, children });
const AREA = { width: 800, height: 1000 };

test('panes open beside the focused one: to its right in a wide place, below it in a high one', () => {
  let tree: Tree | null = null;
  tree = place(tree, 'a', null, AREA);
  assert.deepEqual(tree, leaf('a'));
  tree = place(tree, 'b', 'a', AREA);
  assert.deepEqual(tree, row([0.5, 0.5], leaf('a'), leaf('b')));
  // b's place is 400 x 1000: below it.
  tree = place(tree, 'c', 'b', AREA);
  assert.deepEqual(tree, row([0.5, 0.5], leaf('a'), column([0.5, 0.5], leaf('b'), leaf('c'))));
  // a's place is 400 x 1000 too; then a wide place in a row joins the row.
  tree = place(tree, 'd', 'a', AREA);
  assert.deepEqual(tree, row([0.5, 0.5], column([0.5, 0.5], leaf('a'), leaf('d')), column([0.5, 0.5], leaf('b'), leaf('c'))));
  assert.deepEqual(place(row([0.5, 0.5], leaf('a'), leaf('b')), 'c', 'a', { width: 3000, height: 600 }),
    row([0.25, 0.25, 0.5], leaf('a'), leaf('c'), leaf('b')));
  // A pane already placed, or no focused pane: beside the last one.
  assert.deepEqual(place(tree, 'a', 'b', AREA), tree);
  assert.deepEqual(panesOf(place(row([0.5, 0.5], leaf('a'), leaf('b')), 'e', null, AREA)), ['a', 'b', 'e']);
});

test('a kept tree keeps the panes of terminals that exist, and a body the grid did not write gives none', () => {
  const kept = { panes: [], tree: row([0.3, 0.7], leaf('a'), column([0.25, 0.75], leaf('b'), row([0.5, 0.5], leaf('c'), leaf('d')))) };
  const cases: { name: string; body: unknown; exists: string[]; tree: Tree | null }[] = [
    { name: 'all there', body: kept, exists: ['a', 'b', 'c', 'd'], tree: kept.tree },
    { name: 'one gone: its split gives its room to the other', body: kept, exists: ['a', 'b', 'c'],
      tree: row([0.3, 0.7], leaf('a'), column([0.25, 0.75], leaf('b'), leaf('c'))) },
    { name: 'a split left with a child of its direction joins the split above', body: kept, exists: ['a', 'c', 'd'],
      tree: row([0.3, 0.35, 0.35], leaf('a'), leaf('c'), leaf('d')) },
    { name: 'one left', body: kept, exists: ['d'], tree: leaf('d') },
    { name: 'none left', body: kept, exists: [], tree: null },
    { name: 'no body', body: undefined, exists: ['a'], tree: null },
    { name: 'no tree', body: { panes: [] }, exists: ['a'], tree: null },
    { name: 'a pane twice', body: { tree: row([1, 1], leaf('a'), leaf('a')) }, exists: ['a'], tree: null },
    { name: 'sizes that do not match', body: { tree: { split: 'row', sizes: [1], children: [leaf('a'), leaf('b')] } }, exists: ['a', 'b'], tree: null },
    { name: 'a share that is not a positive number', body: { tree: row([1, -1], leaf('a'), leaf('b')) }, exists: ['a', 'b'], tree: null },
    { name: 'another direction', body: { tree: { split: 'diagonal', sizes: [1], children: [leaf('a')] } }, exists: ['a'], tree: null },
  ];
  for (const c of cases) {
    const got = readTree(c.body, (id) => c.exists.includes(id));
    assert.equal(JSON.stringify(round(got)), JSON.stringify(round(c.tree)), c.name);
  }
  // A tree deeper than any the grid makes is refused whole.
  let deep: Tree = leaf('a');
  for (let i = 0; i < 40; i++) deep = row([1, 1], deep, leaf(`x${i}`));
  assert.equal(readTree({ tree: deep }, () => true), null);
});

const round = (t: Tree | null): unknown => (t === null ? null : 'pane' in t ? t
  : { split: t.split, sizes: t.sizes.map((s) => Math.round(s * 1000) / 1000), children: t.children.map(round) });

test('a border moves the room between the two panes beside it, each keeping a little', () => {
  const tree = row([0.5, 0.3, 0.2], leaf('a'), leaf('b'), leaf('c'));
  assert.equal(moveBorder(tree, [], 0, 0.1), true);
  assert.deepEqual(round(tree), round(row([0.6, 0.2, 0.2], leaf('a'), leaf('b'), leaf('c'))));
  assert.equal(moveBorder(tree, [], 0, 0.5), true);
  assert.deepEqual(round(tree), round(row([0.75, 0.05, 0.2], leaf('a'), leaf('b'), leaf('c'))));
  assert.equal(moveBorder(tree, [], 0, 0.1), false, 'at its end');
  assert.equal(moveBorder(tree, [], 2, 0.1), false, 'no border after the last pane');
  assert.equal(moveBorder(tree, [0], 0, 0.1), false, 'no split there');
  const nested = row([0.5, 0.5], leaf('a'), column([0.5, 0.5], leaf('b'), leaf('c')));
  assert.equal(moveBorder(nested, [1], 0, -0.2), true);
  assert.deepEqual(round(nested), round(row([0.5, 0.5], leaf('a'), column([0.3, 0.7], leaf('b'), leaf('c')))));
});

test('the kept body reads back as the same tree and is a pane layout body that fits its record', () => {
  const tree = row([0.4, 0.6], leaf('a'), column([0.5, 0.5], leaf('b'), leaf('c')));
  const body = bodyOf(tree, (id) => ({ a: 1, b: 2, c: 3 })[id]!);
  assert.deepEqual(body.panes, ['a', 'b', 'c'].map((id, i) => ({ shown: id, items: [{ key: id, shown_at: i + 1 }] })));
  assert.deepEqual(readTree(JSON.parse(JSON.stringify(body)), () => true), tree);
  const fitted = fitPanes(body, 65_536);
  assert.notEqual(fitted, 'notKept');
  assert.deepEqual(bodyOf(null, () => 0), { panes: [] });
});
