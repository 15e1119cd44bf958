// The agents of the main window: the agents store over the window's client (listed once per
// project and connection, kept in step by "brelk:agents"), the agent actions with their dialogs
// and note, and the Inspector's tab Agents, whose lanes show the selected project's agents and
// its terminals that run none, in their groups.
import './agents.css';
import {
  ASK_QUESTION, AgentActions, GROUPS, NAME_LIMIT, RESUME_TITLE, agentMenu, deleteQuestion, groupOf, menuName,
  noAgentsHelp, opens, resumeLabel, shortName, type AgentMenuId, type GroupId,
} from '../../core/agents/actions.js';
import { AgentsStore, CANNOT_LIST_AGENTS, type Agent } from '../../core/agents/store.js';
import type { TerminalRecord } from '../../core/checks.js';
import type { MainClient } from '../../core/ipc/client.js';
import { firstGlyph } from '../../core/keys/keymap.js';
import type { KeymapsStore } from '../../core/keys/store.js';
import { consoleLog } from '../../core/log.js';
import { el } from '../../shared/dom.js';
import type { Frame } from '../frame/frame.js';
import type { Notice } from '../frame/notices.js';
import { mainProjects } from '../projects/projects.js';
import { mainTerminals } from '../terminal/grid.js';
import { openPopup } from '../tasks/popup.js';

export interface MainAgents {
  store: AgentsStore;
  actions: AgentActions;
  tab: AgentsTab;
  // Whether the window allows actions now.
  allowed(): boolean;
  // Shows a terminal of a project.
  goTo(project: number, terminal: string): void;
}

let started: MainAgents | null = null;
export function mainAgents(): MainAgents | null {
  return started;
}

const STATE_WORDS: Record<string, string> = {
  unknown: 'Unknown', idle: 'Idle', working: 'Working', waits: 'Needs you', done: 'Done', ended: 'Ended',
};

export function startAgents(client: MainClient, frame: Frame, keymaps: KeymapsStore): MainAgents {
  const log = consoleLog;
  const store = new AgentsStore({ agentList: (args) => client.agentList(args) }, log);
  const grid = mainTerminals();
  let connected = false;
  const allowed = () => connected && (grid?.list.actionable ?? false) && !(grid?.list.stale ?? true);

  const goTo = (project: number, terminal: string) => {
    const projects = mainProjects();
    if (projects && projects.selected?.id !== project) projects.select(project);
    // The pane may come a moment later (a terminal the daemon just opened).
    const focus = (tries: number) => {
      if (!grid?.goTo(terminal) && tries > 0) setTimeout(() => focus(tries - 1), 100);
    };
    focus(20);
  };
  const actions = new AgentActions({
    calls: {
      agentRename: (a) => client.agentRename(a), agentResume: (a) => client.agentResume(a), agentFork: (a) => client.agentFork(a),
      agentCopyId: (a) => client.agentCopyId(a), agentArchive: (a) => client.agentArchive(a),
      agentUnarchive: (a) => client.agentUnarchive(a), agentDelete: (a) => client.agentDelete(a),
      agentPublish: (a) => client.agentPublish(a), conversationOpen: (a) => client.conversationOpen(a),
    },
    log,
    // The new terminal shows in the grid by its own event; the window then goes to it.
    place: async (project, _terminal, request) => {
      const terminal = await request();
      if (typeof terminal === 'string') goTo(project, terminal);
      return terminal;
    },
    goTo,
    isCurrent: (agent) => agent.terminal !== null && store.currentOf(agent.terminal)?.id === agent.id,
    later: (run) => setTimeout(run, 0),
    selected: () => mainProjects()?.selected != null,
  });

  const tab = new AgentsTab(store, actions, allowed, () => {
    const glyph = firstGlyph(keymaps.state.active, 'new-terminal');
    return glyph === '' ? null : glyph;
  });
  frame.inspector.tab('agents').mount(tab.node);
  showDialogs(frame, actions);

  const setConnected = (now: boolean) => {
    connected = now;
    store.connection(now);
    tab.draw();
  };
  client.onConnection((s) => setConnected(s.state === 'connected'));
  client.connectionGet().then((now) => {
    const s = (now as { state?: { state?: unknown } }).state;
    if (s?.state === 'connected') setConnected(true);
  }, () => { /* the connection line logs it */ });
  client.onProjects(({ projects }) => {
    store.setProjects(projects.map((p) => p.id as number));
    tab.draw();
  });
  client.onAgents(({ project, agents }) => store.event(project, agents as unknown as Agent[]));
  mainProjects()?.onSelect(() => tab.draw());
  grid?.list.listen({ changed: () => tab.draw() });
  // The panes mark the unseen agents of their terminals as seen.
  grid?.useAgents(store);
  keymaps.subscribe(() => tab.draw());

  started = { store, actions, tab, allowed, goTo };
  return started;
}

