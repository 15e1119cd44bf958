// The threads panel of the Inspector's tab Threads: the shown project's threads in groups by whose
// turn it is, with the project-wide actions (send the pending comments, resolve all, resolve the
// fixed ones, clear the resolved ones), the delivery note, the writing mark and the panel's key.
//
//   panel.harnessSlot   the place of the harness notice above the groups: the install views
//                       mount their notice into it (panel.harnessSlot.replaceChildren(notice));
//                       the panel never draws into it, so a redraw keeps what is mounted there.
//   panel.show(project) the project whose threads are listed (null: none)
//   panel.selected      the id of the selected thread row, or null
import './panel.css';
import { heldCount, type AgentActions } from '../../../core/agents/actions.js';
import type { Agent, AgentsStore } from '../../../core/agents/store.js';
import { firstGlyph } from '../../../core/keys/keymap.js';
import type { KeymapsStore } from '../../../core/keys/store.js';
import {
  DIALOG, EMPTY, ORIGIN_MARKS, WRITING_TIP, actionTip, canResolveAll, emptyHelp, groupThreads, hasGithub, noteKind,
  offersClear, offersResolveFixed, originOf, panelKey, panelThreads, pendingCounts, sendLabel, sendTip, type Group, type Origin,
} from '../../../core/threads/panel.js';
import type { RenderedBodies } from '../../../core/threads/render.js';
import type { Thread, ThreadStore } from '../../../core/threads/store.js';
import { NOT_LOADED } from '../../../core/threads/text.js';
import type { ThreadController } from '../../../core/threads/writes.js';
import { el } from '../../../shared/dom.js';
import type { Sheets } from '../../frame/sheets.js';
import { takeActions } from '../../keys/dispatch.js';
import { threadItem } from '../list.js';

export interface PanelParts {
  store: ThreadStore;
  controller: ThreadController;
  bodies: RenderedBodies;
  keymaps: KeymapsStore;
  sheets: Sheets;
  openLink: (url: string) => void;
  // The project's agents, once the agents' views have started.
  agents: () => { store: AgentsStore; actions: AgentActions } | null;
  // Opens a thread where it is (its file at its line).
  open: (thread: Thread) => void;
  // Continues the conversation of an agent live outside the window.
  continueAgent: (agent: Agent) => void;
}

// The fold marks of the panels, per project under the panel's key, for the window's run.
const marks = new Map<string, Set<string>>();
const marksOf = (project: number) => {
  const key = panelKey(project);
  let set = marks.get(key);
  if (!set) {
    set = new Set(['resolved']);
    marks.set(key, set);
  }
  return set;
};

const button = (text: string, className = 'button') => el('button', { className, text, attrs: { type: 'button' } });

// A text with the gutter's ＋ drawn as the gutter draws it (a codicon: the character itself is in
// few fonts of a desktop); the character stays for the screen reader and a copy of the text.
const plusDrawn = (text: string): (string | HTMLElement)[] => text.split('＋').flatMap((part, i) => (i === 0 ? [part]
  : [el('span', { className: 'threads-plus' }, el('span', { className: 'threads-plus-text', text: '＋' })), part]));

export class ThreadsPanel {
  readonly node: HTMLElement;
  readonly harnessSlot = el('div', { className: 'threads-harness', attrs: { 'data-slot': 'harness-notice' } });
  private readonly head = el('div', { className: 'threads-panel-head' });
  private readonly failure = el('div', { className: 'threads-failure', attrs: { role: 'alert' } });
  private readonly notes = el('div', { className: 'threads-notes' });
  private readonly body = el('div', { className: 'threads-groups' });
  private project: number | null = null;
  selected: number | null = null;
  private scheduled = false;

  constructor(private readonly parts: PanelParts) {
    this.node = el('section', {
      className: 'threads-panel', attrs: { 'aria-label': 'Threads', 'data-keys': 'thread-card', tabindex: '-1' },
    }, this.head, this.harnessSlot, this.failure, this.notes, this.body);
    parts.store.subscribe(() => this.later());
    parts.keymaps.subscribe(() => this.later());
    takeActions(this.node, { 'thread-resolve': () => { void this.resolveKey(); } });
    this.draw();
  }

  show(project: number | null): void {
    this.project = project;
    this.selected = null;
    this.draw();
  }

  get shown(): number | null {
    return this.project;
  }

