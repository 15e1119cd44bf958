// The main window's two search boxes: Go to file (file names of the projects, recent files
// first) and Find in Files (text in files and terminals). Each opens by its key ("go-to-files",
// "find-in-files") or by `open…()`; a picked file opens in the host's viewer, a terminal hit in its
// pane. The recent files and the last text search outlive the boxes.
import type { MainClient } from '../../core/ipc/client.js';
import { consoleLog } from '../../core/log.js';
import type { Obj } from '../../core/read.js';
import {
  FIND_SCOPES, IDLE, NO_OPTIONS, RecentSearches, TextSearchRun, emptyState, findNotes, hitAction, liveText, summaryText,
  type Buffer, type FindInput, type FindOptions, type FindScope, type FindState, type FindWorld, type TextFile,
  type TerminalHits,
} from '../../core/search/find.js';
import {
  FileNameSearch, ProjectGate, QUERY_TOO_LONG, RecentFiles, fileNotes, rankRows, rowOf,
  type FileRef, type FoundRow, type GotoProject, type GotoScope, type RankedRow,
} from '../../core/search/goto.js';
import { el } from '../../shared/dom.js';
import type { Frame } from '../frame/frame.js';
import { takeActions } from '../keys/dispatch.js';
import type { MainProjects } from '../projects/projects.js';
import { mainTerminals } from '../terminal/grid.js';
import { mainState } from '../state.js';
import { SearchBox, marked, type BoxGroup, type BoxRow } from './box.js';
import { KeptRecentFiles } from './recents.js';
import './search.css';

// What the window gives the boxes: where a file opens, and the files and buffers of its panes.
export interface SearchHost {
  // Opens a file, at a line (1-based) and column (0-based) when given.
  openFile(file: FileRef, at?: { line: number; column: number }): Promise<boolean>;
  paneFiles(): FileRef[];
  openFiles(): FileRef[];
  buffers(): Buffer[];
  // Calls the listener with each file the window shows.
  onShown(listener: (file: FileRef) => void): void;
}

export interface MainSearch {
  readonly recent: RecentFiles;
  openGoto(query?: string): void;
  openFind(query?: string): void;
  readonly goto: SearchBox;
  readonly find: SearchBox;
}

let started: MainSearch | null = null;
export function mainSearch(): MainSearch | null {
  return started;
}

const isObj = (v: unknown): v is Obj => typeof v === 'object' && v !== null;

function gotoProjects(projects: MainProjects): GotoProject[] {
  return projects.list.map((p) => ({
    id: p.id, name: p.name, archived: p.state === 'archived',
    folders: p.folders.filter(isObj).map((f) => ({ id: String(f.id), shown: String(f.shown ?? f.path ?? '') })),
  }));
}

const SCOPE_LABELS: Record<FindScope, string> = {
  pane: 'Current Pane', open: 'Open Panes', project: 'This Project', all: 'All Projects',
};
const OPTION_BUTTONS: [keyof FindOptions, string, string, string][] = [
  ['caseSensitive', 'Aa', 'Match Case', 'find-match-case'],
  ['wholeWord', 'ab', 'Whole Word', 'find-whole-word'],
  ['regex', '.*', 'Regular Expression', 'find-regex'],
];

// The last text search, for the next Find in Files.
interface LastFind {
  query: string;
  options: FindOptions;
  mask: string;
  scope: FindScope;
  picked: string | null;
}

