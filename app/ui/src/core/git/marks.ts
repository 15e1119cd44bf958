// The change marks of a file tab, without elements: the HEAD text an answer of `gitDiff` gives,
// the lines of the current text that are added or modified against it, and the summary.
//
//   headText(diff)            the text to compare with, '' when every line counts as added, or
//                             null when the tab shows no marks.
//   lineMarks(head, now)      the added and modified lines of `now` (numbered from 1).
//   marksSummary(marks)       "2 added lines and 1 modified line against HEAD".
import { isObject, isString } from '../read.js';

export function headText(diff: unknown): string | null {
  if (!isObject(diff) || !isObject(diff.head) || !isObject(diff.header)) return null;
  const { head, header } = diff;
  if (header.kind === 'no-git' || header.link === true) return null;
  if (head.kind === 'text' && isString(head.text)) return head.text;
  if (head.kind === 'missing' && (header.kind === 'added' || header.kind === 'untracked')) return '';
  return null;
}

export interface LineMarks {
  added: number[];
  modified: number[];
}

const linesOf = (text: string): string[] => (text === '' ? [] : text.replace(/\r?\n$/, '').split(/\r?\n/));

// Past this many edited lines the texts count as rewritten: the search keeps a row per edit.
export const MOST_EDITS = 2000;

// The common lines of a and b as pairs of indexes (a greedy walk over the longest common
// subsequence, found with the O(ND) shortest edit search), or null past MOST_EDITS edits.
function common(a: string[], b: string[]): [number, number][] | null {
  const n = a.length;
  const m = b.length;
  const max = Math.min(n + m, MOST_EDITS);
  const offset = max + 1;
  const v = new Int32Array(2 * max + 3);
  const trace: Int32Array[] = [];
  let found = false;
  for (let d = 0; d <= max && !found; d++) {
    trace.push(v.slice());
    for (let k = -d; k <= d; k += 2) {
      let x = k === -d || (k !== d && v[offset + k - 1]! < v[offset + k + 1]!) ? v[offset + k + 1]! : v[offset + k - 1]! + 1;
      let y = x - k;
      while (x < n && y < m && a[x] === b[y]) { x++; y++; }
      v[offset + k] = x;
      if (x >= n && y >= m) { found = true; break; }
    }
  }
  if (!found) return null;
  // Walk back through the kept rows to the pairs of the snakes.
  const pairs: [number, number][] = [];
  let x = n;
  let y = m;
  for (let d = trace.length - 1; d >= 0 && (x > 0 || y > 0); d--) {
    const row = trace[d]!;
    const k = x - y;
    const down = k === -d || (k !== d && row[offset + k - 1]! < row[offset + k + 1]!);
    const prevK = down ? k + 1 : k - 1;
    const prevX = row[offset + prevK]!;
    const prevY = prevX - prevK;
    while (x > prevX && y > prevY) { x--; y--; pairs.push([x, y]); }
    if (d > 0) { x = prevX; y = prevY; }
  }
  return pairs.reverse();
}

export function lineMarks(head: string, now: string): LineMarks {
  const a = linesOf(head);
  const b = linesOf(now);
  // The common start and end first: most edits touch a few lines of a long file.
  let start = 0;
  while (start < a.length && start < b.length && a[start] === b[start]) start++;
  let end = 0;
  while (end < a.length - start && end < b.length - start && a[a.length - 1 - end] === b[b.length - 1 - end]) end++;
  const am = a.slice(start, a.length - end);
  const bm = b.slice(start, b.length - end);
  const out: LineMarks = { added: [], modified: [] };
  // Between two common lines: the new lines are modified ones when old lines went there too.
  let ai = 0;
  let bi = 0;
  const gap = (toA: number, toB: number) => {
    const into = toA > ai ? out.modified : out.added;
    for (let j = bi; j < toB; j++) into.push(start + j + 1);
  };
  for (const [x, y] of common(am, bm) ?? []) {
    gap(x, y);
    ai = x + 1;
    bi = y + 1;
  }
  gap(am.length, bm.length);
  return out;
}

const count = (n: number, what: string): string => `${n} ${what} ${n === 1 ? 'line' : 'lines'}`;

export const marksSummary = (m: LineMarks): string =>
  `${count(m.added.length, 'added')} and ${count(m.modified.length, 'modified')} against HEAD`;
