// The screen of a pane in the order of its output: a resize (or a clear) handed over while writes
// are still being drawn waits until they are, and writes handed over after it wait for it, so
// that each byte is drawn at the size it was meant for. (The emulator draws its writes later,
// but resizes at once.)
//
// A replay of older output takes the sizes the terminal had when it wrote it (the record's size
// history): at the start of the replay the size of its first byte, at each mark within it the
// mark's size, and at its end the pane's own size again, so that the emulator reflows what it
// drew to the pane. The pane's own fits during a replay are kept for its end.
import type { SizeMark } from '../checks.js';
import type { FindOptions, Marker, Screen } from './screen.js';

export interface Size {
  cols: number;
  rows: number;
}

type Op = { write: Uint8Array; drawn: () => void } | { resize: Size } | { clear: boolean };

// The size in force at `offset` (the last mark at or before it), or none before the first mark.
export function sizeAt(marks: readonly SizeMark[], offset: number): Size | null {
  let found: SizeMark | null = null;
  for (const m of marks) {
    if (m.offset > offset) break;
    found = m;
  }
  return found ? { cols: found.cols, rows: found.rows } : null;
}

export class SizedScreen implements Screen {
  private drawing = 0;
  private held: Op[] = [];
  // The size last set on the screen (the screen tells its columns only).
  private applied: Size | null = null;
  private own: Size | null = null;
  private marks: readonly SizeMark[] | null = null;
  private replayEnd: number | null = null;

  constructor(
    private readonly inner: Screen,
    // The terminal's size history now.
    private readonly history: () => readonly SizeMark[] | undefined,
    // The column count changed on the screen (the offset index compares rows only within one).
    private readonly reflowed: () => void = () => {},
  ) {}

  // Whether a replay draws at the sizes of its history now.
  get replaying(): boolean {
    return this.replayEnd !== null;
  }

  // A stream start: a replay from `offset` to `end` (none when it opens none) takes the sizes of
  // the history; a start without one ends any replay's sizes.
  begin(offset: number, end: number | null): void {
    const marks = this.history() ?? [];
    if (end === null || marks.length === 0) {
      this.finish();
      return;
    }
    this.marks = marks;
    this.replayEnd = end;
    const first = sizeAt(marks, offset);
    if (first) this.apply(first);
  }

  // The offsets within the bytes `from`..`to` at which the size of the replay changes (and the
  // replay's end, where the pane's own size comes back), in order.
  cuts(from: number, to: number): number[] {
    if (this.replayEnd === null || this.marks === null) return [];
    const out = this.marks.map((m) => m.offset).filter((o) => o > from && o < to && o < this.replayEnd!);
    if (this.replayEnd > from && this.replayEnd < to) out.push(this.replayEnd);
    return out;
  }

  // The output reached `offset`: the size from there on, or the pane's own at the replay's end.
  reached(offset: number): void {
    if (this.replayEnd === null || this.marks === null) return;
    if (offset >= this.replayEnd) {
      this.finish();
      return;
    }
    const size = sizeAt(this.marks, offset);
    if (size) this.apply(size);
  }

  // The replay is over (or gave way to a new stream): the pane's own size again.
  finish(): void {
    const was = this.replayEnd !== null;
    this.replayEnd = null;
    this.marks = null;
    if (was && this.own) this.apply(this.own);
  }

  write(bytes: Uint8Array, drawn: () => void): void {
    if (this.held.length > 0) this.held.push({ write: bytes, drawn });
    else this.send(bytes, drawn);
  }

  // The pane's own size (its fit): applied now, or at the end of a replay.
  resize(cols: number, rows: number): void {
    this.own = { cols, rows };
    if (this.replayEnd === null) this.apply(this.own);
  }

  clear(keepLine?: boolean): void {
    this.then({ clear: keepLine ?? false });
  }

  private apply(size: Size): void {
    this.then({ resize: size });
  }

  private then(op: Op): void {
    this.held.push(op);
    this.pump();
  }

  private send(bytes: Uint8Array, drawn: () => void): void {
    this.drawing += 1;
    this.inner.write(bytes, () => {
      this.drawing -= 1;
      drawn();
      this.pump();
    });
  }

  // Runs what was held, in order: a resize or a clear only once nothing is being drawn.
  private pump(): void {
    while (this.held.length > 0) {
      const op = this.held[0]!;
      if ('write' in op) {
        this.held.shift();
        this.send(op.write, op.drawn);
        continue;
      }
      if (this.drawing > 0) return;
      this.held.shift();
      if ('clear' in op) {
        this.inner.clear(op.clear);
      } else if (op.resize.cols !== this.applied?.cols || op.resize.rows !== this.applied.rows) {
        const reflows = op.resize.cols !== this.inner.cols();
        this.inner.resize(op.resize.cols, op.resize.rows);
        this.applied = op.resize;
        if (reflows) this.reflowed();
      }
    }
  }

  marker(): Marker | null {
    return this.inner.marker();
  }
  cursorRow(): number {
    return this.inner.cursorRow();
  }
  isWrapped(row: number): boolean {
    return this.inner.isWrapped(row);
  }
  rows(): number {
    return this.inner.rows();
  }
  cols(): number {
    return this.inner.cols();
  }
  find(query: string, options: FindOptions, fromRow: number | null, note: string | null): void {
    this.inner.find(query, options, fromRow, note);
  }
  onData(handler: (data: string) => void): void {
    this.inner.onData(handler);
  }
  onBinary(handler: (data: string) => void): void {
    this.inner.onBinary(handler);
  }
}