// The dialogs and the note of the actions: the delete and ask questions, the rename field, and
// the note in the window's notice place.
function showDialogs(frame: Frame, actions: AgentActions): void {
  let deleting: Agent | null = null;
  let asked: Agent | null = null;
  let renaming: Agent | null = null;
  let note: Notice | null = null;
  let noteShown: unknown = null;
  actions.subscribe(() => {
    if (actions.deleting && actions.deleting !== deleting) {
      deleting = actions.deleting;
      void frame.ask(deleteQuestion(deleting)).then((yes) => {
        deleting = null;
        if (yes) void actions.confirmDelete();
        else actions.cancelDelete();
      });
    }
    if (actions.asked && actions.asked !== asked) {
      asked = actions.asked;
      void frame.ask(ASK_QUESTION).then((yes) => {
        asked = null;
        if (yes) void actions.confirmAsked();
        else actions.cancelAsked();
      });
    }
    if (actions.renaming && actions.renaming !== renaming) {
      renaming = actions.renaming;
      renameDialog(frame, actions, renaming, () => { renaming = null; });
    }
    if (actions.note !== noteShown) {
      noteShown = actions.note;
      const old = note;
      note = null;
      old?.close();
      if (actions.note) {
        note = frame.notices.show({
          text: actions.note.text, ...(actions.note.reason ? { detail: actions.note.reason } : {}),
          onClose: () => { if (note !== null && noteShown === actions.note) { note = null; actions.closeNote(); } },
        });
        note.node.classList.add('agent-note');
      }
    }
  });
}

function renameDialog(frame: Frame, actions: AgentActions, agent: Agent, done: () => void): void {
  const input = el('input', { className: 'agent-rename-field', attrs: { type: 'text', maxlength: String(NAME_LIMIT), 'aria-label': 'Name' } });
  input.value = agent.name;
  let committed = false;
  const view = el('div', { className: 'ask agent-rename' }, el('h2', { className: 'ask-message', text: 'Rename Agent…' }), input);
  const sheet = frame.sheets.open(view, {
    label: 'Rename Agent…', focus: input,
    onClose: () => { done(); if (!committed) actions.cancelRename(); },
  });
  if (!sheet) {
    done();
    actions.cancelRename();
    return;
  }
  const commit = () => {
    if (committed) return;
    committed = true;
    void actions.commitRename(input.value);
    sheet.close();
  };
  input.addEventListener('keydown', (event) => {
    if (event.key === 'Enter') {
      event.preventDefault();
      commit();
    }
  });
  input.addEventListener('blur', () => { if (input.isConnected) commit(); });
  requestAnimationFrame(() => input.select());
}

type Lane = { kind: 'agent'; agent: Agent } | { kind: 'terminal'; terminal: TerminalRecord };

// The tab Agents of the Inspector.
export class AgentsTab {
  readonly node = el('div', { className: 'agents', attrs: { 'aria-label': 'Agents' } });
  private readonly folded = new Set<GroupId | 'archived'>(['archived']);
  private renamingLane: number | null = null;