  // The agents' store, once the agents' views have started: the writing mark and the delivery
  // notes read the agents, whose changes come apart from the threads' (the count of held
  // threads drops after the published threads have already been drawn).
  followAgents(store: AgentsStore): void {
    store.subscribe(() => this.later());
    this.later();
  }

  // Redraws once for a burst of changes.
  later(): void {
    if (this.scheduled) return;
    this.scheduled = true;
    queueMicrotask(() => {
      this.scheduled = false;
      this.draw();
    });
  }

  private allowed(): boolean {
    return this.project !== null && this.parts.controller.connected && this.parts.store.status(this.project) !== 'older';
  }

  private agentsOf(project: number): { live: Agent[]; all: Agent[] } {
    const agents = this.parts.agents();
    return agents ? { live: agents.store.live(project), all: agents.store.all(project) } : { live: [], all: [] };
  }

  draw(): void {
    const project = this.project;
    this.node.dataset.project = project === null ? '' : String(project);
    if (project === null) {
      this.head.replaceChildren();
      this.notes.replaceChildren();
      this.body.replaceChildren(el('p', { className: 'threads-note', text: 'No project.' }));
      return;
    }
    const { store, controller } = this.parts;
    const status = store.status(project);
    const all = panelThreads(store.threads(project));
    const folded = marksOf(project);
    const origin = originOf(folded, all);
    const allowed = this.allowed();
    this.drawHead(project, all, origin, allowed);
    const failed = controller.failed;
    this.failure.replaceChildren(...(failed ? [el('span', { text: failed.rest ? `${failed.lead} ${failed.rest}` : failed.lead }),
      el('span', { className: 'reason', text: failed.reason })] : []));
    this.failure.hidden = failed === null;
    this.drawNotes(project, all, allowed);
    if (all.length === 0) {
      const note = status === 'failed' ? NOT_LOADED : status === 'waiting' ? 'Loading the threads…' : null;
      const key = firstGlyph(this.parts.keymaps.state.active, 'thread-comment');
      this.body.replaceChildren(note ? el('p', { className: 'threads-note', text: note })
        : el('div', { className: 'threads-empty' }, el('p', { className: 'threads-empty-title', text: EMPTY }),
          el('p', { className: 'threads-note' }, ...plusDrawn(emptyHelp(key)))));
      return;
    }
    const groups = groupThreads(all, store.folders(project) ?? [], origin);
    this.body.replaceChildren(...groups.map(({ group, heading, threads }) => {
      const isFolded = folded.has(group);
      const toggle = el('button', {
        className: 'threads-group-toggle', text: `${heading} ${threads.length}`,
        attrs: { type: 'button', 'aria-expanded': String(!isFolded) },
      });
      toggle.addEventListener('click', () => {
        if (isFolded) folded.delete(group);
        else folded.add(group);
        this.draw();
      });
      const actions = this.groupActions(project, group, all, origin, isFolded, allowed);
      return el('section', { className: 'threads-group', attrs: { 'data-group': group, 'aria-label': heading } },
        el('header', { className: 'threads-group-head' }, toggle, ...actions),
        isFolded ? null : el('ul', { className: 'threads' }, ...threads.map((t) => this.row(project, t, group))));
    }));
  }

  private drawHead(project: number, all: Thread[], origin: Origin, allowed: boolean): void {
    const resolveAll = button('Resolve All');
    resolveAll.title = actionTip('Resolve All', all);
    resolveAll.disabled = !canResolveAll(all, origin, allowed);
    resolveAll.addEventListener('click', () => { void this.run(() => this.parts.controller.resolveAll(project, 'all')); });
    const parts: HTMLElement[] = [el('h2', { className: 'threads-panel-title', text: 'Threads' })];
    if (hasGithub(all)) {
      const filter = el('select', { className: 'threads-origin', attrs: { 'aria-label': 'Origin' } },
        ...(['all', 'local', 'github'] as const).map((o) => {
          const option = el('option', { text: o === 'all' ? 'All' : o === 'local' ? 'Local' : 'GitHub', attrs: { value: o } });
          option.selected = o === origin;
          return option;
        }));
      filter.addEventListener('change', () => {
        const set = marksOf(project);
        set.delete(ORIGIN_MARKS.github);
        set.delete(ORIGIN_MARKS.local);
        if (filter.value === 'github') set.add(ORIGIN_MARKS.github);
        if (filter.value === 'local') set.add(ORIGIN_MARKS.local);
        this.draw();
      });
      parts.push(filter);
    }
    parts.push(resolveAll);
    this.head.replaceChildren(...parts);
  }

