// The offset index of a terminal's screen: at which output offset each line starts, tied to the
// screen's rows by markers, so that a search hit (an output offset) opens at its line.
//
// Every line start is kept by its serial, with the cursor's row (plus the rows the scrollback
// dropped before it) when it started, where a marker tied it to the screen. Markers are kept for
// the newest 256 marked lines and for every 32nd line before them, so a long-running terminal
// holds few markers yet still finds old lines.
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
  // Grows with each reset, so that a run drawn after a reset records nothing in the new index.
  private epoch = 0;
  // The serial the next line start is expected to get, counted as writes are handed over.
  private coming = 0;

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
    this.coming = 0;
  }

  // The bytes at `offset` to the screen; `drawn` once all are drawn. A write ends its chunks at
  // the newlines whose next line start gets a serial that is a multiple of 32, and at its last
  // newline: once a chunk is drawn, the line start after its last newline gets a marker where
  // the cursor is then, and the line starts inside it are recorded without one (their lines are
  // found by following the rows from the marker before them). One emulator write per line would
  // cost the screen most of its speed on a large output.
  write(offset: number, bytes: Uint8Array, drawn: () => void): void {
    if (this.fresh) {
      this.record(offset, true);
      this.fresh = false;
      this.coming = this.base + this.starts.length;
    }
    const ends: number[] = [];
    let last = -1;
    for (let i = bytes.indexOf(10); i >= 0; i = bytes.indexOf(10, i + 1)) {
      const after = this.coming;
      this.coming += 1;
      last = i;
      if (after % EVERY === 0) ends.push(i);
    }
    if (last >= 0 && ends[ends.length - 1] !== last) ends.push(last);
    const epoch = this.epoch;
    let from = 0;
    const chunk = (to: number, final: boolean) => {
      const slice = bytes.subarray(from, to);
      const at = offset + from;
      from = to;
      this.screen.write(slice, () => {
        if (epoch === this.epoch) {
          for (let i = slice.indexOf(10); i >= 0; i = slice.indexOf(10, i + 1)) {
            this.record(at + i + 1, i === slice.length - 1);
          }
        }
        if (final) drawn();
      });
    };
    const cuts = ends.map((e) => e + 1);
    // An empty write is still written once, so that its drawing is reported.
    if (cuts.length === 0 || cuts[cuts.length - 1]! < bytes.length) cuts.push(bytes.length);
    cuts.forEach((cut, j) => chunk(cut, j === cuts.length - 1));
  }

  // The column count changed: rows counted before the next line start no longer compare.
  reflow(): void {
    this.reflowed = this.base + this.starts.length;
  }

  // A line start at offset t; with `mark`, tied to the cursor's row by a marker.
  private record(t: number, mark: boolean): void {
    if (t <= this.last) return;
    this.last = t;
    const serial = this.base + this.starts.length;
    this.starts.push(t);
    if (!mark) {
      this.rows.push(null);
      return;
    }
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