  constructor(private readonly store: AgentsStore, private readonly actions: AgentActions,
    private readonly allowed: () => boolean, private readonly newTerminalKey: () => string | null) {
    store.subscribe(() => this.draw());
    this.draw();
  }

  private project(): number | null {
    return mainProjects()?.selected?.id ?? null;
  }

  draw(): void {
    if (this.renamingLane !== null && this.node.querySelector('.agent-lane-rename')) return;
    const project = this.project();
    if (!this.store.supported) {
      this.node.replaceChildren(el('p', { className: 'agents-note', text: CANNOT_LIST_AGENTS }));
      return;
    }
    if (project === null) {
      this.node.replaceChildren();
      return;
    }
    const numbers = this.store.numbers(project);
    const groups = new Map<GroupId, Lane[]>(GROUPS.map((g) => [g.id, []]));
    for (const agent of this.store.all(project)) groups.get(groupOf(agent))!.push({ kind: 'agent', agent });
    const grid = mainTerminals();
    const terminals = grid?.list.listed ? [...grid.list.records.values()].filter((r) => r.project === project) : [];
    for (const t of terminals) if (!this.store.currentOf(t.id)) groups.get('quiet')!.push({ kind: 'terminal', terminal: t });
    const archived = this.store.archived(project);
    const shown = GROUPS.filter((g) => groups.get(g.id)!.length > 0 || (g.id === 'ended' && archived.length > 0));
    if (shown.length === 0) {
      if (!grid?.list.listed) {
        this.node.replaceChildren();
        return;
      }
      this.node.replaceChildren(el('div', { className: 'agents-empty' },
        el('h3', { className: 'agents-empty-title', text: 'No agents' }),
        el('p', { className: 'agents-help', text: noAgentsHelp(this.newTerminalKey()) })));
      return;
    }
    const parts: HTMLElement[] = [];
    for (const g of shown) {
      const lanes = groups.get(g.id)!;
      const folded = this.folded.has(g.id);
      const head = el('button', {
        className: 'agents-group-title', text: `${g.title} ${lanes.length}`,
        attrs: { type: 'button', 'aria-expanded': String(!folded) },
      });
      head.addEventListener('click', () => { this.toggle(g.id); });
      const body = el('ul', { className: 'agents-lanes' });
      if (!folded) {
        for (const lane of lanes) body.append(this.lane(lane, numbers, false));
        if (g.id === 'ended' && archived.length > 0) body.append(this.archivedSection(archived, numbers));
      }
      parts.push(el('section', { className: 'agents-group', attrs: { 'data-group': g.id } }, head, body));
    }
    this.node.replaceChildren(...parts);
  }

  private toggle(id: GroupId | 'archived'): void {
    if (this.folded.has(id)) this.folded.delete(id);
    else this.folded.add(id);
    this.draw();
  }

  private archivedSection(archived: Agent[], numbers: Map<number, number>): HTMLElement {
    const folded = this.folded.has('archived');
    const head = el('button', {
      className: 'agents-archived-title', text: `Archived ${archived.length}`, attrs: { type: 'button', 'aria-expanded': String(!folded) },
    });
    head.addEventListener('click', () => this.toggle('archived'));
    const body = el('ul', { className: 'agents-lanes' });
    if (!folded) for (const a of archived) body.append(this.lane({ kind: 'agent', agent: a }, numbers, true));
    return el('li', { className: 'agents-archived' }, head, body);
  }

