// The main window's list of terminals: the records by identifier, listed each time the
// connection comes on and followed by the terminal events between lists. A list that fails is
// tried again after 1, 2, 4… seconds (never more than 30 apart); the terminals panel says so from
// the third failure on.
import type { ConnectionState, TerminalRecord } from '../checks.js';
import type { Log } from '../log.js';
import type { Ended } from './reader.js';

export type ListStatus = 'waiting' | 'ready' | 'older';

export interface PanelText {
  title: string;
  detail: string;
}

export const CANNOT_LIST: PanelText = {
  title: 'Brelk cannot list the terminals',
  detail: 'Each terminal keeps running. Brelk tries again.',
};
export const OLDER: PanelText = {
  title: 'The background process is an older build',
  detail: 'It cannot show the terminals of a project. Restart it from the notice at the top of the central area. Restarting ends every terminal.',
};

export interface ListParts {
  layoutGet(): Promise<unknown>;
  terminalList(): Promise<unknown>;
  log: Log;
  setTimer(run: () => void, ms: number): unknown;
  clearTimer(timer: unknown): void;
}

export interface ListListener {
  // A list replaced the records: the daemon's pane layouts with them.
  ready?(panes: unknown, records: ReadonlyMap<string, TerminalRecord>): void;
  added?(id: string): void;
  // Anything changed (records, status, staleness, the panel text).
  changed?(): void;
}

const FIRST_DELAY = 1000;
const MOST_DELAY = 30_000;

export class TerminalList {
  status: ListStatus = 'waiting';
  listed = false;
  stale = false;
  panes = false;
  failures = 0;
  readonly records = new Map<string, TerminalRecord>();
  private connected = false;
  private delay = FIRST_DELAY;
  private timer: unknown = null;
  private attempt = 0;
  // The events of the running attempt: "put" keeps the event's record, "closed" leaves it out.
  private noted: Map<string, { put: TerminalRecord } | 'closed'> | null = null;
  private readonly listeners = new Set<ListListener>();

  constructor(private readonly parts: ListParts) {}

  listen(listener: ListListener): () => void {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  }

  // What the terminals panel shows in place of the terminals, if anything.
  get panel(): PanelText | null {
    if (this.status === 'older') return OLDER;
    return this.failures >= 3 ? CANNOT_LIST : null;
  }

  // Open and close act only on a list that is ready.
  get actionable(): boolean {
    return this.status === 'ready' && this.listed;
  }

  connection(state: ConnectionState): void {
    const now = state.state === 'connected';
    if (now === this.connected) return;
    this.connected = now;
    if (now) {
      this.cancelRetry();
      this.failures = 0;
      this.delay = FIRST_DELAY;
      this.listed = false;
      void this.list();
    } else {
      this.cancelRetry();
      this.attempt += 1;
      this.noted = null;
      this.panes = false;
      if (this.status !== 'waiting') this.stale = true;
      this.emit((l) => l.changed?.());
    }
  }

  get isConnected(): boolean {
    return this.connected;
  }

  private cancelRetry(): void {
    if (this.timer !== null) this.parts.clearTimer(this.timer);
    this.timer = null;
  }

  private async list(): Promise<void> {
    const attempt = ++this.attempt;
    this.noted = new Map();
    let layout: unknown;
    let listed: unknown;
    try {
      [layout, listed] = await Promise.all([this.parts.layoutGet(), this.parts.terminalList()]);
    } catch {
      if (attempt !== this.attempt) return;
      this.noted = null;
      this.parts.log(`Brelk cannot list the terminals, so it tries again after ${this.delay} ms.`);
      this.failures += 1;
      const delay = this.delay;
      this.delay = Math.min(this.delay * 2, MOST_DELAY);
      this.timer = this.parts.setTimer(() => {
        this.timer = null;
        if (this.connected && attempt === this.attempt) void this.list();
      }, delay);
      this.emit((l) => l.changed?.());
      return;
    }
    if (attempt !== this.attempt) return;
    const noted = this.noted ?? new Map();
    this.noted = null;
    const panes = layout !== null && typeof layout === 'object' ? (layout as { panes?: unknown }).panes : null;
    if (panes === null || panes === undefined) {
      this.status = 'older';
      this.emit((l) => l.changed?.());
      return;
    }
    this.records.clear();
    for (const record of listed as TerminalRecord[]) {
      const note = noted.get(record.id);
      if (note === 'closed') continue;
      this.records.set(record.id, note ? note.put : record);
    }
    for (const [id, note] of noted) if (note !== 'closed' && !this.records.has(id)) this.records.set(id, note.put);
    this.status = 'ready';
    this.listed = true;
    this.stale = false;
    this.failures = 0;
    this.delay = FIRST_DELAY;
    this.emit((l) => l.ready?.(panes, this.records));
    this.emit((l) => l.changed?.());
  }

  // `brelk:terminal`: a record added or changed.
  put(record: TerminalRecord): void {
    this.noted?.set(record.id, { put: record });
    const added = !this.records.has(record.id);
    this.records.set(record.id, record);
    if (added) this.emit((l) => l.added?.(record.id));
    this.emit((l) => l.changed?.());
  }

  // `brelk:terminal-ended`, and the ended message of a pane's stream.
  ended(terminal: string, e: Ended): void {
    const record = this.records.get(terminal);
    if (!record) return;
    const next = { ...record, running: false, cause: e.cause, reason: e.reason, path: e.path, command: null };
    this.records.set(terminal, next);
    this.noted?.set(terminal, { put: next });
    this.emit((l) => l.changed?.());
  }

  // `brelk:terminal-closed`.
  closed(terminal: string): void {
    this.noted?.set(terminal, 'closed');
    if (this.records.delete(terminal)) this.emit((l) => l.changed?.());
  }

  panesFlag(on: boolean): void {
    this.panes = on;
    this.emit((l) => l.changed?.());
  }

  private emit(f: (l: ListListener) => void): void {
    for (const l of [...this.listeners]) f(l);
  }
}
