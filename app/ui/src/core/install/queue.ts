// The install rows of the Settings window and the queue that runs their requests one at a time.
// A request's own answer only says that it was taken: the outcome comes with the install event
// of its harness. "busy" waits for the next install event; "not-connected" makes the section
// stale until the connection comes back.
import { consoleLog, type Log } from '../log.js';

export type Kind = 'state' | 'configure' | 'remove';
export type Status = 'configured' | 'not-configured' | 'needs-attention';
export const STATUSES: readonly Status[] = ['configured', 'not-configured', 'needs-attention'];

export interface Row {
  id: string;
  name: string;
  status: Status | null;  // null until the first install event (or after the connection came back)
  reason: string | null;  // kept only while the status is "needs-attention"
  failed: boolean;        // that status came from a failed request of this window
  pending: Kind | null;
}

export interface Item {
  harness: string;
  kind: Kind;
}

export interface QueueParts {
  // Runs the kind's command for the harness; a failure rejects with the command's failure.
  call(kind: Kind, harness: string): Promise<unknown>;
  // After every change of the rows or of stale.
  changed(): void;
  // The row's Configure button takes the focus, when it can (after the change was drawn).
  focus(harness: string): void;
  // The section's container takes the focus (while a Configure or Remove runs).
  focusSection(): void;
  log?: Log;
}

const VERB: Record<Kind, string> = { state: 'read the status of', configure: 'configure', remove: 'remove the setup of' };

export const cannotText = (kind: Kind, name: string) => `Brelk cannot ${VERB[kind]} ${name}.`;

const nonEmpty = (v: unknown): v is string => typeof v === 'string' && v !== '';

// The reason a failure carries: "reason", else "message", else the failure as text.
export function reasonOf(failure: unknown): string {
  if (failure && typeof failure === 'object') {
    const f = failure as Record<string, unknown>;
    if (nonEmpty(f.reason)) return f.reason;
    if (nonEmpty(f.message)) return f.message;
  }
  return nonEmpty(failure) ? failure : 'An error occurred';
}
const codeOf = (failure: unknown): unknown => (failure && typeof failure === 'object' ? (failure as { code?: unknown }).code : undefined);

export class InstallQueue {
  readonly rows: Row[];
  items: Item[] = [];
  current: Item | null = null;
  sent = false;
  busy = false;
  refocus: string | null = null;
  stale = false;
  private readonly log: Log;

  constructor(harnesses: readonly { id: string; name: string }[], private readonly parts: QueueParts) {
    this.rows = harnesses.map((h) => ({ id: h.id, name: h.name, status: null, reason: null, failed: false, pending: null }));
    this.log = parts.log ?? consoleLog;
  }

  row(harness: string): Row | undefined {
    return this.rows.find((r) => r.id === harness);
  }

  // Configure or Remove from a row's buttons (refocus), or a state check.
  queue(harness: string, kind: Kind, refocus = false): void {
    const row = this.row(harness);
    if (!row) return;
    if (refocus) {
      this.refocus = harness;
      this.parts.focusSection();
    }
    if (this.current && this.current.harness === harness && this.current.kind === kind) return;
    if (!this.items.some((i) => i.harness === harness && i.kind === kind)) this.items.push({ harness, kind });
    row.pending = kind;
    this.parts.changed();
    this.next();
  }

  // The section shows: every row without a pending mark is checked.
  shown(): void {
    for (const row of this.rows) if (row.pending === null) this.queue(row.id, 'state');
  }

  private next(): void {
    if (this.current) return;
    const item = this.items.shift();
    if (!item) return;
    this.current = item;
    this.run();
  }

  private run(): void {
    const item = this.current;
    if (!item) return;
    const row = this.row(item.harness)!;
    row.pending = item.kind;
    this.sent = false;
    this.busy = false;
    this.parts.changed();
    let answer: Promise<unknown>;
    try {
      answer = Promise.resolve(this.parts.call(item.kind, item.harness));
    } catch (failure) {
      answer = Promise.reject(failure);
    }
    answer.then(() => {
      if (this.current === item) this.sent = true;
    }, (failure: unknown) => {
      if (this.current !== item) return;
      this.failed(item, row, failure);
    });
  }

