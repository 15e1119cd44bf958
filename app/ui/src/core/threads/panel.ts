// The rules of the threads panel: its groups by whose turn it is, the origin filter, the send
// button's count and tip, and when the project-wide actions are offered.
import { isGithub } from './margin.js';
import type { Folder, Thread } from './store.js';

export type Group = 'resolved' | 'notSent' | 'reviewer' | 'fixed' | 'waits' | 'agent';

export const HEADINGS: Record<Group, string> = {
  waits: 'Your turn', notSent: 'Not sent', fixed: 'Fixed', agent: "Agent's turn", reviewer: "Reviewer's turn", resolved: 'Resolved',
};
// The order in which the panel shows them.
export const SHOWN_ORDER: readonly Group[] = ['waits', 'notSent', 'fixed', 'agent', 'reviewer', 'resolved'];

const pendingOfYours = (t: Thread) => t.comments.filter((c) => c.author === 'you' && c.pending);

// The first rule that fits, in this order.
export function groupOf(t: Thread): Group {
  if (t.state === 'resolved') return 'resolved';
  if (t.state === 'pending' || pendingOfYours(t).length > 0) return 'notSent';
  if (t.turn === 'reviewer') return 'reviewer';
  if (t.state === 'fixed') return 'fixed';
  if (t.turn === 'you') return 'waits';
  return 'agent';
}

export type Origin = 'local' | 'github' | 'all';
export const ORIGIN_MARKS = { github: 'origin:github', local: 'origin:local' } as const;
export const panelKey = (project: number) => `${project}/threads`;

// The threads the panel lists: those not merged into another.
export const panelThreads = (threads: readonly Thread[]) => threads.filter((t) => t.merged_into === undefined);
export const hasGithub = (threads: readonly Thread[]) => threads.some(isGithub);

// The filter from the panel's marks; without GitHub threads there is none ("all").
export function originOf(marks: ReadonlySet<string>, threads: readonly Thread[]): Origin {
  if (!hasGithub(threads)) return 'all';
  if (marks.has(ORIGIN_MARKS.github)) return 'github';
  if (marks.has(ORIGIN_MARKS.local)) return 'local';
  return 'all';
}

const plain = (a: string, b: string) => (a < b ? -1 : a > b ? 1 : 0);

export interface Grouped {
  group: Group;
  heading: string;
  threads: Thread[];
}

// The non-empty groups in their shown order, each sorted by the folder's place in the project's
// list (folders not in it last), path, line and id.
export function groupThreads(threads: readonly Thread[], folders: readonly Folder[], origin: Origin): Grouped[] {
  const place = new Map(folders.map((f, i) => [f.id, i]));
  const at = (t: Thread) => place.get(t.folder) ?? folders.length;
  const shown = panelThreads(threads).filter((t) => origin === 'all' || (origin === 'github') === isGithub(t));
  const order = (a: Thread, b: Thread) => at(a) - at(b) || plain(a.path, b.path) || a.line - b.line || a.id - b.id;
  return SHOWN_ORDER.map((group) => ({ group, heading: HEADINGS[group], threads: shown.filter((t) => groupOf(t) === group).sort(order) }))
    .filter((g) => g.threads.length > 0);
}

// The user's pending comments of the project, and how many of them go to GitHub.
export function pendingCounts(threads: readonly Thread[]): { total: number; github: number } {
  let total = 0;
  let github = 0;
  for (const t of panelThreads(threads)) {
    for (const c of pendingOfYours(t)) {
      total += 1;
      if (isGithub(t) && c.visibility === 'github') github += 1;
    }
  }
  return { total, github };
}

export const sendLabel = (total: number) => `Send ${total}`;

export function sendTip(total: number, github: number): string {
  if (github === 0) return `Send the ${total === 1 ? 'comment' : `${total} comments`} that you did not send to the agent`;
  if (github === total) return `Send ${total === 1 ? 'the comment' : `${total} comments`} to GitHub`;
  return `Send ${total} comments: ${total - github} to the agent, ${github} to GitHub`;
}

const local = (threads: readonly Thread[]) => panelThreads(threads).filter((t) => !isGithub(t));

export const offersResolveFixed = (threads: readonly Thread[], origin: Origin) =>
  origin !== 'github' && local(threads).some((t) => t.state === 'fixed');

export const offersClear = (resolvedFolded: boolean, origin: Origin) => !resolvedFolded && origin !== 'github';

export const canResolveAll = (threads: readonly Thread[], origin: Origin, allowed: boolean) =>
  allowed && origin !== 'github' && local(threads).some((t) => t.state === 'open' || t.state === 'fixed');

// The tips of the three buttons: ": local threads only" after their names once GitHub threads exist.
export const actionTip = (name: string, threads: readonly Thread[]) => (hasGithub(threads) ? `${name}: local threads only` : name);

export const EMPTY = 'No threads';
export const emptyHelp = (key: string) => `Comment on a line of a file or a diff: ${key ? `${key}, or ` : ''}the ＋ in the gutter.`;

export const DIALOG = {
  heading: 'Choose an agent for this round',
  mark: 'Waits to Send',
  text: 'The threads span files that two agents wrote. Choose how to deliver them.',
  route: "Route each file's threads to its last author",
  one: 'Send all threads to one agent',
  agent: 'Agent',
};

// The delivery note for the first kind that some listed thread's delivery shows.
export type NoteKind = 'ended' | 'manual' | 'asks to continue';
export function noteKind(threads: readonly Thread[]): NoteKind | null {
  for (const kind of ['ended', 'manual', 'asks to continue'] as const) {
    if (threads.some((t) => t.delivery === kind)) return kind;
  }
  return null;
}

export const WRITING_TIP = 'The threads of the agent wait for the end of its turn. Publish now shows them at once.';

// Where a row's thread stands: its file's name and range, or for the conversation of a pull
// request (which has no file) the words of that pull request's comments.
export function rowPlace(thread: Thread): string {
  if (thread.kind === 'pull') return typeof thread.pull === 'number' ? `Comments of pull request ${thread.pull}` : 'Comments of the pull request';
  const file = thread.path.slice(thread.path.lastIndexOf('/') + 1);
  return `${file} ${thread.span > 0 ? `lines ${thread.line} to ${thread.line + thread.span}` : `line ${thread.line}`}`;
}
