// The thread store: per project a copy of the daemon's review threads, kept current by paged
// lists and by the event "brelk:threads". The daemon counts changes by a cursor within an epoch
// of its review tables; a thread or a comment reported gone at a cursor stays gone for every
// record of it at that revision or older (a list taken before the removal cannot bring it back),
// and only a newer revision shows it again. A new epoch means new tables: the project's copy is
// emptied and listed again.
import { consoleLog, type Log } from '../log.js';
import { isObject, type Obj } from '../read.js';
import { LIST_FAILED } from './text.js';

export interface Comment extends Obj {
  id: number;
  rev: number;
  author: string;
  body: string;
  pending: boolean;
  token: string | null;
}

export interface Thread extends Obj {
  id: number;
  project: number;
  folder: string;
  path: string;
  line: number;
  span: number;
  rev: number;
  state: string;
  turn: string;
  author: string;
  unlinked: string | null;
  comments: Comment[];
  delivery?: string;
  merged_into?: number;
}

export interface ThreadsEvent {
  project: number;
  epoch: number;
  cursor: number;
  threads: Thread[];
  gone: { threads: number[]; comments: number[] };
}

interface Page {
  epoch: number;
  cursor: number;
  threads: Thread[];
  next: number | null;
}

export type Status = 'waiting' | 'ready' | 'failed' | 'older';

export interface Folder {
  id: string;
  path: string;
}

// What the store asks of the IPC client.
export interface ListClient {
  threadList(args: { project: number; after?: number }): Promise<unknown>;
  onThreads?(handler: (payload: Obj) => void): () => void;
}

// Where rendered comment bodies are kept (outside the store): a dropped comment drops its
// rendering, a new epoch all of them.
export interface RenderedCache {
  drop(comment: number): void;
  clear(): void;
}

interface Lookup {
  key: string;
  open: Map<string, Thread[]>;
  resolved: Map<string, Thread[]>;
}

interface State {
  epoch: number | null;
  status: Status;
  threads: Map<number, Thread>;
  goneThreads: Map<number, number>;
  goneComments: Map<number, number>;
  list: number;
  cursor: number;
  applied: number;
  index: Lookup | null;
}

const fresh = (): State => ({
  epoch: null, status: 'waiting', threads: new Map(), goneThreads: new Map(), goneComments: new Map(),
  list: 0, cursor: -1, applied: 0, index: null,
});

// The text of a failed list run.
export const EPOCH_CHANGES = 'the epoch of the pages changes on each try';
export const REPEATED_NEXT = 'the next page is a page that the list asked for';
const RETRIES = 3;

export const fileKey = (folderPath: string, path: string) => `${folderPath.replace(/\/+$/, '')}/${path.replace(/^\/+/, '')}`;

const byId = (a: { id: number }, b: { id: number }) => a.id - b.id;
const textOf = (e: unknown) => (isObject(e) && typeof e.reason === 'string' ? e.reason : e instanceof Error ? e.message : String(e));

export class ThreadStore {
  private readonly states = new Map<number, State>();
  private readonly listed = new Set<number>();
  private readonly waiting = new Set<number>();
  private readonly epochListeners = new Set<(project: number) => void>();
  private readonly listeners = new Set<() => void>();
  private readonly folderLists = new Map<number, Folder[]>();
  private selected: number | null = null;
  private connected: boolean;
  private stopped = false;
  private readonly unfollow: () => void;
  // Counts every change, for views that redraw on one.
  seq = 0;

  constructor(private readonly native: ListClient, options: { connected?: boolean; cache?: RenderedCache; log?: Log } = {}) {
    this.connected = options.connected ?? false;
    this.cache = options.cache ?? null;
    this.log = options.log ?? consoleLog;
    this.unfollow = native.onThreads ? native.onThreads((p) => this.event(p as unknown as ThreadsEvent)) : () => {};
  }

  private readonly cache: RenderedCache | null;
  private readonly log: Log;

  // --- reading ---

