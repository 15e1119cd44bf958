// The agents of every project as the background process lists them: one list per project, kept
// in step by "agent_list" and the event "brelk:agents", and the views the window reads of it
// (live, past, archived, by terminal) with the numbers of live agents of one harness.
import { Listeners } from '../listeners.js';
import type { Log } from '../log.js';

export type AgentState = 'unknown' | 'idle' | 'working' | 'waits' | 'done' | 'ended';

export interface Agent {
  id: number;
  project: number;
  terminal: string | null;
  harness: string;
  name: string;
  state: AgentState;
  started_at: number;
  ended_at: number | null;
  active_at?: number;
  archived: boolean;
  deleted: boolean;
  resume: { can: boolean; reason?: string | null };
  fork?: { can: boolean; reason?: string | null };
  copy_id: boolean;
  held?: number;
  in_background?: boolean;
  rested: boolean;
  outside?: unknown;
  shown?: boolean;
  route?: boolean;
  // Output or a state came that the user has not seen in the agent's terminal.
  unseen?: boolean;
}

export const CANNOT_LIST_AGENTS = 'This build of the background process cannot list agents.';
const UNKNOWN_REQUEST = 'does not know this request';

export const isLive = (a: Agent) => a.state !== 'ended';

const byStart = (a: Agent, b: Agent) => a.started_at - b.started_at || a.id - b.id;
const byEnd = (a: Agent, b: Agent) => (b.ended_at ?? 0) - (a.ended_at ?? 0) || b.id - a.id;

export function liveOf(list: readonly Agent[]): Agent[] {
  return list.filter((a) => !a.deleted && isLive(a)).sort(byStart);
}
export function pastOf(list: readonly Agent[]): Agent[] {
  return list.filter((a) => !a.deleted && !isLive(a) && !a.archived).sort(byEnd);
}
export function archivedOf(list: readonly Agent[]): Agent[] {
  return list.filter((a) => !a.deleted && !isLive(a) && a.archived).sort(byEnd);
}

// The numbers of one project's agents: every agent of a harness that has two or more live agents
// gets one, 1 for the earliest started among live and past.
export function numbersOf(list: readonly Agent[]): Map<number, number> {
  const all = [...liveOf(list), ...pastOf(list)];
  const out = new Map<number, number>();
  const harnesses = new Set(all.map((a) => a.harness));
  for (const harness of harnesses) {
    const of = all.filter((a) => a.harness === harness);
    if (of.filter(isLive).length < 2) continue;
    of.sort(byStart).forEach((a, i) => out.set(a.id, i + 1));
  }
  return out;
}

// The live agents of a terminal, the current one first.
export function liveOfTerminal(all: Iterable<Agent>, terminal: string): Agent[] {
  return [...all].filter((a) => !a.deleted && isLive(a) && a.terminal === terminal).sort((a, b) =>
    Number(b.shown === true) - Number(a.shown === true) ||
    (b.active_at ?? b.started_at) - (a.active_at ?? a.started_at) || b.id - a.id);
}

// The ended agent a terminal shows when none runs there (deleted ones count).
export function bestEnded(all: Iterable<Agent>, terminal: string): Agent | null {
  return [...all].filter((a) => !isLive(a) && a.terminal === terminal).sort(byEnd)[0] ?? null;
}

export interface AgentsCalls {
  agentList(args: { project: number }): Promise<unknown>;
}

const reasonOf = (failure: unknown): string => {
  if (typeof failure === 'string') return failure;
  if (failure && typeof failure === 'object' && typeof (failure as { reason?: unknown }).reason === 'string') {
    return (failure as { reason: string }).reason;
  }
  return '';
};

export class AgentsStore extends Listeners {
  private readonly lists = new Map<number, Agent[]>();
  private readonly counters = new Map<number, number>();
  private readonly listed = new Set<number>();
  private connected = false;
  private projects: number[] = [];
  private stopped = false;
  supported = true;

  constructor(private readonly calls: AgentsCalls, private readonly log: Log) {
    super();
  }

  of(project: number): Agent[] {
    return this.lists.get(project) ?? [];
  }
  all(project: number): Agent[] {
    return [...this.live(project), ...this.past(project)];
  }
  live(project: number): Agent[] {
    return liveOf(this.of(project));
  }
  past(project: number): Agent[] {
    return pastOf(this.of(project));
  }
  archived(project: number): Agent[] {
    return archivedOf(this.of(project));
  }
  numbers(project: number): Map<number, number> {
    return numbersOf(this.of(project));
  }
  loaded(project: number): boolean {
    return this.lists.has(project);
  }
  private *every(): Iterable<Agent> {
    for (const list of this.lists.values()) yield* list;
  }
  byId(id: number): Agent | null {
    for (const a of this.every()) if (a.id === id) return a;
    return null;
  }
  liveOfTerminal(terminal: string): Agent[] {
    return liveOfTerminal(this.every(), terminal);
  }
  currentOf(terminal: string): Agent | null {
    return this.liveOfTerminal(terminal)[0] ?? null;
  }
  forTerminal(terminal: string): Agent | null {
    return this.currentOf(terminal) ?? bestEnded(this.every(), terminal);
  }

  // The connection: each project of the list is listed once per time it comes up.
  connection(connected: boolean): void {
    this.connected = connected;
    if (!connected) this.listed.clear();
    this.listNew();
  }
  setProjects(projects: number[]): void {
    this.projects = projects;
    this.listNew();
  }
  private listNew(): void {
    if (!this.connected || this.stopped) return;
    for (const p of this.projects) if (!this.listed.has(p)) void this.refresh(p);
  }

  async refresh(project: number): Promise<void> {
    this.listed.add(project);
    const mine = (this.counters.get(project) ?? 0) + 1;
    this.counters.set(project, mine);
    let answer: unknown;
    try {
      answer = await this.calls.agentList({ project });
    } catch (failure) {
      if (this.counters.get(project) !== mine || this.stopped) return;
      if (reasonOf(failure).includes(UNKNOWN_REQUEST)) {
        this.supported = false;
        this.lists.clear();
        this.changed();
        return;
      }
      this.log(`Brelk cannot list the agents of the project ${project}, so the rows keep what they show.`, failure);
      return;
    }
    if (this.counters.get(project) !== mine || this.stopped) return;
    this.supported = true;
    this.lists.set(project, ((answer as { agents: Agent[] }).agents ?? []).slice());
    this.changed();
  }

  // "brelk:agents".
  event(project: number, agents: Agent[]): void {
    if (this.stopped) return;
    if (!this.lists.has(project)) {
      void this.refresh(project);
      return;
    }
    const list = this.lists.get(project)!;
    if (agents.length === 1 && agents[0]!.project === project) {
      const one = agents[0]!;
      const at = list.findIndex((a) => a.id === one.id);
      this.lists.set(project, at >= 0 ? list.map((a, i) => (i === at ? one : a)) : [...list, one]);
    } else {
      const ids = new Set(agents.map((a) => a.id));
      this.lists.set(project, [...list.filter((a) => !ids.has(a.id)), ...agents.filter((a) => a.project === project)]);
    }
    this.changed();
  }

  stop(): void {
    this.stopped = true;
  }
}
