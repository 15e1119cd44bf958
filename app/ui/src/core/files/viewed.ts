// The "viewed" marks of the Changes list, per folder of a project: which changed files the user
// marked, and for which version of each file (its stamp) the mark holds.
//
// A listing of a folder and a toggle of one of its marks may cross: every toggle gets a sequence
// number, a listing notes the number it started at, and the toggles made after that number are
// applied over what the listing brings back, so a toggle made after a listing began always wins.
//
//   new ViewedMarks(list, {log, changed})
//     list(project, folder)      asks the daemon (`viewed_list`); `changed(project, folder)` is
//                                told after every change of a folder's marks.
//   ensure(project, folder)      the folder's first listing, shared by every later caller.
//   reconnected()                lists every folder listed before again.
//   settle(project, folder, rows)  the Changes list's rows with their stamps: a mark without a
//                                stamp takes the row's, a mark whose stamp differs is listed again.
//   toggled(project, folder, path, viewed, stamp)   a `viewed_set` that succeeded.
//   cleared(project, folder, paths)   the daemon's viewed-changed event.
//   viewed(project, folder, path, current?)   whether the file counts as viewed.
//
// Beside it: `viewedLabel`, `markArgs` and `markFailure` for the row's checkbox, and
// `nextUnviewed` for the diff view's move after a mark.
import type { Log } from '../log.js';
import type { Stamp } from './saving.js';

export type { Stamp };

export const sameStamp = (a: Stamp, b: Stamp): boolean => a.mtime === b.mtime && a.size === b.size;

export const CANNOT_LIST = 'Brelk cannot read the viewed marks, so the checkboxes Viewed may be wrong.';

export type ListMarks = (project: number, folder: string) => Promise<{ paths: string[] }>;

interface Folder {
  project: number;
  folder: string;
  marks: Map<string, Stamp | null>;  // path: the stamp the mark holds for, or none known yet
  settled: Map<string, Stamp>;        // path: the last stamp the Changes list showed for it
  first: Promise<void> | null;        // the first listing, shared
  listing: number;                    // listings in flight
  rechecking: Set<string>;            // the paths of the recheck in flight
  queued: Set<string>;                // paths to recheck once the listings in flight are done
}

interface Toggle {
  seq: number;
  key: string;
  path: string;
  set: boolean;
}

export interface MarksOptions {
  log?: Log;
  changed?: (project: number, folder: string) => void;
}

export class ViewedMarks {
  private readonly folders = new Map<string, Folder>();
  private toggles: Toggle[] = [];
  private seq = 0;
  private readonly started: number[] = [];  // the numbers the listings in flight started at

  constructor(private readonly list: ListMarks, private readonly options: MarksOptions = {}) {}

  ensure(project: number, folder: string): Promise<void> {
    const f = this.folder(project, folder);
    f.first ??= this.listing(f, new Set());
    return f.first;
  }

  reconnected(): Promise<void> {
    const all = [...this.folders.values()].filter((f) => f.first !== null).map((f) => this.listing(f, new Set()));
    return Promise.all(all).then(() => undefined);
  }

  settle(project: number, folder: string, rows: readonly { path: string; stamp: Stamp }[]): void {
    const f = this.folder(project, folder);
    const recheck = new Set<string>();
    let changed = false;
    for (const { path, stamp } of rows) {
      f.settled.set(path, stamp);
      if (!f.marks.has(path)) continue;
      const held = f.marks.get(path) ?? null;
      if (held === null) {
        f.marks.set(path, stamp);
        changed = true;
      } else if (!sameStamp(held, stamp) && !f.rechecking.has(path)) {
        recheck.add(path);
      }
    }
    if (changed) this.tell(f);
    if (recheck.size === 0) return;
    if (f.listing > 0) {
      for (const path of recheck) f.queued.add(path);
    } else {
      void this.listing(f, recheck);
    }
  }

  toggled(project: number, folder: string, path: string, viewed: boolean, stamp: Stamp | null): void {
    const f = this.folder(project, folder);
    this.record(f, path, viewed);
    if (viewed) f.marks.set(path, stamp);
    else f.marks.delete(path);
    this.tell(f);
  }