  threads(project: number): Thread[] {
    return [...(this.states.get(project)?.threads.values() ?? [])].sort(byId);
  }

  thread(project: number, id: number): Thread | undefined {
    return this.states.get(project)?.threads.get(id);
  }

  status(project: number): Status {
    return this.states.get(project)?.status ?? 'waiting';
  }

  epoch(project: number): number | null {
    return this.states.get(project)?.epoch ?? null;
  }

  // The number of complete lists applied.
  lists(project: number): number {
    return this.states.get(project)?.applied ?? 0;
  }

  cursor(project: number): number {
    return this.states.get(project)?.cursor ?? -1;
  }

  isListed(project: number): boolean {
    return this.listed.has(project);
  }

  // The first comment of the project that carries `token`.
  byToken(project: number, token: string): Comment | undefined {
    for (const thread of this.threads(project)) {
      const found = thread.comments.find((c) => c.token === token);
      if (found) return found;
    }
    return undefined;
  }

  folders(project: number): Folder[] | undefined {
    return this.folderLists.get(project);
  }

  // The open and the resolved threads of one file, by the folder's path and the file's path.
  threadsAt(project: number, folderPath: string, path: string): Thread[] {
    return this.lookup(project)?.open.get(fileKey(folderPath, path)) ?? [];
  }

  resolvedAt(project: number, folderPath: string, path: string): Thread[] {
    return this.lookup(project)?.resolved.get(fileKey(folderPath, path)) ?? [];
  }

  subscribe(listener: () => void): () => void {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  }

  onEpoch(listener: (project: number) => void): () => void {
    this.epochListeners.add(listener);
    return () => this.epochListeners.delete(listener);
  }

  // --- what starts lists ---

  setFolders(project: number, folders: Folder[]): void {
    const key = (list: Folder[] | undefined) => JSON.stringify(list?.map((f) => [f.id, f.path]) ?? null);
    if (key(folders) === key(this.folderLists.get(project))) return;
    this.folderLists.set(project, folders.map((f) => ({ id: f.id, path: f.path })));
    const st = this.states.get(project);
    if (st) st.index = null;
    this.changed();
  }

  select(project: number | null): void {
    this.selected = project;
    if (project !== null && this.connected && !this.listed.has(project)) void this.listRun(project);
  }

  ensureListed(project: number): void {
    if (this.listed.has(project)) return;
    if (this.connected) void this.listRun(project);
    else this.waiting.add(project);
  }

  // The link's state; a turn to connected lists the selected, the listed and the waiting projects.
  setConnected(on: boolean): void {
    const was = this.connected;
    this.connected = on;
    if (!on || was || this.stopped) return;
    const projects = new Set<number>([...this.listed, ...this.waiting]);
    if (this.selected !== null) projects.add(this.selected);
    this.waiting.clear();
    for (const project of projects) void this.listRun(project);
  }

  forget(project: number): void {
    const st = this.states.get(project);
    if (st) for (const thread of st.threads.values()) this.dropRendered(thread.comments);
    this.states.delete(project);
    this.listed.delete(project);
    this.waiting.delete(project);
    this.changed();
  }

  stop(): void {
    this.stopped = true;
    this.unfollow();
    this.listeners.clear();
    this.epochListeners.clear();
  }

  // --- the list run ---

  async listRun(project: number): Promise<void> {
    if (this.stopped) return;
    this.listed.add(project);
    const st = this.state(project);
    const generation = ++st.list;
    const current = () => !this.stopped && this.states.get(project) === st && st.list === generation;
    let pages: Page[] = [];
    const asked = new Set<number>();
    let retries = 0;
    let after: number | undefined;
    try {
      for (;;) {
        const answer = await this.native.threadList(after === undefined ? { project } : { project, after });
        if (!current()) return;
        if (answer === 'older') {
          this.empty(st);
          st.status = 'older';
          this.changed();
          return;
        }
        const page = answer as Page;
        if (pages.length > 0 && page.epoch !== pages[0]!.epoch) {
          retries += 1;
          if (retries > RETRIES) throw new Error(EPOCH_CHANGES);
          pages = [];
          asked.clear();
          after = undefined;
          continue;
        }
        pages.push(page);
        if (page.next === null) break;
        if (asked.has(page.next)) throw new Error(REPEATED_NEXT);
        asked.add(page.next);
        after = page.next;
      }
    } catch (failure) {
      if (!current()) return;
      this.listed.delete(project);
      if (st.status === 'waiting') st.status = 'failed';
      this.log(LIST_FAILED, textOf(failure));
      this.changed();
      return;
    }
    this.apply(project, st, pages);
  }

