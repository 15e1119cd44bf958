// The main window's module: its views over the main window client.
import './main.css';
import { mainSubscriptions } from '../core/subscriptions.js';
import type { Shell } from '../core/shell.js';
import { readConnection } from '../core/connection.js';
import { ConnectionLine } from '../shared/connection.js';
import { el } from '../shared/dom.js';
import { makeEditor, setEditorDark, useEditorWorker } from './editor.js';
import { mountFrame, setTheme, type Frame } from './frame/frame.js';

const WELCOME = [
  'Brelk',
  '',
  'Open a folder to start: its projects, terminals and agents show here.',
  'https://example.invalid/brelk',
].join('\n');

let frame: Frame | null = null;

// The frame this page mounted, for the views that mount into it (and for the page tests, which
// reach this module by its name).
export function mainFrame(): Frame | null {
  return frame;
}
export { markdownBlock } from '../shared/markdown.js';
export { keysAt } from './frame/keys.js';

export function start(shell: Shell, root: HTMLElement): void {
  const events = mainSubscriptions(shell);
  const line = new ConnectionLine();
  const editorHost = el('div', { className: 'editor' });
  // For the lead to fold into the bootstrap: the frame is mounted here, the connection line
  // goes to its status bar and the welcome editor to its Main Stage.
  frame = mountFrame(root);
  frame.status.add(line.node);
  frame.stage.mount(editorHost);
  // The state now, then each change: an event sent before this page listened is not repeated.
  events.onConnection((state) => line.show(state));
  readConnection(shell).then((state) => { if (state) line.show(state); });
  // The appearance that View › Appearance chose, on the page root (data-appearance).
  events.onAppearance((payload) => {
    const appearance = (payload as { appearance?: unknown } | null)?.appearance;
    if (appearance !== 'dark' && appearance !== 'light') return;
    root.dataset.appearance = appearance;
    setTheme(appearance);
    setEditorDark(appearance === 'dark');
  });
  useEditorWorker(root);
  makeEditor(editorHost, WELCOME, matchMedia('(prefers-color-scheme: dark)').matches);
}
