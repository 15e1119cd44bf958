// The terminals of the shown project in the Main Stage: the grid of panes with the borders that
// share its room between them, its open, close and launch actions, its failure notice, the File
// menu's terminal items, and the jumps of search hits to a pane. The list of terminals (and its
// retries) is the store's; the grid shows it, placing a project's panes as the project's pane
// record kept them and keeping them there again after each change.
import type { FolderState, TerminalRecord } from '../../core/checks.js';
import type { MainClient } from '../../core/ipc/client.js';
import { consoleLog } from '../../core/log.js';
import type { Obj } from '../../core/read.js';
import { PaneWrites } from '../../core/records/panes.js';
import type { AgentsStore } from '../../core/agents/store.js';
import { bodyOf, moveBorder, panesOf, place, prune, readTree, splitAt, type Tree } from '../../core/terminal/layout.js';
import { TerminalList } from '../../core/terminal/list.js';
import { TerminalMenu, canOpen, failureNotice } from '../../core/terminal/menu.js';
import type { FolderFacts, JumpRequest } from '../../core/terminal/pane.js';
import { el } from '../../shared/dom.js';
import { sharedLayoutGet } from '../state.js';
import { takeActions } from '../keys/dispatch.js';
import './terminal.css';
import { TerminalPane } from './pane.js';

const LAUNCH_WAIT = 2000;
const JUMP_HELD = 5000;

const folderName = (path: string) => path.replace(/\/+$/, '').split('/').pop() || path;
const isObj = (v: unknown): v is Obj => typeof v === 'object' && v !== null;

export class TerminalGrid {
  readonly node: HTMLElement;
  readonly list: TerminalList;
  readonly panes = new Map<string, TerminalPane>();
  private readonly grid: HTMLElement;
  private readonly noticeNode: HTMLElement;
  private readonly panelNode: HTMLElement;
  private readonly menu: TerminalMenu;
  private project: Obj | null = null;
  private focused: string | null = null;
  private connection: { state: string } = { state: 'starting' };
  private heldJumps = new Map<string, { request: JumpRequest; until: number }>();
  // The places of the shown project's panes, and when each pane was shown.
  private tree: Tree | null = null;
  private readonly shownAt = new Map<string, number>();
  // The pane records by project (from the layout answer, then as written), their writers and
  // the text last written of each.
  private readonly kept = new Map<string, unknown>();
  private readonly writers = new Map<string, PaneWrites>();
  private readonly written = new Map<string, string>();
  private dragging = false;
  private agents: AgentsStore | null = null;
  // What covers the grid in the Main Stage (the file viewer, the diff view) steps back when a pane
  // is brought forward to be seen.
  private readonly forwardListeners: (() => void)[] = [];

  constructor(private readonly client: MainClient, private readonly welcome: HTMLElement | null = null) {
    this.grid = el('div', { className: 'terminal-grid' });
    this.noticeNode = el('div', { className: 'terminal-failure', attrs: { hidden: '', role: 'alert' } });
    this.panelNode = el('div', { className: 'terminal-panel', attrs: { hidden: '' } });
    this.node = el('div', { className: 'terminals' }, this.noticeNode, this.panelNode, this.grid, welcome);
    this.list = new TerminalList({
      layoutGet: () => sharedLayoutGet(client),
      terminalList: () => client.terminalList(),
      log: consoleLog,
      setTimer: (run, ms) => setTimeout(run, ms),
      clearTimer: (t) => clearTimeout(t as ReturnType<typeof setTimeout>),
    });
    this.menu = new TerminalMenu((flags) => client.terminalMenu({ ...flags }), consoleLog);
    this.list.listen({
      changed: () => this.render(),
      added: (id) => {
        this.notice(null);
        // A terminal opened elsewhere (an agent's, another window's) shows in the shown project.
        const record = this.list.records.get(id);
        if (record && this.ofShown(record) && this.list.actionable) this.addPane(id, false);
      },
      ready: (panes) => {
        // The terminals of the shown project that the daemon keeps get their panes again, where
        // the project's pane record placed them.
        this.kept.clear();
        this.written.clear();
        if (isObj(panes)) for (const [key, body] of Object.entries(panes)) this.kept.set(key, body);
        this.arrange();
        this.render();
      },
    });
    client.onConnection((state) => this.connected(state));
    client.onTerminal((record) => this.list.put(record));
    client.onTerminalEnded((e) => this.list.ended(e.terminal, e));
    client.onTerminalClosed((id) => {
      this.list.closed(id);
      this.removePane(id);
    });
    client.onPanesFlag((on) => this.list.panesFlag(on));
    client.onNewTerminal(() => { void this.newTerminal(); });
    // The key of New Terminal, wherever the focus is; a held key opens one only.
    takeActions(window, { 'new-terminal': (a) => { if (!a.repeat) void this.newTerminal(); } });
    client.onCloseTerminal(() => { void this.closeFocused(); });
    client.onProjects((projects) => this.projects(projects.projects));
    client.connectionGet().then((now) => {
      if (isObj(now) && isObj(now.state)) this.connected(now.state as { state: string });
    }, () => {});
  }

