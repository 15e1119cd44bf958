// The list of a project's task lists: the state of each one (why it shows where it does), its
// group, the order within a group, the chips of its row, the line of tasks.md the row opens, the
// progress bar with its words and the row's spoken name. Pure: the facts come from the stores.
import { holdsOf, isHeld, type AgentOf, type Hold, type TaskRow } from '../tasks/holds.js';
import { isNumber, isObject, isString, type Obj } from '../read.js';
import type { Wait } from '../records.js';
import type { Head, SpecRow } from './store.js';

export const STATES = ['loading', 'pinned', 'needs', 'work', 'ready', 'quiet', 'done', 'archived'] as const;
export type State = Exclude<(typeof STATES)[number], 'pinned'>;
export type Group = (typeof STATES)[number];
export const GROUP_TITLES: Record<Group, string> = {
  loading: 'Reading specs…', pinned: 'Pinned', needs: 'Needs you', work: 'In progress', ready: 'Ready',
  quiet: 'Quiet', done: 'Done', archived: 'Archived',
};
const STATE_WORDS: Record<State, string> = {
  loading: 'reading', needs: 'needs you', work: 'in progress', ready: 'ready', quiet: 'nothing is ready',
  done: 'ready to archive', archived: 'archived',
};

export const MARKERS = ['done', 'doing', 'review', 'hold', 'todo', 'fog', 'deferred', 'dropped'] as const;
export type Marker = (typeof MARKERS)[number];
const OPEN: readonly string[] = ['todo', 'doing', 'review', 'hold'];
const AWAY: readonly string[] = ['fog', 'deferred', 'dropped'];
const MAX_DEPTH = 4;

// What the list knows besides the task lists themselves.
export interface ListFacts {
  project: number;
  heads: readonly Head[];
  rowsOf(spec: string): readonly SpecRow[] | undefined;
  waits: readonly Wait[];
  holds: readonly Hold[];
  agentOf: AgentOf;
  // The group of a project in the sidebar ("needs", "working", "background", …), or null.
  groupOf(project: number): string | null;
  // Review threads on the user's turn, per task list.
  threadsOnTurn?(spec: string): number;
}

const endOf = (h: Head) => (isString(h.end) ? h.end : 'open');
const isArchivedEnd = (end: unknown) => isString(end) && end.startsWith('archived:');
const plainRows = (rows: readonly SpecRow[]) => rows.filter((r) => r.group !== true);
const isOpen = (r: SpecRow) => OPEN.includes(String(r.marker));
const countsOf = (v: unknown): { done: number; total: number } | null =>
  isObject(v) && isNumber(v.done) && isNumber(v.total) ? { done: v.done, total: v.total } : null;

export function problemOf(h: Head): { word: string; text: string } | null {
  const notices = Array.isArray(h.notices) ? h.notices.filter(isString) : [];
  const large = notices.find((n) => n.includes('too large'));
  if (large) return { word: 'too large', text: large };
  const conflict = notices.find((n) => n.includes('merge conflict'));
  if (conflict) return { word: 'conflict', text: conflict };
  const end = endOf(h);
  if (isString(h.cause) && end !== 'missing' && end !== 'elsewhere') return { word: 'cannot read', text: h.cause };
  return null;
}

const raising = (facts: ListFacts, spec: string) => facts.waits.filter((w) => w.spec === spec && w.raises);

const asTask = (r: SpecRow): TaskRow => ({
  id: r.id, number: isString(r.number) ? r.number : '', title: r.title, marker: String(r.marker) as TaskRow['marker'],
  heading: r.heading === true, group: r.group === true, parent: isString(r.parent) ? r.parent : null,
  waits_on: Array.isArray(r.waits_on) ? r.waits_on.map(String) : [],
});

export type LeafGroup = 'needs' | 'work' | 'ready' | 'quiet' | 'done' | 'detached';
export interface Leaf {
  row: SpecRow;
  group: LeafGroup;
}

const pointerRows = (rows: readonly SpecRow[] | undefined) => (rows ?? []).filter((r) => isObject(r.pointer));

function leafOf(row: SpecRow, facts: ListFacts, depth: number): LeafGroup {
  const p = row.pointer as Obj;
  const owners = Array.isArray(p.owners) ? p.owners.filter(isObject) : [];
  if (p.end === 'archived') return 'done';
  if (p.end === 'text' || p.end === 'pending' || p.end === 'missing' || owners.length === 0) return 'detached';
  const local = owners.find((o) => o.project === facts.project && facts.heads.some((h) => h.id === String(o.spec)));
  if (local && depth < MAX_DEPTH) {
    const head = facts.heads.find((h) => h.id === String(local.spec))!;
    const s = stateAt(head, facts, depth + 1);
    if (s === 'archived') return 'done';
    return s === 'needs' || s === 'work' || s === 'ready' || s === 'done' ? s : 'quiet';
  }
  const owner = local ?? owners[0]!;
  const counts = countsOf(owner.counts) ?? countsOf(p.counts);
  if (owner.end === 'done' || isArchivedEnd(owner.end) || (counts !== null && counts.total > 0 && counts.done === counts.total)) return 'done';
  const group = isNumber(owner.project) ? facts.groupOf(owner.project) : null;
  if (group === 'needs') return 'needs';
  if (group === 'working' || group === 'background') return 'work';
  return 'ready';
}

