// A screen for the tests: rows of text with a cursor, wrapping at its column count, a scrollback
// that drops its oldest rows past a limit (moving the markers up), and writes drawn only when the
// test says so.
import type { FindOptions, Marker, Screen } from '../../src/core/terminal/screen.js';

class FakeMarker implements Marker {
  line: number;
  isDisposed = false;
  constructor(line: number) { this.line = line; }
  dispose(): void { this.isDisposed = true; }
}

export class FakeScreen implements Screen {
  lines: { text: string; wrapped: boolean }[] = [{ text: '', wrapped: false }];
  row = 0;
  col = 0;
  markers: FakeMarker[] = [];
  queue: { bytes: Uint8Array; drawn: () => void }[] = [];
  written: string[] = [];
  finds: { query: string; fromRow: number | null; note: string | null }[] = [];
  cleared = 0;
  dataHandlers: ((d: string) => void)[] = [];
  binaryHandlers: ((d: string) => void)[] = [];
  // Draws each write at once when true.
  auto = false;

  constructor(public width = 80, public keep = 1000) {}

  write(bytes: Uint8Array, drawn: () => void): void {
    this.queue.push({ bytes: bytes.slice(), drawn });
    if (this.auto) this.draw();
  }

  // Draws `count` queued writes (all by default), calling their callbacks in order.
  draw(count = Infinity): number {
    let n = 0;
    while (this.queue.length > 0 && n < count) {
      const { bytes, drawn } = this.queue.shift()!;
      const text = new TextDecoder().decode(bytes);
      this.written.push(text);
      for (const ch of text) this.put(ch);
      n += 1;
      drawn();
    }
    return n;
  }

  private put(ch: string): void {
    if (ch === '\n') {
      this.row += 1;
      this.col = 0;
      if (this.row >= this.lines.length) this.lines.push({ text: '', wrapped: false });
      this.trim();
      return;
    }
    if (ch === '\r') { this.col = 0; return; }
    if (this.col >= this.width) {
      this.row += 1;
      this.col = 0;
      this.lines.splice(this.row, 0, { text: '', wrapped: true });
      this.trim();
    }
    this.lines[this.row]!.text += ch;
    this.col += 1;
  }

  private trim(): void {
    while (this.lines.length > this.keep) {
      this.lines.shift();
      this.row -= 1;
      for (const m of this.markers) {
        m.line -= 1;
        if (m.line < 0) m.isDisposed = true;
      }
    }
  }

  marker(): Marker | null {
    const m = new FakeMarker(this.row);
    this.markers.push(m);
    return m;
  }

  cursorRow(): number { return this.row; }
  isWrapped(row: number): boolean { return this.lines[row]?.wrapped ?? false; }
  rows(): number { return this.lines.length; }
  cols(): number { return this.width; }
  resize(cols: number): void { this.width = cols; }
  clear(): void {
    this.cleared += 1;
    this.lines = [{ text: '', wrapped: false }];
    this.row = 0;
    this.col = 0;
    for (const m of this.markers) m.isDisposed = true;
  }
  find(query: string, _options: FindOptions, fromRow: number | null, note: string | null): void {
    this.finds.push({ query, fromRow, note });
  }
  onData(h: (d: string) => void): void { this.dataHandlers.push(h); }
  onBinary(h: (d: string) => void): void { this.binaryHandlers.push(h); }
  live(): number { return this.markers.filter((m) => !m.isDisposed).length; }
}

export const text = (s: string) => new TextEncoder().encode(s);
