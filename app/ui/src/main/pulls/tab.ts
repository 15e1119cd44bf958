// The Inspector's tab PRs: the pull requests of the shown project (or of all projects) in their
// groups, each row with its status word, name, status lines and problem line; the keyboard on
// the rows; detach with "Undo"; and the detail view of one pull request in place of the list
// (also opened from elsewhere, with its conversation: `openComments`).
import type { MainClient } from '../../core/ipc/client.js';
import type { PullList } from '../../core/pulls/stores.js';
import {
  GROUPS, GROUP_TITLES, allLabel, byNewer, groupOf, problemLine, pullName, statusLines, statusWord, toneOf,
  type Group, type TextRun, type Pull,
} from '../../core/pulls/status.js';
import { isString } from '../../core/read.js';
import { el } from '../../shared/dom.js';
import type { DetailView } from './detail.js';

export interface ShownProject {
  id: number;
  name: string;
  // The first folder is missing: rows take no action.
  missing: boolean;
}

export interface Row {
  project: number;
  projects: number[];
  folder: string;
  pull: Pull;
}

export type OpenResult = 'shown' | 'missing' | 'unread' | 'moot';

export const runs = (list: readonly TextRun[]): Node[] =>
  list.map((p) => (isString(p) ? document.createTextNode(p) : el('code', { text: p.code })));

export const now = () => Math.floor(Date.now() / 1000);

export class PullsTab {
  readonly node = el('div', { className: 'pulls', attrs: { 'aria-label': 'Pull requests' } });
  private readonly body = el('div', { className: 'pulls-body' });
  private readonly bar = el('div', { className: 'pulls-detached', attrs: { role: 'status', hidden: '' } });
  private readonly undo = el('button', { className: 'pulls-undo', text: 'Undo', attrs: { type: 'button' } });
  private readonly barText = el('span');
  private projects: ShownProject[] = [];
  private projectsRead = false;
  private project: number | null = null;
  private scope: 'project' | 'all' = 'project';
  private readonly folded = new Set<Group>();
  private allowed = false;
  private detached: Pull | null = null;
  // The rows as last drawn, for the focus when the focused one leaves.
  private order: string[] = [];
  private focusedId: string | null = null;
  private detail: DetailView | null = null;
  // The pull request of the detail view shown (by its id).
  private detailPull: string | null = null;
  // The calls of openComments so far: an answer to an earlier one is moot.
  private opening = 0;

  constructor(private readonly client: MainClient, private readonly list: PullList,
    private readonly openDetail: (row: Row, back: () => void) => DetailView | null) {
    this.bar.append(this.barText, this.undo);
    this.undo.addEventListener('click', () => void this.attachAgain());
    this.node.append(this.body, this.bar);
    list.subscribe(() => this.draw());
    this.node.addEventListener('focusin', (event) => {
      const row = event.target instanceof Element ? event.target.closest<HTMLElement>('.pull-row') : null;
      if (row) this.focusedId = row.dataset.pull ?? null;
    });
    this.draw();
  }

  get shown(): number | null {
    return this.project;
  }

  setProjects(projects: ShownProject[]): void {
    this.projects = projects;
    this.projectsRead = true;
    if (this.project === null && projects.length > 0) this.project = projects[0]!.id;
    if (this.project !== null && !projects.some((p) => p.id === this.project)) this.project = projects[0]?.id ?? null;
    this.draw();
  }

  // The project of the scope "This Project" (the selected one); its list shows again.
  show(project: number | null): void {
    if (project === this.project) return;
    this.project = project;
    this.closeDetail();
    this.draw();
  }

  // The detail view of a pull request of a project with the popover of its conversation, in
  // place of the list (scope "This Project"); `reveal` runs first, once the pull request is
  // found. "missing" when the project holds no such pull request, "unread" when its list could
  // not be read, "moot" when a later call, or another project or detail chosen meanwhile, took
  // over while the list was read.
  async openComments(project: number, pull: string, reveal: () => void = () => {}): Promise<OpenResult> {
    const call = ++this.opening;
    const find = () => this.list.folders(project).flatMap((f) => f.pulls.map((p) => ({ folder: f.folder, pull: p })))
      .find((f) => f.pull.id === pull);
    let found = find();
    if (!found) {
      const shown = this.project;
      const detail = this.detail;
      const read = await this.list.load(project);
      if (call !== this.opening || this.project !== shown || this.detail !== detail) return 'moot';
      found = find();
      if (!found) return read ? 'missing' : 'unread';
    }
    reveal();
    if (this.project !== project) this.show(project);
    this.scope = 'project';
    if (!this.detail || this.detailPull !== pull) {
      this.closeDetail();
      this.enter({ project, projects: [project], folder: found.folder, pull: found.pull });
    }
    this.detail?.openComments();
    return this.detail !== null ? 'shown' : 'missing';
  }

