// A line that names the state of the link to the background process, in either window.
import type { ConnectionState } from '../core/checks.js';
import { noticeOf } from '../core/connection/notice.js';
import { el } from './dom.js';

const WORDS: Record<string, string> = {
  starting: 'Starting the background process…',
  connecting: 'Connecting to the background process…',
  connected: 'Connected to the background process',
  reconnecting: 'Reconnecting to the background process…',
};

// The line of a state: its words, else the lead of its notice (what happened, in the notice's
// own words), never the state's tag.
export function connectionWords(state: ConnectionState): string {
  const words = WORDS[state.state];
  if (words) return words;
  const lead = noticeOf(state, { loaded: true, log: '', quitKey: '' })?.lead;
  return lead ?? 'The background process is in a state this window does not know.';
}

export class ConnectionLine {
  readonly node = el('p', { className: 'connection', attrs: { 'data-state': 'none' } });

  show(state: ConnectionState): void {
    this.node.dataset.state = state.state;
    this.node.textContent = connectionWords(state);
  }
}
