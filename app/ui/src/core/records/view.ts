// The window's own records beside the layout: the view choices (line wrap, side by side), the
// walkthrough's seen steps and the recent files of each project, as their bodies read and as
// they are written back.
import { isObject } from '../read.js';

export interface ViewChoice {
  wrap: boolean;
  side_by_side: boolean;
}
export type ViewKey = keyof ViewChoice;

export const DEFAULT_VIEW: ViewChoice = { wrap: false, side_by_side: true };
export const CANNOT_READ_VIEW = 'Brelk cannot read the kept view choices, so it asks again at the next connection.';

// A kept `view`: an object with a boolean `wrap`, else nothing; a `side_by_side` that is not a
// boolean reads as false.
export function readView(body: unknown): ViewChoice | null {
  if (!isObject(body) || typeof body.wrap !== 'boolean') return null;
  return { wrap: body.wrap, side_by_side: body.side_by_side === true };
}

// The choices of one window: what the user switched, and the one restore from the kept body.
export class ViewChoices {
  private now: ViewChoice = { ...DEFAULT_VIEW };
  private readonly switched = new Set<ViewKey>();
  restored = false;

  get value(): ViewChoice {
    return this.now;
  }

  // Whether the user switched an option in this window.
  get switchedAny(): boolean {
    return this.switched.size > 0;
  }

  switch(key: ViewKey): ViewChoice {
    this.switched.add(key);
    this.now = { ...this.now, [key]: !this.now[key] };
    return this.now;
  }

  // The kept body, once: the value it gives (an option the user switched keeps the user's
  // value), the writer's base, and whether the whole value is put again. Null when nothing
  // changes (restored before, or a body that does not read).
  restore(body: unknown): { value: ViewChoice; base: ViewChoice; put: boolean } | null {
    if (this.restored) return null;
    this.restored = true;
    const kept = readView(body);
    if (!kept) return null;
    const value = { ...kept };
    for (const key of this.switched) value[key] = this.now[key];
    this.now = value;
    return { value, base: kept, put: this.switched.size > 0 };
  }
}

// ---- the walkthrough --------------------------------------------------------------------------

export interface WalkthroughBody {
  initialized: true;
  seen: string[];
}

// The seen steps of a kept walkthrough (none for a body that does not read).
export function readSeen(body: unknown): string[] {
  if (!isObject(body) || !Array.isArray(body.seen)) return [];
  return [...new Set(body.seen.filter((s): s is string => typeof s === 'string'))];
}

export const walkthroughBody = (seen: Iterable<string>): WalkthroughBody => ({ initialized: true, seen: [...new Set(seen)].sort() });

// ---- recent files ---------------------------------------------------------------------------

export interface KeptRecent {
  project: number;
  folder: string;
  path: string;
  at: number;
}

export const recentName = (project: number) => `recent-items:${project}`;

// The recent files of the start answer's `recentItems` (an object from project id to body),
// oldest first, so that showing them in order leaves the newest first. Rows that do not read
// are left out.
export function readRecents(recentItems: unknown): KeptRecent[] {
  if (!isObject(recentItems)) return [];
  const out: KeptRecent[] = [];
  for (const [key, body] of Object.entries(recentItems)) {
    const project = Number(key);
    if (!Number.isSafeInteger(project) || !isObject(body) || !Array.isArray(body.files)) continue;
    for (const f of body.files) {
      if (!isObject(f) || typeof f.folder !== 'string' || typeof f.path !== 'string') continue;
      out.push({ project, folder: f.folder, path: f.path, at: typeof f.at === 'number' && Number.isFinite(f.at) ? f.at : 0 });
    }
  }
  return out.sort((a, b) => a.at - b.at);
}

// The body of one project's recent files, newest first.
export const recentBody = (files: readonly { folder: string; path: string; at: number }[]) =>
  ({ files: files.map((f) => ({ folder: f.folder, path: f.path, at: f.at })) });

// Puts a project's value `wait` ms after its last change (a new change restarts the wait).
export class Debounced {
  private readonly timers = new Map<number, unknown>();

  constructor(
    private readonly wait: number,
    private readonly put: (project: number) => void,
    private readonly timer: { set(run: () => void, ms: number): unknown; clear(t: unknown): void },
  ) {}

  // Every pending put now (the window is going away).
  flush(): void {
    const pending = [...this.timers];
    this.timers.clear();
    for (const [project, timer] of pending) {
      this.timer.clear(timer);
      this.put(project);
    }
  }

  changed(project: number): void {
    const before = this.timers.get(project);
    if (before !== undefined) this.timer.clear(before);
    this.timers.set(project, this.timer.set(() => {
      this.timers.delete(project);
      this.put(project);
    }, this.wait));
  }
}