export function leavesOf(h: Head, facts: ListFacts, depth = 0): Leaf[] {
  if (h.format !== 'initiative') return [];
  return pointerRows(facts.rowsOf(h.id)).map((row) => ({ row, group: leafOf(row, facts, depth) }));
}

const isInitiative = (h: Head, facts: ListFacts) => h.format === 'initiative' && pointerRows(facts.rowsOf(h.id)).length > 0;

export function stateOf(h: Head, facts: ListFacts): State {
  return stateAt(h, facts, 0);
}

function stateAt(h: Head, facts: ListFacts, depth: number): State {
  const end = endOf(h);
  if (isArchivedEnd(end)) return 'archived';
  if (h.pending === true) return 'loading';
  if (isInitiative(h, facts)) {
    const leaves = leavesOf(h, facts, depth);
    for (const s of ['needs', 'work', 'ready', 'quiet'] as const) if (leaves.some((l) => l.group === s)) return s;
    return leaves.length > 0 && leaves.every((l) => l.group === 'done') ? 'done' : 'quiet';
  }
  if (raising(facts, h.id).length > 0) return 'needs';
  if (end === 'missing' || end === 'elsewhere' || problemOf(h) !== null) return 'quiet';
  const rows = plainRows(facts.rowsOf(h.id) ?? []);
  if (rows.some((r) => r.marker === 'doing' || (isOpen(r) && isHeld(holdsOf(asTask(r), h.id, facts.holds), facts.agentOf)))) return 'work';
  if (rows.some((r) => r.next === true)) return 'ready';
  const counts = countsOf(h.counts);
  if (end === 'done' || (counts !== null && counts.total > 0 && counts.done === counts.total)) return 'done';
  return 'quiet';
}

export const groupOf = (h: Head, state: State): Group => (h.pinned === true && state !== 'done' && state !== 'archived' ? 'pinned' : state);

const idOrder = (a: string, b: string) => {
  const x = Number(a);
  const y = Number(b);
  if (Number.isSafeInteger(x) && Number.isSafeInteger(y) && x !== y) return x - y;
  return a < b ? -1 : a > b ? 1 : 0;
};
const activity = (h: Head) => (isNumber(h.activity) ? h.activity : 0);

export interface ListGroup {
  group: Group;
  title: string;
  heads: { head: Head; state: State }[];
}

// The groups in their order, only those with task lists; archived ones only when shown.
export function groupsOf(facts: ListFacts, lead: string | null, showArchived = false): ListGroup[] {
  const by = new Map<Group, { head: Head; state: State }[]>();
  for (const head of facts.heads) {
    const state = stateOf(head, facts);
    if (state === 'archived' && !showArchived) continue;
    const g = groupOf(head, state);
    by.set(g, [...(by.get(g) ?? []), { head, state }]);
  }
  return STATES.filter((g) => by.has(g)).map((g) => {
    const heads = by.get(g)!.sort((a, b) => {
      if (g === 'pinned' && lead !== null && (a.head.id === lead) !== (b.head.id === lead)) return a.head.id === lead ? -1 : 1;
      return activity(b.head) - activity(a.head) || idOrder(a.head.id, b.head.id);
    });
    return { group: g, title: GROUP_TITLES[g], heads };
  });
}

export type Tone = 'wait' | 'work' | 'flag' | 'dash' | 'ok';
export interface Chip {
  text: string;
  tone: Tone;
  // The line of tasks.md the chip opens, and its spoken name.
  line?: number;
  name?: string;
}

const count = (n: number, one: string, many: string) => `${n}${n === 1 ? one : many}`;
const lineOf = (r: SpecRow | Wait | undefined) => (r && isNumber(r.line) ? r.line : 1);

export function waitLabel(w: Wait): string {
  return w.number !== undefined ? `Task ${w.number}` : w.title;
}