  setAllowed(on: boolean): void {
    this.allowed = on;
    this.undo.disabled = !on;
    this.draw();
  }

  // --- rows ---

  private rows(): Row[] {
    if (this.scope === 'project') {
      if (this.project === null) return [];
      const project = this.project;
      return this.list.folders(project).flatMap((f) => [...f.pulls].sort(byNewer)
        .map((pull) => ({ project, projects: [project], folder: f.folder, pull })));
    }
    // One row per pull request key, from the entry seen last.
    const byKey = new Map<string, Row>();
    for (const p of this.projects) {
      for (const f of this.list.folders(p.id)) {
        for (const pull of f.pulls) {
          const had = byKey.get(pull.key);
          const projects = had ? [...new Set([...had.projects, p.id])] : [p.id];
          const last = !had || (pull.seen_at ?? 0) >= (had.pull.seen_at ?? 0);
          byKey.set(pull.key, last ? { project: p.id, projects, folder: f.folder, pull } : { ...had!, projects });
        }
      }
    }
    return [...byKey.values()].filter((r) => r.pull.state !== 'closed').sort((a, b) => byNewer(a.pull, b.pull));
  }

  private actionsAllowed(project: number): boolean {
    return this.allowed && !this.projects.find((p) => p.id === project)?.missing;
  }

  private draw(): void {
    if (this.detail) return;
    const active = document.activeElement;
    const hadFocus = active !== null && this.node.contains(active) && active.closest('.pull-row') !== null;
    const focused = hadFocus ? this.focusedId : null;
    const rows = this.rows();
    const out: HTMLElement[] = [this.scopeSwitch(rows)];
    if (rows.length === 0) {
      out.push(...this.empty());
    } else {
      for (const group of GROUPS) {
        const inGroup = rows.filter((r) => groupOf(r.pull) === group);
        if (inGroup.length === 0) continue;
        out.push(this.group(group, inGroup));
      }
    }
    this.body.replaceChildren(...out);
    const drawn = [...this.body.querySelectorAll<HTMLElement>('.pull-row')];
    drawn.forEach((r, i) => { r.tabIndex = i === 0 ? 0 : -1; });
    const before = this.order;
    this.order = drawn.map((r) => r.dataset.pull!);
    if (focused !== null) this.refocus(focused, before, drawn);
  }

  // The focus stays on its row; when the row left, it goes to the next row that followed it and
  // is still listed, else to the nearest earlier one, else to "Undo".
  private refocus(id: string, before: string[], drawn: HTMLElement[]): void {
    const find = (pull: string) => drawn.find((r) => r.dataset.pull === pull);
    const same = find(id);
    if (same) { same.focus(); return; }
    const at = before.indexOf(id);
    for (const pull of before.slice(at + 1)) {
      const row = find(pull);
      if (row) { row.focus(); return; }
    }
    for (const pull of before.slice(0, Math.max(at, 0)).reverse()) {
      const row = find(pull);
      if (row) { row.focus(); return; }
    }
    if (!this.bar.hidden) this.undo.focus();
  }

  private scopeSwitch(rows: Row[]): HTMLElement {
    const all = this.scope === 'all' ? rows : this.allRowsCount();
    const total = Array.isArray(all) ? all.length : all.total;
    const blocked = Array.isArray(all) ? all.filter((r) => groupOf(r.pull) === 'work').length : all.blocked;
    const button = (scope: 'project' | 'all', label: string) => {
      const b = el('button', { className: 'pulls-scope-button', text: label, attrs: { type: 'button', 'aria-pressed': String(this.scope === scope), 'data-scope': scope } });
      b.addEventListener('click', () => { this.scope = scope; this.draw(); });
      return b;
    };
    return el('div', { className: 'pulls-scope', attrs: { role: 'group', 'aria-label': 'Scope' } },
      button('project', 'This Project'), button('all', allLabel(total, blocked)));
  }

  private allRowsCount(): { total: number; blocked: number } {
    const scope = this.scope;
    this.scope = 'all';
    const rows = this.rows();
    this.scope = scope;
    return { total: rows.length, blocked: rows.filter((r) => groupOf(r.pull) === 'work').length };
  }

  private empty(): HTMLElement[] {
    if (this.scope === 'project') {
      return [el('h3', { className: 'pulls-empty-title', text: 'No pull requests' }),
        el('p', { className: 'pulls-note', text: 'This project has no pull requests.' })];
    }
    return [el('p', { className: 'pulls-note', text: this.projectsRead ? 'No project holds a pull request.' : 'Brelk cannot read the projects right now.' })];
  }

