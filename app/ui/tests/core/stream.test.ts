import assert from 'node:assert/strict';
import { test } from 'node:test';
import { UNREADABLE } from '../../src/core/read.js';
import { shellOver } from '../../src/core/shell.js';
import { readStreamMessage, terminalChannel, type StreamMessage } from '../../src/core/stream.js';
import { FakeShim, recorder } from './fake.js';

const u64 = (n: bigint) => { const b = new Uint8Array(8); new DataView(b.buffer).setBigUint64(0, n); return [...b]; };
const bytes = (...parts: (number | number[])[]) => new Uint8Array(parts.flat());
const ended = (value: unknown) => new Uint8Array([2, ...new TextEncoder().encode(JSON.stringify(value))]);

test('each tag reads at its valid lengths and nothing else does', () => {
  const cases: [string, Uint8Array, unknown][] = [
    ['output of 9 bytes: no output bytes', bytes(0, u64(7n)), { tag: 'output', offset: 7, bytes: new Uint8Array() }],
    ['output with bytes', bytes(0, u64(0x0102030405n), 104, 105), { tag: 'output', offset: 0x0102030405, bytes: new Uint8Array([104, 105]) }],
    ['output of 8 bytes', bytes(0, u64(7n).slice(0, 7)), UNREADABLE],
    ['stream start of 10 bytes: no end', bytes(1, u64(300n), 1), { tag: 'streamStart', offset: 300, reset: true, end: null }],
    ['stream start with an end', bytes(1, u64(300n), 0, u64(900n)), { tag: 'streamStart', offset: 300, reset: false, end: 900 }],
    ['a reset byte other than 1 does not reset', bytes(1, u64(0n), 2), { tag: 'streamStart', offset: 0, reset: false, end: null }],
    ['stream start of 11 bytes', bytes(1, u64(0n), 1, 0), UNREADABLE],
    ['stream start of 17 bytes', bytes(1, u64(0n), 1, u64(0n).slice(1)), UNREADABLE],
    ['ended', ended({ cause: 'shell-could-not-start', reason: 'not-found', path: '/bin/nope' }),
      { tag: 'ended', cause: 'shell-could-not-start', reason: 'not-found', path: '/bin/nope' }],
    ['ended with nulls', ended({ cause: 'shell-exited', reason: null, path: null }), { tag: 'ended', cause: 'shell-exited', reason: null, path: null }],
    ['ended with an unknown cause', ended({ cause: 'exploded', reason: null, path: null }), UNREADABLE],
    ['ended with an unknown reason', ended({ cause: 'other', reason: 'tired', path: null }), UNREADABLE],
    ['ended without a path', ended({ cause: 'other', reason: null }), UNREADABLE],
    ['ended of 1 byte', bytes(2), UNREADABLE],
    ['ended that is no JSON', bytes(2, 123, 120), UNREADABLE],
    ['ended that is no UTF-8', bytes(2, 0x22, 0xff, 0x22), UNREADABLE],
    ['an unknown tag', bytes(3, u64(0n)), UNREADABLE],
    ['an empty message', bytes(), UNREADABLE],
    ['an offset past 2^53 - 1', bytes(0, u64(1n << 60n)), UNREADABLE],
  ];
  for (const [name, message, want] of cases) assert.deepEqual(readStreamMessage(message), want, name);
});

test('a terminal channel hands on what reads and logs what does not, then reads on', () => {
  const shim = new FakeShim();
  const { lines, log } = recorder();
  const got: StreamMessage[] = [];
  const channel = terminalChannel(shellOver(shim), 'T1', (m) => got.push(m), log);
  const send = shim.channels.get(channel.id)!;
  send(bytes(0, u64(1n)), 0);
  send(bytes(9), 1);
  send(bytes(1, u64(4n), 1), 2);
  assert.deepEqual(got.map((m) => m.tag), ['output', 'streamStart']);
  assert.deepEqual(lines, ['Brelk cannot read a message of the terminal T1, so it drops the message.']);
});
