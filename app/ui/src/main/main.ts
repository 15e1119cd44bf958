// The main window's module: its client, its root and its views. The views of the window are
// built into the view element that `mainWindow()` gives; until they are, it holds the line of
// the link to the background process over a read-only editor.
import './main.css';
import { followAppearance, type Appearance, type Choice, type Follower } from '../core/appearance.js';
import { readInitials } from '../core/initials.js';
import { mainClient, type MainClient } from '../core/ipc/client.js';
import type { Shell } from '../core/shell.js';
import { ConnectionLine } from '../shared/connection.js';
import { el } from '../shared/dom.js';
import { showAfterFirstRender } from '../shared/show.js';
import { makeEditor, setEditorDark, useEditorWorker } from './editor.js';

const WELCOME = [
  'Brelk',
  '',
  'Open a folder to start: its projects, terminals and agents show here.',
].join('\n');

export interface MainWindow {
  client: MainClient;
  // The element "app".
  root: HTMLElement;
  // The element that the window's views fill.
  view: HTMLElement;
  appearance: Follower;
}

let started: MainWindow | null = null;

// The started window; its views are built into `view`.
export function mainWindow(): MainWindow {
  if (!started) throw new Error('The main window has not started yet.');
  return started;
}

export function start(shell: Shell, root: HTMLElement): void {
  const client = mainClient(shell);
  const line = new ConnectionLine();
  const editorHost = el('div', { className: 'editor' });
  const view = el('main', { className: 'view', attrs: { 'data-window': 'main' } }, line.node, editorHost);
  root.replaceChildren(view);
  const scheme = matchMedia('(prefers-color-scheme: dark)');
  const appearance = followAppearance('system', scheme, document.documentElement, (a) => setEditorDark(a === 'dark'));
  started = { client, root, view, appearance };
  // The state now, then each change: an event sent before this page listened is not repeated.
  client.onConnection((state) => line.show(state));
  client.connectionGet().then((now) => {
    const state = (now as { state: unknown }).state;
    if (state) line.show(state as never);
  }, (failure: unknown) => console.error('Brelk cannot read the state of the connection.', failure));
  client.onAppearance((payload) => {
    const p = payload as { choice?: unknown; appearance?: unknown } | null;
    if ((p?.appearance !== 'dark' && p?.appearance !== 'light') || !['system', 'light', 'dark'].includes(p.choice as string)) return;
    appearance.change({ choice: p.choice as Choice, appearance: p.appearance as Appearance });
  });
  // The user's initials for the "You" marks of review threads, read once.
  void readInitials(() => client.call('gitUserName')).then((you) => { root.dataset.initials = you; });
  useEditorWorker(root);
  makeEditor(editorHost, WELCOME, scheme.matches);
  void showAfterFirstRender(() => client.showWindow());
}