  private groupActions(project: number, group: Group, all: Thread[], origin: Origin, folded: boolean,
    allowed: boolean): HTMLElement[] {
    const { controller } = this.parts;
    if (group === 'notSent') {
      const { total, github } = pendingCounts(all);
      if (total === 0) return [];
      const send = button(sendLabel(total), 'button primary threads-send');
      send.title = sendTip(total, github);
      send.disabled = !allowed;
      send.addEventListener('click', () => this.send(project));
      return [send];
    }
    if (group === 'fixed' && offersResolveFixed(all, origin)) {
      const b = button('Resolve All Fixed');
      b.title = actionTip('Resolve All Fixed', all);
      b.disabled = !allowed;
      b.addEventListener('click', () => { void this.run(() => controller.resolveAll(project, 'fixed')); });
      return [b];
    }
    if (group === 'resolved' && offersClear(folded, origin)) {
      const b = button('Clear Resolved');
      b.title = actionTip('Clear Resolved', all);
      b.disabled = !allowed;
      b.addEventListener('click', () => { void this.run(() => controller.clear(project)); });
      return [b];
    }
    return [];
  }

  private row(project: number, thread: Thread, group: Group): HTMLElement {
    const item = threadItem(thread, this.parts.bodies, this.parts.openLink);
    item.tabIndex = 0;
    item.dataset.group = group;
    if (this.selected === thread.id) item.classList.add('selected');
    item.setAttribute('aria-selected', String(this.selected === thread.id));
    const resolved = thread.state === 'resolved';
    const act = button(resolved ? 'Reopen' : 'Resolve', 'button threads-row-action');
    act.disabled = !this.allowed();
    act.addEventListener('click', (e) => {
      e.stopPropagation();
      void this.run(() => (resolved ? this.parts.controller.panelReopen(project, thread.id) : this.parts.controller.panelResolve(project, thread.id)));
    });
    item.querySelector('.thread-head')?.append(act);
    item.addEventListener('click', () => {
      this.selected = thread.id;
      for (const other of this.body.querySelectorAll('.thread.selected')) other.classList.remove('selected');
      item.classList.add('selected');
    });
    item.addEventListener('dblclick', () => this.parts.open(thread));
    item.addEventListener('keydown', (e) => {
      if (e.key === 'Enter' && e.target === item) this.parts.open(thread);
    });
    return item;
  }

  private async run(write: () => Promise<boolean>): Promise<void> {
    await write();
    this.draw();
  }

  // The panel's key: resolves the selected thread, or reopens it in the group "Resolved".
  private async resolveKey(): Promise<void> {
    const project = this.project;
    if (project === null || this.selected === null || !this.allowed()) return;
    const thread = this.parts.store.thread(project, this.selected);
    if (!thread) return;
    const groups = groupThreads(panelThreads(this.parts.store.threads(project)), this.parts.store.folders(project) ?? [],
      originOf(marksOf(project), this.parts.store.threads(project)));
    const group = groups.find((g) => g.threads.some((t) => t.id === thread.id));
    if (!group || marksOf(project).has(group.group)) return;
    const id = thread.id;
    await this.run(() => (group.group === 'resolved' ? this.parts.controller.panelReopen(project, id) : this.parts.controller.panelResolve(project, id)));
  }

  // The send button: with more than one agent in the project the agent dialog asks first.
  private send(project: number): void {
    const { live } = this.agentsOf(project);
    if (live.length > 1) this.askAgent(project, live);
    else void this.run(() => this.parts.controller.sendAll(project));
  }

