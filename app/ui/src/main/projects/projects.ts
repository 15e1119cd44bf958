// The main window's project views: the project list in the sidebar, the selected project's
// header over the Inspector (its name with rename, the project actions menu with snooze, the
// unfinished start, the worktree offers and the brief), and the stores behind them: selection,
// watch, brief and touch. Outside texts go in with textContent only.
import { harnesses, type Harness } from '../../core/harnesses.js';
import type { MainClient } from '../../core/ipc/client.js';
import { consoleLog } from '../../core/log.js';
import { BRIEF_EMPTY, briefBlocks } from '../../core/projects/brief.js';
import { SNOOZE_COMMANDS, snoozeUntil, type SnoozeKind } from '../../core/projects/snooze.js';
import {
  Briefs, MAKING_LINE, OFFER_TITLE, Selection, Touches, UNFINISHED_TITLE, Watch, lastSelected, makingCount, offerTexts,
  projectMenu, readOffers, renameTo, startFailedNotice, type ActGate, type MenuItem, type ProjectRecord,
} from '../../core/projects/stores.js';
import { drawChildren, el } from '../../shared/dom.js';
import type { Frame } from '../frame/frame.js';
import { withKeys } from '../frame/keys.js';
import { ACTION_EVENT, takeActions, type ActionDetail } from '../keys/dispatch.js';
import { mainTerminals } from '../terminal/grid.js';
import type { MainState } from '../state.js';
import { openWorktreeDialog } from './dialog.js';
import './projects.css';

export interface MainProjects {
  readonly list: ProjectRecord[];
  readonly selected: ProjectRecord | null;
  select(project: number | null): void;
  // Runs one of the window's project commands on the selected project (false when it cannot).
  command(id: string): boolean;
  // The new worktree project dialog of the selected project opened on a name; `started` gets
  // the new project's record once it started (false when the dialog cannot open).
  newWorktreeFor(name: string, started: (record: ProjectRecord) => void): boolean;
  // Where the terminal list tells whether a project's terminals let an action go on.
  setTerminalsAllow(allow: (project: number) => boolean): void;
  // The top of the project list, for the views that add their buttons there.
  readonly tools: HTMLElement;
  // A project that came from an answer: put in the list (or in place of its record) and selected.
  enter(record: Record<string, unknown>): void;
  // A project's record in place of the one in the list.
  put(record: Record<string, unknown>): void;
  drop(project: number): void;
  // More of the views: items of the project actions menu (run gives false when the item is not
  // its own), and rows under the selected project in the list.
  extend(more: {
    items(p: ProjectRecord): MenuItem[];
    run(p: ProjectRecord, id: string): boolean;
    rows(p: ProjectRecord): Node | null;
  }): void;
  // Draws the views again.
  redraw(): void;
  // Called after each change of the list or the selection; gives back the unsubscribe function.
  onChange(listener: () => void): () => void;
  // Each change of the selected project; the function given back removes the listener.
  onSelect(listener: (project: number | null) => void): () => void;
}

const log = consoleLog;

// The agents of the dialog: the settings' default harness first.
function agentsOf(settings: unknown): Harness[] {
  const all = [...harnesses()];
  const wanted = settings && typeof settings === 'object' ? (settings as { default_harness?: unknown }).default_harness : undefined;
  const at = all.findIndex((h) => h.id === wanted);
  if (at > 0) all.unshift(...all.splice(at, 1));
  return all;
}

let started: MainProjects | null = null;

// The project views of this window once started (null before).
export function mainProjects(): MainProjects | null {
  return started;
}