  private failed(item: Item, row: Row, failure: unknown): void {
    const code = codeOf(failure);
    if (code === 'busy') {
      this.busy = true;
      return;
    }
    if (code === 'not-connected') {
      this.stale = true;
      this.current = null;
      this.items = [];
      for (const r of this.rows) r.pending = null;
      this.parts.changed();
      return;
    }
    this.log(cannotText(item.kind, row.name), failure);
    if (!(item.kind === 'state' && row.status !== null)) {
      row.status = 'needs-attention';
      row.reason = reasonOf(failure);
      row.failed = true;
    }
    this.drop(item);
    this.parts.changed();
    this.next();
  }

  // Drops the current item and clears its row's pending mark (unless the queue holds more for it).
  private drop(item: Item): void {
    if (this.current === item) this.current = null;
    const row = this.row(item.harness);
    if (row && !this.items.some((i) => i.harness === item.harness)) row.pending = null;
    else if (row) row.pending = this.items.find((i) => i.harness === item.harness)!.kind;
  }

  // An install event of a harness.
  event(harness: unknown, status: unknown, reason?: unknown): void {
    this.stale = false;
    const row = typeof harness === 'string' ? this.row(harness) : undefined;
    const known = STATUSES.includes(status as Status);
    if (row && known) {
      row.status = status as Status;
      row.reason = status === 'needs-attention' && nonEmpty(reason) ? reason : null;
      row.failed = false;
      if (this.current && this.current.harness === row.id) this.drop(this.current);
      else if (!this.items.some((i) => i.harness === row.id)) row.pending = null;
    }
    let focus: string | null = null;
    if (row && known && this.refocus === row.id) {
      this.refocus = null;
      focus = row.id;
    }
    this.parts.changed();
    if (focus !== null) this.parts.focus(focus);
    if (this.busy && this.current) this.run();
    else this.next();
  }

  // The connection became connected.
  connected(): void {
    if (this.current && this.sent) {
      const harness = this.current.harness;
      this.drop(this.current);
      this.queue(harness, 'state');
    } else if (this.stale) {
      this.stale = false;
      // What the rows showed before the loss is stale: each shows "Checking…" until it answers.
      for (const row of this.rows) {
        row.status = null;
        row.reason = null;
        row.failed = false;
      }
      for (const row of this.rows) this.queue(row.id, 'state');
    }
    this.parts.changed();
  }
}

// What a row shows.
export type Mark = 'spinner' | 'none' | 'check' | 'error' | 'warning' | null;

export interface RowView {
  line: string;          // the status line (for an unset status: the placeholder's accessible name)
  placeholder: boolean;  // the line is a placeholder bar
  mark: Mark;
  configure: { shown: boolean; disabled: boolean; primary: boolean; label: string; described: boolean };
  actions: { shown: boolean; disabled: boolean; label: string };
}

export function rowView(row: Row, stale: boolean): RowView {
  let line: string;
  let mark: Mark;
  if (row.pending === 'configure') [line, mark] = ['Configuring…', 'spinner'];
  else if (row.pending === 'remove') [line, mark] = ['Removing…', 'spinner'];
  else if (row.status === null) [line, mark] = ['Checking…', null];
  else if (row.status === 'configured') [line, mark] = ['Configured', 'check'];
  else if (row.status === 'not-configured') [line, mark] = ['Not configured', 'none'];
  else [line, mark] = [row.reason ?? 'Needs attention', row.failed ? 'error' : 'warning'];
  const disabled = row.pending !== null || row.status === null || stale;
  const label = row.pending === 'configure' ? 'Configuring…' : row.pending === 'remove' ? 'Removing…' : `Configure ${row.name}`;
  return {
    line,
    placeholder: row.pending !== 'configure' && row.pending !== 'remove' && row.status === null,
    mark,
    configure: {
      shown: row.status !== 'configured', disabled, primary: !disabled, label,
      described: row.status === 'needs-attention' && row.pending === null,
    },
    actions: { shown: row.status === 'configured' || row.status === 'needs-attention', disabled, label: `Actions of ${row.name}` },
  };
}

export const FOOT = "Configure installs Brelk's hooks or plugin, its tools, its skill and its trust in the harness.";
export const STALE_LEAD = 'Brelk cannot reach its background process.';
export const STALE_REST = 'The buttons come back when it does.';
export const REMOVE = "Remove Brelk's Setup";
