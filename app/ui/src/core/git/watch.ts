// The git state the main window follows: which project the background process pushes git
// statuses for, the statuses it pushed by folder and found repository, and whether following
// failed.
//
// Calls of `gitWatch` are chained, each after the previous one settled, so that the background
// process sees them in the order the selection changed; only the latest call's outcome counts.
//
//   new GitWatch(send, {log, connected, changed})
//     send(project)              `gitWatch` with the project id or null.
//     connected()                whether the connection is "connected" now.
//     changed(key, old, now)     told after every status that replaced or dropped another.
//   follow(project, connected)   the selected project (null: none) and whether the window is
//                                connected: watches when connected; another project drops the
//                                statuses held for the old one first.
//   folders(project, list)       the folders of the selected project with their states: the
//                                statuses of found repositories no longer found are dropped.
//   event(payload)               a `brelk:git-status` payload: ignored when its project is not
//                                the watched one or its repository is not found in the folder.
//   status(folder, repo?)        the status held, or undefined.
//   failed                       the latest watch failed while connected (the panel is stale).
import type { Log } from '../log.js';
import { isObject, isString } from '../read.js';

type Obj = Record<string, unknown>;

export const FOLLOW_FAILED = 'Brelk cannot follow the git status of the project, so the Git panel shows no changes.';

export const statusKey = (project: number, folder: string, repo?: string): string => `${project}\0${folder}\0${repo ?? ''}`;

export interface GitStatusEvent {
  project: number;
  folder: string;
  repo?: string;
  status: Obj;
}

// The repositories found inside a folder that is itself no repository, from its state.
export function foundRepositories(state: unknown): string[] {
  if (!isObject(state) || state.kind !== 'no-git' || !isObject(state.found)) return [];
  const list = state.found.repositories;
  return Array.isArray(list) ? list.filter((r) => isObject(r) && isString(r.path)).map((r) => (r as Obj).path as string) : [];
}

export interface WatchOptions {
  log?: Log;
  connected?: () => boolean;
  changed?: (key: string, old: Obj | undefined, now: Obj | undefined) => void;
}

export class GitWatch {
  private watchedProject: number | null = null;
  private chain: Promise<void> = Promise.resolve();
  private latest = 0;
  private readonly held = new Map<string, Obj>();
  // folder id: the repositories found in it, as its state last told.
  private readonly found = new Map<string, string[]>();
  failed = false;

  constructor(private readonly send: (project: number | null) => Promise<unknown>, private readonly o: WatchOptions = {}) {}

  get watched(): number | null {
    return this.watchedProject;
  }

  follow(project: number | null, connected: boolean): Promise<void> {
    if (project !== this.watchedProject) {
      this.dropWhere(() => true);
      this.found.clear();
      this.watchedProject = project;
    }
    if (!connected) return this.chain;
    const n = ++this.latest;
    this.chain = this.chain.then(() => this.send(project)).then(() => {
      if (n === this.latest) this.failed = false;
    }, (failure: unknown) => {
      if (n !== this.latest) return;
      (this.o.log ?? (() => {}))(FOLLOW_FAILED, failure);
      this.failed = this.o.connected ? this.o.connected() : true;
    });
    return this.chain;
  }

  folders(project: number, list: readonly Obj[]): void {
    if (project !== this.watchedProject) return;
    for (const f of list) {
      const folder = String(f.id);
      const now = foundRepositories(f.state);
      this.found.set(folder, now);
      this.dropWhere((_, k) => k.folder === folder && k.repo !== '' && !now.includes(k.repo));
    }
  }

  event(e: GitStatusEvent): boolean {
    if (e.project !== this.watchedProject) return false;
    if (e.repo !== undefined && !(this.found.get(e.folder) ?? []).includes(e.repo)) return false;
    const key = statusKey(e.project, e.folder, e.repo);
    const old = this.held.get(key);
    this.held.set(key, e.status);
    this.o.changed?.(key, old, e.status);
    return true;
  }

  status(folder: string, repo?: string): Obj | undefined {
    return this.watchedProject === null ? undefined : this.held.get(statusKey(this.watchedProject, folder, repo));
  }

  // Every status held for the watched project: its folder, its repository ('' for the folder's own).
  statuses(): { folder: string; repo: string; status: Obj }[] {
    return [...this.held].map(([key, status]) => ({ ...parts(key), status }));
  }

  private dropWhere(drop: (key: string, k: { folder: string; repo: string }) => boolean): void {
    for (const [key, old] of [...this.held]) {
      if (!drop(key, parts(key))) continue;
      this.held.delete(key);
      this.o.changed?.(key, old, undefined);
    }
  }
}

function parts(key: string): { folder: string; repo: string } {
  const [, folder = '', repo = ''] = key.split('\0');
  return { folder, repo };
}
