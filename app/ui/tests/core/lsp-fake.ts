// Fake timers and a fake lsp client for the language-server modules' tests.
import type { Clock } from '../../src/core/lsp/outline.js';

export class FakeClock implements Clock {
  now = 0;
  private timers: { at: number; run: () => void; live: boolean }[] = [];
  setTimeout(run: () => void, ms: number): unknown {
    const timer = { at: this.now + ms, run, live: true };
    this.timers.push(timer);
    return timer;
  }
  clearTimeout(handle: unknown): void {
    if (handle) (handle as { live: boolean }).live = false;
  }
  // Moves the time on, running the timers that come due in order.
  advance(ms: number): void {
    const end = this.now + ms;
    for (;;) {
      const due = this.timers.filter((t) => t.live && t.at <= end).sort((a, b) => a.at - b.at)[0];
      if (!due) break;
      due.live = false;
      this.now = due.at;
      due.run();
    }
    this.now = end;
  }
  get pending(): number {
    return this.timers.filter((t) => t.live).length;
  }
}

// Lets pending promise callbacks run.
export const settle = async (turns = 5) => {
  for (let i = 0; i < turns; i += 1) await new Promise<void>((resolve) => setImmediate(resolve));
};

// A promise that the test settles.
export function deferred<T = unknown>() {
  let resolve!: (v: T) => void;
  let reject!: (e: unknown) => void;
  const promise = new Promise<T>((a, b) => { resolve = a; reject = b; });
  return { promise, resolve, reject };
}