  private connected(state: { state: string }): void {
    this.connection = state;
    this.list.connection(state as never);
    for (const pane of this.panes.values()) pane.core.connection(state as never);
    this.render();
  }

  // The projects changed: the shown one stays while it is there, else the first one not archived.
  private projects(projects: Obj[]): void {
    const id = this.project?.id;
    this.show(projects.find((p) => p.id === id) ?? projects.find((p) => p.state !== 'archived') ?? null);
  }

  show(project: Obj | null): void {
    const changed = project?.id !== this.project?.id;
    this.project = project;
    if (changed) {
      for (const id of [...this.panes.keys()]) this.removePane(id, false);
      this.tree = null;
      this.arrange();
    }
    this.render();
  }

  // The panes of the shown project from its kept record: the terminals it names that still
  // exist, in their places, then the project's other terminals beside them.
  private arrange(): void {
    if (!this.project || !this.list.actionable) return;
    const exists = (id: string) => {
      const record = this.list.records.get(id);
      return record !== undefined && this.ofShown(record);
    };
    let tree = this.tree ?? readTree(this.kept.get(String(this.project.id)), exists);
    tree = prune(tree, exists);
    const area = this.area();
    for (const record of this.list.records.values()) {
      if (this.ofShown(record) && !panesOf(tree).includes(record.id)) tree = place(tree, record.id, null, area);
    }
    this.tree = tree;
    for (const id of [...this.panes.keys()]) if (!panesOf(tree).includes(id)) this.removePane(id, false);
    for (const id of panesOf(tree)) if (!this.panes.has(id)) this.makePane(id);
    this.layoutPanes();
    this.keep();
  }

  private area(): { width: number; height: number } {
    const r = this.grid.getBoundingClientRect();
    return r.width > 0 && r.height > 0 ? { width: r.width, height: r.height } : { width: 1200, height: 800 };
  }

  // The agents whose terminals the panes mark as seen.
  useAgents(store: AgentsStore): void {
    this.agents = store;
    store.subscribe(() => { for (const pane of this.panes.values()) pane.core.refresh(); });
  }

  private ofShown(record: TerminalRecord): boolean {
    return this.project !== null && record.project === this.project.id;
  }

  private home(): Obj | null {
    const folders = this.project?.folders;
    return Array.isArray(folders) && isObj(folders[0]) ? folders[0] : null;
  }

  private get actionable(): boolean {
    return this.project !== null && this.list.actionable;
  }

  folder(record: TerminalRecord): FolderFacts {
    const folders = Array.isArray(this.project?.folders) ? (this.project!.folders as Obj[]) : [];
    const f = folders.find((x) => x.id === record.folder_id);
    if (f) return { shown: String(f.shown), name: folderName(String(f.path)), state: f.state as FolderState };
    return { shown: record.folder, name: folderName(record.folder), state: null };
  }

  notice(text: string | null): void {
    this.noticeNode.hidden = text === null;
    this.noticeNode.textContent = text ?? '';
  }

