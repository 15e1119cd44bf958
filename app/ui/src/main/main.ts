// The main window's module: its views over the main window client.
import './main.css';
import { mainSubscriptions } from '../core/subscriptions.js';
import type { Shell } from '../core/shell.js';
import { readConnection } from '../core/connection.js';
import { readInitials } from '../core/initials.js';
import { ConnectionLine } from '../shared/connection.js';
import { el } from '../shared/dom.js';
import { makeEditor, setEditorDark, useEditorWorker } from './editor.js';

const WELCOME = [
  'Brelk',
  '',
  'Open a folder to start: its projects, terminals and agents show here.',
  'https://example.invalid/brelk',
].join('\n');

export function start(shell: Shell, root: HTMLElement): void {
  const events = mainSubscriptions(shell);
  const line = new ConnectionLine();
  const editorHost = el('div', { className: 'editor' });
  root.replaceChildren(el('header', { className: 'bar' }, el('h1', { text: 'Brelk' }), line.node), editorHost);
  // The state now, then each change: an event sent before this page listened is not repeated.
  events.onConnection((state) => line.show(state));
  readConnection(shell).then((state) => { if (state) line.show(state); });
  // The appearance that View › Appearance chose, on the page root (data-appearance).
  events.onAppearance((payload) => {
    const appearance = (payload as { appearance?: unknown } | null)?.appearance;
    if (appearance !== 'dark' && appearance !== 'light') return;
    root.dataset.appearance = appearance;
    setEditorDark(appearance === 'dark');
  });
  // The user's initials for the "You" marks of review threads, read once.
  void readInitials((cmd) => shell.invoke(cmd)).then((you) => { root.dataset.initials = you; });
  useEditorWorker(root);
  makeEditor(editorHost, WELCOME, matchMedia('(prefers-color-scheme: dark)').matches);
}
