// The stores of the tab PRs: the pull request lists of the projects, the details of the pull
// requests that are open in a detail view, and the avatar pictures of GitHub logins. Each is
// live while the window has its background process, follows its event, and tells its
// listeners of every change.
import { Listeners } from '../listeners.js';
import { consoleLog, type Log } from '../log.js';
import { isObject, isString, type Obj } from '../read.js';
import type { Pull } from './status.js';

type Call = (args: Record<string, unknown>) => Promise<unknown>;

export interface FolderPulls {
  folder: string;
  repo?: string;
  pulls: Pull[];
}

// --- the lists ---

export class PullList extends Listeners {
  private readonly lists = new Map<string, FolderPulls[]>();
  private readonly loaded = new Set<string>();
  private readonly asks = new Map<string, number>();
  private projects: number[] = [];
  private on = false;

  constructor(private readonly native: { pullList: Call }, private readonly log: Log = consoleLog) {
    super();
  }

  get live(): boolean {
    return this.on;
  }

  folders(project: number): FolderPulls[] {
    return this.lists.get(String(project)) ?? [];
  }

  // Every pull request of a project, with the folder it is listed under.
  pulls(project: number): { folder: string; pull: Pull }[] {
    return this.folders(project).flatMap((f) => f.pulls.map((pull) => ({ folder: f.folder, pull })));
  }

  // The projects of the project list; each is loaded once while live.
  setProjects(projects: number[]): void {
    this.projects = [...projects];
    for (const key of [...this.lists.keys()]) {
      if (!projects.some((p) => String(p) === key)) this.lists.delete(key);
    }
    this.loadAll();
  }

  setLive(on: boolean): void {
    if (on === this.on) return;
    this.on = on;
    if (!on) this.loaded.clear();
    else this.loadAll();
  }

  // The event "brelk:pulls".
  event(project: number): void {
    if (this.on) void this.load(project);
  }

  // A pull request taken out of the list at once (a detach the daemon took).
  drop(pull: string): void {
    for (const [key, folders] of this.lists) {
      if (!folders.some((f) => f.pulls.some((p) => p.id === pull))) continue;
      this.lists.set(key, folders.map((f) => ({ ...f, pulls: f.pulls.filter((p) => p.id !== pull) })));
      this.changed();
    }
  }

  private loadAll(): void {
    if (!this.on) return;
    for (const project of this.projects) if (!this.loaded.has(String(project))) void this.load(project);
  }

  // False when the list could not be read (the failure is logged).
  async load(project: number): Promise<boolean> {
    const key = String(project);
    this.loaded.add(key);
    const ask = (this.asks.get(key) ?? 0) + 1;
    this.asks.set(key, ask);
    try {
      const folders = await this.native.pullList({ project });
      // An answer to an earlier ask than the last is older than what the last brings.
      if (this.asks.get(key) !== ask) return true;
      this.lists.set(key, folders as FolderPulls[]);
      this.changed();
      return true;
    } catch (failure) {
      if (this.asks.get(key) === ask) this.loaded.delete(key);
      this.log('Brelk cannot read the pull requests of a project.', failure);
      return false;
    }
  }
}

// --- the details ---

export type DetailStatus = 'waiting' | 'ready' | 'failed';
export const detailKey = (project: number, pull: string) => `${project}/${pull}`;

export class PullDetails extends Listeners {
  private readonly details = new Map<string, Obj>();
  private readonly statuses = new Map<string, DetailStatus>();
  private readonly asked = new Set<string>();
  // The details open in a view: only these follow the event.
  private readonly open = new Map<string, number>();
  private on = false;

  constructor(private readonly native: { pullDetail: Call; pullRefresh: Call }, private readonly log: Log = consoleLog) {
    super();
  }

  detail(project: number, pull: string): Obj | undefined {
    return this.details.get(detailKey(project, pull));
  }

  status(project: number, pull: string): DetailStatus {
    return this.statuses.get(detailKey(project, pull)) ?? 'waiting';
  }

  setLive(on: boolean): void {
    if (on === this.on) return;
    this.on = on;
    if (!on) this.asked.clear();
    else for (const key of this.open.keys()) this.loadKey(key);
  }

  // A view opens the detail: the first time it is read from GitHub's last answer (cached
  // false); opened again it is read as the daemon holds it, since events went by unread.
  // The function returned closes it.
  openDetail(project: number, pull: string): () => void {
    const key = detailKey(project, pull);
    const was = this.open.get(key) ?? 0;
    this.open.set(key, was + 1);
    if (was === 0) this.loadKey(key);
    let closed = false;
    return () => {
      if (closed) return;
      closed = true;
      const n = (this.open.get(key) ?? 1) - 1;
      if (n > 0) this.open.set(key, n);
      else this.open.delete(key);
    };
  }

