// The problems of the selected project and its language servers: the status bar's item (the
// counts and the server summary), the panel with its views Problems and Language Servers, and
// the window commands that restart the servers and open the panel. Outside text goes in as text.
import type { MainClient } from '../../core/ipc/client.js';
import { consoleLog, type Log } from '../../core/log.js';
import {
  badgeOf, chipName, chipTitle, COPIED_MS, countsLabel, KNOWN_SERVERS, NO_PROBLEMS, ON_DEMAND_NOTE, ProblemsStore,
  problemsTab, reasonOf, RESTART_FAILED, RESTART_LABEL, serverSummary, sourceAndCode, type Problem,
} from '../../core/lsp/problems.js';
import { el } from '../../shared/dom.js';
import type { Frame } from '../frame/frame.js';
import type { Sheet } from '../frame/sheets.js';
import { takeActions } from '../keys/dispatch.js';
import type { MainProjects } from '../projects/projects.js';
import './lsp.css';

export type PanelView = 'problems' | 'servers';
type Filter = 'all' | 'error' | 'warning';

export interface MainProblems {
  readonly store: ProblemsStore;
  readonly view: PanelView | null;
  toggle(view: PanelView): void;
  restart(): void;
}

export interface ProblemsOptions {
  // Shows a file of a project at a line.
  openAt(target: { project: number; folder: string; path: string; line: number; column: number }): void;
  log?: Log;
}

let started: MainProblems | null = null;
export const mainProblems = (): MainProblems | null => started;

