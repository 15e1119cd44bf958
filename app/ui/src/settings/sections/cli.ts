// The row of the task-list command line in the Tasks group: its states and their notes, and
// the check through "specs_cli". No DOM here.
import type { Log } from '../../core/log.js';

export type CliState =
  | { kind: 'unread' }
  | { kind: 'checking'; before: CliState }
  | { kind: 'unchecked' }
  | { kind: 'found'; path: string; version: string | null; at: number }
  | { kind: 'missing' };

export const CANNOT_CHECK = 'Brelk cannot check the CLI.';

const hhmm = (seconds: number): string => {
  const d = new Date(seconds * 1000);
  return `${String(d.getHours()).padStart(2, '0')}:${String(d.getMinutes()).padStart(2, '0')}`;
};

export function cliNote(state: CliState): string {
  switch (state.kind) {
    case 'unread': return 'Brelk cannot read the settings, so it cannot check the CLI.';
    case 'checking': return 'Checking…';
    case 'unchecked': return 'Not checked yet. Tasks › All Projects checks it too.';
    case 'missing': return 'Not found on the PATH of your login shell.';
    case 'found': return [state.path, ...(state.version ? [state.version] : [])].join(' · ') + ` · checked ${hhmm(state.at)}`;
  }
}

export const cliCanCheck = (state: CliState): boolean => state.kind !== 'checking' && state.kind !== 'unread';

// The state after the answer of "specs_cli" (as its reader gives it: found, path, version, at
// in seconds).
export function cliAnswered(answer: Record<string, unknown>): CliState {
  if (answer.found === true && typeof answer.path === 'string') {
    return { kind: 'found', path: answer.path, version: typeof answer.version === 'string' ? answer.version : null, at: Number(answer.at) };
  }
  return { kind: 'missing' };
}

// Runs a check from `state`: the states it goes through, given to `show`; a failure is logged
// and the state before it comes back.
export async function cliCheck(state: CliState, ask: () => Promise<unknown>, show: (s: CliState) => void, log: Log): Promise<void> {
  if (!cliCanCheck(state)) return;
  show({ kind: 'checking', before: state });
  try {
    const answer = await ask();
    show(cliAnswered(answer as Record<string, unknown>));
  } catch (failure) {
    log(CANNOT_CHECK, failure);
    show(state);
  }
}
