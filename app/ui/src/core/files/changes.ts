// The Changes list of the Files tab, without elements: the rows of a folder's changes as the
// background process sends them ("brelk:project-changes": who wrote each file, whether it is
// committed, its git sides and its stamp), the line that says why a folder has none, what a row's
// diff compares, and the staging of rows with its notice.
//
//   readChanges(value)            the rows of a changes record, or why there are none; null when
//                                 it does not read.
//   authorText(row)               the agent's name, "you", or "" when no writer is known.
//   unavailableLine(reason, dflt) the one line of a folder whose changes cannot be given.
//   against(row)                  'head' for a change not committed yet, else 'branch'.
//   stageVerb(row)                what the row's button does, or null when it has nothing to do.
//   stageRun(rows, busy)          the one call of a run: the first row's folder and the paths.
//   stageAll(rows), unstageAll(rows)   the rows that a folder's Stage All and Unstage All take.
//   stageNotice(verb, run, result)   the notice and log line of the run, or null.
import { isObject, isString } from '../read.js';
import { REASON_TEXTS, cannot } from '../git/staging.js';
import type { Stamp } from './saving.js';

export type Author = 'agent' | 'you' | 'unattributed';

export interface ChangeRow {
  folder: string;
  repo?: string;        // a repository found inside the folder
  path: string;         // relative to the folder (a found repository's path leads it)
  badge: string;
  author: Author;
  agent?: { id: string; name: string };
  uncommitted?: boolean;
  staged?: string;
  unstaged?: string;
  conflict: boolean;
  stamp?: Stamp;
}

export type Changes =
  | { kind: 'ok'; rows: ChangeRow[]; capped: boolean }
  | { kind: 'unavailable'; reason: string; default?: string };

const AUTHORS: readonly string[] = ['agent', 'you', 'unattributed'];

const readStamp = (v: unknown): Stamp | undefined =>
  (isObject(v) && isString(v.mtime) && typeof v.size === 'number' ? { mtime: v.mtime, size: v.size } : undefined);

export function readChanges(folder: string, repo: string | undefined, value: unknown): Changes | null {
  if (!isObject(value)) return null;
  if (value.kind === 'unavailable') {
    if (!isString(value.reason)) return null;
    return { kind: 'unavailable', reason: value.reason, ...(isString(value.default) ? { default: value.default } : {}) };
  }
  if (value.kind !== 'ok' || !Array.isArray(value.files)) return null;
  const rows: ChangeRow[] = [];
  for (const f of value.files as unknown[]) {
    if (!isObject(f) || !isString(f.path) || !isString(f.badge)) continue;
    const author = (isString(f.author) && AUTHORS.includes(f.author) ? f.author : 'unattributed') as Author;
    const agent = isObject(f.agent) && isString(f.agent.id) && isString(f.agent.name) ? { id: f.agent.id, name: f.agent.name } : undefined;
    const stamp = readStamp(f.stamp);
    rows.push({
      folder, ...(repo ? { repo } : {}), path: repo ? `${repo}/${f.path}` : f.path, badge: f.badge, author,
      ...(agent ? { agent } : {}),
      ...(typeof f.uncommitted === 'boolean' ? { uncommitted: f.uncommitted } : {}),
      ...(isString(f.staged) ? { staged: f.staged } : {}),
      ...(isString(f.unstaged) ? { unstaged: f.unstaged } : {}),
      conflict: f.conflict === true,
      ...(stamp ? { stamp } : {}),
    });
  }
  return { kind: 'ok', rows, capped: value.capped === true };
}

// An agent's change without the agent's name (an agent the daemon no longer names) still says
// that an agent wrote it.
export function authorText(row: Pick<ChangeRow, 'author' | 'agent'>): string {
  if (row.author === 'agent') return row.agent?.name || 'an agent';
  return row.author === 'you' ? 'you' : '';
}

export function unavailableLine(reason: string, dflt?: string): string {
  switch (reason) {
    case 'no-git': return 'This folder is not in a git repository, so Brelk lists no changes.';
    case 'folder-missing': return 'The folder is not on the disk.';
    case 'not-supported': return 'Git cannot read the format of this repository, so Brelk lists no changes.';
    case 'not-readable': return 'Brelk cannot read this repository, so it lists no changes.';
    case 'no-default-branch': return 'The repository has no default branch to compare with.';
    case 'no-merge-base': return `This branch shares no history with ${dflt ? dflt : 'its default branch'}.`;
    default: return `Brelk lists no changes here (${reason}).`;
  }
}

// A change that is not committed yet is compared with HEAD; one committed on the branch with the
// branch's merge base.
export const against = (row: Pick<ChangeRow, 'uncommitted'>): 'head' | 'branch' => (row.uncommitted === false ? 'branch' : 'head');

export type Verb = 'stage' | 'unstage';

// A file with a change outside the index stages; one whose change is all in the index unstages;
// a committed one or one in conflict has nothing to do.
export function stageVerb(row: ChangeRow): Verb | null {
  if (row.conflict || row.badge === 'plain' || row.uncommitted === false) return null;
  if (row.unstaged !== undefined) return 'stage';
  if (row.staged !== undefined) return 'unstage';
  return row.badge === '?' ? 'stage' : null;
}

export const stageAll = (rows: readonly ChangeRow[]): ChangeRow[] => rows.filter((r) => stageVerb(r) === 'stage');
export const unstageAll = (rows: readonly ChangeRow[]): ChangeRow[] =>
  rows.filter((r) => stageVerb(r) !== null && r.staged !== undefined);

export const rowKey = (row: Pick<ChangeRow, 'folder' | 'path'>): string => `${row.folder}\0${row.path}`;

export interface StageRun {
  folder: string;
  paths: string[];
  rows: ChangeRow[];
}

// The rows of one run that are not busy, in one call with the first row's folder; null when none.
export function stageRun(rows: readonly ChangeRow[], busy: ReadonlySet<string>): StageRun | null {
  const taking = rows.filter((r) => !busy.has(rowKey(r)));
  if (taking.length === 0) return null;
  const folder = taking[0]!.folder;
  const mine = taking.filter((r) => r.folder === folder);
  return { folder, paths: mine.map((r) => r.path), rows: mine };
}

export type RunResult = { refused: { path: string; reason: string }[] } | { failure: unknown };

export interface RunNotice {
  lead: string;
  reason: string;
  log?: string;   // the console line of a failed call
}

const failureOf = (e: unknown): { code: string; reason: string } =>
  (isObject(e) && isString(e.reason) ? { code: isString(e.code) ? e.code : 'error', reason: e.reason } : { code: 'error', reason: String(e) });

export function stageNotice(verb: Verb, run: StageRun, result: RunResult): RunNotice | null {
  if ('refused' in result) {
    const first = result.refused[0];
    if (!first) return null;
    return { lead: cannot(verb, first.path, result.refused.length), reason: REASON_TEXTS[first.reason] ?? first.reason };
  }
  const failure = failureOf(result.failure);
  const lead = cannot(verb, run.paths[0] ?? '', run.rows.length);
  const reason = failure.code === 'unknown' || failure.code === 'busy' ? REASON_TEXTS[failure.code]! : failure.reason;
  return { lead, reason, log: lead };
}
