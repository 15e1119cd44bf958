// The size sends of a terminal pane: one `terminal_resize` at a time, the newest queued size next.
// While a border of the grid is dragged, sends start at least 100 ms apart, the first one too
// (counted from the start of the drag), so a drag does not make the shell redraw for every pixel;
// when the drag ends, the size still queued goes at once.
export interface Size {
  cols: number;
  rows: number;
}

export interface SizeSendParts {
  send(size: Size): Promise<unknown>;
  // The send failed: the pane forgets the size as sent.
  failed(): void;
  now(): number;
  setTimer(run: () => void, ms: number): unknown;
  clearTimer(timer: unknown): void;
}

export const DRAG_SPACING = 100;

export class SizeSends {
  private queued: Size | null = null;
  private sending = false;
  private dragging = false;
  // When the last send started (or the drag did).
  private last = -Infinity;
  private timer: unknown = null;

  constructor(private readonly parts: SizeSendParts) {}

  // A size to send; it replaces any size still queued.
  queue(size: Size): void {
    this.queued = size;
    this.pump();
  }

  dragStart(): void {
    if (this.dragging) return;
    this.dragging = true;
    this.last = this.parts.now();
  }

  dragEnd(): void {
    if (!this.dragging) return;
    this.dragging = false;
    this.cancelTimer();
    this.pump();
  }

  // The pane went: nothing more is sent.
  stop(): void {
    this.queued = null;
    this.cancelTimer();
  }

  private cancelTimer(): void {
    if (this.timer !== null) this.parts.clearTimer(this.timer);
    this.timer = null;
  }

  private pump(): void {
    if (this.sending || !this.queued) return;
    if (this.dragging) {
      const wait = this.last + DRAG_SPACING - this.parts.now();
      if (wait > 0) {
        if (this.timer === null) {
          this.timer = this.parts.setTimer(() => {
            this.timer = null;
            this.pump();
          }, wait);
        }
        return;
      }
    }
    const size = this.queued;
    this.queued = null;
    this.sending = true;
    this.last = this.parts.now();
    this.parts.send(size).catch(() => this.parts.failed()).finally(() => {
      this.sending = false;
      this.pump();
    });
  }
}
