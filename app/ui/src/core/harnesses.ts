// The list of agent harnesses, read once by the entry script of the window ("harness_list")
// and kept for the page; empty until it has been read.
import { consoleLog, type Log } from './log.js';

export interface Harness {
  id: string;
  name: string;
  short_name: string;
  icon: string;
  prompt_argument?: true;
  launch?: string;
  prompt_flag?: string;
}

let list: Harness[] = [];

export const EMPTY_HARNESSES = 'The list of harnesses is empty. The entry of the window loads it before it starts.';

// Reads the list through `callRaw`; a failure is logged, the list stays empty and the start
// goes on.
export async function loadHarnesses(callRaw: (command: string) => Promise<unknown>, log: Log = consoleLog): Promise<void> {
  try {
    const answer = await callRaw('harness_list');
    if (!Array.isArray(answer)) throw new Error(`the answer is not a list: ${JSON.stringify(answer)}`);
    list = answer as Harness[];
  } catch (failure) {
    log('Brelk cannot read the list of harnesses.', failure);
  }
}

export const harnesses = (): readonly Harness[] => list;
export const harness = (id: string): Harness | undefined => list.find((h) => h.id === id);
// The name under which a harness is launched.
export const launchName = (h: Harness): string => h.launch ?? h.id;
export function firstHarness(): Harness {
  const first = list[0];
  if (!first) throw new Error(EMPTY_HARNESSES);
  return first;
}
// For tests: the list as if read.
export function setHarnesses(next: Harness[]): void {
  list = next;
}
