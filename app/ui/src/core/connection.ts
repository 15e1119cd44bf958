// The state of the link as "connection_get" gives it: a state that does not pass its check is
// none, with its line.
import { isConnectionState, type ConnectionState } from './checks.js';
import { consoleLog, jsonText, type Log } from './log.js';
import { isObject } from './read.js';
import type { Shell } from './shell.js';

export async function readConnection(shell: Shell, log: Log = consoleLog): Promise<ConnectionState | null> {
  let answer: unknown;
  try {
    answer = await shell.invoke('connection_get', {});
  } catch (failure) {
    log('Brelk cannot read the state of the connection.', failure);
    return null;
  }
  const state = isObject(answer) ? answer.state : undefined;
  if (isConnectionState(state)) return state;
  log(`Brelk cannot read a state of the connection: ${jsonText(state)}`);
  return null;
}