  private apply(project: number, st: State, pages: Page[]): void {
    const first = pages[0]!;
    if (st.epoch !== null && st.epoch !== first.epoch) this.newEpoch(project, st);
    st.epoch = first.epoch;
    const limit = first.cursor;
    const listed = new Map<number, Thread>();
    for (const page of pages) for (const thread of page.threads) listed.set(thread.id, thread);
    for (const [id, stored] of st.threads) {
      if (listed.has(id) || stored.rev > limit) continue;
      this.dropRendered(stored.comments);
      st.threads.delete(id);
    }
    for (const thread of listed.values()) {
      const gone = st.goneThreads.get(thread.id);
      if (gone !== undefined && gone >= thread.rev) continue;
      const stored = st.threads.get(thread.id);
      if (!stored) {
        st.threads.set(thread.id, { ...thread, comments: this.merge(st, [], thread.comments, limit) });
        continue;
      }
      const base = stored.rev > limit && stored.rev > thread.rev ? stored : thread;
      st.threads.set(thread.id, { ...base, comments: this.merge(st, stored.comments, thread.comments, limit) });
    }
    st.cursor = Math.max(st.cursor, limit);
    st.status = 'ready';
    st.applied += 1;
    st.index = null;
    this.changed();
  }

  // --- merging ---

  // The comments of a thread from the stored and the incoming ones; with a limit (a list's
  // cursor) a stored comment the list does not hold stays only when it changed after the list.
  private merge(st: State, stored: Comment[], incoming: Comment[], limit: number | null): Comment[] {
    const taken = new Map<number, Comment>();
    for (const c of incoming) {
      const gone = st.goneComments.get(c.id);
      if (gone !== undefined && gone >= c.rev) continue;
      taken.set(c.id, c);
    }
    const dropped: Comment[] = [];
    for (const s of stored) {
      const t = taken.get(s.id);
      if (t) {
        if (s.rev > t.rev) taken.set(s.id, s);
      } else if (limit === null || s.rev > limit) {
        taken.set(s.id, s);
      } else {
        dropped.push(s);
      }
    }
    this.dropRendered(dropped);
    return [...taken.values()].sort(byId);
  }

  // One thread into the store (events and local updates).
  private put(st: State, thread: Thread): void {
    const gone = st.goneThreads.get(thread.id);
    if (gone !== undefined && gone >= thread.rev) return;
    const stored = st.threads.get(thread.id);
    const base = !stored || thread.rev > stored.rev ? thread : stored;
    const out: Thread = { ...base, comments: this.merge(st, stored?.comments ?? [], thread.comments, null) };
    if (stored && thread.rev === stored.rev) {
      if (thread.delivery !== undefined) out.delivery = thread.delivery;
      else delete out.delivery;
    }
    st.threads.set(thread.id, out);
    st.index = null;
  }

  // --- the event ---

  event(payload: ThreadsEvent): void {
    if (this.stopped) return;
    const st = this.state(payload.project);
    let renewed = false;
    if (st.epoch === null) {
      st.epoch = payload.epoch;
    } else if (st.epoch !== payload.epoch) {
      this.newEpoch(payload.project, st);
      st.epoch = payload.epoch;
      st.status = 'waiting';
      renewed = true;
    }
    for (const thread of payload.threads) this.put(st, thread);
    for (const id of payload.gone.threads) {
      st.goneThreads.set(id, Math.max(payload.cursor, st.goneThreads.get(id) ?? -1));
      this.removeThread(st, id);
    }
    for (const id of payload.gone.comments) {
      st.goneComments.set(id, Math.max(payload.cursor, st.goneComments.get(id) ?? -1));
      for (const [tid, thread] of st.threads) {
        if (!thread.comments.some((c) => c.id === id)) continue;
        st.threads.set(tid, { ...thread, comments: thread.comments.filter((c) => c.id !== id) });
        this.cache?.drop(id);
      }
    }
    st.cursor = Math.max(st.cursor, payload.cursor);
    st.index = null;
    this.changed();
    if (renewed) void this.listRun(payload.project);
  }

