// The task lists of each project as the window keeps them: the heads of `specsList` and the rows
// of `specRows`, merged by identifier, the lead, the shared initiative and a failed flag, with one
// change counter that the views follow and at most one watched project. Each load of a project
// takes the next number of that project's counter; an answer of an earlier load changes nothing.
// Beside it, the waits of each project's tasks (`taskWaits`, followed on its event).
import type { Log } from '../log.js';
import { isObject, isString, type Obj } from '../read.js';
import type { Wait } from '../records.js';

export type Head = Obj & { id: string; name: string };
export type SpecRow = Obj & { id: string; title: string };

export interface ProjectSpecs {
  heads: Head[];
  lead: string | null;
  initiative: { spec: string; count: number } | null;
  rows: Map<string, SpecRow[]>;
  failed: boolean;
}

export interface SpecCalls {
  specsList(args: { project: number }): Promise<unknown>;
  specRows(args: { project: number; spec: string }): Promise<unknown>;
}

export const CANNOT_READ_SPECS = 'Brelk cannot read the specs of the project.';
export const CANNOT_READ_WAITS = 'Brelk cannot read the waits of the project.';

// Which ends have rows to read.
const hasRows = (end: unknown) => end === 'open' || end === 'done' || (isString(end) && end.startsWith('archived:'));

function mergeById<T extends { id: string }>(had: readonly T[], next: readonly T[]): T[] {
  const old = new Map(had.map((x) => [x.id, x]));
  return next.map((x) => ({ ...(old.get(x.id) ?? {}), ...x }));
}

export class SpecStore {
  changes = 0;
  watched: number | null = null;
  private readonly projects = new Map<string, ProjectSpecs>();
  private readonly counters = new Map<string, number>();
  private readonly refresh = new Map<string, Set<string>>();
  private readonly listeners = new Set<() => void>();

  constructor(private readonly calls: SpecCalls, private readonly log: Log) {}

  subscribe(listener: () => void): () => void {
    this.listeners.add(listener);
    return () => { this.listeners.delete(listener); };
  }

  of(project: number): ProjectSpecs | null {
    return this.projects.get(String(project)) ?? null;
  }

  watch(project: number | null): Promise<void> {
    this.watched = project;
    return project === null ? Promise.resolve() : this.load(project, { rows: true });
  }

  // "specs-changed": the watched project with rows and the event's task lists to refresh;
  // another project whose heads are known, without rows.
  specsChanged(event: { project: unknown; specs?: unknown }): Promise<void> {
    const project = event.project;
    if (typeof project !== 'number') return Promise.resolve();
    const specs = Array.isArray(event.specs) ? event.specs.map(String) : [];
    if (project === this.watched) return this.load(project, { rows: true, refresh: specs });
    if (this.of(project) !== null) return this.load(project, { rows: false, refresh: specs });
    return Promise.resolve();
  }

  async load(project: number, options: { rows?: boolean; refresh?: readonly string[] } = {}): Promise<void> {
    const key = String(project);
    const mine = (this.counters.get(key) ?? 0) + 1;
    this.counters.set(key, mine);
    const refresh = this.refresh.get(key) ?? new Set<string>();
    this.refresh.set(key, refresh);
    for (const s of options.refresh ?? []) refresh.add(s);
    const latest = () => this.counters.get(key) === mine;

    let answer: Obj;
    try {
      answer = (await this.calls.specsList({ project })) as Obj;
    } catch (failure) {
      this.log(CANNOT_READ_SPECS, failure);
      if (latest()) {
        this.entry(key).failed = true;
        this.changed();
      }
      return;
    }
    if (!latest()) return;
    const at = this.entry(key);
    at.heads = mergeById(at.heads, (answer.specs as Head[] | undefined) ?? []);
    at.lead = isString(answer.lead) ? answer.lead : null;
    at.initiative = isObject(answer.initiative) ? answer.initiative as ProjectSpecs['initiative'] : null;
    at.failed = false;
    this.changed();
    if (!options.rows) return;

    await Promise.all(at.heads.filter((h) => hasRows(h.end) && (refresh.has(h.id) || !at.rows.has(h.id))).map(async (h) => {
      let rows: Obj;
      try {
        rows = (await this.calls.specRows({ project, spec: h.id })) as Obj;
      } catch (failure) {
        // Only out of the refresh set: the list keeps what it showed.
        void failure;
        refresh.delete(h.id);
        return;
      }
      if (!latest()) return;
      at.rows.set(h.id, mergeById(at.rows.get(h.id) ?? [], (rows.rows as SpecRow[] | undefined) ?? []));
      refresh.delete(h.id);
      this.changed();
    }));
  }

  private entry(key: string): ProjectSpecs {
    let at = this.projects.get(key);
    if (!at) {
      at = { heads: [], lead: null, initiative: null, rows: new Map(), failed: false };
      this.projects.set(key, at);
    }
    return at;
  }

  private changed(): void {
    this.changes += 1;
    for (const l of [...this.listeners]) l();
  }
}

// The waits of each project's tasks, by row.
export class WaitsStore {
  changes = 0;
  private readonly waits = new Map<string, Map<string, Wait>>();
  private readonly listeners = new Set<() => void>();

  constructor(private readonly taskWaits: (args: { project: number }) => Promise<unknown>, private readonly log: Log) {}

  subscribe(listener: () => void): () => void {
    this.listeners.add(listener);
    return () => { this.listeners.delete(listener); };
  }

  of(project: number): Wait[] {
    return [...(this.waits.get(String(project))?.values() ?? [])];
  }

  async load(project: number): Promise<void> {
    let waits: Wait[];
    try {
      waits = (await this.taskWaits({ project })) as Wait[];
    } catch (failure) {
      this.log(CANNOT_READ_WAITS, failure);
      return;
    }
    this.replace(project, waits);
  }

  // A task-waits event: the waits of the project it names.
  replace(project: number, waits: readonly Wait[]): void {
    this.waits.set(String(project), new Map(waits.map((w) => [w.row, w])));
    this.changes += 1;
    for (const l of [...this.listeners]) l();
  }
}

const counted = (n: number, one: string, many: string) => `${n} ${n === 1 ? one : many}`;

export function waitsSummary(waits: readonly Wait[]): string {
  const review = waits.filter((w) => w.kind === 'review').length;
  const blocked = waits.filter((w) => w.kind === 'blocked').length;
  return [
    review > 0 ? counted(review, 'task in review', 'tasks in review') : null,
    blocked > 0 ? counted(blocked, 'blocked task', 'blocked tasks') : null,
  ].filter((s) => s !== null).join(', ');
}