function quietChip(h: Head, rows: readonly SpecRow[] | undefined): Chip {
  if (rows !== undefined && plainRows(rows).length === 0) {
    const hasTasks = Array.isArray(h.documents) && h.documents.some((d) => isObject(d) && d.kind === 'tasks');
    return { text: hasTasks || h.format === 'plain' ? 'This file holds no tasks.' : 'No tasks yet.', tone: 'dash' };
  }
  const plain = plainRows(rows ?? []);
  const n = (m: string) => plain.filter((r) => r.marker === m).length;
  const todo = n('todo');
  const parts = [
    n('hold') > 0 ? `${n('hold')} on hold` : null,
    n('review') > 0 ? `${n('review')} in review` : null,
    todo > 0 ? `${todo} ${todo === 1 ? 'waits' : 'wait'} on a line` : null,
    n('fog') > 0 ? `${n('fog')} fog` : null,
    n('deferred') > 0 ? `${n('deferred')} deferred` : null,
  ].filter((p): p is string => p !== null);
  return { text: parts.length > 0 ? `Nothing is ready: ${parts.join(', ')}` : 'Nothing is ready', tone: 'dash' };
}

const LEAF_CHIPS: [LeafGroup[], (n: number) => string, Tone][] = [
  [['needs'], (n) => (n === 1 ? '1 spec needs you' : `${n} specs need you`), 'wait'],
  [['work'], (n) => `${n} in progress`, 'work'],
  [['ready', 'quiet'], (n) => `${n} not started`, 'dash'],
  [['detached'], (n) => `${n} not attached`, 'dash'],
];

export function chipsOf(h: Head, state: State, facts: ListFacts): Chip[] {
  const rows = facts.rowsOf(h.id);
  const plain = plainRows(rows ?? []);
  const end = endOf(h);
  if (state === 'loading') return [{ text: 'Reading tasks.md', tone: 'dash' }];
  if (state === 'archived') {
    const open = plain.filter(isOpen).length;
    const chips: Chip[] = [{ text: `Archived ${end.slice('archived:'.length)}`, tone: 'dash' }];
    if (open > 0) chips.push({ text: `${open} open`, tone: 'flag' });
    return chips;
  }
  if (isInitiative(h, facts)) {
    if (state === 'done') return [{ text: 'Ready to archive', tone: 'ok' }];
    const leaves = leavesOf(h, facts);
    return LEAF_CHIPS.flatMap(([groups, words, tone]) => {
      const these = leaves.filter((l) => groups.includes(l.group));
      if (these.length === 0) return [];
      const first = these[0]!.row;
      return [{ text: words(these.length), tone, line: lineOf(first), name: `Go to ${first.title}` }];
    });
  }
  const chips: Chip[] = [];
  const waits = raising(facts, h.id);
  const problem = problemOf(h);
  if (end === 'missing') chips.push({ text: 'The folder is gone.', tone: 'flag' });
  else if (end === 'elsewhere') chips.push({ text: 'Not on this branch.', tone: 'dash' });
  else if (state === 'needs') {
    if (waits.length === 1) {
      const w = waits[0]!;
      const label = waitLabel(w);
      const why = w.kind === 'review' ? `in review${w.pr !== undefined ? `: #${w.pr}` : ''}` : w.reason ?? 'blocked';
      chips.push({ text: `${label} ${why}`, tone: 'wait', line: w.line, name: `Open tasks.md at ${label.toLowerCase()}` });
    } else {
      const blocked = waits.filter((w) => w.kind === 'blocked');
      if (blocked.length > 0) {
        chips.push({ text: `${blocked.length} blocked`, tone: 'wait', line: blocked[0]!.line, name: 'Open tasks.md at the first blocked task' });
      }
    }
  } else if (problem) chips.push({ text: problem.text, tone: 'flag' });
  else if (state === 'done') chips.push({ text: 'Ready to archive', tone: 'ok' });
  else if (state === 'quiet') chips.push(quietChip(h, rows));
  else if (h.pinned === true && (state === 'work' || state === 'ready')) {
    chips.push({ text: state === 'work' ? 'In progress' : 'Ready', tone: 'work' });
  }
  const flagged = plain.filter((r) => Array.isArray(r.flags) && r.flags.length > 0);
  if (flagged.length > 0) {
    chips.push({ text: `${flagged.length} flagged`, tone: 'flag', line: lineOf(flagged[0]), name: 'Open tasks.md at the first flagged line' });
  }
  const turn = facts.threadsOnTurn?.(h.id) ?? 0;
  if (turn > 0) chips.push({ text: count(turn, ' thread on your turn', ' threads on your turn'), tone: 'wait' });
  return chips;
}

export interface Target {
  line: number;
  tip: string;
}

const taskName = (r: SpecRow, byTitle: boolean): string | null =>
  isString(r.number) ? `task ${r.number}` : byTitle ? r.title : null;

