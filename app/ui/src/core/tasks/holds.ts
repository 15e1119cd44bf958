// The holds of the watched project's tasks ("task_holds", followed on "holds-changed" and
// "specs-changed"), which holds belong to a task row, whether a row is held, and the holders a
// row shows in their order.
import type { Agent } from '../agents/store.js';
import { Listeners } from '../listeners.js';
import type { Log } from '../log.js';

export type Marker = 'todo' | 'doing' | 'hold' | 'review' | 'done' | 'deferred' | 'dropped' | 'fog';

export interface TaskRow {
  id: string;
  number: string;
  title: string;
  marker: Marker;
  heading: boolean;
  group: boolean;
  parent: string | null;
  waits_on: string[];
}

export interface Hold {
  id: number;
  spec: string;
  number: string;
  text: string;
  hidden?: boolean;
  agent?: number;
  waiting?: boolean;
  terminal?: string;
  how: string;
  at: number;
}

export interface DoneRecord {
  spec: string;
  number: string;
  text: string;
  agent?: number;
  name: string;
  harness: string;
  held_at: number;
  done_at: number;
}

export interface Holds {
  epoch: number;
  rev: number;
  holds: Hold[];
  records: DoneRecord[];
  others: unknown[];
}

export const CANNOT_READ_HOLDS = 'Brelk cannot read task holds.';

export class HoldsStore extends Listeners {
  private readonly held = new Map<string, Holds>();
  private readonly counters = new Map<string, number>();
  watched: number | null = null;

  constructor(private readonly taskHolds: (args: { project: number }) => Promise<unknown>, private readonly log: Log) {
    super();
  }

  of(project: number): Holds | null {
    return this.held.get(String(project)) ?? null;
  }

  watch(project: number | null): void {
    if (project === this.watched) return;
    this.watched = project;
    if (project !== null) void this.load(project);
  }

  async load(project: number): Promise<void> {
    const key = String(project);
    const mine = (this.counters.get(key) ?? 0) + 1;
    this.counters.set(key, mine);
    let answer: Holds;
    try {
      answer = (await this.taskHolds({ project })) as Holds;
    } catch (failure) {
      this.log(CANNOT_READ_HOLDS, failure);
      return;
    }
    if (this.counters.get(key) !== mine) return;
    // Epochs are drawn at random for each state file: another epoch replaces the held answer
    // whatever its number; revisions count only within one epoch.
    const had = this.held.get(key);
    if (had && had.epoch === answer.epoch && had.rev > answer.rev) return;
    this.held.set(key, answer);
    this.changed();
  }

  // "holds-changed" and "specs-changed".
  event(project: unknown): void {
    if (this.watched !== null && project === this.watched) void this.load(this.watched);
  }
}

const trim = (s: string | undefined) => (s ?? '').trim();

function belongs(number: string, text: string, row: TaskRow): boolean {
  const n = trim(number);
  if (n !== '') return trim(row.number) === n;
  const t = trim(text);
  return t !== '' && trim(row.number) === '' && trim(row.title) === t;
}

// The holds of one row of a task list.
export function holdsOf(row: TaskRow, spec: string, holds: readonly Hold[]): Hold[] {
  return holds.filter((h) => !h.hidden && h.spec === spec && belongs(h.number, h.text, row));
}
export function recordsOf(row: TaskRow, spec: string, records: readonly DoneRecord[]): DoneRecord[] {
  return records.filter((r) => r.spec === spec && belongs(r.number, r.text, row));
}

export type AgentOf = (id: number) => Agent | null;

export function isHeld(holds: readonly Hold[], agentOf: AgentOf): boolean {
  return holds.some((h) => {
    if (h.waiting || h.agent === undefined) return true;
    const a = agentOf(h.agent);
    return a === null || a.state !== 'ended';
  });
}

export interface Holder {
  agent?: number;
  name: string;
  harness: string;
  state: string;
  live: boolean;
  at: number;
  how: string;
}

export function holderOf(h: Hold, agentOf: AgentOf): Holder {
  const a = h.agent === undefined ? null : agentOf(h.agent);
  const name = a?.name || (h.agent !== undefined ? `Agent ${h.agent}` : 'Agent');
  const state = h.agent === undefined || h.waiting ? 'starting' : a ? a.state : 'ended';
  const out: Holder = { name, harness: a?.harness ?? '', state, live: a !== null && a.state !== 'ended', at: h.at, how: h.how };
  if (h.agent !== undefined) out.agent = h.agent;
  return out;
}

const recordHolder = (r: DoneRecord): Holder => ({
  ...(r.agent === undefined ? {} : { agent: r.agent }), name: r.name, harness: r.harness, state: 'done', live: false, at: r.held_at, how: 'done',
});

const rank = (h: Holder) => (h.state === 'starting' ? 0 : h.state === 'working' ? 1 : h.live ? 2 : 3);
export const byRank = (a: Holder, b: Holder) => rank(a) - rank(b) || a.at - b.at;

// The rows below a row, at any depth.
export function subRows(row: TaskRow, rows: readonly TaskRow[]): TaskRow[] {
  const byId = new Map(rows.map((r) => [r.id, r]));
  return rows.filter((r) => {
    const seen = new Set<string>();
    for (let p = r.parent; p !== null && !seen.has(p); p = byId.get(p)?.parent ?? null) {
      if (p === row.id) return true;
      seen.add(p);
    }
    return false;
  });
}

export interface RowFacts {
  spec: string;
  rows: readonly TaskRow[];
  holds: readonly Hold[];
  records: readonly DoneRecord[];
  agentOf: AgentOf;
}

const sameHolder = (a: Holder, b: Holder) =>
  a.agent !== undefined || b.agent !== undefined ? a.agent === b.agent : a.name === b.name && a.harness === b.harness;

// The holders a row shows: its own (a done row's finished records), then those of its
// sub-tasks not listed already; a group row shows only those of its sub-tasks.
export function holdersOf(row: TaskRow, facts: RowFacts): Holder[] {
  const own = (r: TaskRow): Holder[] => {
    const records = r.marker === 'done' ? recordsOf(r, facts.spec, facts.records) : [];
    return records.length > 0 ? records.map(recordHolder) : holdsOf(r, facts.spec, facts.holds).map((h) => holderOf(h, facts.agentOf));
  };
  const subs = subRows(row, facts.rows);
  const mine = row.group ? [] : own(row).sort(byRank);
  if (subs.length === 0) return mine;
  const below = subs.flatMap((r) => holdsOf(r, facts.spec, facts.holds).map((h) => holderOf(h, facts.agentOf))).sort(byRank);
  const out = [...mine];
  for (const h of below) if (!out.some((o) => sameHolder(o, h))) out.push(h);
  return out;
}
