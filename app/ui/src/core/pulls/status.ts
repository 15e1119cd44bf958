// What a pull request is at a glance: its status word (the first rule that holds), the tone the
// word is drawn in, the group of the tab PRs it goes in, and the rank of its chip; and the texts
// of its row (its name, its status lines and its problem line).
import { isObject, isString, type Obj } from '../read.js';

export interface PullChecks {
  total: number;
  failing: number;
  pending: number;
}

export interface Pull extends Obj {
  id: string;
  key: string;
  url: string;
  number: number;
  repo: string;
  source: string;
  state: string;
  added_at: number;
  other_branch: boolean;
  title?: string;
  head?: string;
  base?: string;
  review?: string;
  problem?: string;
  merge?: string;
  seen_at?: number;
  checks?: PullChecks;
  threads?: { unresolved: number; more: boolean; seen_at: number };
  steward?: { id: string; name: string; harness: string };
}

export type Tone = 'bad' | 'wait' | 'work' | 'ok' | 'merged' | 'plain' | 'dash';
export type Group = 'work' | 'open' | 'ready' | 'merged' | 'closed';

export const GROUPS: readonly Group[] = ['work', 'open', 'ready', 'merged', 'closed'];
export const GROUP_TITLES: Record<Group, string> = {
  work: 'Needs work', open: 'Open', ready: 'Ready', merged: 'Merged', closed: 'Closed',
};

const count = (v: unknown): number => (typeof v === 'number' && Number.isFinite(v) && v > 0 ? Math.floor(v) : 0);
const checksOf = (pull: Pull) => {
  const c: Obj = isObject(pull.checks) ? pull.checks : {};
  return { total: count(c.total), failing: count(c.failing), pending: count(c.pending) };
};
const unresolvedOf = (pull: Pull) => {
  const t: Obj = isObject(pull.threads) ? pull.threads : {};
  return { unresolved: count(t.unresolved), more: t.more === true };
};

const UNRESOLVED = / unresolved$/;
const isUnresolved = (word: string) => UNRESOLVED.test(word);

export function statusWord(pull: Pull): string {
  if (pull.state === 'merged') return 'merged';
  if (pull.state === 'closed') return 'closed';
  if (pull.state === 'unknown') return pull.problem ? 'unknown' : '…';
  const checks = checksOf(pull);
  if (checks.failing > 0) return 'failing';
  if (pull.review === 'changes') return 'changes requested';
  if (pull.merge === 'conflicts') return 'conflicts';
  if (pull.state === 'draft') return 'draft';
  if (pull.merge === 'behind') return 'behind';
  const threads = unresolvedOf(pull);
  if (threads.unresolved > 0) return `${threads.unresolved}${threads.more ? '+' : ''} unresolved`;
  if (checks.pending > 0) return 'checks running';
  if (pull.review === 'approved') return 'approved';
  return 'open';
}

export function toneOf(word: string): Tone {
  if (word === 'failing' || word === 'changes requested' || word === 'conflicts') return 'bad';
  if (word === 'behind' || isUnresolved(word)) return 'wait';
  if (word === 'checks running') return 'work';
  if (word === 'approved') return 'ok';
  if (word === 'merged') return 'merged';
  if (word === 'open') return 'plain';
  return 'dash';
}

export function groupOf(pull: Pull): Group {
  const word = statusWord(pull);
  if (word === 'merged' || word === 'closed') return word;
  if (['failing', 'changes requested', 'conflicts', 'behind'].includes(word) || isUnresolved(word)) return 'work';
  if ((word === 'approved' || word === 'open') && pull.merge === 'clean') return 'ready';
  return 'open';
}

const RANKS: Record<string, number> = {
  failing: 0, 'changes requested': 1, conflicts: 2, unknown: 3, behind: 4, 'checks running': 6, '…': 7,
  draft: 8, open: 9, approved: 10,
};

export function rankOf(word: string): number {
  if (isUnresolved(word)) return 5;
  return RANKS[word] ?? 11;
}

const idNumber = (id: string) => {
  const n = Number(id);
  return Number.isFinite(n) ? n : 0;
};

// The newer first, then the larger identifier.
export function byNewer(a: Pull, b: Pull): number {
  return b.added_at - a.added_at || idNumber(b.id) - idNumber(a.id);
}

// Pull requests of several folders as chips: the closed ones left out, by rank, then newer.
export function chips(pulls: readonly Pull[]): Pull[] {
  return pulls.filter((p) => p.state !== 'closed')
    .sort((a, b) => rankOf(statusWord(a)) - rankOf(statusWord(b)) || byNewer(a, b));
}

// --- the texts of a row ---

// A title as one line: tabs as blanks, control characters removed.
export function cleanTitle(title: string): string {
  return title.replace(/\t/g, ' ').replace(/[\u0000-\u001F\u007F-\u009F]/g, '');
}

export function pullName(pull: Pull): string {
  const title = isString(pull.title) && pull.title.length > 0 ? `: ${cleanTitle(pull.title)}` : '';
  return `Pull request ${pull.number}${title}`;
}

const capital = (text: string) => text.charAt(0).toUpperCase() + text.slice(1);

