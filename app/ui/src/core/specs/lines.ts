// The task lines of a task file while it is edited: each change of the text waits 150 ms for the
// next; then the whole text goes to `specsLines`, and only the answer of the latest call is used.
// A caret move or a hovered gutter line redraws without a call.
import type { Obj } from '../read.js';

export const LINES_PAUSE_MS = 150;

export interface Timers {
  setTimeout(run: () => void, ms: number): unknown;
  clearTimeout(handle: unknown): void;
}

export interface LinesSource {
  project: number;
  // The task list's identifier; null when its task list cannot be found.
  spec: string | null;
  initiative: boolean;
}

export const NO_SPEC = { code: 'not-found', reason: 'no spec' };

export class TaskLines {
  rows: Obj[] = [];
  whole = true;
  private timer: unknown = null;
  private counter = 0;

  constructor(private readonly source: () => LinesSource,
    private readonly specsLines: (args: Obj) => Promise<unknown>,
    private readonly redraw: () => void,
    private readonly timers: Timers = globalThis as unknown as Timers,
    private readonly log: (text: string, detail?: unknown) => void = () => {}) {}

  // The rows last saved (those of the task list's own rows), until an answer comes.
  saved(rows: Obj[]): void {
    this.rows = rows;
    this.whole = true;
    this.redraw();
  }

  changed(text: () => string): void {
    if (this.timer !== null) this.timers.clearTimeout(this.timer);
    this.timer = this.timers.setTimeout(() => {
      this.timer = null;
      void this.ask(text());
    }, LINES_PAUSE_MS);
  }

  moved(): void {
    this.redraw();
  }

  stop(): void {
    if (this.timer !== null) this.timers.clearTimeout(this.timer);
    this.timer = null;
    this.counter += 1;
  }

  private async ask(text: string): Promise<void> {
    const mine = ++this.counter;
    const { project, spec, initiative } = this.source();
    let answer: Obj;
    try {
      if (spec === null) throw NO_SPEC;
      answer = (await this.specsLines({ project, spec, text, initiative })) as Obj;
    } catch (failure) {
      if (mine !== this.counter) return;
      this.log('Brelk cannot read the task lines.', failure);
      this.redraw();
      return;
    }
    if (mine !== this.counter) return;
    this.rows = Array.isArray(answer.rows) ? (answer.rows as Obj[]) : [];
    this.whole = answer.whole !== false;
    this.redraw();
  }
}
