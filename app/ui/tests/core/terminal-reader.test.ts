import assert from 'node:assert/strict';
import { test } from 'node:test';
import { shellOver } from '../../src/core/shell.js';
import { terminalChannel, type StreamMessage } from '../../src/core/stream.js';
import { OffsetIndex } from '../../src/core/terminal/offsets.js';
import { ACK_STEP, StreamReader, type Ended } from '../../src/core/terminal/reader.js';
import { FakeShim, recorder, settle } from './fake.js';
import { FakeScreen, text } from './screen.js';

function rig() {
  const screen = new FakeScreen();
  const index = new OffsetIndex(screen);
  const { lines, log } = recorder();
  const acks: number[] = [];
  const gates: boolean[] = [];
  const ended: Ended[] = [];
  const reader = new StreamReader({
    index, log, clearScreen: () => screen.clear(),
    ack: async (o) => { acks.push(o); },
    ended: (e) => ended.push(e), gate: (open) => gates.push(open),
  });
  const start = (offset: number, reset: boolean, end: number | null) => reader.read({ tag: 'streamStart', offset, reset, end });
  const output = (offset: number, bytes: Uint8Array) => reader.read({ tag: 'output', offset, bytes });
  return { screen, index, lines, acks, gates, ended, reader, start, output };
}

test('output that overlaps the screen writes only its new bytes, and a late older run is dropped', () => {
  const r = rig();
  r.start(100, true, null);
  r.output(100, text('a'.repeat(50)));
  r.output(100, text('a'.repeat(50) + 'b'.repeat(50)));
  r.output(100, text('a'.repeat(50)));
  r.screen.draw();
  assert.deepEqual(r.screen.written, ['a'.repeat(50), 'b'.repeat(50)]);
  assert.deepEqual(r.lines, [
    'Brelk writes only the bytes from 150 of the output 100..200 of a terminal.',
    'Brelk drops the output 100..150 of a terminal, because the screen has the bytes to 200.',
  ]);
  assert.equal(r.reader.next, 200);
  assert.deepEqual(r.acks, [150, 200]);
});

test('a gap the daemon reports is written through with its line', () => {
  const r = rig();
  r.start(0, false, null);
  r.output(10, text('xy'));
  r.screen.draw();
  assert.deepEqual(r.screen.written, ['xy']);
  assert.deepEqual(r.lines, ['The output of a terminal jumps from 0 to 10: the background process has no bytes in between.']);
  assert.deepEqual(r.acks, [12]);
});

test('output before the first stream start is ignored, and a reset clears the screen and the index', () => {
  const r = rig();
  r.output(0, text('early'));
  assert.equal(r.screen.queue.length, 0);
  r.start(0, true, null);
  assert.equal(r.screen.cleared, 1);
  r.start(5, false, null);
  assert.equal(r.screen.cleared, 1);
  assert.equal(r.reader.next, 5);
});

test('a stream start whose end equals its offset opens no replay', () => {
  const r = rig();
  r.start(500, false, 500);
  assert.equal(r.reader.replayEnd, null);
  assert.equal(r.reader.gateOpen, true);
  assert.deepEqual(r.gates, []);
  r.output(500, text('live'));
  r.screen.draw();
  assert.deepEqual(r.acks, [504]);
});

test('a replay of several MiB queued before any draw acknowledges every 512 KiB and at its end', () => {
  const r = rig();
  const run = 65_536;
  const total = 3 * 1024 * 1024 + 3 * run;
  r.start(0, true, total);
  assert.deepEqual(r.gates, [false]);
  for (let o = 0; o < total; o += run) r.output(o, new Uint8Array(run).fill(120));
  assert.equal(r.reader.pending, total / run);
  // Drawn one by one while the rest still wait: an acknowledgement each 512 KiB.
  while (r.screen.queue.length > 1) {
    r.screen.draw(1);
    assert.equal(r.reader.gateOpen, false);
  }
  assert.deepEqual(r.acks, [1, 2, 3, 4, 5, 6].map((k) => k * ACK_STEP));
  r.screen.draw();
  assert.equal(r.acks.at(-1), total);
  assert.deepEqual(r.gates, [false, true]);
  // Live output after the replay is acknowledged write by write.
  r.output(total, text('z'));
  r.screen.draw();
  assert.equal(r.acks.at(-1), total + 1);
});

test('a replay whose queue empties acknowledges then, before the next 512 KiB', () => {
  const r = rig();
  r.start(0, true, 1000);
  r.output(0, text('a'.repeat(100)));
  r.output(100, text('b'.repeat(100)));
  r.screen.draw();
  assert.deepEqual(r.acks, [200]);
  assert.equal(r.reader.gateOpen, false);
  r.output(200, text('c'.repeat(800)));
  r.screen.draw();
  assert.deepEqual(r.acks, [200, 1000]);
  assert.equal(r.reader.gateOpen, true);
});

test('a write drawn after a new stream start acknowledges nothing', () => {
  const r = rig();
  r.start(0, true, null);
  r.output(0, text('old'));
  r.start(0, true, null);
  r.screen.draw();
  assert.deepEqual(r.acks, []);
});

test('an ended message reaches the list; one that does not read leaves the pane as it is', async () => {
  const r = rig();
  const shim = new FakeShim();
  const shell = shellOver(shim);
  const { lines, log } = recorder();
  const channel = terminalChannel(shell, 't1', (m: StreamMessage) => r.reader.read(m), log);
  let seq = 0;
  const send = (bytes: number[]) => shim.channels.get(channel.id)!(new Uint8Array(bytes), seq++);
  r.start(0, true, null);
  r.output(0, text('kept'));
  r.screen.draw();
  send([2, ...text('{"cause":"exploded","reason":null,"path":null}')]);
  send([2, ...text('{"cause":')]);
  await settle();
  assert.deepEqual(r.ended, []);
  assert.deepEqual(lines, Array(2).fill('Brelk cannot read a message of the terminal t1, so it drops the message.'));
  assert.equal(r.screen.lines[0]!.text, 'kept');
  assert.equal(r.screen.cleared, 1);
  send([2, ...text('{"cause":"shell-exited","reason":null,"path":null}')]);
  await settle();
  assert.deepEqual(r.ended, [{ cause: 'shell-exited', reason: null, path: null }]);
});
