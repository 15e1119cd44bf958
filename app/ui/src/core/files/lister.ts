// The level lister of the Files tab: one per main window. It lists each level (a folder of a
// project and a path in it) that the tab shows, page after page, and keeps its status:
//
//   loading                      the first listing is on the way
//   ready    entries, capped, total
//   deadline                     the folder does not answer
//   error    failure              any other failure
//
// A reload keeps a ready level ready, with its old entries, until the new listing is complete;
// a failed reload keeps those entries as `kept`, so the rows already shown stay on screen. Only the
// newest load of a level changes its status (each load has its generation).
//
// The background process composes `after` and `next` (an index in the level and the generation of
// its listing); the lister only hands `next` back as `after` and compares the two, so a page whose
// `next` does not move past its `after` ends the listing with what came so far.
import type { Log } from '../log.js';
import { isObject, isString } from '../read.js';
import { holdKey, type Holds } from './holds.js';

export interface Entry {
  name: string;
  kind: string;
  ignored?: boolean;
  lossy?: boolean;
  target?: string;
  reason?: string;
  detail?: string;
  marker?: string;
}

export interface Page {
  entries: Entry[];
  total: number;
  next: number | null;
  capped: boolean;
}

export interface Failure {
  code: string;
  reason: string;
}

export type Status =
  | { kind: 'loading' }
  | { kind: 'ready'; entries: Entry[]; capped: boolean; total: number }
  | { kind: 'deadline'; failure: Failure; kept?: Entry[] }
  | { kind: 'error'; failure: Failure; kept?: Entry[] };

export interface Level {
  project: number;
  folder: string;
  path: string;
}

export interface ListerClient {
  filesList(args: { project: number; folder: string; path: string; after?: number }): Promise<unknown>;
  filesClose(args: { project: number; folder: string; path: string }): Promise<unknown>;
}

export const LISTED_AGAIN = 'the level listed again: list it with no `after`';
export const NOT_ANSWERING = 'the folder does not answer';
export const CANNOT_LIST = 'Brelk cannot list this folder.';
export const CANNOT_CLOSE_LEVEL = 'Brelk cannot close a level of the tree.';

// A failure as the views read it: an object with `code` and `reason`, or code "error" with its text.
export function asFailure(e: unknown): Failure {
  if (isObject(e) && isString(e.code) && isString(e.reason)) return { code: e.code, reason: e.reason };
  return { code: 'error', reason: e instanceof Error ? e.message : String(e) };
}

export const parentOf = (path: string): string => {
  const at = path.lastIndexOf('/');
  return at < 0 ? '' : path.slice(0, at);
};
export const nameOf = (path: string): string => path.slice(path.lastIndexOf('/') + 1);
export const joinPath = (path: string, name: string): string => (path === '' ? name : `${path}/${name}`);

const levelId = (folder: string, path: string): string => JSON.stringify([folder, path]);

export class Lister {
  private readonly shown = new Map<string, Level>();
  private readonly statuses = new Map<string, Status>();
  private readonly generations = new Map<string, number>();
  private readonly open = new Set<string>();
  private readonly observers: { before: () => void; after: () => void }[] = [];
  private generation = 0;

  constructor(private readonly client: ListerClient, private readonly holds: Holds,
    private readonly connected: () => boolean, private readonly log: Log) {}

  level(folder: string, path: string): Status | undefined {
    return this.statuses.get(levelId(folder, path));
  }

  // The entry of a file from its parent level, when that level is ready.
  entry(folder: string, path: string): Entry | undefined {
    const parent = this.level(folder, parentOf(path));
    if (parent?.kind !== 'ready') return undefined;
    const name = nameOf(path);
    return parent.entries.find((e) => e.name === name);
  }

  isOpen(level: { folder: string; path: string }): boolean {
    return this.open.has(levelId(level.folder, level.path));
  }

  setOpen(level: { folder: string; path: string }, open: boolean): void {
    const id = levelId(level.folder, level.path);
    if (open === this.open.has(id)) return;
    this.change(() => {
      if (open) this.open.add(id);
      else this.open.delete(id);
    });
  }

  onChange(before: () => void, after: () => void): () => void {
    const observer = { before, after };
    this.observers.push(observer);
    return () => {
      const at = this.observers.indexOf(observer);
      if (at >= 0) this.observers.splice(at, 1);
    };
  }

  shownLevels(): Level[] {
    return [...this.shown.values()];
  }