  private lane(lane: Lane, numbers: Map<number, number>, inArchived: boolean): HTMLElement {
    if (lane.kind === 'terminal') {
      const t = lane.terminal;
      const label = t.command?.name ?? t.last_command ?? t.shell ?? 'Terminal';
      const node = el('li', { className: 'agent-lane terminal-lane', attrs: { 'data-terminal': t.id, tabindex: '0' } },
        el('span', { className: 'agent-name', text: label }), el('span', { className: 'agent-meta', text: t.folder }));
      const go = () => { if (t.project !== null) started?.goTo(t.project, t.id); };
      node.addEventListener('click', go);
      node.addEventListener('keydown', (e) => { if (e.key === 'Enter') go(); });
      return node;
    }
    const a = lane.agent;
    const allowed = this.allowed();
    const number = numbers.get(a.id);
    const harness = `${shortName(a.harness)}${number === undefined ? '' : ` ${number}`}`;
    const canOpen = opens(a, inArchived);
    const node = el('li', {
      className: `agent-lane${canOpen ? ' opens' : ''}`,
      attrs: { 'data-agent': String(a.id), 'data-state': a.state, ...(canOpen ? { tabindex: '0' } : {}) },
    });
    let name: HTMLElement;
    if (this.renamingLane === a.id) {
      const input = el('input', { className: 'agent-lane-rename', attrs: { type: 'text', maxlength: String(NAME_LIMIT), 'aria-label': 'Name' } });
      input.value = a.name;
      let over = false;
      const end = (commit: boolean) => {
        if (over) return;
        over = true;
        this.renamingLane = null;
        if (commit) void this.actions.renameNow(a, input.value);
        this.draw();
      };
      input.addEventListener('keydown', (e) => {
        e.stopPropagation();
        if (e.key === 'Enter') end(true);
        else if (e.key === 'Escape') end(false);
      });
      input.addEventListener('blur', () => end(true));
      input.addEventListener('click', (e) => e.stopPropagation());
      requestAnimationFrame(() => { input.focus(); input.select(); });
      name = input;
    } else {
      name = el('span', { className: 'agent-name', text: a.name });
    }
    const meta = el('span', { className: 'agent-meta', text: `${harness} · ${STATE_WORDS[a.state] ?? a.state}` });
    const menu = el('button', {
      className: 'agent-menu-button', text: '⋯', attrs: { type: 'button', 'aria-label': menuName(a), title: menuName(a), 'aria-haspopup': 'menu' },
    });
    menu.addEventListener('click', (e) => {
      e.stopPropagation();
      openPopup(menu, menuName(a), agentMenu(a, this.allowed()).map((i) => ({
        label: i.label, disabled: i.disabled, tip: i.tip, separated: i.separated, dangerous: i.dangerous,
        run: () => this.menuAct(i.id, a),
      })));
    });
    const buttons: HTMLElement[] = [];
    if (inArchived) {
      const un = el('button', { className: 'button agent-unarchive', text: 'Unarchive', attrs: { type: 'button' } });
      un.disabled = !allowed;
      un.addEventListener('click', (e) => { e.stopPropagation(); void this.actions.unarchive(a); });
      buttons.push(un);
    }
    if (a.state === 'ended' && a.resume.can) {
      const resume = el('button', {
        className: 'button agent-resume', text: RESUME_TITLE, attrs: { type: 'button', title: RESUME_TITLE, 'aria-label': resumeLabel(a) },
      });
      resume.disabled = !allowed;
      resume.addEventListener('click', (e) => { e.stopPropagation(); void this.actions.resume(a); });
      buttons.push(resume);
    }
    const reason = a.state === 'ended' && !a.resume.can && a.resume.reason ? el('p', { className: 'agent-reason', text: a.resume.reason }) : null;
    node.append(el('div', { className: 'agent-line' }, name, menu), meta);
    if (reason) node.append(reason);
    if (buttons.length) node.append(el('div', { className: 'agent-buttons' }, ...buttons));
    if (canOpen) {
      node.addEventListener('click', () => void this.actions.open(a));
      node.addEventListener('keydown', (e) => { if (e.key === 'Enter' && e.target === node) void this.actions.open(a); });
    }
    return node;
  }

  private menuAct(id: AgentMenuId, a: Agent): void {
    switch (id) {
      case 'rename':
        this.renamingLane = a.id;
        this.draw();
        return;
      case 'fork': void this.actions.fork(a); return;
      case 'copy-id': void this.actions.copyId(a); return;
      case 'archive': void this.actions.archive(a); return;
      case 'unarchive': void this.actions.unarchive(a); return;
      case 'delete': this.actions.remove(a); return;
    }
  }
}
