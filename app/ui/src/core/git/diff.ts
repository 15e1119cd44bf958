// What the diff view shows for an answer of `gitDiff`, without elements: the label of what it
// compares, two sides or one line in their place, the description of a branch diff, and whether
// the right side can be edited.
//
//   diffLabel(against, staged)    "HEAD ↔ Working Tree" and the others; `staged`: the file has
//                                 changes in the index (the left side of an unstaged diff is
//                                 then the index, not HEAD).
//   diffLine(diff, names)         null when the two sides show, else the line with its detail
//                                 and its button.
//   branchFailureLine(failure)    the line of a branch diff that failed, or null (shown as a
//                                 failed read of the file).
//   branchDescription(diff)       "against main, from 1a2b3c4" and the others.
//   rightEditable(diff, against)  whether the right side can be edited and saved.
//   sameSides(diff)               both sides text and equal.
import { isObject, isString } from '../read.js';
import { mixesLineEnds, sizeText } from '../files/lines.js';

type Obj = Record<string, unknown>;

export type Against = 'head' | 'staged' | 'unstaged' | 'branch';

export interface Side extends Obj {
  kind: string;
  text?: string;
  lossy?: boolean;
  stamp?: { mtime: string; size: number };
  size?: number;
}
export interface Diff {
  head: Side;
  work: Side;
  header: { kind: string; old?: string; detached?: string; link?: boolean };
  default?: string;
  merge_base?: string;
}

export function diffLabel(against: Against | undefined, staged = false): string {
  switch (against) {
    case 'staged': return 'HEAD ↔ Index';
    // The left side is the index; it reads as HEAD only while the index holds no change of the file.
    case 'unstaged': return staged ? 'Index ↔ Working Tree' : 'HEAD ↔ Working Tree';
    case 'branch': return 'Merge base ↔ Working Tree';
    default: return 'HEAD ↔ Working Tree';
  }
}

export const SHOW_FILE = 'Show the File';
export const REVEAL = 'Reveal in the File Manager';
export const MOST_SHOWN = 'Brelk shows diffs up to 2 MB a side.';

export interface DiffLine {
  line: string;
  detail?: string;
  button?: typeof SHOW_FILE | typeof REVEAL;
}

const utf8Length = (text: string): number => new TextEncoder().encode(text).length;

// A side's size as the line writes it: "none" for a missing side.
export function sideSize(side: Side): string {
  if (side.kind === 'text') return sizeText(utf8Length(side.text ?? ''));
  if (side.kind === 'binary' || side.kind === 'too-large') return sizeText(side.size ?? 0);
  return 'none';
}

const sizes = (d: Diff): string => `At HEAD: ${sideSize(d.head)}. Now: ${sideSize(d.work)}.`;

export function diffLine(d: Diff, n: { name: string; folder: string }): DiffLine | null {
  const kinds = [d.head.kind, d.work.kind];
  if (d.header.kind === 'no-git') {
    return { line: `${n.name} is no longer in a git repository, so this diff has no base.`, button: SHOW_FILE };
  }
  if (kinds.includes('unsupported')) return { line: 'Brelk cannot show this diff yet.' };
  if (kinds.includes('too-large')) {
    return { line: `The diff of ${n.name} is too large to show.`, detail: `${sizes(d)} ${MOST_SHOWN}`, button: SHOW_FILE };
  }
  if (kinds.includes('binary')) return { line: `${n.name} is a binary file.`, detail: sizes(d), button: REVEAL };
  if (kinds.every((k) => k === 'missing')) return { line: `${n.name} is no longer in ${n.folder} or in HEAD.` };
  return null;
}

const BRANCH_FAILURES: Record<string, string> = {
  'not-found': 'Git no longer holds the merge base of this branch, so Brelk has no diff against it.',
  'no-default-branch': 'No default branch, so Brelk has no diff against it.',
  'no-merge-base': 'This branch shares no history with its default branch, so Brelk has no diff against it.',
};

export function branchFailureLine(failure: unknown): string | null {
  return isObject(failure) && isString(failure.code) ? BRANCH_FAILURES[failure.code] ?? null : null;
}

export function branchDescription(d: Diff): string {
  if (d.header.kind === 'added') return 'added on the branch';
  if (d.header.kind === 'deleted') return 'deleted on the branch';
  if (d.merge_base === undefined) return 'against an empty tree';
  return `against ${d.default ?? 'the default branch'}, from ${d.merge_base.slice(0, 7)}`;
}

export function rightEditable(d: Diff, against: Against | undefined): boolean {
  const w = d.work;
  return against !== 'staged' && d.header.link !== true && w.kind === 'text' && w.lossy === false &&
    w.stamp !== undefined && !mixesLineEnds(w.text ?? '');
}

export const sameSides = (d: Diff): boolean => d.head.kind === 'text' && d.work.kind === 'text' && d.head.text === d.work.text;