  cleared(project: number, folder: string, paths: readonly string[]): void {
    const f = this.folder(project, folder);
    for (const path of paths) {
      this.record(f, path, false);
      f.marks.delete(path);
    }
    this.tell(f);
  }

  viewed(project: number, folder: string, path: string, current?: Stamp | null): boolean {
    const f = this.folders.get(keyOf(project, folder));
    if (!f || !f.marks.has(path)) return false;
    const held = f.marks.get(path) ?? null;
    return current == null || held === null || sameStamp(held, current);
  }

  // The marked paths of a folder with the stamps they hold for (for the views and the tests).
  marks(project: number, folder: string): ReadonlyMap<string, Stamp | null> {
    return this.folders.get(keyOf(project, folder))?.marks ?? new Map();
  }

  private folder(project: number, folder: string): Folder {
    const key = keyOf(project, folder);
    let f = this.folders.get(key);
    if (!f) {
      f = {
        project, folder, marks: new Map(), settled: new Map(), first: null, listing: 0,
        rechecking: new Set(), queued: new Set(),
      };
      this.folders.set(key, f);
    }
    return f;
  }

  private record(f: Folder, path: string, set: boolean): void {
    this.seq += 1;
    // Only a listing in flight can need a toggle again.
    if (this.started.length > 0) this.toggles.push({ seq: this.seq, key: keyOf(f.project, f.folder), path, set });
  }

  private async listing(f: Folder, recheck: Set<string>): Promise<void> {
    const since = this.seq;
    this.started.push(since);
    f.listing += 1;
    for (const path of recheck) f.rechecking.add(path);
    try {
      const got = await this.list(f.project, f.folder);
      this.rebuild(f, since, got.paths, recheck);
    } catch (e) {
      (this.options.log ?? (() => undefined))(CANNOT_LIST, e);
    } finally {
      f.listing -= 1;
      for (const path of recheck) f.rechecking.delete(path);
      this.started.splice(this.started.indexOf(since), 1);
      const oldest = Math.min(...this.started);
      this.toggles = this.toggles.filter((t) => t.seq > oldest);
      if (f.listing === 0 && f.queued.size > 0) {
        const next = f.queued;
        f.queued = new Set();
        void this.listing(f, next);
      }
    }
  }

  private rebuild(f: Folder, since: number, listed: readonly string[], recheck: Set<string>): void {
    const key = keyOf(f.project, f.folder);
    const paths = new Set(listed);
    const later = new Set<string>();
    for (const t of this.toggles) {
      if (t.key !== key || t.seq <= since) continue;
      if (t.set) paths.add(t.path);
      else paths.delete(t.path);
      later.add(t.path);
    }
    const marks = new Map<string, Stamp | null>();
    for (const path of paths) {
      const held = f.marks.get(path) ?? null;
      if (later.has(path)) marks.set(path, held);
      else if (recheck.has(path)) marks.set(path, null);
      else marks.set(path, held ?? f.settled.get(path) ?? null);
    }
    f.marks = marks;
    this.tell(f);
  }

  private tell(f: Folder): void {
    this.options.changed?.(f.project, f.folder);
  }
}

const keyOf = (project: number, folder: string): string => `${project}/${folder}`;

// The checkbox of a row: its label, and what a click sends (the opposite of what it shows;
// setting sends the row's stamp, clearing sends none).
export const viewedLabel = (viewed: boolean): string => (viewed ? 'Viewed' : 'Mark as viewed');

export function markArgs(shown: boolean, stamp: Stamp | null): { viewed: boolean; stamp?: Stamp } {
  return !shown && stamp ? { viewed: true, stamp } : { viewed: !shown };
}

// The log line of a failed mark, or null: a stale stamp ("conflict") is silent.
export function markFailure(code: string, path: string): string | null {
  return code === 'conflict' ? null : `Brelk cannot set the mark Viewed of ${path}.`;
}

// The file the diff view moves to after `from` was marked: the next one of `order` that is not
// viewed, wrapping around at the end; null when there is none.
export function nextUnviewed(order: readonly string[], from: string, viewed: (path: string) => boolean): string | null {
  const at = order.indexOf(from);
  for (let step = 1; step <= order.length; step += 1) {
    const path = order[(at + step + order.length) % order.length];
    if (path !== undefined && path !== from && !viewed(path)) return path;
  }
  return null;
}
