// The main window's close bookkeeping of levels and files. A view holds the key of what it shows
// (project, folder, path) and releases it when it stops showing it; the background process is told
// to forget a level or a file (`files_close`) only once no view holds it, and never while a list
// or a read of it is still on the way. A list or read of a key waits for a close of the key that is
// on the way, so the close never forgets what that list or read just asked for.
//
//   hold(key)             one view more shows the key
//   track(key, request)   a list or read of the key: a close waits until it has settled
//   release(key, closer)  one view fewer; at none, on the next turn (unless the key is held again
//                         meanwhile) the closer runs after the key's tracked work and pending close
//   afterClose(key)       the key's pending close (settles, never fails), or null
export type HoldKey = string;

export function holdKey(project: number, folder: string, path: string): HoldKey {
  return JSON.stringify([project, folder, path]);
}

const settled = (p: Promise<unknown>): Promise<void> => p.then(() => undefined, () => undefined);

export type NextTurn = (run: () => void) => void;

export class Holds {
  private readonly counts = new Map<HoldKey, number>();
  private readonly tracked = new Map<HoldKey, Promise<void>>();
  private readonly pending = new Map<HoldKey, Promise<void>>();

  // `nextTurn` runs a job on a later turn of the event loop (the page gives setTimeout 0).
  constructor(private readonly nextTurn: NextTurn) {}

  held(key: HoldKey): number {
    return this.counts.get(key) ?? 0;
  }

  hold(key: HoldKey): void {
    this.counts.set(key, this.held(key) + 1);
  }

  track(key: HoldKey, request: Promise<unknown>): void {
    const before = this.tracked.get(key) ?? Promise.resolve();
    const both = Promise.all([before, settled(request)]).then(() => undefined);
    this.tracked.set(key, both);
    void both.then(() => {
      if (this.tracked.get(key) === both) this.tracked.delete(key);
    });
  }

  release(key: HoldKey, closer?: () => Promise<unknown>): void {
    const count = this.held(key);
    if (count > 1) {
      this.counts.set(key, count - 1);
      return;
    }
    this.counts.delete(key);
    if (!closer) return;
    this.nextTurn(() => {
      if (this.held(key) > 0) return;
      const waits = [this.pending.get(key), this.tracked.get(key)].filter((p): p is Promise<void> => p !== undefined);
      const close = settled(Promise.all(waits).then(closer));
      this.pending.set(key, close);
      void close.then(() => {
        if (this.pending.get(key) === close) this.pending.delete(key);
      });
    });
  }

  afterClose(key: HoldKey): Promise<void> | null {
    return this.pending.get(key) ?? null;
  }
}
