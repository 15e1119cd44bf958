// The messages of a terminal's output channel, as the window's native side writes them: a tag
// byte, then big-endian unsigned 64-bit numbers.
//   0 output:       offset (8), the output bytes                       9 bytes or more
//   1 stream start: offset (8), reset (1: 1 resets), end offset (8)?   exactly 10 or 18
//   2 ended:        UTF-8 JSON {cause, reason, path}                   1 byte or more
import { END_CAUSES, START_FAILURES, type EndCause, type StartFailure } from './checks.js';
import { consoleLog, type Log } from './log.js';
import { UNREADABLE, fields, isNullOr, isOneOf, isString, type Read } from './read.js';
import type { Channel, Shell } from './shell.js';

export type StreamMessage =
  | { tag: 'output'; offset: number; bytes: Uint8Array }
  | { tag: 'streamStart'; offset: number; reset: boolean; end: number | null }
  | { tag: 'ended'; cause: EndCause; reason: StartFailure | null; path: string | null };

// An offset as a Number; one above 2^53 - 1 (8 PiB of output) has no exact Number and reads as
// none, which makes its message unreadable rather than silently rounded.
function u64(bytes: Uint8Array, at: number): number | null {
  let n = 0n;
  for (let i = 0; i < 8; i++) n = (n << 8n) | BigInt(bytes[at + i]!);
  return n <= BigInt(Number.MAX_SAFE_INTEGER) ? Number(n) : null;
}

const isEnded = (v: unknown) => fields(v, {
  cause: isOneOf(END_CAUSES),
  reason: isNullOr(isOneOf(START_FAILURES)),
  path: isNullOr(isString),
});

export function readStreamMessage(bytes: Uint8Array): Read<StreamMessage> {
  if (bytes.length === 0) return UNREADABLE;
  switch (bytes[0]) {
    case 0:
    {
      if (bytes.length < 9) return UNREADABLE;
      const offset = u64(bytes, 1);
      if (offset === null) return UNREADABLE;
      return { tag: 'output', offset, bytes: bytes.subarray(9) };
    }
    case 1:
    {
      if (bytes.length !== 10 && bytes.length !== 18) return UNREADABLE;
      const offset = u64(bytes, 1);
      const end = bytes.length === 18 ? u64(bytes, 10) : null;
      if (offset === null || (bytes.length === 18 && end === null)) return UNREADABLE;
      // Only 1 resets: the native side writes 0 or 1, any other value reads as "not reset".
      return { tag: 'streamStart', offset, reset: bytes[9] === 1, end };
    }
    case 2: {
      let value: unknown;
      try {
        value = JSON.parse(new TextDecoder('utf-8', { fatal: true }).decode(bytes.subarray(1)));
      } catch {
        return UNREADABLE;
      }
      if (!isEnded(value)) return UNREADABLE;
      const v = value as { cause: EndCause; reason: StartFailure | null; path: string | null };
      return { tag: 'ended', cause: v.cause, reason: v.reason, path: v.path };
    }
    default:
      return UNREADABLE;
  }
}

// A terminal's output channel: each message read and handed on; one that does not read is
// dropped with its line, and the next one is read as usual.
export function terminalChannel(shell: Shell, terminal: string, onMessage: (message: StreamMessage) => void,
  log: Log = consoleLog): Channel {
  return shell.channel((bytes) => {
    const message = readStreamMessage(bytes);
    if (message === UNREADABLE) log(`Brelk cannot read a message of the terminal ${terminal}, so it drops the message.`);
    else onMessage(message);
  });
}
