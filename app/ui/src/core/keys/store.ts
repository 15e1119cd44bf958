// The keymaps store: one per window, shared by the views of that window. It holds the keymaps
// body as the UI uses it, whether it is read-only (a newer Brelk wrote it), the resolved active
// keymap, whether anything has been loaded yet, and how many records it has taken in.
//
//   store.takeIn(record)    a record from the native side (an event, a read or the start state):
//                           read leniently, its skipped parts logged in one line, then stored.
//   loadKeymaps(store, source, start?)   follows "brelk:keymaps", then takes the keymaps of the
//                           window's start state (when it has them), else the answer of
//                           keymapsRead; an event that came first wins over either.
//   store.write(body, client)   the keymap editor's write: "ok", "waiting" or "refused". Its own
//                           body is kept only when no record came in while the write ran, so a
//                           window never puts its body over a newer one another window wrote.
//   WRITE_TEXTS             what the keymap editor shows for each outcome.
import { consoleLog, type Log } from '../log.js';
import { isObject } from '../read.js';
import { checkWrite, defaultBody, readBody, refusedLine, skippedLine, type Body } from './body.js';
import { effectiveKeymap, type EffectiveKeymap } from './keymap.js';

export type WriteAnswer = 'ok' | 'waiting' | 'refused';

export const CANNOT_READ = 'Brelk cannot read the keymaps. The Brelk keymap applies.';
export const CANNOT_WRITE = 'Brelk cannot write the keymaps.';

// The keymap editor's texts: a body it cannot build, a refused write (the native side rolls a
// failed write back, so nothing changed), and a write the background process did not take yet.
export const WRITE_TEXTS = {
  cannotMake: 'Brelk cannot make that change.',
  refused: 'Brelk could not save the keymaps. Nothing changed.',
  waiting: 'Brelk cannot save your settings.',
  waitingDetail: 'They apply until you quit Brelk. Brelk tries again with each change.',
} as const;

export interface KeymapsState {
  readonly body: Body;
  readonly readOnly: boolean;
  readonly active: EffectiveKeymap;
  readonly loaded: boolean;
  readonly received: number;
}

export interface KeymapsWriter {
  keymapsWrite(args: { body: unknown }): Promise<unknown>;
}

export class KeymapsStore {
  private now: KeymapsState;
  private readonly listeners = new Set<(state: KeymapsState) => void>();
  // Changes of the stored state, for views that compare.
  seq = 0;

  // The window's log, which the loading uses too.
  constructor(readonly log: Log = consoleLog) {
    const body = defaultBody();
    this.now = { body, readOnly: false, active: effectiveKeymap(body, body.active), loaded: false, received: 0 };
  }

  get state(): KeymapsState {
    return this.now;
  }

  // The listener gets each new state; the function given back removes it.
  subscribe(listener: (state: KeymapsState) => void): () => void {
    this.listeners.add(listener);
    return () => { this.listeners.delete(listener); };
  }

  takeIn(record: unknown): void {
    const received = this.now.received + 1;
    const read = readBody(record);
    const line = skippedLine(read.skipped);
    if (line) this.log(line);
    this.store(read.body, read.readOnly, received);
  }

  // The default body, loaded: what a window uses when the keymaps cannot be read.
  fallBack(): void {
    this.store(defaultBody(), false, this.now.received);
  }

  async write(body: unknown, client: KeymapsWriter): Promise<WriteAnswer> {
    if (this.now.readOnly) return 'refused';
    const problem = checkWrite(body);
    if (problem !== null) {
      this.log(refusedLine(problem));
      return 'refused';
    }
    const before = this.now.received;
    let answer: unknown;
    try {
      answer = await client.keymapsWrite({ body });
    } catch (failure) {
      this.log(CANNOT_WRITE, failure);
      return 'refused';
    }
    // The checked body reads back as itself; a record that came in meanwhile is newer.
    if (this.now.received === before) this.store(readBody(body).body, false, before);
    return answer === 'waiting' ? 'waiting' : 'ok';
  }

  private store(body: Body, readOnly: boolean, received: number): void {
    this.now = { body, readOnly, active: effectiveKeymap(body, body.active), loaded: true, received };
    this.seq += 1;
    for (const listener of [...this.listeners]) listener(this.now);
  }
}

export interface KeymapsSource {
  onKeymaps(handler: (payload: unknown) => void): () => void;
  keymapsRead(): Promise<unknown>;
}

// Loads the store of a window and keeps it following the keymaps; the function given back stops
// the following. `start`: the window's start state, when the window has one (the main window);
// the keymaps it holds are taken in unless an event came first.
export function loadKeymaps(store: KeymapsStore, source: KeymapsSource, start?: Promise<unknown>): () => void {
  let events = 0;
  const stop = source.onKeymaps((payload) => {
    events += 1;
    store.takeIn(payload);
  });
  const read = async () => {
    let answer: unknown;
    try {
      answer = await source.keymapsRead();
    } catch (failure) {
      store.log(CANNOT_READ, failure);
      if (events === 0) store.fallBack();
      return;
    }
    if (events === 0) store.takeIn(answer);
  };
  if (!start) {
    void read();
    return stop;
  }
  start.then((state) => {
    if (isObject(state) && Object.prototype.hasOwnProperty.call(state, 'keymaps')) {
      if (events === 0) store.takeIn(state.keymaps);
      return;
    }
    return read();
  }, () => read());
  return stop;
}
