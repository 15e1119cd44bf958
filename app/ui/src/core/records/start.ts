// The main window's first state: "read_state" asked until it answers. After a failure it waits
// until the connection to the background process serves, then a delay that starts at 250 ms
// and doubles up to 5,000 ms, and asks again; the loop ends when the window closes.
import { consoleLog, type Log } from '../log.js';

export const NO_LAYOUT_YET = 'Brelk has no layout from the background process yet, so it asks again when the background process serves.';
export const readAfter = (n: number) => `Brelk read the layout after ${n} failed reads.`;
export const FIRST_DELAY = 250;
export const LAST_DELAY = 5_000;

export interface StartDeps {
  readState(): Promise<unknown>;
  // Resolves once the connection serves (at once when it does now).
  serving(): Promise<void>;
  sleep(ms: number): Promise<void>;
  // Whether the window has closed.
  closed(): boolean;
  log?: Log;
}

// The answer, or null when the window closed first.
export async function readStateLoop(deps: StartDeps): Promise<unknown> {
  const log = deps.log ?? consoleLog;
  let failures = 0;
  let delay = FIRST_DELAY;
  while (!deps.closed()) {
    try {
      const answer = await deps.readState();
      if (failures > 0) log(readAfter(failures));
      return answer;
    } catch (failure) {
      if (failures === 0) log(NO_LAYOUT_YET, failure);
      failures += 1;
    }
    await deps.serving();
    if (deps.closed()) break;
    await deps.sleep(delay);
    delay = Math.min(delay * 2, LAST_DELAY);
  }
  return null;
}

// The answer within `ms`, or undefined: the window draws its skeleton meanwhile.
export function within<T>(answer: Promise<T>, ms: number, sleep: (ms: number) => Promise<void>): Promise<T | undefined> {
  return Promise.race([answer, sleep(ms).then(() => undefined)]);
}
