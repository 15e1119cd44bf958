// The writer of one record of the web UI: values are compared as JSON text with the members of
// every object sorted by key, so an unchanged value is never sent again; one write is in flight
// at a time, a value put during it is parked (the last one wins) and sent when it ends.
//
//   put(value)     true once written, false when dropped (not allowed, failed, replaced)
//   base(value?)   the value the record already holds (none: forget the last text sent)
import { consoleLog, type Log } from '../log.js';

// The value as JSON text, the members of every object sorted by key.
export function sortedText(value: unknown): string {
  return JSON.stringify(value, (_key, v: unknown) => {
    if (v === null || typeof v !== 'object' || Array.isArray(v)) return v;
    const out: Record<string, unknown> = {};
    for (const k of Object.keys(v as object).sort()) out[k] = (v as Record<string, unknown>)[k];
    return out;
  });
}

export interface WriterOptions<T> {
  // The command and record name, for the log line.
  label: string;
  write(value: T): Promise<unknown>;
  onAnswer?(answer: unknown): void;
  base?: T;
  // Whether a value goes out now even while a write is in flight.
  sendAtOnce?(): boolean;
  // Whether writing is allowed now; a value put while it is not is dropped.
  allowed?(): boolean;
  log?: Log;
}

type Done = (written: boolean) => void;

export class RecordWriter<T> {
  private last: string | null = null;
  private inFlight = 0;
  private flightText: string | null = null;
  private parked: { value: T; text: string } | null = null;
  private parkedCallers: Done[] = [];
  private flightCallers: Done[] = [];
  private readonly log: Log;

  constructor(private readonly options: WriterOptions<T>) {
    this.log = options.log ?? consoleLog;
    if (options.base !== undefined) this.last = sortedText(options.base);
  }

  put(value: T): Promise<boolean> {
    return new Promise<boolean>((resolve) => {
      const text = sortedText(value);
      const atOnce = this.options.sendAtOnce?.() === true;
      if (this.inFlight > 0 && !atOnce) {
        if (text === this.flightText) {
          this.flightCallers.push(...this.parkedCallers, resolve);
          this.parkedCallers = [];
          this.parked = null;
        } else {
          this.parked = { value, text };
          this.parkedCallers.push(resolve);
        }
        return;
      }
      const callers = [...this.parkedCallers, resolve];
      this.parked = null;
      this.parkedCallers = [];
      if (text !== this.last) this.send(value, text, callers);
      else if (this.inFlight > 0) this.flightCallers.push(...callers);
      else for (const done of callers) done(true);
    });
  }

  base(value?: T): void {
    if (value === undefined || this.inFlight > 0) this.last = null;
    else this.last = sortedText(value);
  }

  private send(value: T, text: string, callers: Done[]): void {
    if (this.options.allowed && !this.options.allowed()) {
      this.last = null;
      for (const done of callers) done(false);
      return;
    }
    this.last = text;
    this.inFlight += 1;
    this.flightText = text;
    const settle = (written: boolean) => {
      for (const done of callers) done(written);
      this.inFlight -= 1;
      if (this.inFlight > 0) return;
      // Those who put the value that was in flight learn how its write went.
      this.flightText = null;
      const waiting = this.flightCallers;
      this.flightCallers = [];
      for (const done of waiting) done(written);
      const parked = this.parked;
      if (!parked) return;
      const parkedCallers = this.parkedCallers;
      this.parked = null;
      this.parkedCallers = [];
      if (parked.text !== this.last) this.send(parked.value, parked.text, parkedCallers);
      else for (const done of parkedCallers) done(written);
    };
    let call: Promise<unknown>;
    try {
      call = this.options.write(value);
    } catch (failure) {
      call = Promise.reject(failure);
    }
    call.then((answer) => {
      this.options.onAnswer?.(answer);
      settle(true);
    }, (failure: unknown) => {
      this.log(`Brelk cannot write with ${this.options.label}, so it sends the value again with the next change.`, failure);
      if (this.last === text) this.last = null;
      settle(false);
    });
  }
}