  // Opens a terminal in a folder of the shown project; its pane is focused unless told not to.
  async open(folder: string, at: string | null = null, focus = true): Promise<string | null> {
    if (!this.actionable) return null;
    const project = this.project!;
    const f = (project.folders as Obj[]).find((x) => x.id === folder);
    const state = f && isObj(f.state) ? (f.state as FolderState).kind : null;
    if (f && (state === 'missing' || state === 'not-readable')) {
      this.notice(failureNotice('open a terminal', String(f.shown), state === 'missing' ? 'missing' : 'not readable'));
      return null;
    }
    try {
      const opened = await this.client.terminalOpen({ project: project.id, folder, at: at || undefined });
      const id = isObj(opened) ? String(opened.id) : '';
      this.notice(null);
      this.addPane(id, focus);
      this.render();
      return id;
    } catch (e) {
      if (isObj(e) && typeof e.code === 'string' && typeof e.reason === 'string') {
        const path = typeof e.path === 'string' && e.path !== '' ? e.path : f ? String(f.shown) : '';
        this.notice(failureNotice('open a terminal', path, e.reason));
      } else {
        console.error('Brelk cannot open a terminal.', e);
      }
      return null;
    }
  }

  // File › New Terminal: in the home folder of the shown project.
  async newTerminal(): Promise<string | null> {
    const home = this.home();
    if (!home || this.project?.state === 'making' || (isObj(home.state) && home.state.kind === 'missing')) return null;
    return this.open(String(home.id));
  }

  // Opens a terminal and types a line once its shell shows its first prompt (at most 2 s).
  async launch(folder: string, line: string): Promise<string | null> {
    const id = await this.open(folder);
    const pane = id === null ? undefined : this.panes.get(id);
    if (!pane) return id;
    await pane.core.firstPrompt(LAUNCH_WAIT);
    if (!this.panes.has(id!) || !this.list.records.get(id!)?.running) return id;
    this.client.terminalInput({ terminal: id, data: `${line}\r` })
      .catch(() => console.error('Brelk cannot type the line of the launch.'));
    return id;
  }

  async close(terminal: string): Promise<void> {
    if (!this.actionable) return;
    let answer: unknown;
    try {
      answer = await this.client.terminalClose({ terminal });
    } catch (e) {
      console.error('Brelk cannot close the terminal, so its pane stays.');
      const record = this.list.records.get(terminal);
      const reason = isObj(e) && typeof e.reason === 'string' ? e.reason : String(e);
      this.notice(failureNotice('close the terminal', record ? this.folder(record).shown : '', reason));
      return;
    }
    if (answer !== 'closed') return;
    const hadFocus = this.node.contains(document.activeElement) || document.activeElement === document.body;
    this.notice(null);
    this.removePane(terminal);
    if (hadFocus && this.focused) this.panes.get(this.focused)?.focusScreen();
  }

  async closeFocused(): Promise<void> {
    if (this.focused) await this.close(this.focused);
  }

  clearFocused(): void {
    if (this.focused && this.actionable) this.panes.get(this.focused)?.core.clear();
  }

  // Tells when a pane is brought forward: the views over the grid step back to show it.
  onForward(listener: () => void): void {
    this.forwardListeners.push(listener);
  }

  // Shows a terminal's pane and focuses it (an agent's Go to, a conversation opened); false when
  // the pane is not there (yet).
  goTo(terminal: string): boolean {
    const pane = this.panes.get(terminal);
    if (!pane) return false;
    this.forward(terminal, pane);
    return true;
  }

  // A search hit: shows and focuses the terminal's pane and jumps there; a pane not made yet gets
  // it when it is, within 5 s.
  jump(terminal: string, request: JumpRequest): void {
    const pane = this.panes.get(terminal);
    if (!pane) {
      this.heldJumps.set(terminal, { request, until: Date.now() + JUMP_HELD });
      return;
    }
    this.forward(terminal, pane);
    pane.core.jumpTo(request);
  }

  // The one way a pane is brought to the user's eyes: what covers the grid steps back (it stays
  // open behind), then the pane takes the focus.
  private forward(terminal: string, pane: TerminalPane): void {
    for (const listener of this.forwardListeners) listener();
    this.setFocus(terminal);
    pane.focusScreen();
  }