export function startSearch(client: MainClient, frame: Frame, projects: MainProjects, host: SearchHost): MainSearch {
  const log = consoleLog;
  const layers = (frame.node.querySelector('.layers') as HTMLElement | null) ?? frame.node;
  // Kept by the window's state: restored at start, written per project after each change.
  const recent: RecentFiles = new KeptRecentFiles(mainState());
  const gate = new ProjectGate();
  host.onShown((file) => recent.shown(file, Date.now()));

  // ---- Go to file ----------------------------------------------------------------------------
  let gotoScope: GotoScope = 'project';
  const gotoScopeButton = el('button', { className: 'search-scope', attrs: { type: 'button', name: 'scope' } });
  const names = new FileNameSearch({
    ask: (project, query, check) => client.filesSearch({ project, query, check }) as never,
    projects: () => gotoProjects(projects),
    selected: () => projects.selected?.id ?? null,
    recent, gate, log,
    changed: () => drawGoto(),
  });
  const cycleGoto = () => {
    gotoScope = gotoScope === 'project' ? 'all' : 'project';
    names.update(gotoBox.input.value, gotoScope);
    drawGoto();
  };
  const gotoBox = new SearchBox(layers, {
    label: 'Go to file', placeholder: 'Go to a file by its name',
    onInput: (query) => {
      names.update(query, gotoScope);
      drawGoto();
    },
    onClose: () => names.close(),
    actions: { 'search-cycle-scope': cycleGoto },
  }, 'files');
  gotoBox.tools.append(gotoScopeButton);
  gotoScopeButton.addEventListener('click', cycleGoto);

  const openRow = (row: FoundRow) => {
    gotoBox.close();
    // Recent once it opens: a file the user did not open after all (kept edits) is not one.
    void host.openFile(row).then((opened) => { if (opened) recent.shown(row, Date.now()); });
  };
  const fileRow = (row: RankedRow, many: boolean): BoxRow => {
    const { on, ranges } = row.scored;
    const node = el('div', { className: 'search-file', attrs: { 'data-key': `${row.project}:${row.folder}:${row.path}`, 'data-path': row.path } },
      marked(row.name, on === 'name' ? ranges : [], 'search-name'),
      on === 'path' ? marked(row.path, ranges, 'search-where') : el('span', { className: 'search-where', text: row.shownFolder }),
      many ? el('span', { className: 'search-project', text: row.projectName }) : null);
    return { node, pick: () => openRow(row) };
  };

  function drawGoto(): void {
    if (!gotoBox.open) return;
    gotoScopeButton.textContent = gotoScope === 'project' ? 'This Project' : 'All Projects';
    const all = gotoProjects(projects);
    const byId = new Map(all.map((p) => [p.id, p]));
    const selected = projects.selected?.id ?? null;
    const recentRows = recent.list
      .filter((r) => gotoScope === 'all' || selected === null || r.project === selected)
      .flatMap((r) => {
        const p = byId.get(r.project);
        const row = p ? rowOf(p, r.folder, r.path) : null;
        return row ? [row] : [];
      });
    const query = gotoBox.input.value;
    const shownFound = names.current ? names.found : [];
    const ranked = rankRows(query, recentRows, shownFound);
    const many = new Set(ranked.map((r) => r.project)).size > 1;
    const groups: BoxGroup[] = [];
    const recentPart = ranked.filter((r) => r.recent);
    const found = ranked.filter((r) => !r.recent);
    if (recentPart.length) groups.push({ head: el('div', { className: 'search-head', text: 'Recent Files' }), rows: recentPart.map((r) => fileRow(r, many)) });
    if (found.length) groups.push({ head: el('div', { className: 'search-head', text: 'Files' }), rows: found.map((r) => fileRow(r, many)) });
    gotoBox.setGroups(groups, true);
    const notes = names.tooLong ? [QUERY_TOO_LONG] : names.current ? fileNotes(names.figures, names.found.length) : [];
    gotoBox.setNotes(notes);
    gotoBox.setEmpty(null);
    gotoBox.setLive(ranked.length ? `${ranked.length} files.` : '');
  }

  const openGoto = (query = '') => {
    if (findBox.open) findBox.close();
    frame.palette.close();
    gotoBox.show(query);
    names.update(query, gotoScope);
    drawGoto();
  };

  // ---- Find in Files -------------------------------------------------------------------------
  const searches = new RecentSearches();
  let last: LastFind = { query: '', options: { ...NO_OPTIONS }, mask: '', scope: 'project', picked: null };
  let run: TextSearchRun | null = null;
  let state: FindState = IDLE;
  let maskShown = false;
  const maskInput = el('input', {
    className: 'search-mask', attrs: { type: 'text', name: 'mask', placeholder: 'Files to search, as *.ts', spellcheck: 'false', 'aria-label': 'Mask of files' },
  });
  const optionButtons = OPTION_BUTTONS.map(([key, glyph, label]) => {
    const b = el('button', { className: 'search-option', text: glyph, attrs: { type: 'button', name: key, title: label, 'aria-label': label, 'aria-pressed': 'false' } });
    b.addEventListener('click', () => toggle(key));
    return b;
  });
  const maskButton = el('button', { className: 'search-option', text: 'Mask', attrs: { type: 'button', name: 'mask-toggle', 'aria-pressed': 'false' } });
  const scopeButtons = FIND_SCOPES.map((scope) => {
    const b = el('button', { className: 'search-scope', text: SCOPE_LABELS[scope], attrs: { type: 'button', name: `scope-${scope}`, 'aria-pressed': 'false' } });
    b.addEventListener('click', () => setScope(scope));
    return b;
  });

  const world: FindWorld = {
    projects: () => projects.list.filter((p) => p.state !== 'archived').map((p) => ({ id: p.id, name: p.name })),
    selected: () => (projects.selected ? { id: projects.selected.id, name: projects.selected.name } : null),
    paneFiles: () => host.paneFiles(),
    openFiles: () => host.openFiles(),
    buffers: () => host.buffers(),
    focusedTerminal: () => {
      const grid = mainTerminals();
      const node = grid?.node.querySelector<HTMLElement>('.terminal-pane.focused');
      return node?.dataset.terminal ?? null;
    },
    projectTerminals: () => {
      const grid = mainTerminals();
      const selected = projects.selected?.id;
      if (!grid || selected === undefined) return [];
      return [...grid.list.records.values()].filter((r) => r.project === selected).map((r) => r.id);
    },
  };

  const inputNow = (): FindInput => ({
    kind: 'text', query: findBox.input.value, options: { ...last.options }, mask: maskShown ? maskInput.value : '', scope: last.scope,
  });
  const changed = (now = false) => {
    const input = inputNow();
    last = { ...last, query: input.query, mask: maskInput.value };
    run?.change(input, now);
  };
  const toggle = (key: keyof FindOptions) => {
    last.options = { ...last.options, [key]: !last.options[key] };
    changed();
  };
  const setScope = (scope: FindScope) => {
    last.scope = scope;
    changed();
  };
  const cycleScope = () => setScope(FIND_SCOPES[(FIND_SCOPES.indexOf(last.scope) + 1) % FIND_SCOPES.length]!);
  const toggleMask = () => {
    maskShown = !maskShown;
    maskInput.hidden = !maskShown;
    if (maskShown) maskInput.focus();
    else findBox.input.focus();
    changed();
  };
  maskButton.addEventListener('click', toggleMask);
  maskInput.addEventListener('input', () => changed());
  maskInput.hidden = true;

  const findBox = new SearchBox(layers, {
    label: 'Find in Files', placeholder: 'Find text in files',
    onInput: () => changed(),
    onClose: () => {
      run?.close();
      run = null;
    },
    actions: {
      'search-cycle-scope': cycleScope,
      'search-toggle-mask': toggleMask,
      'find-match-case': () => toggle('caseSensitive'),
      'find-whole-word': () => toggle('wholeWord'),
      'find-regex': () => toggle('regex'),
    },
  }, 'text');
  findBox.tools.append(...optionButtons, maskButton, el('span', { className: 'search-gap' }), ...scopeButtons);
  findBox.dialog.insertBefore(maskInput, findBox.summary);

  const hitKey = (f: TextFile, line: number) => `${f.project}:${f.folder}:${f.path}:${line}`;
  const pickFile = (f: TextFile, hit: TextFile['hits'][number]) => {
    last.picked = hitKey(f, hit.line);
    searches.used(state.input);
    findBox.close();
    void host.openFile(f, { line: hit.line, column: hit.from + (hit.ranges[0]?.[0] ?? 0) })
      .then((opened) => { if (opened) recent.shown(f, Date.now()); });
  };
  const pickTerminal = (t: TerminalHits, hit: TerminalHits['hits'][number], input: FindInput) => {
    last.picked = `${t.terminal}:${hit.offset}`;
    searches.used(input);
    findBox.close();
    mainTerminals()?.jump(t.terminal, { offset: hit.offset, query: input.query.trim(), options: input.options });
  };

  function drawFind(): void {
    if (!findBox.open) return;
    const input = state.input;
    for (const [i, [key]] of OPTION_BUTTONS.entries()) optionButtons[i]!.setAttribute('aria-pressed', String(last.options[key]));
    maskButton.setAttribute('aria-pressed', String(maskShown));
    FIND_SCOPES.forEach((scope, i) => scopeButtons[i]!.setAttribute('aria-pressed', String(scope === last.scope)));
    const count = world.projects().length;
    const selected = world.selected();
    findBox.summary.textContent = summaryText(state, count);
    const action = hitAction(input.scope);
    const groups: BoxGroup[] = [];
    const projectNames = new Map(projects.list.map((p) => [p.id, p.name]));
    const multi = new Set(state.files.map((f) => f.project)).size > 1;
    for (const f of state.files) {
      const head = el('div', { className: 'search-head search-file-head', attrs: { 'data-path': f.path } },
        el('span', { className: 'search-name', text: f.path.slice(f.path.lastIndexOf('/') + 1) }),
        el('span', { className: 'search-where', text: f.path }),
        multi ? el('span', { className: 'search-project', text: projectNames.get(f.project) ?? '' }) : null,
        f.buffer ? el('span', { className: 'search-unsaved', text: 'unsaved' }) : null);
      groups.push({
        head, rows: f.hits.map((hit) => ({
          node: el('div', { className: 'search-hit', attrs: { 'data-key': hitKey(f, hit.line), title: action, 'aria-label': `${f.path}:${hit.line} ${hit.text}. ${action}` } },
            el('span', { className: 'search-line', text: String(hit.line) }), marked(hit.text, hit.ranges)),
          pick: () => pickFile(f, hit),
        })),
      });
    }
    for (const t of state.terminals) {
      const grid = mainTerminals();
      const record = grid?.list.records.get(t.terminal);
      const where = record && grid ? grid.folder(record).shown : t.terminal;
      const head = el('div', { className: 'search-head', attrs: { 'data-terminal': t.terminal } },
        el('span', { className: 'search-name', text: 'Terminal' }), el('span', { className: 'search-where', text: where }));
      groups.push({
        head, rows: t.hits.map((hit) => ({
          node: el('div', { className: 'search-hit', attrs: { 'data-key': `${t.terminal}:${hit.offset}`, title: action } },
            el('span', { className: 'search-line', text: String(hit.line) }), marked(hit.text, hit.ranges)),
          pick: () => pickTerminal(t, hit, input),
        })),
      });
    }
    if (input.query.trim() === '' && searches.list.length) {
      groups.push({
        head: el('div', { className: 'search-head', text: 'Recent Searches' }),
        rows: searches.list.map((r, i) => ({
          node: el('div', { className: 'search-recent', attrs: { 'data-key': `recent:${i}` } },
            el('span', { className: 'search-name', text: r.query }),
            el('span', { className: 'search-where', text: [SCOPE_LABELS[r.scope], ...OPTION_BUTTONS.filter(([k]) => r.options[k]).map(([, , label]) => label), ...(r.mask ? [r.mask] : [])].join(' · ') })),
          pick: () => useSearch(r),
        })),
      });
    }
    findBox.setGroups(groups, true, last.picked);
    findBox.setNotes(findNotes(state));
    const empty = emptyState(state, selected);
    if (empty) {
      const buttons = empty.buttons.map((b) => {
        const node = el('button', { className: 'button', text: b.label, attrs: { type: 'button', name: b.id } });
        node.addEventListener('click', () => (b.id === 'search-all' ? setScope('all') : toggle(b.id)));
        return node;
      });
      findBox.setEmpty(el('div', { className: 'search-empty-body' }, el('p', { text: empty.text }),
        buttons.length ? el('div', { className: 'search-empty-buttons' }, ...buttons) : null));
    } else {
      findBox.setEmpty(null);
    }
    findBox.setLive(liveText(state, selected, count));
  }

  // A recent search again: its text, options, mask and scope.
  const useSearch = (r: FindInput) => {
    last = { ...last, options: { ...r.options }, scope: r.scope };
    maskInput.value = r.mask;
    maskShown = r.mask !== '';
    maskInput.hidden = !maskShown;
    findBox.input.value = r.query;
    changed(true);
  };

  const openFind = (query?: string) => {
    if (gotoBox.open) gotoBox.close();
    frame.palette.close();
    run?.close();
    state = IDLE;
    run = new TextSearchRun({
      textSearch: (search) => client.textSearch({ search }),
      terminalSearch: (search) => client.terminalSearch({ search }),
      world,
      show: (s) => {
        state = s;
        drawFind();
      },
      setTimer: (r, ms) => setTimeout(r, ms),
      clearTimer: (t) => clearTimeout(t as ReturnType<typeof setTimeout>),
      now: () => performance.now(),
      log,
    });
    const carried = query === undefined && last.query.trim() !== '';
    maskInput.value = last.mask;
    findBox.show(query ?? last.query);
    drawFind();
    changed(carried);
  };

  client.onFilesIndexed(() => {
    if (gotoBox.open) names.indexed();
    run?.indexed();
  });
  projects.onSelect(() => {
    if (gotoBox.open) {
      names.update(gotoBox.input.value, gotoScope);
      drawGoto();
    }
    if (findBox.open && last.scope === 'project') changed();
  });
  takeActions(window, {
    'go-to-files': (a) => { if (!a.repeat) openGoto(); },
    'find-in-files': (a) => { if (!a.repeat) openFind(); },
  });

  started = { recent, openGoto, openFind, goto: gotoBox, find: findBox };
  return started;
}
