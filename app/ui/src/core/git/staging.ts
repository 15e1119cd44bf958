// Staging from the Git panel, without elements: which rows take part, how they are cut into
// calls, and the notice the outcomes give.
//
//   rowsOf(folder, repo, status)   the staged and not-staged rows of one git status.
//   stageable(row)                 not a "plain" entry, not in conflict, a path that is valid UTF-8.
//   batches(rows, limit?)          the calls: by folder (and found repository, which is another
//                                  repository), in the order met; staged rows unstaged, the others
//                                  staged; at most `limit` (5000) paths a call, a rename's two
//                                  paths never apart.
//   outcome(calls, results, connected)   'older' when the background process does not know the
//                                  request, else the notice (null when all went through).
import { isObject, isString } from '../read.js';
import { isOlderFailure } from '../projects/worktree.js';

type Obj = Record<string, unknown>;

export const MOST_PATHS = 5000;

export type List = 'staged' | 'unstaged';

export interface GitRow {
  folder: string;
  repo?: string;   // a repository found inside the folder
  path: string;    // relative to the repository (to the folder without one)
  old?: string;    // a rename's former path
  badge: string;   // the badge of this list's change: "M", "A", "D", "R", "?" or "plain"
  list: List;
  conflict: boolean;
  lossy: boolean;  // the path is not valid UTF-8
}

// A file listed in a status: once in each list it has a change in.
export function rowsOf(folder: string, repo: string | undefined, status: unknown): GitRow[] {
  if (!isObject(status) || status.kind !== 'files' || !Array.isArray(status.files)) return [];
  const out: GitRow[] = [];
  for (const f of status.files as unknown[]) {
    if (!isObject(f) || !isString(f.path) || !isString(f.badge)) continue;
    const base = {
      folder, ...(repo ? { repo } : {}), path: f.path, conflict: f.conflict === true, lossy: f.lossy === true,
    };
    const old = isString(f.old) ? { old: f.old } : {};
    if (isString(f.staged)) out.push({ ...base, ...(f.staged === 'R' ? old : {}), badge: f.staged, list: 'staged' });
    if (isString(f.unstaged)) out.push({ ...base, badge: f.unstaged, list: 'unstaged' });
    // A file listed without either (an entry git shows apart, such as a "plain" one).
    if (!isString(f.staged) && !isString(f.unstaged)) out.push({ ...base, ...old, badge: f.badge, list: 'unstaged' });
  }
  return out;
}

export const stageable = (row: GitRow): boolean => row.badge !== 'plain' && !row.conflict && !row.lossy;

// A row's paths as the folder knows them, for the call.
const inFolder = (row: GitRow, path: string): string => (row.repo ? `${row.repo}/${path}` : path);

export interface StageCall {
  folder: string;
  unstage: boolean;
  paths: string[];
  rows: GitRow[];
}

export function batches(rows: readonly GitRow[], limit = MOST_PATHS): StageCall[] {
  const groups = new Map<string, StageCall[]>();
  const order: StageCall[][] = [];
  for (const row of rows) {
    if (!stageable(row)) continue;
    const unstage = row.list === 'staged';
    const key = `${unstage}\0${row.folder}\0${row.repo ?? ''}`;
    let calls = groups.get(key);
    if (!calls) {
      calls = [];
      groups.set(key, calls);
      order.push(calls);
    }
    // Unstaging a rename restores both of its sides.
    const unit = [inFolder(row, row.path), ...(unstage && row.old !== undefined ? [inFolder(row, row.old)] : [])];
    let last = calls[calls.length - 1];
    if (!last || last.paths.length + unit.length > limit) {
      last = { folder: row.folder, unstage, paths: [], rows: [] };
      calls.push(last);
    }
    last.paths.push(...unit);
    last.rows.push(row);
  }
  return order.flat();
}

export type CallResult = { refused: { path: string; reason: string }[] } | { failure: unknown };

export const OLDER_REASON = 'the daemon does not know this request';
export const LOST_CONNECTION = 'Brelk lost the connection to its background process.';

export const REASON_TEXTS: Record<string, string> = {
  filter: 'The file uses a filter. Stage it in a terminal.',
  conflict: 'The file has a merge conflict.',
  plain: 'Brelk does not stage this entry yet.',
  busy: 'Git is busy. Try again.',
  unknown: 'The background process gave no answer in time. The list shows the change if it lands.',
};

export interface StageNotice {
  lead: string;
  reason: string;
}

// "Brelk cannot stage a.c." or "Brelk cannot stage 3 files."
export function cannot(verb: 'stage' | 'unstage', path: string, count: number, also = false): string {
  return `Brelk ${also ? 'also ' : ''}cannot ${verb} ${count === 1 ? path : `${count} files`}.`;
}

const reasonText = (word: string, text?: string): string => REASON_TEXTS[word] ?? text ?? word;

const failureOf = (e: unknown): { code: string; reason: string } =>
  (isObject(e) && isString(e.reason) ? { code: isString(e.code) ? e.code : 'error', reason: e.reason } : { code: 'error', reason: String(e) });

export function outcome(verb: 'stage' | 'unstage', calls: readonly StageCall[], results: readonly CallResult[],
  connected: boolean): 'older' | StageNotice | null {
  const refused: { path: string; reason: string }[] = [];
  const failed: { call: StageCall; failure: { code: string; reason: string } }[] = [];
  results.forEach((r, i) => {
    if ('refused' in r) refused.push(...r.refused);
    else failed.push({ call: calls[i]!, failure: failureOf(r.failure) });
  });
  if (results.some((r) => 'failure' in r && isOlderFailure(r.failure))) return 'older';

  let failure: { lead: (also: boolean) => string; reason: string } | null = null;
  if (failed.length > 0) {
    const chosen = failed.find((f) => f.failure.code !== 'unknown') ?? failed[0]!;
    const all = (code: string) => failed.every((f) => f.failure.code === code);
    const word = all('unknown') ? 'unknown' : all('busy') && connected ? 'busy' : 'error';
    const text = word !== 'error' ? reasonText(word) : connected ? chosen.failure.reason : LOST_CONNECTION;
    const rows = failed.reduce((n, f) => n + f.call.rows.length, 0);
    failure = { lead: (also) => cannot(verb, chosen.call.paths[0] ?? '', rows, also), reason: text };
  }
  if (refused.length === 0) return failure ? { lead: failure.lead(false), reason: failure.reason } : null;
  const first = refused[0]!;
  const lead = cannot(verb, first.path, refused.length);
  if (!failure) return { lead, reason: reasonText(first.reason) };
  return { lead: `${lead} ${reasonText(first.reason)} ${failure.lead(true)}`, reason: failure.reason };
}

// The paths of the rows a call holds, by the keys the panel marks them busy with.
export const rowKey = (row: Pick<GitRow, 'folder' | 'repo' | 'path' | 'list'>): string =>
  `${row.list}\0${row.folder}\0${row.repo ?? ''}\0${row.path}`;

export type { Obj };
