// A line that names the state of the link to the background process, in either window.
import type { ConnectionState } from '../core/checks.js';
import { el } from './dom.js';

const WORDS: Record<string, string> = {
  starting: 'Starting the background process…',
  connecting: 'Connecting to the background process…',
  connected: 'Connected to the background process',
  reconnecting: 'Reconnecting to the background process…',
};

export class ConnectionLine {
  readonly node = el('p', { className: 'connection', attrs: { 'data-state': 'none' } });

  show(state: ConnectionState): void {
    this.node.dataset.state = state.state;
    this.node.textContent = WORDS[state.state] ?? `The background process: ${state.state}`;
  }
}