export function startProblems(client: MainClient, frame: Frame, projects: MainProjects, options: ProblemsOptions): MainProblems {
  const log = options.log ?? consoleLog;
  const store = new ProblemsStore(client);
  let connected = false;
  let project: number | null = null;
  let view: PanelView | null = null;
  let sheet: Sheet | null = null;
  let filter: Filter = 'all';
  const copiedUntil = new Map<string, number>();

  // ---- loading --------------------------------------------------------------------------------
  const follow = () => {
    const now = projects.selected?.id ?? null;
    if (now === project) return;
    project = now;
    if (project === null) close();
    else if (connected) void store.load(project);
    draw();
  };
  projects.onChange(follow);
  const onConnected = (now: boolean) => {
    const was = connected;
    connected = now;
    if (now && !was && project !== null) void store.load(project);
  };
  client.onConnection((s) => onConnected(s.state === 'connected'));
  client.connectionGet().then((now) => {
    const s = (now as { state?: { state?: unknown } }).state;
    if (s?.state === 'connected') onConnected(true);
  }, () => { /* the connection line logs it */ });
  store.subscribe(() => draw());

  // ---- the status bar item ----------------------------------------------------------------------
  const countsButton = el('button', { className: 'lsp-counts', attrs: { type: 'button' } });
  const summaryButton = el('button', { className: 'lsp-summary', attrs: { type: 'button' } });
  const item = el('div', { className: 'lsp-status' }, countsButton, summaryButton);
  frame.status.add(item, 'end');
  countsButton.addEventListener('click', () => toggle('problems'));
  summaryButton.addEventListener('click', () => toggle('servers'));

  const drawStatus = () => {
    const counts = project !== null ? store.counts(project) : { errors: 0, warnings: 0, total: 0 };
    const summary = project !== null ? serverSummary(store.servers(project)) : null;
    const label = countsLabel(counts);
    countsButton.hidden = label === null;
    countsButton.replaceChildren(
      counts.errors > 0 ? el('span', { className: 'lsp-mark error', text: `✕ ${counts.errors}` }) : '',
      counts.warnings > 0 ? el('span', { className: 'lsp-mark warning', text: `⚠ ${counts.warnings}` }) : '',
    );
    if (label) countsButton.setAttribute('aria-label', label);
    summaryButton.hidden = summary === null;
    if (summary) {
      summaryButton.dataset.state = summary.state;
      summaryButton.setAttribute('aria-label', summary.label);
      summaryButton.title = summary.title;
      const mark = { starting: 'lsp-spinner', missing: 'lsp-none', failed: 'lsp-failed' }[summary.state as 'starting'];
      summaryButton.replaceChildren(
        el('span', { className: 'lsp-glyph', text: '{ }', attrs: { 'aria-hidden': 'true' } }),
        mark ? el('span', { className: `lsp-state ${mark}`, attrs: { 'aria-hidden': 'true' } }) : '',
        summary.count > 1 ? el('span', { className: 'lsp-count', text: String(summary.count) }) : '',
      );
    }
    item.hidden = label === null && summary === null;
  };

  // ---- the panel --------------------------------------------------------------------------------
  const body = el('div', { className: 'lsp-panel-body' });
  const problemsTabButton = el('button', { className: 'tab', attrs: { type: 'button', role: 'tab', id: 'lsp-tab-problems' } });
  const serversTabButton = el('button', { className: 'tab', text: 'Language Servers', attrs: { type: 'button', role: 'tab', id: 'lsp-tab-servers' } });
  const restartButton = el('button', { className: 'button', text: RESTART_LABEL, attrs: { type: 'button' } });
  const closeButton = el('button', { className: 'button lsp-close', text: 'Close', attrs: { type: 'button' } });
  const panel = el('div', { className: 'lsp-panel' },
    el('div', { className: 'lsp-panel-head' },
      el('div', { className: 'tab-bar', attrs: { role: 'tablist', 'aria-label': 'Problems panel' } }, problemsTabButton, serversTabButton),
      el('div', { className: 'lsp-panel-actions' }, restartButton, closeButton)),
    body);
  problemsTabButton.addEventListener('click', () => show('problems'));
  serversTabButton.addEventListener('click', () => show('servers'));
  restartButton.addEventListener('click', () => restart());
  closeButton.addEventListener('click', () => close());

  function show(next: PanelView): void {
    if (project === null) return;
    view = next;
    if (!sheet) {
      sheet = frame.sheets.open(panel, {
        label: 'Problems', focus: next === 'problems' ? problemsTabButton : serversTabButton,
        onClose: () => { sheet = null; view = null; },
      });
      if (!sheet) view = null;
    }
    draw();
  }
  function close(): void {
    const open = sheet;
    sheet = null;
    view = null;
    open?.close();
  }
  function toggle(next: PanelView): void {
    if (view === next) close();
    else show(next);
  }
  function restart(): void {
    if (project === null) return;
    client.lspRestart({ project }).catch((failure: unknown) => log(RESTART_FAILED, failure));
  }

  const problemRow = (p: Problem) => {
    const row = el('button', { className: `lsp-problem ${p.severity}`, attrs: { type: 'button' } },
      el('span', { className: `lsp-mark ${p.severity === 'error' ? 'error' : 'warning'}`, text: p.severity === 'error' ? '✕' : '⚠', attrs: { 'aria-label': p.severity === 'error' ? 'Error' : 'Warning' } }),
      el('span', { className: 'lsp-message', text: p.message }),
      sourceAndCode(p) ? el('span', { className: 'lsp-source', text: sourceAndCode(p) }) : '',
      el('span', { className: 'lsp-place', text: `${p.line}:${p.column}` }));
    row.addEventListener('click', () => {
      close();
      options.openAt({ project: p.project, folder: p.folder, path: p.path, line: p.line, column: p.column });
    });
    return row;
  };

  const drawProblems = (id: number) => {
    const counts = store.counts(id);
    const all = store.problems(id);
    const filters = ([['all', 'All'], ['error', `Errors (${counts.errors})`], ['warning', `Warnings (${counts.warnings})`]] as const).map(([f, text]) => {
      const b = el('button', { className: 'lsp-filter', text, attrs: { type: 'button', 'aria-pressed': String(filter === f) } });
      b.addEventListener('click', () => { filter = f; draw(); });
      return b;
    });
    const chips = store.servers(id).map((s) => {
      const chip = el('button', { className: `lsp-chip ${s.state}`, text: chipName(s), attrs: { type: 'button', title: chipTitle(s) } });
      chip.addEventListener('click', () => show('servers'));
      return chip;
    });
    const shown = all.filter((p) => filter === 'all' || p.severity === filter);
    const groups: HTMLElement[] = [];
    let at = '';
    let list: HTMLElement | null = null;
    for (const p of shown) {
      const key = `${p.folder}:${p.path}`;
      if (key !== at || !list) {
        at = key;
        list = el('div', { className: 'lsp-group-rows' });
        groups.push(el('section', { className: 'lsp-group' }, el('h3', { className: 'lsp-path', text: p.path }), list));
      }
      list.append(problemRow(p));
    }
    body.replaceChildren(
      el('div', { className: 'lsp-problems-head' }, el('div', { className: 'lsp-filters' }, ...filters), el('div', { className: 'lsp-chips' }, ...chips)),
      groups.length ? el('div', { className: 'lsp-groups' }, ...groups) : el('p', { className: 'lsp-empty', text: NO_PROBLEMS }),
    );
  };

  const drawServers = (id: number) => {
    const statuses = store.servers(id);
    const note = el('p', { className: 'lsp-note' }, ...ON_DEMAND_NOTE.map((part) =>
      'code' in part ? el('code', { text: part.code }) : document.createTextNode(part.text)));
    const rows = KNOWN_SERVERS.map((known) => {
      const badge = badgeOf(statuses, known.language);
      const reason = reasonOf(statuses, known.language);
      const copy = el('button', { className: 'button lsp-copy', attrs: { type: 'button' } });
      const copied = (copiedUntil.get(known.language) ?? 0) > Date.now();
      copy.textContent = copied ? 'Copied' : 'Copy';
      copy.addEventListener('click', () => {
        client.copyText({ text: known.install }).then(() => {
          copiedUntil.set(known.language, Date.now() + COPIED_MS);
          draw();
          setTimeout(() => draw(), COPIED_MS + 10);
        }, (failure: unknown) => log('Brelk cannot copy the install command.', failure));
      });
      return el('div', { className: 'lsp-server', attrs: { 'data-language': known.language } },
        el('div', { className: 'lsp-server-head' },
          el('span', { className: 'lsp-server-label', text: known.label }),
          el('span', { className: 'lsp-server-extensions', text: known.extensions.join(' ') }),
          el('span', { className: `lsp-badge ${badge.state}`, text: badge.text })),
        el('div', { className: 'lsp-looks', text: `Looks for: ${known.looksFor.join(' · ')}` }),
        reason ? el('div', { className: 'lsp-reason', text: reason }) : '',
        el('div', { className: 'lsp-install' }, el('code', { className: 'lsp-command', text: known.install }), copy));
    });
    body.replaceChildren(note, el('div', { className: 'lsp-servers' }, ...rows));
  };

  function draw(): void {
    drawStatus();
    if (!sheet || project === null || view === null) return;
    problemsTabButton.textContent = problemsTab(store.counts(project).total);
    problemsTabButton.setAttribute('aria-selected', String(view === 'problems'));
    serversTabButton.setAttribute('aria-selected', String(view === 'servers'));
    panel.dataset.view = view;
    if (view === 'problems') drawProblems(project);
    else drawServers(project);
  }

  // ---- the window commands ------------------------------------------------------------------------
  const can = () => project !== null && connected;
  takeActions(window, {
    'restart-lsp': () => { if (!can()) return false; restart(); return true; },
    'show-problems': () => { if (!can()) return false; toggle('problems'); return true; },
    'show-lsp-servers': () => { if (!can()) return false; toggle('servers'); return true; },
  });

  follow();
  draw();
  started = {
    store,
    get view() { return view; },
    toggle,
    restart,
  };
  return started;
}
