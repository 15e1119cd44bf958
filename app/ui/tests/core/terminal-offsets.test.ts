import assert from 'node:assert/strict';
import { test } from 'node:test';
import { OffsetIndex } from '../../src/core/terminal/offsets.js';
import { FakeScreen, text } from './screen.js';

// Writes `lines` as one run each at `from`, drawn at once; the offsets of their starts.
function writeLines(index: OffsetIndex, screen: FakeScreen, lines: string[], from = 0): number[] {
  const starts: number[] = [];
  let at = from;
  for (const line of lines) {
    starts.push(at);
    const bytes = text(`${line}\n`);
    index.write(at, bytes, () => {});
    at += bytes.length;
  }
  screen.draw();
  return starts;
}

const rowOf = (screen: FakeScreen, line: string) => screen.lines.findIndex((l) => l.text === line);

test('the line of an offset: its own line start, through wrapped rows and pieces of one write', () => {
  const screen = new FakeScreen(4);
  const index = new OffsetIndex(screen);
  // One run of three lines, the first wrapped over three rows.
  index.write(100, text('abcdefghij\nxy\nlast'), () => {});
  screen.draw();
  const cases: [number, number | null][] = [
    [99, null], [100, 0], [105, 0], [110, 0], [111, 3], [113, 3], [114, 4], [117, 4], [5000, 4],
  ];
  for (const [offset, line] of cases) assert.equal(index.lineOf(offset), line, `offset ${offset}`);
});

test('after many lines the markers thin to the newest 256 plus every 32nd, and old lines still read', () => {
  const screen = new FakeScreen(80, 100_000);
  const index = new OffsetIndex(screen);
  const lines = Array.from({ length: 2000 }, (_, i) => `line ${i}`);
  const starts = writeLines(index, screen, lines);
  // Serials 0..2000 (the start after the last newline too): 256 newest, 55 multiples of 32 before.
  assert.equal(index.markerCount, 256 + 55);
  assert.equal(screen.live(), 256 + 55);
  for (const k of [0, 100, 1000, 1743, 1999]) assert.equal(index.lineOf(starts[k]! + 2), rowOf(screen, `line ${k}`), `line ${k}`);
});

test('lines that left the scrollback read as none; the kept ones at their rows now', () => {
  const screen = new FakeScreen(80, 300);
  const index = new OffsetIndex(screen);
  const starts = writeLines(index, screen, Array.from({ length: 2000 }, (_, i) => `line ${i}`));
  assert.equal(index.lineOf(starts[10]!), null);
  // Line 1702 is still on screen, but its marker was thinned and the one before it left the
  // buffer: older than kept. Line 1728 holds the first live marker.
  assert.equal(rowOf(screen, 'line 1702'), 1);
  assert.equal(index.lineOf(starts[1702]!), null);
  for (const k of [1728, 1800, 1999]) assert.equal(index.lineOf(starts[k]!), rowOf(screen, `line ${k}`), `line ${k}`);
});

test('a reset forgets every line start', () => {
  const screen = new FakeScreen();
  const index = new OffsetIndex(screen);
  writeLines(index, screen, ['one', 'two']);
  index.reset();
  screen.clear();
  assert.equal(index.lineOf(0), null);
  writeLines(index, screen, ['three'], 50);
  assert.equal(index.lineOf(49), null);
  assert.equal(index.lineOf(52), 0);
});

test('an empty write is still reported drawn', () => {
  const screen = new FakeScreen();
  const index = new OffsetIndex(screen);
  let drawn = 0;
  index.write(0, new Uint8Array(), () => { drawn += 1; });
  screen.draw();
  assert.equal(drawn, 1);
});

test('one write of many lines: markers every 32nd line and at its end, and every line still found', () => {
  const screen = new FakeScreen(10, 100_000);
  const index = new OffsetIndex(screen);
  // Lines of 1 to 25 letters, so some wrap over two or three rows.
  const lines = Array.from({ length: 500 }, (_, i) => `${'x'.repeat(i % 25)}${i}`);
  const run = lines.map((l) => `${l}\n`).join('');
  index.write(7, text(run), () => {});
  assert.equal(screen.queue.length, Math.floor(500 / 32) + 1);
  screen.draw();
  assert.equal(index.markerCount, Math.floor(500 / 32) + 2);
  // The markers inside the write sit at serials that thinning keeps: after 300 more lines, one
  // write each, the newest 256 stay, with the write's 16 at multiples of 32 (0 to 480) and 512
  // and 544 of the lines between; the write's end (500) goes.
  writeLines(index, screen, Array.from({ length: 300 }, (_, i) => `more ${i}`), 7 + run.length);
  assert.equal(index.markerCount, 256 + 16 + 2);
  // The row of each line: where its text begins on screen.
  let at = 7;
  let row = 0;
  for (const line of lines) {
    assert.equal(index.lineOf(at + 1), row, line);
    at += line.length + 1;
    row += Math.max(1, Math.ceil(line.length / 10));
  }
});