  private askAgent(project: number, agents: Agent[]): void {
    const name = `threads-route-${project}`;
    const radio = (value: string, text: string, checked: boolean) => {
      const input = el('input', { attrs: { type: 'radio', name, value } });
      input.checked = checked;
      return { input, label: el('label', { className: 'threads-choice' }, input, text) };
    };
    const route = radio('route', DIALOG.route, true);
    const one = radio('one', DIALOG.one, false);
    const chooser = el('select', { className: 'threads-agent', attrs: { 'aria-label': DIALOG.agent } },
      ...agents.map((a) => el('option', { text: a.name, attrs: { value: String(a.id) } })));
    const chooserRow = el('label', { className: 'threads-agent-row' }, DIALOG.agent, chooser);
    const follow = () => { chooserRow.hidden = !one.input.checked; };
    route.input.addEventListener('change', follow);
    one.input.addEventListener('change', follow);
    follow();
    const cancel = button('Cancel');
    const send = button('Send', 'button primary');
    const view = el('div', { className: 'ask threads-dialog' },
      el('h2', { className: 'ask-message' }, DIALOG.heading, ' ', el('span', { className: 'threads-mark', text: DIALOG.mark })),
      el('p', { className: 'ask-detail', text: DIALOG.text }),
      route.label, one.label, chooserRow,
      el('div', { className: 'ask-buttons' }, cancel, send));
    const sheet = this.parts.sheets.open(view, { label: DIALOG.heading, focus: send });
    if (!sheet) return;
    cancel.addEventListener('click', () => sheet.close());
    send.addEventListener('click', () => {
      const agent = one.input.checked ? Number(chooser.value) : undefined;
      sheet.close();
      void this.run(() => this.parts.controller.sendAll(project, agent));
    });
  }

  // The delivery note and the writing mark.
  private drawNotes(project: number, all: Thread[], allowed: boolean): void {
    const parts: HTMLElement[] = [];
    const agents = this.parts.agents();
    const { live, all: every } = this.agentsOf(project);
    const byId = new Map(every.map((a) => [a.id, a]));
    const kind = noteKind(all);
    const agentOf = (t: Thread) => (typeof t.agent === 'number' ? byId.get(t.agent) : undefined);
    if (kind === 'ended') {
      const ended = [...new Set(all.filter((t) => t.delivery === 'ended').map(agentOf).filter((a): a is Agent => a !== undefined && a.state === 'ended'))];
      const lines: HTMLElement[] = ended.length === 0
        ? [el('p', { text: 'The agent of these threads ended. Resume it, and it gets the threads.' })]
        : ended.map((a) => {
          const p = el('p', { text: `${a.name} ended. Resume it, and it gets the threads.` });
          if (a.resume.can && agents) {
            const resume = button('Resume');
            resume.addEventListener('click', () => { void agents.actions.resume(a); });
            p.append(' ', resume);
          }
          return p;
        });
      if (live.length > 0) {
        const chooser = el('select', { attrs: { 'aria-label': 'Another agent' } },
          ...live.map((a) => el('option', { text: a.name, attrs: { value: String(a.id) } })));
        const reassign = button('Reassign');
        reassign.addEventListener('click', () => {
          const to = Number(chooser.value);
          void Promise.all(all.filter((t) => t.delivery === 'ended').map((t) => this.parts.controller.reassign(project, t.id, to)))
            .then(() => this.draw());
        });
        lines.push(el('p', {}, el('label', {}, 'Another agent ', chooser), ' ', reassign));
      }
      parts.push(el('div', { className: 'threads-delivery', attrs: { 'data-note': 'ended' } }, ...lines));
    } else if (kind === 'manual' && !this.harnessSlot.textContent?.includes('no channel into the conversation')) {
      parts.push(el('div', { className: 'threads-delivery', attrs: { 'data-note': 'manual' } },
        el('p', { text: 'Your agent cannot read these threads.' }),
        el('p', { text: 'This harness has no channel into the conversation. Tell the agent that the threads wait.' })));
    } else if (kind === 'asks to continue') {
      const asking = [...new Set(all.filter((t) => t.delivery === 'asks to continue').map(agentOf).filter((a): a is Agent => a !== undefined))];
      parts.push(el('div', { className: 'threads-delivery', attrs: { 'data-note': 'asks to continue' } }, ...asking.map((a) => {
        const go = button('Continue');
        go.addEventListener('click', () => this.parts.continueAgent(a));
        return el('p', {}, `${a.name} is live outside Brelk. Continue here?`, ' ', go);
      })));
    }
    const held = heldCount(live);
    if (held > 0 && agents) {
      const publish = button('Publish now');
      publish.disabled = !allowed;
      publish.addEventListener('click', () => { void agents.actions.publish(live); });
      parts.push(el('div', { className: 'threads-writing', attrs: { title: WRITING_TIP } },
        el('span', { text: 'agent is writing' }), el('span', { className: 'threads-count', text: String(held) }), publish));
    }
    this.notes.replaceChildren(...parts);
  }
}