  private group(group: Group, rows: Row[]): HTMLElement {
    const folded = this.folded.has(group);
    const head = el('button', {
      className: 'pulls-group-head', text: `${GROUP_TITLES[group]} ${rows.length}`,
      attrs: { type: 'button', 'aria-expanded': String(!folded) },
    });
    head.addEventListener('click', () => {
      if (this.folded.has(group)) this.folded.delete(group);
      else this.folded.add(group);
      this.draw();
    });
    const list = el('ul', { className: 'pulls-rows' }, ...(folded ? [] : rows.map((r) => this.row(r))));
    return el('section', { className: 'pulls-group', attrs: { 'data-group': group } }, head, list);
  }

  private row(row: Row): HTMLElement {
    const { pull } = row;
    const word = statusWord(pull);
    const problem = problemLine(pull, now());
    const item = el('li', { className: 'pull-row', attrs: { 'data-pull': pull.id, 'aria-label': pullName(pull) } },
      el('span', { className: 'pull-word', text: word, attrs: { 'data-tone': toneOf(word) } }),
      el('span', { className: 'pull-name', text: pullName(pull) }),
      ...statusLines(pull).map((line) => el('span', { className: 'pull-line', text: line })),
      problem ? el('span', { className: 'pull-problem' }, ...runs(problem)) : null);
    if (this.scope === 'all') {
      const names = row.projects.map((id) => this.projects.find((p) => p.id === id)?.name ?? String(id));
      item.append(el('span', { className: 'pull-projects', text: names.join(', ') }));
    }
    if (this.scope === 'project' && this.actionsAllowed(row.project)) {
      const detach = el('button', { className: 'pull-detach', text: 'Detach', attrs: { type: 'button', 'aria-label': `Detach pull request ${pull.number}` } });
      detach.addEventListener('click', (event) => { event.stopPropagation(); void this.detach(pull); });
      item.append(detach);
    }
    item.addEventListener('click', () => item.focus());
    item.addEventListener('dblclick', () => this.enter(row));
    item.addEventListener('keydown', (event) => this.key(event, item, row));
    return item;
  }

  private key(event: KeyboardEvent, item: HTMLElement, row: Row): void {
    if (event.target !== item || event.altKey || event.ctrlKey || event.metaKey || event.shiftKey) return;
    const rows = [...this.body.querySelectorAll<HTMLElement>('.pull-row')];
    const at = rows.indexOf(item);
    const to = { ArrowDown: at + 1, ArrowUp: at - 1, Home: 0, End: rows.length - 1 }[event.key];
    if (to !== undefined) {
      event.preventDefault();
      rows[Math.max(0, Math.min(rows.length - 1, to))]?.focus();
      return;
    }
    if (event.key === 'Enter') {
      event.preventDefault();
      this.enter(row);
    }
  }

  // Enter: the detail view, or the pull request's page on GitHub where there is none.
  private enter(row: Row): void {
    const view = this.openDetail(row, () => this.closeDetail(row.pull.id));
    if (!view) {
      this.client.openLink({ url: row.pull.url }).catch((f: unknown) => console.error('Brelk cannot open the pull request on GitHub.', f));
      return;
    }
    this.detail = view;
    this.detailPull = row.pull.id;
    this.body.replaceChildren(view.node);
  }

  private closeDetail(focus?: string): void {
    if (!this.detail) return;
    this.detail.close();
    this.detail = null;
    this.detailPull = null;
    this.draw();
    if (focus) this.body.querySelector<HTMLElement>(`.pull-row[data-pull="${CSS.escape(focus)}"]`)?.focus();
  }

  // --- detach and undo ---

  async detach(pull: Pull): Promise<boolean> {
    try {
      await this.client.pullDetach({ pull: pull.id });
    } catch (failure) {
      console.error(`Brelk cannot detach pull request ${pull.number}.`, failure);
      return false;
    }
    this.detached = pull;
    this.barText.textContent = `Detached #${pull.number}. It stays on GitHub.`;
    this.bar.hidden = false;
    this.list.drop(pull.id);
    return true;
  }

  private async attachAgain(): Promise<void> {
    const pull = this.detached;
    if (!pull || !this.allowed) return;
    try {
      await this.client.pullAttach({ pull: pull.id });
    } catch (failure) {
      console.error(`Brelk cannot attach pull request ${pull.number} again.`, failure);
      return;
    }
    this.detached = null;
    this.bar.hidden = true;
    if (this.project !== null) await this.list.load(this.project);
    this.body.querySelector<HTMLElement>(`.pull-row[data-pull="${CSS.escape(pull.id)}"]`)?.focus();
  }
}
