import assert from 'node:assert/strict';
import { test } from 'node:test';
import type { SizeMark } from '../../src/core/checks.js';
import { OffsetIndex } from '../../src/core/terminal/offsets.js';
import { StreamReader } from '../../src/core/terminal/reader.js';
import { SizedScreen, sizeAt } from '../../src/core/terminal/sized.js';
import { recorder } from './fake.js';
import { FakeScreen, text } from './screen.js';

// A screen that notes each drawn write with the width it was drawn at, and each resize.
class NotingScreen extends FakeScreen {
  notes: string[] = [];
  override resize(cols: number, rows?: number): void {
    super.resize(cols);
    this.notes.push(`size ${cols}x${rows}`);
  }
  override write(bytes: Uint8Array, drawn: () => void): void {
    const shown = new TextDecoder().decode(bytes);
    super.write(bytes, () => {
      this.notes.push(`${this.width}: ${shown}`);
      drawn();
    });
  }
}

function rig(marks: SizeMark[] | undefined) {
  const screen = new NotingScreen();
  let reflows = 0;
  const sized = new SizedScreen(screen, () => marks, () => { reflows += 1; });
  const index = new OffsetIndex(sized);
  const { log } = recorder();
  const reader = new StreamReader({
    index, sizes: sized, log, clearScreen: () => sized.clear(), ack: async () => {}, ended: () => {}, gate: () => {},
  });
  const start = (offset: number, reset: boolean, end: number | null) => reader.read({ tag: 'streamStart', offset, reset, end });
  const output = (offset: number, s: string) => reader.read({ tag: 'output', offset, bytes: text(s) });
  return { screen, sized, reader, start, output, reflows: () => reflows };
}

test('the size in force at an offset is the last mark at or before it', () => {
  const marks = [{ offset: 10, cols: 80, rows: 24 }, { offset: 30, cols: 40, rows: 20 }];
  assert.deepEqual([5, 10, 29, 30, 99].map((o) => sizeAt(marks, o)), [
    null, { cols: 80, rows: 24 }, { cols: 80, rows: 24 }, { cols: 40, rows: 20 }, { cols: 40, rows: 20 },
  ]);
});

test('a replay draws each byte at the size it was written for, then the pane\'s own size, in the order of the output', () => {
  const r = rig([{ offset: 0, cols: 80, rows: 24 }, { offset: 10, cols: 40, rows: 24 }, { offset: 15, cols: 30, rows: 12 }]);
  r.sized.resize(60, 30);
  r.start(0, true, 20);
  // A fit of the pane during the replay waits for its end.
  r.sized.resize(70, 30);
  assert.equal(r.sized.replaying, true);
  // One run across both marks, and the live output after the replay.
  r.output(0, 'aaaaaaaaaabbbbbcccc\n');
  r.output(20, 'live');
  assert.equal(r.sized.replaying, false, 'the replay\'s last byte was handed over');
  // Nothing is resized while the bytes before the mark are not drawn.
  assert.deepEqual(r.screen.notes, ['size 60x30', 'size 80x24']);
  r.screen.draw();
  assert.deepEqual(r.screen.notes, [
    'size 60x30', 'size 80x24', '80: aaaaaaaaaa', 'size 40x24', '40: bbbbb', 'size 30x12', '30: cccc\n',
    'size 70x30', '70: live',
  ]);
  assert.equal(r.reflows(), 5);
});

test('a replay in several runs resizes at a mark between runs; a new stream start ends the replay\'s sizes', () => {
  const r = rig([{ offset: 100, cols: 80, rows: 24 }, { offset: 110, cols: 40, rows: 24 }]);
  r.sized.resize(60, 30);
  // The kept output starts after the first mark: its size holds from there on.
  r.start(105, true, 130);
  r.output(105, 'aaaaa');
  r.output(110, 'bbbbb');
  r.screen.draw();
  assert.deepEqual(r.screen.notes, ['size 60x30', 'size 80x24', '80: aaaaa', 'size 40x24', '40: bbbbb']);
  assert.equal(r.sized.replaying, true);
  // The stream starts again before the replay's end: no replay, the pane's own size.
  r.start(200, false, null);
  r.output(200, 'x');
  r.screen.draw();
  assert.deepEqual(r.screen.notes.slice(5), ['size 60x30', '60: x']);
});

test('without a size history a replay is drawn at the pane\'s size, write for write', () => {
  for (const marks of [undefined, []]) {
    const r = rig(marks);
    r.sized.resize(60, 30);
    r.start(0, true, 10);
    r.output(0, 'aaaaaaaaaa');
    r.screen.draw();
    assert.deepEqual(r.screen.notes, ['size 60x30', '60: aaaaaaaaaa']);
  }
});

test('a clear waits for the writes before it, and the writes after it wait for the clear', () => {
  const r = rig(undefined);
  r.sized.write(text('old'), () => {});
  r.sized.clear();
  r.sized.write(text('new'), () => {});
  assert.equal(r.screen.cleared, 0);
  assert.equal(r.screen.queue.length, 1);
  r.screen.draw();
  assert.equal(r.screen.cleared, 1);
  assert.deepEqual(r.screen.written, ['old', 'new']);
});