  // The full list of levels the tab shows now.
  show(levels: Level[]): void {
    const next = new Map(levels.map((l) => [levelId(l.folder, l.path), l]));
    for (const [id, level] of this.shown) {
      if (next.has(id)) continue;
      this.shown.delete(id);
      this.generations.delete(id);
      if (this.statuses.has(id)) this.change(() => this.statuses.delete(id));
      const closer = this.connected()
        ? () => this.client.filesClose({ project: level.project, folder: level.folder, path: level.path })
          .catch((failure: unknown) => this.log(CANNOT_CLOSE_LEVEL, failure))
        : undefined;
      this.holds.release(holdKey(level.project, level.folder, level.path), closer);
    }
    for (const [id, level] of next) {
      if (this.shown.has(id)) continue;
      this.shown.set(id, level);
      this.holds.hold(holdKey(level.project, level.folder, level.path));
      if (this.connected() && !this.statuses.has(id)) this.load(level);
    }
  }

  reload(level: { folder: string; path: string }): void {
    const shown = this.shown.get(levelId(level.folder, level.path));
    if (shown) this.load(shown);
  }

  // The connection came back: every shown level lists again.
  connectedAgain(): void {
    for (const level of this.shown.values()) this.load(level);
  }

  // Files changed on disk: the shown levels of that folder that hold a changed path list again.
  filesChanged(event: { project: number; folder: string; paths: string[] }): void {
    for (const level of this.shown.values()) {
      if (level.project !== event.project || level.folder !== event.folder) continue;
      const touches = event.paths.some((p) => p === '' || p === level.path || parentOf(p) === level.path);
      if (touches) this.load(level);
    }
  }

  private change(apply: () => void): void {
    for (const o of this.observers) o.before();
    apply();
    for (const o of this.observers) o.after();
  }

  private setStatus(id: string, status: Status): void {
    this.change(() => this.statuses.set(id, status));
  }

  private load(level: Level): void {
    const id = levelId(level.folder, level.path);
    const generation = ++this.generation;
    this.generations.set(id, generation);
    const current = () => this.generations.get(id) === generation;
    const before = this.statuses.get(id);
    if (before?.kind !== 'ready') this.setStatus(id, { kind: 'loading' });
    const key = holdKey(level.project, level.folder, level.path);
    let entries: Entry[] = [];
    let restarted = false;

    const fail = (e: unknown, after: number | undefined) => {
      const failure = asFailure(e);
      if (after !== undefined && !restarted && failure.code === 'error' && failure.reason === LISTED_AGAIN) {
        restarted = true;
        entries = [];
        void page(undefined);
        return;
      }
      const was = this.statuses.get(id);
      const kept = was?.kind === 'ready' ? was.entries : was?.kind === 'error' || was?.kind === 'deadline' ? was.kept : undefined;
      const kind = failure.code === 'error' && failure.reason === NOT_ANSWERING ? 'deadline' : 'error';
      this.setStatus(id, kept ? { kind, failure, kept } : { kind, failure });
    };

    const page = async (after: number | undefined): Promise<void> => {
      await this.holds.afterClose(key);
      if (!current()) return;
      const args = after === undefined ? { ...level } : { ...level, after };
      let call: Promise<unknown>;
      try {
        call = this.client.filesList(args);
      } catch (e) {
        call = Promise.reject(e);
      }
      this.holds.track(key, call);
      let answer: Page;
      try {
        answer = (await call) as Page;
      } catch (e) {
        if (current()) fail(e, after);
        return;
      }
      if (!current()) return;
      entries = entries.concat(answer.entries);
      const from = after ?? 0;
      if (answer.next !== null && answer.next > from) return page(answer.next);
      this.setStatus(id, { kind: 'ready', entries, capped: answer.capped, total: answer.total });
      this.closeGoneFolders(level, entries);
    };
    void page(undefined);
  }

  // Open sub-levels whose folder is no longer among the level's folders are remembered closed.
  private closeGoneFolders(level: Level, entries: Entry[]): void {
    const folders = new Set(entries.filter((e) => e.kind === 'folder').map((e) => e.name));
    const gone: string[] = [];
    for (const id of this.open) {
      const [folder, path] = JSON.parse(id) as [string, string];
      if (folder !== level.folder || path === level.path || parentOf(path) !== level.path) continue;
      if (!folders.has(nameOf(path))) gone.push(id);
    }
    if (gone.length > 0) this.change(() => { for (const id of gone) this.open.delete(id); });
  }
}
