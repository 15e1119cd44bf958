// The main window's module: its client, its root and its views. The views of the window are
// built into the view element that `mainWindow()` (./window.ts) gives; until they are, it holds
// the line of the link to the background process over a read-only editor.
import './main.css';
import { appearanceOf, followAppearance } from '../core/appearance.js';
import { readInitials } from '../core/initials.js';
import { mainClient } from '../core/ipc/client.js';
import { KeymapsStore, loadKeymaps } from '../core/keys/store.js';
import { OpenEditors } from '../core/relays.js';
import type { Shell } from '../core/shell.js';
import { ConnectionLine } from '../shared/connection.js';
import { el } from '../shared/dom.js';
import { showAfterFirstRender } from '../shared/show.js';
import { startConnectionNotice } from './connection/notice.js';
import { setEditorDark, useEditorWorker } from './editor.js';
import { startFolders } from './folders/folders.js';
import { startGit } from './git/git.js';
import { startViewCommands } from './frame/commands.js';
import { mountFrame, type Frame } from './frame/frame.js';
import { mainFiles, startFiles } from './files/files.js';
import { startProjects } from './projects/projects.js';
import { viewerHost } from './search/host.js';
import { startSearch } from './search/search.js';
import { installKeys } from './keys/dispatch.js';
import { openSettings, startRelays } from './relays.js';
import { startState } from './state.js';
import { mountTerminals } from './terminal/grid.js';
import { startPulls } from './pulls/pulls.js';
import { startLsp } from './lsp/lsp.js';
import { startSpecs } from './specs/specs.js';
import { withSpecs } from '../core/specs/access.js';
import { startAgents } from './agents/agents.js';
import { startTasks } from './tasks/tasks.js';
import { startMargin, startThreads, type MainThreads } from './threads/threads.js';
import { startInstall } from './install/install.js';
import { startIdeas } from './ideas/ideas.js';
import { startCommands } from './keys/commands.js';
import { startWhatsNew } from './whatsnew/whatsnew.js';
import { setMainWindow } from './window.js';

// The welcome of a first start: plain text in the Main Stage until a project is selected or a
// pane opens.
export const WELCOME_TITLE = 'Brelk';
export const WELCOME_TEXT = 'Open a folder to start: its projects, terminals and agents show here.';

export { mainWindow, type MainWindow } from './window.js';

let frame: Frame | null = null;
let threads: MainThreads | null = null;

// The frame this page mounted into its view, for the views that mount into it (and for the page
// tests, which reach this module by its name).
export function mainFrame(): Frame | null {
  return frame;
}
// The review threads of the window: the store, the drafts and the writes.
export function mainThreads(): MainThreads | null {
  return threads;
}
export { markdownBlock } from '../shared/markdown.js';
export { keysAt } from './frame/keys.js';
export { mainState } from './state.js';
export { mainProjects } from './projects/projects.js';
export { mainFolders } from './folders/folders.js';
export { mainFiles } from './files/files.js';
export { mainSearch } from './search/search.js';
export { mainTerminals } from './terminal/grid.js';
export { mainLsp } from './lsp/lsp.js';
// The file viewer's code editor (for the page tests).
export const mainEditor = () => mainFiles()?.viewer.editor.monaco ?? null;
export { mainAgents } from './agents/agents.js';
export { mainTasks } from './tasks/tasks.js';
export { mainSpecs } from './specs/specs.js';
export { mainGit } from './git/git.js';
export { mainPulls } from './pulls/pulls.js';
export { mainInstall } from './install/install.js';
export { mainIdeas } from './ideas/ideas.js';

