// The places of a project's terminal panes in the grid: a tree of splits whose leaves are panes.
// A split lays its children side by side ("row") or one above the other ("column"), each with
// its share of the split's size; the borders between them are dragged to move those shares.
//
// The tree is kept per project in the record "panes:" and the project id, in the shape of the
// pane layout bodies (each pane a list of items naming the one it shows) with the tree beside:
//   { panes: [{ shown: "t1", items: [{ key: "t1", shown_at: 5 }] }, ...],
//     tree: { split: "row", sizes: [0.5, 0.5], children: [{ pane: "t1" }, { pane: "t2" }] } }
import type { PaneBody } from '../records/panes.js';

export type Direction = 'row' | 'column';
export type Tree = { pane: string } | { split: Direction; sizes: number[]; children: Tree[] };

export interface Rect {
  width: number;
  height: number;
}

// The smallest share a child keeps when its border is dragged.
export const MIN_SHARE = 0.05;
// A stored tree deeper or wider than this is not one the grid wrote.
const MOST_DEPTH = 16;
const MOST_PANES = 256;

const isObj = (v: unknown): v is Record<string, unknown> => typeof v === 'object' && v !== null && !Array.isArray(v);

export function panesOf(tree: Tree | null): string[] {
  if (tree === null) return [];
  if ('pane' in tree) return [tree.pane];
  return tree.children.flatMap((c) => panesOf(c));
}

const normal = (sizes: number[]): number[] => {
  const sum = sizes.reduce((a, b) => a + b, 0);
  return sum > 0 ? sizes.map((s) => s / sum) : sizes.map(() => 1 / sizes.length);
};

// A tree with only the panes that `keep` takes: a split left with one child becomes that child,
// a split inside a split of the same direction joins it, and the shares of what stays fill the
// split again.
export function prune(tree: Tree | null, keep: (id: string) => boolean): Tree | null {
  if (tree === null) return null;
  if ('pane' in tree) return keep(tree.pane) ? tree : null;
  const children: Tree[] = [];
  const sizes: number[] = [];
  tree.children.forEach((child, i) => {
    const kept = prune(child, keep);
    if (kept === null) return;
    const share = tree.sizes[i] ?? 0;
    if (!('pane' in kept) && kept.split === tree.split) {
      kept.children.forEach((c, j) => {
        children.push(c);
        sizes.push(share * (kept.sizes[j] ?? 0));
      });
    } else {
      children.push(kept);
      sizes.push(share);
    }
  });
  if (children.length === 0) return null;
  if (children.length === 1) return children[0]!;
  return { split: tree.split, sizes: normal(sizes), children };
}

// The tree of a stored body, with only the panes of terminals that exist (each once); null when
// the body holds no tree the grid can use.
export function readTree(body: unknown, exists: (id: string) => boolean): Tree | null {
  if (!isObj(body)) return null;
  const seen = new Set<string>();
  let count = 0;
  const read = (v: unknown, depth: number): Tree | null | undefined => {
    if (depth > MOST_DEPTH || !isObj(v) || ++count > MOST_PANES * 2) return undefined;
    if (typeof v.pane === 'string') {
      if (seen.has(v.pane)) return undefined;
      seen.add(v.pane);
      return { pane: v.pane };
    }
    if ((v.split !== 'row' && v.split !== 'column') || !Array.isArray(v.children) || !Array.isArray(v.sizes)) return undefined;
    if (v.children.length < 1 || v.sizes.length !== v.children.length) return undefined;
    if (!v.sizes.every((s) => typeof s === 'number' && Number.isFinite(s) && s > 0)) return undefined;
    const children: Tree[] = [];
    for (const c of v.children) {
      const child = read(c, depth + 1);
      if (child === undefined || child === null) return undefined;
      children.push(child);
    }
    return { split: v.split, sizes: normal(v.sizes as number[]), children };
  };
  const tree = read(body.tree, 0);
  if (tree === undefined || tree === null) return null;
  return prune(tree, exists);
}

// The body to keep for a tree; `shownAt` gives when each pane was shown.
export function bodyOf(tree: Tree | null, shownAt: (id: string) => number): PaneBody {
  const panes = panesOf(tree).map((id) => ({ shown: id, items: [{ key: id, shown_at: shownAt(id) }] }));
  return tree === null ? { panes } : { panes, tree: copy(tree) };
}

const copy = (tree: Tree): Tree => ('pane' in tree ? { pane: tree.pane }
  : { split: tree.split, sizes: [...tree.sizes], children: tree.children.map(copy) });

// The rectangle of each pane when the grid's area is `area`.
export function rects(tree: Tree | null, area: Rect): Map<string, Rect> {
  const out = new Map<string, Rect>();
  const walk = (t: Tree, r: Rect) => {
    if ('pane' in t) {
      out.set(t.pane, r);
      return;
    }
    t.children.forEach((c, i) => walk(c, t.split === 'row'
      ? { width: r.width * t.sizes[i]!, height: r.height }
      : { width: r.width, height: r.height * t.sizes[i]! }));
  };
  if (tree) walk(tree, area);
  return out;
}

// A new pane beside `beside` (or beside the last pane when that one is not in the tree): split
// to its right when its place holds more columns than rows (a character is about twice as high
// as wide), else below it. The new pane takes half of the place it splits.
export function place(tree: Tree | null, id: string, beside: string | null, area: Rect): Tree {
  const leaf: Tree = { pane: id };
  if (tree === null) return leaf;
  const all = panesOf(tree);
  if (all.includes(id)) return tree;
  const target = beside !== null && all.includes(beside) ? beside : all[all.length - 1]!;
  const r = rects(tree, area).get(target) ?? area;
  const dir: Direction = r.width * 2 >= r.height ? 'row' : 'column';
  const into = (t: Tree): Tree => {
    if ('pane' in t) {
      return t.pane === target ? { split: dir, sizes: [0.5, 0.5], children: [t, leaf] } : t;
    }
    const at = t.children.findIndex((c) => 'pane' in c && c.pane === target);
    if (at >= 0 && t.split === dir) {
      // The split of the same direction takes the new pane next to the target, from its share.
      const sizes = [...t.sizes];
      const half = sizes[at]! / 2;
      sizes.splice(at, 1, half, half);
      const children = [...t.children];
      children.splice(at + 1, 0, leaf);
      return { split: t.split, sizes, children };
    }
    return { split: t.split, sizes: t.sizes, children: t.children.map(into) };
  };
  return into(tree);
}

// The split at `path` (child indexes from the root) of a tree, or null.
export function splitAt(tree: Tree | null, path: readonly number[]): Extract<Tree, { split: Direction }> | null {
  let t = tree;
  for (const i of path) {
    if (t === null || 'pane' in t) return null;
    t = t.children[i] ?? null;
  }
  return t !== null && !('pane' in t) ? t : null;
}

// The border after child `index` of the split at `path` moved by `delta`, a fraction of that
// split's size: the two children beside it share what they had, each keeping at least
// MIN_SHARE. Changes the tree in place; false when nothing moved.
export function moveBorder(tree: Tree | null, path: readonly number[], index: number, delta: number): boolean {
  const split = splitAt(tree, path);
  if (!split || index < 0 || index + 1 >= split.children.length || !Number.isFinite(delta)) return false;
  const a = split.sizes[index]!;
  const b = split.sizes[index + 1]!;
  const pair = a + b;
  const least = Math.min(MIN_SHARE, pair / 2);
  const next = Math.min(Math.max(a + delta, least), pair - least);
  if (next === a) return false;
  split.sizes[index] = next;
  split.sizes[index + 1] = pair - next;
  return true;
}
