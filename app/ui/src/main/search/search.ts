// The main window's two search boxes: Go to (file names of the projects, recent files first; on
// everything, also the projects, the commands and a little of the text in files; after "$", the
// output of terminals) and Find in Files (text in files and terminals). Each opens by its key
// ("go-to", "go-to-files", "find-in-files") or by `open…()`; a picked file opens in the host's
// viewer, a terminal hit in its pane. The recent files and the last text search outlive the boxes.
import type { MainClient } from '../../core/ipc/client.js';
import { consoleLog } from '../../core/log.js';
import type { Obj } from '../../core/read.js';
import type { CommandRow } from '../../core/ideas/palette.js';
import {
  FIND_SCOPES, IDLE, NO_OPTIONS, RecentSearches, TextSearchRun, allFailedNote, allGroupTitle, emptyState, findNotes, hitAction,
  isActive, liveText, summaryText,
  type Buffer, type FindInput, type FindOptions, type FindScope, type FindState, type FindWorld, type TextFile,
  type TerminalHits,
} from '../../core/search/find.js';
import {
  FileNameSearch, ProjectGate, QUERY_TOO_LONG, RecentFiles, SOME_SLOW, allGroups, commandRows, fileNotes, projectRows, rankRows, recapOf,
  recapText, rowOf, type FileRef, type FoundRow, type GotoProject, type GotoScope, type RankedRow, type Recap, type ScoredCommand,
  type ScoredProject,
} from '../../core/search/goto.js';
import { TerminalSearch, type SearchShown } from '../../core/terminal/search.js';
import { el } from '../../shared/dom.js';
import type { Frame } from '../frame/frame.js';
import { mainAgents } from '../agents/agents.js';
import type { MainCommands } from '../keys/commands.js';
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

export type GotoKind = 'files' | 'all';

export interface MainSearch {
  readonly recent: RecentFiles;
  openGoto(query?: string, kind?: GotoKind): void;
  openFind(query?: string): void;
  readonly goto: SearchBox;
  readonly find: SearchBox;
  // The commands palette's rows, for the box on everything.
  useCommands(commands: MainCommands): void;
}

