// The stream reader of a terminal pane: the decoded channel messages of one attachment to the
// screen (through the offset index), with the replay gate and the acknowledgements that pace
// the window's link.
//
// A stream start begins a generation. When it names an end beyond its offset, the bytes up to
// that end are a replay of older output: input waits until the screen has drawn them, and the
// reader acknowledges whenever its queue of replayed writes empties and after each further
// 512 KiB drawn, so the link's 2 MiB bound never stalls a large replay. Live output is
// acknowledged write by write.
import type { StreamMessage } from '../stream.js';
import type { EndCause, StartFailure } from '../checks.js';
import type { Log } from '../log.js';
import type { OffsetIndex } from './offsets.js';

export const ACK_STEP = 524_288;

export interface Ended {
  cause: EndCause;
  reason: StartFailure | null;
  path: string | null;
}

// The sizes a replay is drawn at (SizedScreen): `begin` at each stream start, the offsets where
// the size changes within a run of bytes, and the offset the drawn output reached.
export interface ReplaySizes {
  readonly replaying: boolean;
  begin(offset: number, end: number | null): void;
  cuts(from: number, to: number): number[];
  reached(offset: number): void;
}

export interface ReaderParts {
  index: OffsetIndex;
  sizes?: ReplaySizes;
  // Clears the screen and its prompt marks.
  clearScreen(): void;
  ack(offset: number): Promise<unknown>;
  ended(ended: Ended): void;
  gate(open: boolean): void;
  log: Log;
}

export class StreamReader {
  waiting = true;
  next = 0;
  acked = 0;
  lastAckSent = 0;
  generation = 0;
  replayEnd: number | null = null;
  pending = 0;
  gateOpen = true;

  constructor(private readonly parts: ReaderParts) {}

  read(message: StreamMessage): void {
    switch (message.tag) {
      case 'streamStart': return this.start(message.offset, message.reset, message.end);
      case 'output': return this.output(message.offset, message.bytes);
      case 'ended': return this.parts.ended({ cause: message.cause, reason: message.reason, path: message.path });
    }
  }

  private start(offset: number, reset: boolean, end: number | null): void {
    this.waiting = false;
    this.generation += 1;
    if (reset) {
      this.parts.index.reset();
      this.parts.clearScreen();
    }
    this.next = offset;
    this.acked = offset;
    this.lastAckSent = offset;
    this.replayEnd = end !== null && end > offset ? end : null;
    this.parts.sizes?.begin(offset, this.replayEnd);
    this.updateGate();
  }

  private output(o: number, bytes: Uint8Array): void {
    if (this.waiting) return;
    const n = bytes.length;
    const end = o + n;
    let from = o;
    if (n > 0 && end <= this.next) {
      this.parts.log(`Brelk drops the output ${o}..${end} of a terminal, because the screen has the bytes to ${this.next}.`);
      return;
    }
    if (n === 0 && o < this.next) return;
    if (o < this.next) {
      this.parts.log(`Brelk writes only the bytes from ${this.next} of the output ${o}..${end} of a terminal.`);
      from = this.next;
    } else if (o > this.next) {
      this.parts.log(`The output of a terminal jumps from ${this.next} to ${o}: the background process has no bytes in between.`);
    }
    const replayed = this.replayEnd !== null && from < this.replayEnd;
    if (replayed) this.pending += 1;
    this.next = end;
    const generation = this.generation;
    this.writeSized(from, bytes.subarray(from - o), () => this.drawn(generation, end, replayed));
  }

  // The bytes to the index, cut where the size of a replay changes, each piece after its size.
  private writeSized(from: number, bytes: Uint8Array, drawn: () => void): void {
    const sizes = this.parts.sizes;
    if (!sizes?.replaying) {
      this.parts.index.write(from, bytes, drawn);
      return;
    }
    const end = from + bytes.length;
    let at = from;
    for (const cut of sizes.cuts(from, end)) {
      this.parts.index.write(at, bytes.subarray(at - from, cut - from), () => {});
      sizes.reached(cut);
      at = cut;
    }
    this.parts.index.write(at, bytes.subarray(at - from), drawn);
    sizes.reached(end);
  }

  private drawn(generation: number, end: number, replayed: boolean): void {
    if (replayed) this.pending -= 1;
    const same = generation === this.generation;
    const over = same && this.replayEnd !== null && end >= this.replayEnd;
    if (over) this.replayEnd = null;
    this.updateGate();
    if (!same) return;
    this.acked = Math.max(this.acked, end);
    if (!replayed || over || this.pending === 0 || this.acked - this.lastAckSent >= ACK_STEP) {
      this.lastAckSent = this.acked;
      this.parts.ack(this.acked).catch(() => this.parts.log('Brelk cannot acknowledge the output.'));
    }
  }

  private updateGate(): void {
    const open = this.replayEnd === null && this.pending === 0;
    if (open === this.gateOpen) return;
    this.gateOpen = open;
    this.parts.gate(open);
  }
}
