// The project views' dealings with the background process, without elements: the selection's
// recent keys, the chained watch, the brief's reads, the rate of interactions, and the texts and
// enabled rules of the project actions menu, the unfinished start and the worktree offers.
import { isolated } from '../bidi.js';
import type { Log } from '../log.js';
import { isObject, isString } from '../read.js';
import { folderMissing } from '../folders/folders.js';
import { isOlderFailure } from './worktree.js';

type Obj = Record<string, unknown>;
export interface ProjectRecord extends Obj {
  id: number;
  name: string;
  state: string;
  group: string;
  made_at: number;
  folders: Obj[];
}

export const TOUCH_GAP_MS = 5000;

// Whether the window can act (connected to the background process) and whether a project's
// terminals let an action go on. Until the terminal list tells more, terminals never hold an
// action back.
export interface ActGate {
  canAct(): boolean;
  terminalsAllow(project: number): boolean;
}

// The selection: project_select each time the selected project becomes another one than the one
// last sent; a moment with no selection starts over.
// The project selected last, by the record of recent projects that the window's state brings
// ({at: {project id: time}}), among the listed ones; equal times give the higher id. Null when the
// record names none of them or does not read.
export function lastSelected(recent: unknown, listed: readonly number[]): number | null {
  const at = typeof recent === 'object' && recent !== null ? (recent as { at?: unknown }).at : undefined;
  if (typeof at !== 'object' || at === null) return null;
  let best: { id: number; time: number } | null = null;
  for (const id of listed) {
    const time = (at as Record<string, unknown>)[String(id)];
    if (typeof time !== 'number' || !Number.isFinite(time)) continue;
    if (!best || time > best.time || (time === best.time && id > best.id)) best = { id, time };
  }
  return best?.id ?? null;
}

export class Selection {
  private last: number | null = null;
  readonly keys = new Map<number, number>();

  constructor(private readonly select: (project: number) => Promise<{ at: number }>,
    private readonly nowSeconds: () => number, private readonly log: Log) {}

  async selected(project: number | null): Promise<void> {
    if (project === null) {
      this.last = null;
      return;
    }
    if (project === this.last) return;
    this.last = project;
    try {
      const { at } = await this.select(project);
      this.keys.set(project, at);
    } catch (failure) {
      const largest = Math.max(0, ...this.keys.values());
      this.keys.set(project, Math.max(this.nowSeconds(), largest + 1));
      this.log('Brelk cannot record the selection of the project.', failure);
    }
  }

  key(project: ProjectRecord): number {
    return this.keys.get(project.id) ?? project.made_at;
  }
}

// The watch: one project_watch at a time, each after the previous answered; nothing when neither
// the project nor the flag changed.
export class Watch {
  private last: { project: number | null; brief: boolean } = { project: null, brief: false };
  private chain: Promise<void> = Promise.resolve();
  older = false;

  constructor(private readonly send: (project: number | null, brief: boolean) => Promise<unknown>, private readonly log: Log) {}

  watch(project: number | null, brief: boolean): Promise<void> {
    if (project === this.last.project && brief === this.last.brief) return this.chain;
    this.last = { project, brief };
    return this.queue(project, brief);
  }

  // After a reconnection: the last watch again.
  again(): Promise<void> {
    return this.queue(this.last.project, this.last.brief);
  }

  private queue(project: number | null, brief: boolean): Promise<void> {
    this.chain = this.chain.then(() => this.send(project, brief)).then(() => undefined, (failure: unknown) => {
      if (isOlderFailure(failure)) this.older = true;
      else this.log('Brelk cannot change the project that it watches, so the changes may be out of date.', failure);
    });
    return this.chain;
  }
}

export interface BriefState {
  brief: Obj | null;
  folded: boolean;
  stale: boolean;
}

// The brief of each project: only the latest ask's answer counts.
export class Briefs {
  private readonly seq = new Map<number, number>();
  readonly state = new Map<number, BriefState>();
  supported = true;

  constructor(private readonly get: (project: number, band?: string) => Promise<unknown>, private readonly log: Log,
    private readonly changed: (project: number) => void = () => {}) {}

  of(project: number): BriefState {
    let s = this.state.get(project);
    if (!s) {
      s = { brief: null, folded: true, stale: false };
      this.state.set(project, s);
    }
    return s;
  }

  // When the Inspector opens the project.
  opened(project: number): Promise<void> {
    return this.ask(project, undefined, true);
  }

  unfold(project: number): Promise<void> {
    const s = this.of(project);
    s.folded = false;
    const band = s.stale || s.brief === null || s.brief.band === 'fresh' ? 'hours' : undefined;
    return this.ask(project, band, false);
  }