  // A pane for a terminal of the shown project, beside the focused one.
  private addPane(id: string, focus: boolean): void {
    if (!id) return;
    const had = this.panes.get(id);
    if (had) {
      if (focus) this.forward(id, had);
      return;
    }
    this.tree = place(this.tree, id, this.focused, this.area());
    const pane = this.makePane(id);
    this.layoutPanes();
    this.keep();
    if (focus || this.focused === null) this.setFocus(id);
    if (focus) {
      for (const listener of this.forwardListeners) listener();
      requestAnimationFrame(() => pane.focusScreen());
    }
  }

  private makePane(id: string): TerminalPane {
    const pane = new TerminalPane(id, this.client, this.list, {
      folder: (r) => this.folder(r),
      close: (t) => { void this.close(t); },
      focus: (t) => this.setFocus(t),
      newShellFailed: (t, reason) => {
        const record = this.list.records.get(t);
        this.notice(failureNotice('start a new shell', record ? this.folder(record).shown : '', reason));
      },
      newShellRuns: () => this.notice(null),
      agents: (t) => this.agents?.liveOfTerminal(t) ?? [],
    });
    this.panes.set(id, pane);
    if (!this.shownAt.has(id)) this.shownAt.set(id, Date.now());
    if (this.dragging) pane.core.dragging(true);
    pane.core.connection(this.connection as never);
    if (this.focused === null) this.setFocus(id);
    const held = this.heldJumps.get(id);
    this.heldJumps.delete(id);
    if (held && held.until >= Date.now()) this.jump(id, held.request);
    return pane;
  }

  // A pane goes: with `render`, its terminal went (closed here or elsewhere) and the others
  // take its room; without, the grid shows another project.
  private removePane(id: string, render = true): void {
    const pane = this.panes.get(id);
    if (!pane) return;
    pane.dispose();
    this.panes.delete(id);
    if (this.focused === id) this.focused = panesOf(this.tree).find((t) => t !== id && this.panes.has(t)) ?? this.panes.keys().next().value ?? null;
    if (!render) return;
    this.shownAt.delete(id);
    this.tree = prune(this.tree, (t) => t !== id);
    this.layoutPanes();
    this.keep();
    this.render();
  }

  // The panes in the DOM as the tree places them, with a border between each two of a split.
  // (The focus stays where it was: moving a pane's node would drop it.)
  private layoutPanes(): void {
    const active = document.activeElement instanceof HTMLElement && this.grid.contains(document.activeElement)
      ? document.activeElement : null;
    const build = (t: Tree, path: number[]): HTMLElement => {
      if ('pane' in t) return this.panes.get(t.pane)!.node;
      const node = el('div', { className: `terminal-split ${t.split}` });
      const children = t.children.map((c, i) => build(c, [...path, i]));
      children.forEach((child, i) => {
        child.style.flex = `${t.sizes[i]} 1 0`;
        if (i > 0) node.append(this.border(t.split, path, i - 1, children));
        node.append(child);
      });
      return node;
    };
    const root = this.tree && panesOf(this.tree).every((id) => this.panes.has(id)) ? build(this.tree, []) : null;
    if (root) root.style.flex = '1 1 0';
    this.grid.replaceChildren(...(root ? [root] : []));
    if (active && active.isConnected) active.focus({ preventScroll: true });
  }

  // The border after child `index` of the split at `path`: a drag moves the room between the two
  // children beside it; the panes space their size sends meanwhile, and the places are kept when
  // it is let go.
  private border(dir: 'row' | 'column', path: number[], index: number, children: HTMLElement[]): HTMLElement {
    const node = el('div', { className: `terminal-border ${dir}`, attrs: { role: 'separator', 'aria-orientation': dir === 'row' ? 'vertical' : 'horizontal' } });
    node.addEventListener('pointerdown', (down) => {
      const split = splitAt(this.tree, path);
      const parent = node.parentElement;
      if (!split || !parent || down.button !== 0) return;
      down.preventDefault();
      const box = parent.getBoundingClientRect();
      const total = dir === 'row' ? box.width : box.height;
      const from = dir === 'row' ? down.clientX : down.clientY;
      const share = split.sizes[index]!;
      this.dragStart();
      const move = (e: PointerEvent) => {
        const at = dir === 'row' ? e.clientX : e.clientY;
        const want = share + (total > 0 ? (at - from) / total : 0);
        if (!moveBorder(this.tree, path, index, want - split.sizes[index]!)) return;
        children[index]!.style.flex = `${split.sizes[index]} 1 0`;
        children[index + 1]!.style.flex = `${split.sizes[index + 1]} 1 0`;
      };
      // The moves and the release reach the window wherever the pointer goes.
      const up = () => {
        window.removeEventListener('pointermove', move);
        window.removeEventListener('pointerup', up);
        window.removeEventListener('pointercancel', up);
        node.classList.remove('dragged');
        this.dragEnd();
      };
      node.classList.add('dragged');
      window.addEventListener('pointermove', move);
      window.addEventListener('pointerup', up);
      window.addEventListener('pointercancel', up);
    });
    return node;
  }