  // --- local updates after a write ---

  created(project: number, thread: Thread): void {
    if (!isObject(thread)) return;
    this.put(this.state(project), thread);
    this.changed();
  }

  replied(project: number, threadId: number, comment: Comment): void {
    const st = this.state(project);
    const stored = st.threads.get(threadId);
    if (!stored || !isObject(comment)) return;
    st.threads.set(threadId, { ...stored, comments: this.merge(st, stored.comments, [comment], null) });
    st.index = null;
    this.changed();
  }

  // A change to a stored thread; one that yields nothing removes the thread as gone. The rev
  // stays, so that the daemon's next record of the thread replaces the change.
  patch(project: number, id: number, change: (thread: Thread) => Thread | null): void {
    const st = this.states.get(project);
    const stored = st?.threads.get(id);
    if (!st || !stored) return;
    const next = change(stored);
    if (next === null) {
      st.goneThreads.set(id, Math.max(st.cursor, stored.rev, st.goneThreads.get(id) ?? -1));
      this.removeThread(st, id);
    } else {
      const kept = new Set(next.comments.map((c) => c.id));
      this.dropRendered(stored.comments.filter((c) => !kept.has(c.id)));
      st.threads.set(id, { ...next, rev: stored.rev });
    }
    st.index = null;
    this.changed();
  }

  // --- inside ---

  private state(project: number): State {
    let st = this.states.get(project);
    if (!st) {
      st = fresh();
      this.states.set(project, st);
    }
    return st;
  }

  private empty(st: State): void {
    for (const thread of st.threads.values()) this.dropRendered(thread.comments);
    st.threads.clear();
    st.goneThreads.clear();
    st.goneComments.clear();
    st.cursor = -1;
    st.index = null;
  }

  private newEpoch(project: number, st: State): void {
    this.empty(st);
    this.cache?.clear();
    for (const listener of [...this.epochListeners]) listener(project);
  }

  private removeThread(st: State, id: number): void {
    const thread = st.threads.get(id);
    if (!thread) return;
    this.dropRendered(thread.comments);
    st.threads.delete(id);
  }

  private dropRendered(comments: Comment[]): void {
    if (this.cache) for (const c of comments) this.cache.drop(c.id);
  }

  private lookup(project: number): Lookup | undefined {
    const st = this.states.get(project);
    if (!st) return undefined;
    const folders = this.folderLists.get(project) ?? [];
    const key = JSON.stringify(folders.map((f) => [f.id, f.path]));
    if (st.index && st.index.key === key) return st.index;
    const paths = new Map(folders.map((f) => [f.id, f.path]));
    const open = new Map<string, Thread[]>();
    const resolved = new Map<string, Thread[]>();
    for (const thread of st.threads.values()) {
      const folder = paths.get(thread.folder);
      if (folder === undefined || thread.unlinked !== null || thread.merged_into !== undefined) continue;
      const into = thread.state === 'resolved' ? resolved : open;
      const at = fileKey(folder, thread.path);
      const list = into.get(at) ?? [];
      list.push(thread);
      into.set(at, list);
    }
    const order = (a: Thread, b: Thread) => a.line - b.line || a.id - b.id;
    for (const list of [...open.values(), ...resolved.values()]) list.sort(order);
    st.index = { key, open, resolved };
    return st.index;
  }

  private changed(): void {
    this.seq += 1;
    for (const listener of [...this.listeners]) listener();
  }
}