  fold(project: number, stale = false): void {
    const s = this.of(project);
    s.folded = true;
    if (stale) s.stale = true;
    this.changed(project);
  }

  // A brief-changed event of the project.
  briefChanged(project: number): Promise<void> {
    return this.of(project).folded ? Promise.resolve() : this.ask(project, undefined, false);
  }

  private async ask(project: number, band: string | undefined, setFold: boolean): Promise<void> {
    if (!this.supported) return;
    const mine = (this.seq.get(project) ?? 0) + 1;
    this.seq.set(project, mine);
    try {
      const brief = await this.get(project, band);
      if (this.seq.get(project) !== mine) return;
      const s = this.of(project);
      s.brief = isObject(brief) ? brief : null;
      s.stale = false;
      if (setFold) s.folded = s.brief?.band === 'fresh';
    } catch (failure) {
      if (this.seq.get(project) !== mine) return;
      if (isOlderFailure(failure)) this.supported = false;
      else this.log('Brelk cannot read the brief, so it keeps the last one.', failure);
    }
    this.changed(project);
  }
}

// project_touch, at most once per 5000 ms for a project.
export class Touches {
  private readonly sent = new Map<number, number>();

  constructor(private readonly touch: (project: number) => Promise<unknown>, private readonly nowMs: () => number,
    private readonly log: Log) {}

  touched(project: number): boolean {
    const now = this.nowMs();
    const last = this.sent.get(project);
    if (last !== undefined && now - last < TOUCH_GAP_MS) return false;
    this.sent.set(project, now);
    this.touch(project).catch((failure: unknown) => this.log('Brelk cannot tell the background process about the interaction.', failure));
    return true;
  }
}

const homeMissing = (p: ProjectRecord): boolean => {
  const home = p.folders[0];
  return isObject(home) && folderMissing(home.state);
};

export interface MenuItem {
  id: string;
  label: string;
  enabled: boolean;
  items?: MenuItem[];
}

// The project actions menu of one project.
export function projectMenu(p: ProjectRecord, gate: ActGate): MenuItem[] {
  const can = gate.canAct() && gate.terminalsAllow(p.id);
  const making = p.state === 'making';
  const items: MenuItem[] = [
    { id: 'new-worktree-project', label: 'New Worktree Project…', enabled: can && !making && !homeMissing(p) },
    { id: 'rename', label: 'Rename Project…', enabled: can },
  ];
  if (p.group === 'snoozed') items.push({ id: 'unsnooze', label: 'Unsnooze Project', enabled: can });
  else {
    const on = can && !making;
    items.push({
      id: 'snooze', label: 'Snooze', enabled: on, items: [
        { id: 'snooze-1h', label: 'For 1 Hour', enabled: on },
        { id: 'snooze-tomorrow', label: 'Until Tomorrow', enabled: on },
        { id: 'snooze-indefinite', label: 'Indefinitely', enabled: on },
      ],
    });
  }
  return items;
}

export const MAKING_LINE = 'Making the worktrees.';
export const UNFINISHED_TITLE = 'The start of this project did not finish';
export const OFFER_TITLE = 'A worktree that no project holds.';

// The count line of a project being made: "{ready} of {count}".
export function makingCount(p: ProjectRecord): string {
  const ready = typeof p.ready === 'number' ? p.ready : 0;
  return `${ready} of ${p.folders.length}`;
}

export interface Offer { id: string; path: string; branch?: string; shown?: string }
export const readOffers = (p: ProjectRecord): Offer[] => (Array.isArray(p.offers) ? p.offers : [])
  .filter((o): o is Offer => isObject(o) && isString(o.id) && isString(o.path));

// The card of an offer: the last component of the path, its tip, and the branch line.
export function offerTexts(o: Offer): { folder: string; tip: string; rest: string } {
  const parts = o.path.replace(/\/+$/, '').split('/');
  return {
    folder: parts[parts.length - 1] ?? o.path, tip: isString(o.shown) ? o.shown : o.path,
    rest: isString(o.branch) ? ` is on ${o.branch}.` : '.',
  };
}

// The new name of a rename, or null when there is nothing to rename.
export function renameTo(text: string, current: string): string | null {
  const name = text.trim();
  return name === '' || name === current ? null : name;
}

// The notice of a project's start that did not finish: its names are outside text inside the
// window's sentence, so a bidirectional control in one stays within it.
export function startFailedNotice(failed: { name: string; image: string; reason: string }): { text: string; detail: string } {
  return { text: `The start of ${isolated(failed.name)} did not finish.`, detail: `${isolated(failed.image)}: ${failed.reason}` };
}