  isOpen(project: number, pull: string): boolean {
    return this.open.has(detailKey(project, pull));
  }

  private loadKey(key: string): void {
    if (!this.on) return;
    const [project, pull] = splitKey(key);
    if (!this.asked.has(key)) {
      this.asked.add(key);
      void this.read(project, pull, false);
    } else {
      void this.read(project, pull, true);
    }
  }

  // The event "brelk:pull-detail": one read of an open detail.
  event(project: number, pull: string): void {
    const key = detailKey(project, pull);
    if (!this.on || !this.open.has(key) || !this.asked.has(key)) return;
    void this.read(project, pull, true);
  }

  async read(project: number, pull: string, cached: boolean): Promise<void> {
    const key = detailKey(project, pull);
    try {
      const detail = await this.native.pullDetail({ project, pull, cached });
      this.details.set(key, detail as Obj);
      this.statuses.set(key, 'ready');
    } catch (failure) {
      this.log('Brelk cannot read the details of a pull request.', failure);
      this.statuses.set(key, 'failed');
    }
    this.changed();
  }

  async refresh(project: number, pull: string): Promise<void> {
    this.asked.add(detailKey(project, pull));
    try {
      await this.native.pullRefresh({ project, pull });
    } catch (failure) {
      this.log('Brelk cannot refresh a pull request.', failure);
      return;
    }
    await this.read(project, pull, true);
  }
}

function splitKey(key: string): [number, string] {
  const at = key.indexOf('/');
  return [Number(key.slice(0, at)), key.slice(at + 1)];
}

// --- the avatars ---

export const AVATAR_BATCH = 32;
const PICTURE = /^data:image\/(png|jpeg|gif|webp);base64,[A-Za-z0-9+/]*={0,2}$/;

export function normaliseLogin(login: string): string {
  return login.replace(/^@/, '').toLowerCase();
}

// Only the data addresses that the client built of the four picture types.
export function isPictureAddress(url: unknown): url is string {
  return isString(url) && PICTURE.test(url) && (url.length - url.indexOf(',') - 1) % 4 === 0;
}

export class AvatarStore extends Listeners {
  private readonly pictures = new Map<string, string>();
  private readonly wanted = new Set<string>();
  private readonly flight = new Set<string>();
  private readonly missing = new Set<string>();
  private readonly again = new Set<string>();
  private readonly queued = new Set<string>();
  private scheduled = false;

  constructor(private readonly native: { avatarsGet: Call }, private readonly log: Log = consoleLog,
    private readonly later: (run: () => void) => void = (run) => { void Promise.resolve().then(run); }) {
    super();
  }

  // The picture's address of a login, or null; a login without one is asked for.
  picture(login: string): string | null {
    const name = normaliseLogin(login);
    if (!name) return null;
    this.wanted.add(name);
    const url = this.pictures.get(name);
    if (url) return url;
    if (!this.flight.has(name) && !this.missing.has(name) && !this.queued.has(name)) this.queue(name);
    return null;
  }

  // The event "brelk:avatars": the named logins have new pictures.
  event(logins: string[]): void {
    for (const login of logins) {
      const name = normaliseLogin(login);
      if (!this.wanted.has(name)) continue;
      this.missing.delete(name);
      if (this.flight.has(name)) this.again.add(name);
      else this.queue(name);
    }
  }

  private queue(name: string): void {
    this.queued.add(name);
    if (this.scheduled) return;
    this.scheduled = true;
    this.later(() => {
      this.scheduled = false;
      this.sendQueued();
    });
  }

  private sendQueued(): void {
    const names = [...this.queued];
    this.queued.clear();
    for (let i = 0; i < names.length; i += AVATAR_BATCH) void this.ask(names.slice(i, i + AVATAR_BATCH));
  }

  private async ask(logins: string[]): Promise<void> {
    for (const name of logins) this.flight.add(name);
    try {
      const answer = await this.native.avatarsGet({ logins });
      const asked = new Set(logins);
      const got = new Set<string>();
      for (const entry of Array.isArray(answer) ? answer : []) {
        if (!isObject(entry) || !isString(entry.login) || !isPictureAddress(entry.url)) continue;
        const name = normaliseLogin(entry.login);
        if (!asked.has(name)) continue;
        this.pictures.set(name, entry.url);
        got.add(name);
      }
      for (const name of logins) if (!got.has(name) && !this.pictures.has(name)) this.missing.add(name);
    } catch (failure) {
      this.log('Brelk cannot read the avatars of GitHub logins.', failure);
    }
    for (const name of logins) {
      this.flight.delete(name);
      if (this.again.delete(name)) this.queue(name);
    }
    this.changed();
  }
}
