// The offset index of a terminal's screen: at which output offset each line starts, tied to the
// screen's rows by markers, so that a search hit (an output offset) opens at its line.
//
// Every line start is kept by its serial, with the cursor's row (plus the rows the scrollback
// dropped before it) when it started; markers are kept for the newest 256 lines and for every
// 32nd line before them, so a long-running terminal holds few markers yet still finds old lines.
import type { Marker, Screen } from './screen.js';

const NEWEST = 256;
const EVERY = 32;
const STEP = 1024;

const gone = (m: Marker) => m.isDisposed || m.line < 0;

export class OffsetIndex {
  private starts: number[] = [];
  private rows: (number | null)[] = [];
  private offsets: number[] = [];
  private markers: Marker[] = [];
  private serials: number[] = [];
  private base = 0;
  private head = 0;
  private reflowed = 0;
  private trimmed = 0;
  private fresh = true;
  private last = -1;
  private previous: { marker: Marker | null; line: number } | null = null;
  // Grows with each reset, so that a piece drawn after a reset records nothing in the new index.
  private epoch = 0;

  constructor(private readonly screen: Screen) {}

  reset(): void {
    for (const m of this.markers) m.dispose();
    this.previous?.marker?.dispose();
    this.starts = [];
    this.rows = [];
    this.offsets = [];
    this.markers = [];
    this.serials = [];
    this.base = 0;
    this.head = 0;
    this.reflowed = 0;
    this.trimmed = 0;
    this.fresh = true;
    this.last = -1;
    this.previous = null;
    this.epoch += 1;
  }

  // The bytes at `offset` to the screen, split after each newline so each line's start is
  // recorded where the cursor is once the screen drew up to it; `drawn` once all are drawn.
  write(offset: number, bytes: Uint8Array, drawn: () => void): void {
    if (this.fresh) {
      this.record(offset);
      this.fresh = false;
    }
    const pieces: Uint8Array[] = [];
    let from = 0;
    for (let i = 0; i < bytes.length; i++) {
      if (bytes[i] === 10) {
        pieces.push(bytes.subarray(from, i + 1));
        from = i + 1;
      }
    }
    if (from < bytes.length || pieces.length === 0) pieces.push(bytes.subarray(from));
    const epoch = this.epoch;
    let at = offset;
    pieces.forEach((piece, k) => {
      at += piece.length;
      const end = at;
      const line = piece.length > 0 && piece[piece.length - 1] === 10;
      const lastPiece = k === pieces.length - 1;
      this.screen.write(piece, () => {
        if (line && epoch === this.epoch) this.record(end);
        if (lastPiece) drawn();
      });
    });
  }

  // The column count changed: rows counted before the next line start no longer compare.
  reflow(): void {
    this.reflowed = this.base + this.starts.length;
  }

  private record(t: number): void {
    if (t <= this.last) return;
    this.last = t;
    const serial = this.base + this.starts.length;
    this.starts.push(t);
    const marker = this.screen.marker();
    const prev = this.previous;
    if (prev?.marker && !gone(prev.marker)) this.trimmed += prev.line - prev.marker.line;
    else if (prev) this.reflowed = serial;
    this.rows.push(marker ? this.screen.cursorRow() + this.trimmed : null);
    this.previous = { marker, line: marker ? marker.line : 0 };
    if (!marker) return;
    this.offsets.push(t);
    this.markers.push(marker);
    this.serials.push(serial);
    const k = this.markers.length - 1 - NEWEST;
    if (k > this.head && this.serials[k]! % EVERY !== 0) {
      const [thinned] = this.markers.splice(k, 1);
      this.offsets.splice(k, 1);
      this.serials.splice(k, 1);
      // The previous start's marker is never this old, so it stays usable for `trimmed`.
      thinned!.dispose();
    }
  }

  private purge(): void {
    while (this.head < this.markers.length && gone(this.markers[this.head]!)) this.head += 1;
    if (this.head >= STEP && this.head > this.markers.length / 2) {
      this.markers.splice(0, this.head);
      this.offsets.splice(0, this.head);
      this.serials.splice(0, this.head);
      this.head = 0;
    }
    if (this.head < this.markers.length) {
      const ahead = this.serials[this.head]! - this.base;
      if (ahead >= STEP) {
        this.starts.splice(0, ahead);
        this.rows.splice(0, ahead);
        this.base += ahead;
      }
    }
  }

  // Markers kept now (for the tests of thinning and purging).
  get markerCount(): number {
    this.purge();
    return this.markers.length - this.head;
  }

  // The screen row at which the line holding output offset `t` starts, or null when that line
  // is older than the screen keeps.
  lineOf(t: number): number | null {
    this.purge();
    if (this.head >= this.markers.length || t < this.offsets[this.head]!) return null;
    const s = this.base + lastAtOrBefore(this.starts, 0, t);
    const j = lastAtOrBefore(this.serials, this.head, s);
    const marker = this.markers[j]!;
    if (gone(marker)) return null;
    const m = this.serials[j]!;
    const at = marker.line;
    const rs = this.rows[s - this.base];
    const rm = this.rows[m - this.base];
    let line: number;
    if (m >= this.reflowed && rs !== null && rs !== undefined && rm !== null && rm !== undefined) {
      line = at + rs - rm;
    } else {
      line = at;
      const end = this.screen.rows();
      for (let k = 0; k < s - m && line < end; k++) {
        line += 1;
        while (line < end && this.screen.isWrapped(line)) line += 1;
      }
    }
    const next = this.markers[j + 1];
    if (next && !gone(next)) line = Math.min(line, next.line - 1);
    return Math.max(line, at);
  }
}

// The last index at or after `from` whose value is at most `t` (the list ascends; its entry at
// `from` is at most `t`).
function lastAtOrBefore(list: readonly number[], from: number, t: number): number {
  let lo = from;
  let hi = list.length - 1;
  while (lo < hi) {
    const mid = (lo + hi + 1) >> 1;
    if (list[mid]! <= t) lo = mid;
    else hi = mid - 1;
  }
  return lo;
}