  private dragStart(): void {
    this.dragging = true;
    this.node.classList.add('dragging');
    for (const pane of this.panes.values()) pane.core.dragging(true);
  }

  private dragEnd(): void {
    if (!this.dragging) return;
    this.dragging = false;
    this.node.classList.remove('dragging');
    // The last sizes of the drag (the observers tell them before the queue lets them go).
    for (const pane of this.panes.values()) pane.core.fit();
    for (const pane of this.panes.values()) pane.core.dragging(false);
    this.keep();
  }

  // The places of the shown project's panes to its record, when they changed (not while a border
  // is dragged: once it is let go).
  private keep(): void {
    if (!this.project || !this.list.actionable || this.dragging) return;
    const key = String(this.project.id);
    const body = bodyOf(this.tree, (id) => this.shownAt.get(id) ?? 0);
    const text = JSON.stringify(body);
    if (this.written.get(key) === text) return;
    this.written.set(key, text);
    this.kept.set(key, body);
    let writer = this.writers.get(key);
    if (!writer) {
      const name = `panes:${key}`;
      writer = new PaneWrites(name, (b) => this.client.recordWrite({ name, body: b }));
      this.writers.set(key, writer);
    }
    writer.put(body).catch((failure: unknown) => {
      consoleLog('Brelk cannot keep the places of the terminals, so it writes them again with the next change.', failure);
      if (this.written.get(key) === text) this.written.delete(key);
    });
  }

  private setFocus(id: string): void {
    if (this.focused === id) return;
    this.focused = id;
    for (const [t, p] of this.panes) p.node.classList.toggle('focused', t === id);
    this.updateMenu();
  }

  private updateMenu(): void {
    const home = this.home();
    const homeMissing = !home || (isObj(home.state) && home.state.kind === 'missing');
    const project = this.project ? { state: String(this.project.state), homeMissing } : null;
    this.menu.set({
      newTerminal: canOpen(project, this.list.actionable),
      closeTerminal: this.actionable && this.focused !== null,
    });
  }

  private render(): void {
    const panel = this.list.panel;
    this.panelNode.hidden = panel === null;
    this.panelNode.replaceChildren(...(panel ? [el('strong', { text: panel.title }), el('p', { text: panel.detail })] : []));
    const count = this.panes.size;
    this.grid.hidden = count === 0;
    if (this.welcome) this.welcome.hidden = count > 0;
    this.node.classList.toggle('stale', this.list.stale);
    for (const pane of this.panes.values()) {
      const record = this.list.records.get(pane.terminal);
      pane.node.classList.toggle('focused', pane.terminal === this.focused);
      pane.refresh(record, record ? this.folder(record) : null);
      pane.core.fit();
    }
    this.updateMenu();
  }
}

let mounted: TerminalGrid | null = null;

// The grid in the frame's Main Stage, over what the stage showed until then (shown while no pane
// is open).
export function mountTerminals(client: MainClient, stage: { node: HTMLElement; mount(view: Node): () => void }): TerminalGrid {
  const welcome = stage.node.firstElementChild as HTMLElement | null;
  const grid = new TerminalGrid(client, welcome);
  stage.mount(grid.node);
  mounted = grid;
  return grid;
}

// The mounted grid (for the page tests).
export function mainTerminals(): TerminalGrid | null {
  return mounted;
}