// The terminals mode of the Go to box: a query that starts with this searches their output.
const TERMINALS_PREFIX = '$';
const GOTO_TEXTS: Record<GotoKind, { label: string; placeholder: string }> = {
  files: { label: 'Go to file', placeholder: 'Go to a file by its name' },
  all: { label: 'Go to', placeholder: 'Go to a project, a file or a command; $ searches terminals' },
};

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

  // ---- Go to ---------------------------------------------------------------------------------
  let gotoScope: GotoScope = 'project';
  let gotoKind: GotoKind = 'files';
  let commands: MainCommands | null = null;
  // Where the focus was before the box opened: a picked command runs there.
  let before: Element | null = null;
  // The best row is selected, unless the user chose another for the same query: answers that
  // come later keep that one.
  let drawnQuery: string | null = null;
  const gotoScopeButton = el('button', { className: 'search-scope', attrs: { type: 'button', name: 'scope' } });
  const names = new FileNameSearch({
    ask: (project, query, check) => client.filesSearch({ project, query, check }) as never,
    projects: () => gotoProjects(projects),
    selected: () => projects.selected?.id ?? null,
    recent, gate, log,
    changed: () => drawGoto(),
  });
  // The terminals mode ("$" and a query).
  let terminalMode = false;
  let terminalShown: SearchShown = { kind: 'idle' };
  const terminalSearch = new TerminalSearch({
    search: (search) => client.terminalSearch({ search }),
    show: (shown) => {
      terminalShown = shown;
      drawGoto();
    },
    setTimer: (r, ms) => setTimeout(r, ms),
    clearTimer: (t) => clearTimeout(t as ReturnType<typeof setTimeout>),
    log,
  });
  const terminalScope = () => {
    const selected = projects.selected;
    const ids = gotoScope === 'project' && selected ? [selected.id] : projects.list.filter((p) => p.state !== 'archived').map((p) => p.id);
    return { projects: ids };
  };
  // The text in files of the box on everything.
  let allRun: TextSearchRun | null = null;
  let allState: FindState = IDLE;
  const allInput = (query: string): FindInput => ({ kind: 'all', query, options: { ...NO_OPTIONS }, mask: '', scope: gotoScope });
  // Agents' recaps by project, asked as the box on everything opens.
  const recaps = new Map<number, Recap>();

  const gotoQuery = () => {
    const query = gotoBox.input.value;
    const terminals = query.startsWith(TERMINALS_PREFIX);
    if (terminals) {
      terminalMode = true;
      names.update('', gotoScope, false);
      allRun?.change(allInput(''));
      terminalSearch.change(query.slice(TERMINALS_PREFIX.length), {}, terminalScope());
    } else {
      if (terminalMode) {
        terminalMode = false;
        terminalSearch.stop();
      }
      names.update(query, gotoScope);
      allRun?.change(allInput(query));
    }
    drawGoto();
  };
  const cycleGoto = () => {
    gotoScope = gotoScope === 'project' ? 'all' : 'project';
    gotoQuery();
  };
  const gotoBox = new SearchBox(layers, {
    label: GOTO_TEXTS.files.label, placeholder: GOTO_TEXTS.files.placeholder,
    onInput: () => gotoQuery(),
    onClose: () => {
      drawnQuery = null;
      names.close();
      if (terminalMode) terminalSearch.stop();
      terminalMode = false;
      allRun?.close();
      allRun = null;
      allState = IDLE;
    },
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
  const projectRow = (row: ScoredProject): BoxRow => {
    const recap = recaps.get(row.project.id);
    const node = el('div', { className: 'search-project-row', attrs: { 'data-key': `project:${row.project.id}`, 'data-project': String(row.project.id) } },
      marked(row.project.name, row.scored.ranges, 'search-name'),
      recap ? el('span', { className: 'search-where search-recap', text: recapText(recap) }) : null);
    return {
      node, pick: () => {
        gotoBox.close();
        projects.select(row.project.id);
      },
    };
  };
  const commandRow = (row: ScoredCommand): BoxRow => {
    const r: CommandRow = row.row;
    const node = el('div', { className: 'search-command', attrs: { 'data-key': r.kind === 'command' ? `command:${r.id}` : 'command:idea' } },
      el('span', { className: 'search-name', text: r.title }), r.right ? el('span', { className: 'search-key', text: r.right }) : null);
    return {
      node, pick: () => {
        gotoBox.close();
        commands?.run(r, before);
      },
    };
  };

  // The files rows of the query: the recent ones that match, then the found ones.
  const rankedFiles = (query: string): RankedRow[] => {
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
    return rankRows(query, recentRows, names.current ? names.found : []);
  };

  // The group of the text in files of the box on everything: its head with the count and "See
  // all", and a row per hit.
  const textGroup = (): BoxGroup | null => {
    const s = allState;
    if (s.status !== 'done' || !isActive(s.input) || s.invalid) return null;
    const hits = s.files.flatMap((f) => f.hits.map((hit) => ({ f, hit })));
    if (hits.length === 0) return null;
    const title = allGroupTitle(s);
    const seeAll = el('button', { className: 'search-see-all', text: title.link, attrs: { type: 'button', name: 'see-all' } });
    seeAll.addEventListener('mousedown', (event) => event.preventDefault());
    seeAll.addEventListener('click', () => openFind(s.input.query.trim()));
    const head = el('div', { className: 'search-head search-text-head' },
      el('span', { text: 'Text in files' }), el('span', { className: 'search-count', text: title.count }), seeAll);
    return {
      head, rows: hits.map(({ f, hit }) => ({
        node: el('div', { className: 'search-hit', attrs: { 'data-key': `text:${hitKey(f, hit.line)}`, 'data-path': f.path, title: hitAction('project') } },
          el('span', { className: 'search-where', text: `${f.path.slice(f.path.lastIndexOf('/') + 1)}:${hit.line}` }), marked(hit.text, hit.ranges)),
        pick: () => {
          gotoBox.close();
          void host.openFile(f, { line: hit.line, column: hit.from + (hit.ranges[0]?.[0] ?? 0) })
            .then((opened) => { if (opened) recent.shown(f, Date.now()); });
        },
      })),
    };
  };

  // The terminals mode: the hits grouped by terminal, with their count.
  const drawTerminals = (keep: boolean) => {
    const query = gotoBox.input.value.slice(TERMINALS_PREFIX.length).trim();
    const groups: BoxGroup[] = [];
    let empty: string | null = null;
    const shown = terminalShown;
    if (query === '') empty = 'Type after “$” to search the output of the terminals.';
    else if (shown.kind === 'failed') empty = `The search of the terminals failed. ${shown.reason}`;
    else if (shown.kind === 'hits') {
      const found = Array.isArray(shown.answer.terminals) ? shown.answer.terminals as TerminalHits[] : [];
      const grid = mainTerminals();
      for (const t of found) {
        const record = grid?.list.records.get(t.terminal);
        const where = record && grid ? grid.folder(record).shown : t.terminal;
        const head = el('div', { className: 'search-head', attrs: { 'data-terminal': t.terminal } },
          el('span', { className: 'search-name', text: 'Terminal' }), el('span', { className: 'search-where', text: where }),
          el('span', { className: 'search-count', text: `${t.count} ${t.count === 1 ? 'match' : 'matches'}` }));
        groups.push({
          head, rows: t.hits.map((hit) => ({
            node: el('div', { className: 'search-hit', attrs: { 'data-key': `${t.terminal}:${hit.offset}`, 'data-terminal': t.terminal, title: 'Go to the line' } },
              el('span', { className: 'search-line', text: String(hit.line) }), marked(hit.text, hit.ranges)),
            pick: () => {
              gotoBox.close();
              const target = grid?.list.records.get(t.terminal);
              if (target && projects.selected?.id !== target.project) projects.select(target.project);
              mainTerminals()?.jump(t.terminal, { offset: hit.offset, query, options: { ...NO_OPTIONS } });
            },
          })),
        });
      }
      if (found.length === 0) empty = `No terminal output matches “${query}”.`;
    }
    gotoBox.setGroups(groups, keep);
    gotoBox.setNotes(shown.kind === 'hits' && shown.answer.stopped === true ? [SOME_SLOW] : []);
    gotoBox.setEmpty(empty === null ? null : el('div', { className: 'search-empty-body' }, el('p', { text: empty })));
    const count = groups.reduce((n, g) => n + g.rows.length, 0);
    gotoBox.setLive(empty ?? `${count} ${count === 1 ? 'match' : 'matches'} in ${groups.length} ${groups.length === 1 ? 'terminal' : 'terminals'}.`);
  };

  function drawGoto(): void {
    if (!gotoBox.open) return;
    const keep = drawnQuery === gotoBox.input.value && gotoBox.moved;
    drawnQuery = gotoBox.input.value;
    gotoScopeButton.textContent = gotoScope === 'project' ? 'This Project' : 'All Projects';
    if (terminalMode) {
      drawTerminals(keep);
      return;
    }
    const query = gotoBox.input.value;
    const ranked = rankedFiles(query);
    const many = new Set(ranked.map((r) => r.project)).size > 1;
    const groups: BoxGroup[] = [];
    const notes = names.tooLong ? [QUERY_TOO_LONG] : names.current ? fileNotes(names.figures, names.found.length) : [];
    let count = ranked.length;
    if (gotoKind === 'all') {
      const head = (text: string) => el('div', { className: 'search-head', text });
      // The box's own command is not one of its rows.
      const scoredCommands = commands ? commandRows(query, commands.rows(query).filter((r) => r.kind !== 'command' || r.id !== 'go-to')) : [];
      for (const g of allGroups(projectRows(query, gotoProjects(projects)), ranked, scoredCommands)) {
        const rows = g.kind === 'projects' ? (g.rows as ScoredProject[]).map(projectRow)
          : g.kind === 'files' ? (g.rows as RankedRow[]).map((r) => fileRow(r, many))
            : (g.rows as ScoredCommand[]).map(commandRow);
        groups.push({ head: head(g.title), rows });
      }
      count = groups.reduce((n, g) => n + g.rows.length, 0);
      const text = textGroup();
      if (text) groups.push(text);
      if (allState.status === 'failed' && isActive(allState.input)) notes.push(allFailedNote(allState.failure));
    } else {
      const recentPart = ranked.filter((r) => r.recent);
      const found = ranked.filter((r) => !r.recent);
      if (recentPart.length) groups.push({ head: el('div', { className: 'search-head', text: 'Recent Files' }), rows: recentPart.map((r) => fileRow(r, many)) });
      if (found.length) groups.push({ head: el('div', { className: 'search-head', text: 'Files' }), rows: found.map((r) => fileRow(r, many)) });
    }
    gotoBox.setGroups(groups, keep);
    gotoBox.setNotes(notes);
    gotoBox.setEmpty(null);
    gotoBox.setLive(count ? `${count} ${gotoKind === 'all' ? 'rows' : 'files'}.` : '');
  }

  // Each active project with a live agent: its brief, for an agent's recap on its row.
  const askRecaps = () => {
    const agents = mainAgents()?.store;
    for (const p of projects.list) {
      if (p.state !== 'active' || !agents || agents.live(p.id).length === 0) continue;
      client.briefGet({ project: p.id }).then((brief) => {
        const recap = recapOf(brief);
        if (recap) recaps.set(p.id, recap);
        else recaps.delete(p.id);
        drawGoto();
      }, () => { /* the box shows the project without a recap */ });
    }
  };

  const openGoto = (query = '', kind: GotoKind = 'files') => {
    if (findBox.open) findBox.close();
    if (gotoBox.open && gotoKind !== kind) gotoBox.close();
    before = gotoBox.open ? before : document.activeElement;
    frame.palette.close();
    gotoKind = kind;
    gotoBox.dialog.dataset.search = kind;
    gotoBox.dialog.setAttribute('aria-label', GOTO_TEXTS[kind].label);
    gotoBox.input.setAttribute('aria-label', GOTO_TEXTS[kind].label);
    gotoBox.input.placeholder = GOTO_TEXTS[kind].placeholder;
    gotoBox.show(query);
    // Opened on the terminals mode, what the user types goes after its "$".
    if (query === TERMINALS_PREFIX) gotoBox.input.setSelectionRange(query.length, query.length);
    if (kind === 'all' && !allRun) {
      allState = IDLE;
      allRun = new TextSearchRun({
        textSearch: (search) => client.textSearch({ search }),
        terminalSearch: (search) => client.terminalSearch({ search }),
        world,
        show: (s) => {
          allState = s;
          drawGoto();
        },
        setTimer: (r, ms) => setTimeout(r, ms),
        clearTimer: (t) => clearTimeout(t as ReturnType<typeof setTimeout>),
        now: () => performance.now(),
        log,
      });
      askRecaps();
    }
    gotoQuery();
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

  function openFind(query?: string): void {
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
  }

  client.onFilesIndexed(() => {
    if (gotoBox.open) names.indexed();
    run?.indexed();
  });
  projects.onSelect(() => {
    if (gotoBox.open) gotoQuery();
    if (findBox.open && last.scope === 'project') changed();
  });
  takeActions(window, {
    'go-to': (a) => { if (!a.repeat) openGoto('', 'all'); },
    'search-terminals': (a) => { if (!a.repeat) openGoto(TERMINALS_PREFIX, 'all'); },
    'go-to-files': (a) => { if (!a.repeat) openGoto(); },
    'find-in-files': (a) => { if (!a.repeat) openFind(); },
  });

  started = {
    recent, openGoto, openFind, goto: gotoBox, find: findBox,
    useCommands(c) { commands = c; },
  };
  return started;
}