export function start(shell: Shell, root: HTMLElement): void {
  const client = mainClient(shell);
  const line = new ConnectionLine();
  const editorHost = el('div', { className: 'editor' });
  const view = el('main', { className: 'view', attrs: { 'data-window': 'main' } }, line.node, editorHost);
  root.replaceChildren(view);
  const scheme = matchMedia('(prefers-color-scheme: dark)');
  const appearance = followAppearance('system', scheme, document.documentElement, (a) => setEditorDark(a === 'dark'));
  // The keymaps of this window, loaded and followed; the open editors.
  const keymaps = new KeymapsStore();
  const editors = new OpenEditors();
  // The window's state from the background process, whose keymaps the keymaps store takes.
  const state = startState(client, appearance, scheme);
  loadKeymaps(keymaps, client, state.first);
  setMainWindow({
    client, root, view, appearance, keymaps, editors,
    openSettings: (section, quiet) => openSettings(client, section, quiet),
  });
  // For the lead to fold: the frame fills the view; the connection line goes to its status bar
  // and the welcome editor to its Main Stage.
  frame = mountFrame(view);
  frame.status.add(line.node);
  frame.stage.mount(editorHost);
  const grid = mountTerminals(client, frame.stage);
  state.followTerminals(grid.list);
  state.followFrame(frame);
  startRelays(client, frame, keymaps, editors);
  startViewCommands(client, frame);
  startWhatsNew(frame, state, keymaps);
  installKeys(keymaps);
  // The notice strip of the window's state, in the notices' place.
  frame.notices.node.prepend(state.strip.node);
  startConnectionNotice(client, frame.notices.node, state.ready, keymaps);
  threads = startThreads(client, frame);
  startInstall(client, threads);
  const projects = startProjects(client, frame, state);
  projects.onSelect((project) => editorHost.classList.toggle('project-shown', project !== null));
  const folders = startFolders(client, frame, projects, editors);
  state.followProjects(() => (folders.store.listed ? projects.list.map((p) => p.id) : null));
  const files = startFiles(withSpecs(client), frame, projects, editors, scheme.matches);
  const host = viewerHost(files, projects);
  const search = startSearch(client, frame, projects, host);
  startMargin(threads, files, projects, frame, keymaps);
  // The language servers' files (definitions, problems, symbols) open in the viewer too.
  const lsp = startLsp(client, frame, projects);
  lsp.setShowFile((at) => host.openFile(at, { line: at.line, column: at.column - 1 }));
  lsp.setOpenFiles(() => {
    const file = files.viewer.file;
    const model = file ? files.viewer.editor.monaco.getModel() : null;
    return file && model ? [{ model, file }] : [];
  });
  frame.inspector.tab('prs').mount(startPulls(client, threads.store, frame).tab.node);
  threads.panel.followAgents(startAgents(client, frame, keymaps).store);
  startTasks(client, frame);
  startSpecs(client, frame, projects, files.viewer);
  const git = startGit(client, frame, projects, scheme.matches);
  // The Main Stage shows the terminals when one is gone to: the file and the diff over them step
  // back, still open.
  grid.onForward(() => {
    files.viewer.behind();
    git.diff.behind();
  });
  search.useCommands(startCommands(frame, keymaps, projects, startIdeas(client, frame, state, projects, keymaps)));
  // The state now, then each change: an event sent before this page listened is not repeated.
  client.onConnection((state) => line.show(state));
  client.connectionGet().then((now) => {
    const state = (now as { state: unknown }).state;
    if (state) line.show(state as never);
  }, (failure: unknown) => console.error('Brelk cannot read the state of the connection.', failure));
  client.onAppearance((payload) => {
    const next = appearanceOf(payload);
    if (next) appearance.change(next);
  });
  // The user's initials for the "You" marks of review threads, read once.
  void readInitials(() => client.call('gitUserName')).then((you) => { root.dataset.initials = you; });
  useEditorWorker(root);
  editorHost.replaceChildren(el('div', { className: 'welcome' },
    el('h1', { className: 'welcome-title', text: WELCOME_TITLE }), el('p', { className: 'welcome-text', text: WELCOME_TEXT })));
  void showAfterFirstRender(() => client.showWindow());
}