export function startProjects(client: MainClient, frame: Frame, state: MainState): MainProjects {
  let connected = false;
  // The window can act while it is connected and its terminal list is ready (without a terminal
  // grid, the connection alone says it). No project's terminals hold an action back unless
  // setTerminalsAllow says otherwise.
  const grid = mainTerminals();
  const terminals = grid?.list ?? null;
  let terminalsAllow: (project: number) => boolean = () => true;
  const gate: ActGate = {
    canAct: () => connected && (terminals?.actionable ?? true),
    terminalsAllow: (p) => terminalsAllow(p),
  };
  let list: ProjectRecord[] = [];
  let selectedId: number | null = null;
  const selectListeners = new Set<(project: number | null) => void>();
  const selected = () => list.find((p) => p.id === selectedId) ?? null;

  const selection = new Selection(async (project) => (await client.projectSelect({ project })) as { at: number },
    () => Math.floor(Date.now() / 1000), log);
  const watch = new Watch((project, brief) => client.projectWatch(project === null ? {} : { project, ...(brief ? { brief: true } : {}) }), log);
  const briefs = new Briefs((project, band) => client.briefGet({ project, ...(band ? { band } : {}) }), log, () => draw());
  const touches = new Touches((project) => client.projectTouch({ project }), () => Date.now(), log);

  const listNode = el('ul', { className: 'project-list', attrs: { 'aria-label': 'Projects' } });
  const tools = el('div', { className: 'project-tools' });
  frame.sidebar.mount(el('div', { className: 'projects' }, tools, listNode));
  let more: Parameters<MainProjects['extend']>[0] | null = null;
  const header = el('header', { className: 'project-header', attrs: { 'aria-label': 'Project' } });
  frame.inspector.node.prepend(header);
  let renaming = false;

  const watchNow = () => {
    const p = selected();
    const brief = p !== null && briefs.supported && !briefs.of(p.id).folded;
    void watch.watch(p?.id ?? null, brief);
  };

  const select = (project: number | null) => {
    if (project === selectedId) return;
    selectedId = project;
    renaming = false;
    void selection.selected(project);
    if (project !== null) void briefs.opened(project);
    // The Main Stage shows the terminals of the selected project.
    if (project !== null) grid?.show(selected());
    watchNow();
    draw();
    for (const listener of [...selectListeners]) listener(project);
  };

  const enter = (record: Record<string, unknown>) => {
    const p = record as ProjectRecord;
    if (!list.some((q) => q.id === p.id)) list = [...list, p];
    else list = list.map((q) => (q.id === p.id ? p : q));
    select(p.id);
    draw();
  };

  const snooze = async (p: ProjectRecord, kind: SnoozeKind) => {
    const until = snoozeUntil(kind, new Date());
    try {
      await client.projectSnooze(until === undefined ? { project: p.id } : { project: p.id, until });
    } catch (failure) {
      log(kind === 'unsnooze' ? 'Brelk cannot unsnooze the project.' : 'Brelk cannot snooze the project.', failure);
    }
  };
  const newWorktree = (p: ProjectRecord, name?: string, then?: (record: ProjectRecord) => void) => openWorktreeDialog({
    client, frame, project: p.id, agents: agentsOf(state.settings.value), canAct: () => gate.canAct() && gate.terminalsAllow(p.id),
    ...(name ? { name } : {}),
    started: (record) => {
      enter(record);
      then?.(record as ProjectRecord);
    },
  });
  const startRename = (p: ProjectRecord) => {
    if (!gate.canAct()) return;
    renaming = true;
    draw();
    const input = header.querySelector<HTMLInputElement>('input.project-rename');
    input?.focus();
    input?.select();
    void p;
  };
  const runItem = (p: ProjectRecord, id: string) => {
    if (more?.run(p, id)) return;
    if (id === 'new-worktree-project') newWorktree(p);
    else if (id === 'rename') startRename(p);
    else {
      const kind = SNOOZE_COMMANDS.find((c) => c.id === id)?.kind;
      if (kind) void snooze(p, kind);
    }
  };

  const menuNode = (p: ProjectRecord, items: MenuItem[]): HTMLElement => el('ul', { className: 'project-menu', attrs: { role: 'menu' } },
    ...items.map((item) => {
      const button = el('button', { className: 'menu-item', text: item.label, attrs: { type: 'button', role: 'menuitem', 'data-item': item.id } });
      button.disabled = !item.enabled;
      if (!item.items) button.addEventListener('click', () => { menuOpen = false; runItem(p, item.id); draw(); });
      return el('li', {}, button, item.items ? menuNode(p, item.items.map((i) => ({ ...i, enabled: i.enabled && item.enabled }))) : null);
    }));
  let menuOpen = false;
  // The project whose row shows its snooze menu (the row's "Snooze Project…"), or null.
  let rowMenu: number | null = null;
  const snoozeItems = (p: ProjectRecord): MenuItem[] => {
    const items = projectMenu(p, gate).filter((i) => i.id === 'snooze' || i.id === 'unsnooze');
    return items.flatMap((i) => i.items ?? [i]);
  };
  const rowMenuNode = (p: ProjectRecord): HTMLElement => {
    const node = el('ul', { className: 'project-menu project-row-menu', attrs: { role: 'menu', 'aria-label': 'Snooze Project' } },
      ...snoozeItems(p).map((item) => {
        const button = el('button', { className: 'menu-item', text: item.label, attrs: { type: 'button', role: 'menuitem', 'data-item': item.id } });
        button.disabled = !item.enabled;
        button.addEventListener('click', () => { rowMenu = null; runItem(p, item.id); draw(); });
        return el('li', {}, button);
      }));
    node.addEventListener('keydown', (event) => {
      if (event.key !== 'Escape') return;
      event.preventDefault();
      event.stopPropagation();
      rowMenu = null;
      draw();
      listNode.querySelector<HTMLElement>(`.project-item[data-project="${p.id}"]`)?.focus();
    });
    return node;
  };

  const drawHeader = () => {
    const p = selected();
    if (!p) {
      header.replaceChildren();
      header.hidden = true;
      return;
    }
    header.hidden = false;
    const parts: HTMLElement[] = [];
    if (renaming) {
      const input = el('input', { className: 'project-rename', attrs: { type: 'text', 'aria-label': 'Project name' } });
      input.value = p.name;
      let done = false;
      const finish = async (apply: boolean) => {
        if (done) return;
        done = true;
        renaming = false;
        const name = apply ? renameTo(input.value, p.name) : null;
        draw();
        if (name === null) return;
        try {
          await client.projectRename({ project: p.id, name });
        } catch (failure) {
          log('Brelk cannot rename the project.', failure);
        }
      };
      input.addEventListener('keydown', (event) => {
        if (event.key === 'Enter') { event.preventDefault(); void finish(true); }
        if (event.key === 'Escape') { event.preventDefault(); event.stopPropagation(); void finish(false); }
      });
      input.addEventListener('blur', () => void finish(false));
      parts.push(input);
    } else {
      const name = el('h2', { className: 'project-name', text: p.name });
      name.addEventListener('dblclick', () => startRename(p));
      parts.push(name);
    }
    const actions = el('button', { className: 'button project-actions', text: '…', attrs: { type: 'button', 'aria-label': 'Project actions', 'aria-haspopup': 'menu' } });
    actions.addEventListener('click', () => { menuOpen = !menuOpen; draw(); });
    parts.push(actions);
    if (menuOpen) parts.push(menuNode(p, [...projectMenu(p, gate), ...(more?.items(p) ?? [])]));
    if (p.state === 'making') {
      parts.push(el('p', { className: 'project-making', text: MAKING_LINE }), el('p', { className: 'project-ready', text: makingCount(p) }));
      if (p.unfinished === true) {
        const resolve = (action: 'remove' | 'keep') => client.projectResolveStart({ project: p.id, action })
          .catch((failure: unknown) => log('Brelk cannot settle the start of the project.', failure));
        const remove = el('button', { className: 'button', text: 'Remove What It Made', attrs: { type: 'button' } });
        const keep = el('button', { className: 'button', text: 'Keep What Exists', attrs: { type: 'button' } });
        remove.disabled = keep.disabled = !gate.canAct();
        remove.addEventListener('click', () => void resolve('remove'));
        keep.addEventListener('click', () => void resolve('keep'));
        parts.push(el('section', { className: 'card unfinished' }, el('h3', { text: UNFINISHED_TITLE }), remove, keep));
      }
    }
    for (const offer of readOffers(p)) {
      const texts = offerTexts(offer);
      const dismiss = el('button', { className: 'button', text: 'Dismiss', attrs: { type: 'button' } });
      const open = el('button', { className: 'button', text: 'Open as Project', attrs: { type: 'button' } });
      dismiss.disabled = open.disabled = !gate.canAct();
      dismiss.addEventListener('click', () => {
        client.projectDismissOffer({ project: p.id, offer: offer.id }).catch((failure: unknown) => log('Brelk cannot dismiss the offer.', failure));
      });
      open.addEventListener('click', () => {
        client.projectOpenWorktree({ project: p.id, offer: offer.id }).then((record) => enter(record as Record<string, unknown>),
          (failure: unknown) => log('Brelk cannot open the worktree as a project.', failure));
      });
      parts.push(el('section', { className: 'card offer' }, el('h3', { text: OFFER_TITLE }),
        el('p', {}, el('span', { className: 'offer-folder', text: texts.folder, attrs: { title: texts.tip } }), texts.rest), dismiss, open));
    }
    const b = briefs.of(p.id);
    if (briefs.supported && b.brief) {
      const toggle = el('button', { className: 'button brief-toggle', text: b.folded ? 'Show Brief' : 'Hide Brief', attrs: { type: 'button' } });
      toggle.addEventListener('click', () => {
        if (b.folded) void briefs.unfold(p.id);
        else briefs.fold(p.id);
        watchNow();
      });
      const blocks = b.folded ? [] : briefBlocks(b.brief.sections);
      const shown = blocks.map((block) => el('div', { className: 'brief-section', attrs: { 'data-section': block.section } },
        el('h3', { className: 'brief-title', text: block.title }),
        el('ul', { className: 'brief-lines' }, ...block.lines.map((line) => el('li', { text: line })))));
      if (!b.folded && blocks.length === 0) shown.push(el('p', { className: 'brief-empty', text: BRIEF_EMPTY }));
      parts.push(el('section', { className: 'brief' }, toggle, ...shown));
    }
    header.replaceChildren(...parts);
  };

  // An item drawn the same as the one shown keeps the shown node (drawChildren); a kept item's
  // handlers name the same project and folder as the new one's would.
  const drawList = () => {
    const items = list.map((p) => {
      const button = withKeys(el('button', { className: 'project-item', text: p.name, attrs: { type: 'button', 'data-project': String(p.id), 'data-group': p.group } }), 'sidebar-row');
      if (p.id === selectedId) button.setAttribute('aria-current', 'true');
      button.addEventListener('click', () => select(p.id));
      return el('li', {}, button, rowMenu === p.id ? rowMenuNode(p) : null, p.id === selectedId ? more?.rows(p) ?? null : null);
    });
    drawChildren(listNode, items);
  };
  const changes = new Set<() => void>();
  const draw = () => {
    drawList();
    if (!renaming || !header.querySelector('input.project-rename')) drawHeader();
    for (const listener of [...changes]) listener();
  };

  // At start the project selected last (by the daemon's record of recent projects, which comes
  // with the window's state) is selected again, once both the state and the first list are here,
  // unless a project was selected meanwhile.
  let listed = false;
  let pickAtStart = true;
  const pickLast = () => {
    if (!pickAtStart || !listed || !state.ready.value) return;
    pickAtStart = false;
    if (selectedId !== null) return;
    const last = lastSelected(state.recent.value, list.map((p) => p.id));
    if (last !== null) select(last);
  };
  state.ready.follow(() => pickLast());

  client.onProjects(({ projects }) => {
    list = projects as ProjectRecord[];
    listed = true;
    if (selectedId !== null && !list.some((p) => p.id === selectedId)) select(null);
    draw();
    pickLast();
  });
  // A folder's new state (its branch, a missing folder) goes into its project's record.
  client.onFolderState(({ project, folder, state: now }) => {
    let changed = false;
    list = list.map((p) => {
      if (p.id !== project || !Array.isArray(p.folders)) return p;
      const folders = p.folders.map((f) => {
        if (typeof f !== 'object' || f === null || (f as { id?: unknown }).id !== folder) return f;
        changed = true;
        return { ...f, state: now };
      });
      return changed ? { ...p, folders } : p;
    });
    if (changed) draw();
  });
  client.onProjectRemoved((project) => {
    list = list.filter((p) => p.id !== project);
    if (selectedId === project) select(null);
    draw();
  });
  client.onBriefChanged(({ project }) => void briefs.briefChanged(project));
  client.onStartFailed((failed) => {
    frame.notices.show({ ...startFailedNotice(failed), tone: 'error' });
  });
  // A click on a tab of the Inspector is an interaction with the selected project.
  frame.inspector.node.addEventListener('click', (event) => {
    const p = selected();
    if (!p || !(event.target instanceof Element) || !event.target.closest('[role="tab"]')) return;
    briefs.fold(p.id, true);
    touches.touched(p.id);
    watchNow();
  });
  const onConnected = (now: boolean) => {
    const was = connected;
    connected = now;
    // The list itself is asked by the folder actions' project store.
    if (now && !was) void watch.again();
    draw();
  };
  client.onConnection((s) => onConnected(s.state === 'connected'));
  terminals?.listen({ changed: () => draw(), ready: () => draw() });

  // The window's project commands run on the selected project; "Snooze Project…" on a row of the
  // list opens that row's snooze menu.
  const command = (id: string): boolean => {
    const p = selected();
    if (!p) return false;
    if (id === 'new-worktree-project') return p.state !== 'making' && newWorktree(p);
    const kind = SNOOZE_COMMANDS.find((c) => c.id === id)?.kind;
    if (!kind || !gate.canAct() || p.state === 'making') return false;
    void snooze(p, kind);
    return true;
  };
  takeActions(window, Object.fromEntries(['new-worktree-project', ...SNOOZE_COMMANDS.map((c) => c.id)]
    .map((id) => [id, (a: ActionDetail) => !a.repeat && command(id)])));
  listNode.addEventListener(ACTION_EVENT, (event) => {
    const detail = (event as CustomEvent<ActionDetail>).detail;
    if (!detail || detail.taken || detail.id !== 'snooze' || detail.repeat) return;
    const row = event.target instanceof Element ? event.target.closest<HTMLElement>('.project-item[data-project]') : null;
    const p = list.find((q) => String(q.id) === row?.dataset.project);
    if (!p) return;
    detail.taken = true;
    event.stopPropagation();
    rowMenu = rowMenu === p.id ? null : p.id;
    draw();
    listNode.querySelector<HTMLElement>('.project-row-menu .menu-item:not(:disabled)')?.focus();
  });
  client.connectionGet().then((now) => {
    const s = (now as { state?: { state?: unknown } }).state;
    if (s?.state === 'connected') onConnected(true);
  }, () => { /* the connection line logs it */ });
  draw();

  started = {
    get list() { return list; },
    get selected() { return selected(); },
    select,
    command,
    newWorktreeFor(name, then) {
      const p = selected();
      return p !== null && p.state !== 'making' && newWorktree(p, name, then);
    },
    setTerminalsAllow(allow) {
      terminalsAllow = allow;
      draw();
    },
    tools,
    enter,
    put(record) {
      const p = record as ProjectRecord;
      list = list.map((q) => (q.id === p.id ? p : q));
      draw();
    },
    drop(project) {
      list = list.filter((p) => p.id !== project);
      if (selectedId === project) select(null);
      draw();
    },
    extend(views) {
      more = views;
      draw();
    },
    redraw: () => draw(),
    onChange(listener) {
      changes.add(listener);
      return () => { changes.delete(listener); };
    },
    onSelect(listener) {
      selectListeners.add(listener);
      return () => selectListeners.delete(listener);
    },
  };
  return started;
}