export function targetOf(h: Head, state: State, facts: ListFacts): Target {
  const rows = facts.rowsOf(h.id) ?? [];
  const plain = plainRows(rows);
  let line = 1;
  let name: string | null = null;
  const waits = raising(facts, h.id);
  if (state === 'needs' && waits.length > 0) {
    line = waits[0]!.line;
    name = waits[0]!.number !== undefined ? `task ${waits[0]!.number}` : null;
  } else if (isInitiative(h, facts)) {
    const leaf = leavesOf(h, facts).find((l) => l.group === state) ?? null;
    if (leaf) {
      line = lineOf(leaf.row);
      name = taskName(leaf.row, false);
    }
  } else if (state === 'work' || state === 'ready') {
    const next = plain.find((r) => r.next === true);
    const doing = plain.find((r) => r.marker === 'doing');
    const at = next ?? (state === 'work' ? doing : undefined);
    if (at) {
      line = lineOf(at);
      name = taskName(at, true);
    }
  }
  const tip = name !== null ? `Open tasks.md at ${name}` : line > 1 ? `Open tasks.md at line ${line}` : 'Open tasks.md';
  return { line, tip };
}

export interface Segment {
  marker: Marker | 'away';
  share: number;
  words: string;
}

const SEGMENT_WORDS: Record<string, string> = {
  done: 'done', doing: 'in progress', review: 'in review', hold: 'on hold', todo: 'not started',
};

export interface Bar {
  segments: Segment[];
  words: string;
}

const joinedParts = (parts: (string | null)[]) => {
  const kept = parts.filter((p): p is string => p !== null);
  return kept.length > 0 ? ` ${kept.join(', ')}.` : '';
};

export function barOf(h: Head, facts: ListFacts): Bar {
  if (isInitiative(h, facts)) {
    const leaves = leavesOf(h, facts);
    const n = (groups: LeafGroup[]) => leaves.filter((l) => groups.includes(l.group)).length;
    const done = n(['done']);
    const all = leaves.length;
    const segments: Segment[] = all === 0 ? [] : [
      { marker: 'done' as const, share: done / all, words: `${done} done` },
      { marker: 'doing' as const, share: (n(['needs']) + n(['work'])) / all, words: `${n(['needs']) + n(['work'])} in progress` },
      { marker: 'todo' as const, share: n(['ready', 'quiet']) / all, words: `${n(['ready', 'quiet'])} not started` },
      { marker: 'away' as const, share: n(['detached']) / all, words: `${n(['detached'])} not attached` },
    ].filter((s) => s.share > 0);
    const words = `${done} of ${all} ${all === 1 ? 'spec is' : 'specs are'} done.` + joinedParts([
      n(['needs']) > 0 ? `${n(['needs'])} need you` : null,
      n(['work']) > 0 ? `${n(['work'])} in progress` : null,
      n(['ready', 'quiet']) > 0 ? `${n(['ready', 'quiet'])} not started` : null,
      n(['detached']) > 0 ? `${n(['detached'])} not attached` : null,
    ]);
    return { segments, words };
  }
  const rows = facts.rowsOf(h.id);
  const plain = plainRows(rows ?? []);
  if (rows === undefined || plain.length === 0) {
    const counts = countsOf(h.counts) ?? { done: 0, total: 0 };
    return {
      segments: counts.total > 0 && counts.done > 0 ? [{ marker: 'done', share: counts.done / counts.total, words: `${counts.done} done` }] : [],
      words: `${counts.done} of ${counts.total} ${counts.total === 1 ? 'task is' : 'tasks are'} done.`,
    };
  }
  const n = (m: string) => plain.filter((r) => r.marker === m).length;
  const segments: Segment[] = [];
  for (const m of ['done', 'doing', 'review', 'hold', 'todo'] as const) {
    if (n(m) > 0) segments.push({ marker: m, share: n(m) / plain.length, words: `${n(m)} ${SEGMENT_WORDS[m]}` });
  }
  const away = plain.filter((r) => AWAY.includes(String(r.marker))).length;
  if (away > 0) segments.push({ marker: 'away', share: away / plain.length, words: `${away} fog, deferred or dropped` });
  const total = plain.length - away;
  const words = `${n('done')} of ${total} ${total === 1 ? 'task is' : 'tasks are'} done.` + joinedParts(
    (['doing', 'review', 'hold', 'todo'] as const).map((m) => (n(m) > 0 ? `${n(m)} ${SEGMENT_WORDS[m]}` : null)));
  return { segments, words };
}

export function spokenName(h: Head, state: State, facts: ListFacts): string {
  const title = isString(h.title) && h.title !== '' ? h.title : h.name;
  return `${h.format === 'initiative' ? 'Initiative' : 'Spec'}: ${title}, ${STATE_WORDS[state]}${h.pinned === true ? ', pinned' : ''}. ${barOf(h, facts).words}`;
}