export function statusLines(pull: Pull): string[] {
  if (pull.state === 'unknown' && !pull.problem) return ['Waiting for GitHub'];
  if (pull.state !== 'open' && pull.state !== 'draft') return [];
  const lines: string[] = [];
  const checks = checksOf(pull);
  const base = isString(pull.base) && pull.base ? pull.base : 'its base';
  if (pull.state === 'draft') lines.push('draft');
  if (checks.failing > 0) lines.push(`${checks.failing} of ${checks.total} checks failed`);
  else if (checks.pending > 0) lines.push(`${checks.pending} of ${checks.total} checks running`);
  if (pull.merge === 'conflicts') lines.push(`has conflicts with ${base}`);
  if (pull.merge === 'behind') lines.push(`behind ${base}, needs a rebase`);
  const threads = unresolvedOf(pull);
  if (threads.unresolved > 0) {
    const n = `${threads.unresolved}${threads.more ? '+' : ''}`;
    lines.push(`${n} unresolved review thread${threads.unresolved === 1 && !threads.more ? '' : 's'}`);
  }
  if (lines.length) lines[0] = capital(lines[0]!);
  return lines;
}

// The texts of a problem of GitHub. Words set in code (gh and its commands) are marked, so that
// a view can set them in the monospace font.
export type TextRun = string | { code: string };
export const PROBLEM_TEXTS: Record<string, TextRun[]> = {
  'gh-missing': [{ code: 'gh' }, ' is not installed.'],
  'gh-login': [{ code: 'gh' }, ' is not logged in. Run ', { code: 'gh auth login' }, '.'],
  'rate-limit': ['GitHub limits requests.'],
  offline: ['no network.'],
  'not-found': [{ code: 'gh' }, ' cannot read this pull request.'],
  error: [{ code: 'gh' }, ' failed.'],
  'too-large': ['the pull request is too large to read.'],
  'disk-full': ['the disk with Brelk\'s data is full.'],
};

export const runsText = (runs: readonly TextRun[]) => runs.map((p) => (isString(p) ? p : p.code)).join('');
export const problemRuns = (problem: string): TextRun[] => PROBLEM_TEXTS[problem] ?? PROBLEM_TEXTS.error!;

// "just now" or the time since, with " ago" (times in seconds).
export function ago(then: number, now: number): string {
  const s = Math.max(0, Math.floor(now - then));
  if (s < 60) return 'just now';
  const unit = (n: number, word: string) => `${n} ${word}${n === 1 ? '' : 's'} ago`;
  if (s < 3600) return unit(Math.floor(s / 60), 'minute');
  if (s < 86400) return unit(Math.floor(s / 3600), 'hour');
  return unit(Math.floor(s / 86400), 'day');
}

// The problem line of a row, or null without a problem.
export function problemLine(pull: Pull, now: number): TextRun[] | null {
  if (!pull.problem) return null;
  const out: TextRun[] = ['Status unavailable: ', ...problemRuns(pull.problem)];
  if (pull.state !== 'unknown' && typeof pull.seen_at === 'number') out.push(` Last answer ${ago(pull.seen_at, now)}.`);
  return out;
}

// The texts for the code of a failed comment.
const COMMENT_FAILURES: Record<string, string> = {
  locked: 'The conversation is locked.',
  scope: 'The login of gh has no right to write here. Run gh auth refresh -s repo.',
  forbidden: 'GitHub does not let this login comment here.',
  gone: 'The pull request is gone from GitHub.',
  'read-only': 'GitHub takes no new comment on this pull request.',
  'rate-limit': 'GitHub limits requests.',
  offline: 'No network.',
  'gh-login': 'gh is not logged in.',
  'gh-missing': 'gh is not installed.',
  unknown: 'GitHub did not answer. The comment may be there already.',
};

export function commentFailureText(code: string): string {
  return COMMENT_FAILURES[code] ?? 'gh failed.';
}

// The label of the scope "All".
export function allLabel(total: number, blocked: number): string {
  return `All: ${total} pull request${total === 1 ? '' : 's'}${blocked > 0 ? `, ${blocked} blocked` : ''}`;
}

// The steward's line in the detail view: the tip tells who opened or attached the pull request
// and when, then whether its conversation can be opened (the agent's terminal is at hand) or not.
export const OPEN_CONVERSATION = 'Open the conversation';
export const NO_CONVERSATION = 'The agent ended, so there is no conversation to open';
export function stewardTip(pull: Pull, now: number, terminalAtHand: boolean): string | null {
  if (!pull.steward) return null;
  const name = pull.steward.name;
  const did = pull.source === 'observed' ? 'opened it' : 'attached it';
  return `${name.charAt(0).toUpperCase()}${name.slice(1)} ${did} ${ago(pull.added_at, now)}. ${terminalAtHand ? OPEN_CONVERSATION : NO_CONVERSATION}`;
}

// The sentence of a pull request whose branch is not the one checked out in its folder; the
// folder's branch is left out when the folder is on none (a detached HEAD, not a repository).
export function otherBranchLine(folderBranch: string | null): string {
  return folderBranch ? `Its branch is not the branch of this folder (${folderBranch}).` : 'Its branch is not the branch of this folder.';
}

// The menu of the detail view, in its order; "Open the Conversation" only while the steward's
// terminal is at hand.
export type DetailAction = 'refresh' | 'open' | 'copy' | 'changes' | 'conversation' | 'detach';
export function detailMenu(conversation: boolean): { id: DetailAction; label: string }[] {
  return [
    { id: 'refresh', label: 'Refresh' },
    { id: 'open', label: 'Open on GitHub' },
    { id: 'copy', label: 'Copy the Link' },
    { id: 'changes', label: 'Show the Changes' },
    ...(conversation ? [{ id: 'conversation' as const, label: 'Open the Conversation' }] : []),
    { id: 'detach', label: 'Detach' },
  ];
}
