// Find in Files: the text search of a box over files (`files_text_search`) and, beside it, over
// terminals (`terminals_search`): the request with its limits, a send 150 ms after the last
// change, generations so that only the newest answers count, the end of an open search with an
// empty query, and the texts the box shows (summary, notes, empty states).
//
//   findRequest(input, world)    the two records of a run, and what the limits cut
//   TextSearchRun                the search of one box: change(), indexed(), close(), state
//   RecentSearches               the two searches last used, newest first
//   summaryText, findNotes, emptyState, scopeName, allGroupTitle   the texts
import type { Log } from '../log.js';
import { searchRecord } from '../terminal/search.js';
import { grouped, utf8Bytes, QUERY_BYTES, STILL_INDEXING, SOME_SLOW, type FileRef } from './goto.js';

export const FIND_DELAY = 150;
export const ONLY_LIMIT = 100;
export const PROJECT_LIMIT = 64;
export const TERMINAL_LIMIT = 64;
export const BUFFER_LIMIT = 32;
export const BUFFER_BYTES = 12 * 1024 * 1024;
export const ALL_MIN_BYTES = 3;
export const ALL_CAP = 2;

export type FindKind = 'text' | 'all';
export type FindScope = 'pane' | 'open' | 'project' | 'all';
export const FIND_SCOPES: readonly FindScope[] = ['pane', 'open', 'project', 'all'];

export interface FindOptions {
  caseSensitive: boolean;
  wholeWord: boolean;
  regex: boolean;
}
export const NO_OPTIONS: FindOptions = { caseSensitive: false, wholeWord: false, regex: false };

export interface FindInput {
  kind: FindKind;
  query: string;
  options: FindOptions;
  mask: string;
  scope: FindScope;
}

export interface Buffer extends FileRef {
  text: string;
}

// What the window has open: the files of its panes, its unsaved buffers, its projects and its
// terminals.
export interface FindWorld {
  // The projects that are not archived, in the window's order.
  projects(): readonly { id: number; name: string }[];
  selected(): { id: number; name: string } | null;
  paneFiles(): readonly FileRef[];
  openFiles(): readonly FileRef[];
  // Every unsaved editor buffer.
  buffers(): readonly Buffer[];
  focusedTerminal(): string | null;
  // The terminals of the selected project.
  projectTerminals(): readonly string[];
}

// A search is active when its kind is shown and its query is not empty; in the kind "all" only
// in the scope "project" with at least 3 bytes.
export function isActive(input: FindInput): boolean {
  const query = input.query.trim();
  if (query === '') return false;
  if (input.kind === 'all') return input.scope === 'project' && utf8Bytes(query) >= ALL_MIN_BYTES;
  return true;
}

// The size a buffer adds to a request: its text and its path as JSON, and 128 more.
export const bufferSize = (b: { path: string; text: string }): number =>
  utf8Bytes(JSON.stringify(b.text)) + utf8Bytes(JSON.stringify(b.path)) + 128;

export interface FindRequest {
  // The `files_text_search` record, or null when the run searches no files.
  text: Record<string, unknown> | null;
  // The `terminals_search` record, or null.
  terminal: Record<string, unknown> | null;
  buffersCut: boolean;
  limited: boolean;
}

const sameFile = (a: FileRef, b: FileRef) => a.project === b.project && a.folder === b.folder && a.path === b.path;

export function findRequest(input: FindInput, world: FindWorld): FindRequest {
  const query = input.query.trim();
  const mask = input.mask.trim();
  let limited = false;
  const cutAt = <T>(list: readonly T[], limit: number): T[] => {
    if (list.length > limit) limited = true;
    return list.slice(0, limit);
  };
  const base: Record<string, unknown> = { query };
  if (input.options.caseSensitive) base.case_sensitive = true;
  if (input.options.wholeWord) base.whole_word = true;
  if (input.options.regex) base.regex = true;
  if (mask !== '') base.mask = mask;

  let text: Record<string, unknown> | null = null;
  let inScope: (b: Buffer) => boolean;
  if (input.scope === 'pane' || input.scope === 'open') {
    const only = cutAt(input.scope === 'pane' ? world.paneFiles() : world.openFiles(), ONLY_LIMIT)
      .map((f) => ({ project: f.project, folder: f.folder, path: f.path }));
    inScope = (b) => only.some((f) => sameFile(f, b));
    if (only.length) text = { ...base, only };
  } else {
    const selected = world.selected();
    const ids = input.scope === 'project' && selected ? [selected.id] : world.projects().map((p) => p.id);
    const projects = cutAt(ids, PROJECT_LIMIT);
    inScope = (b) => projects.includes(b.project);
    if (projects.length) {
      text = { ...base, projects };
      if (input.kind === 'all') text.cap = ALL_CAP;
    }
  }
  let buffersCut = false;
  if (text) {
    const buffers: Buffer[] = [];
    let size = 0;
    for (const b of world.buffers()) {
      if (!inScope(b)) continue;
      const own = bufferSize(b);
      if (buffers.length >= BUFFER_LIMIT || size + own > BUFFER_BYTES) {
        buffersCut = true;
        continue;
      }
      buffers.push({ project: b.project, folder: b.folder, path: b.path, text: b.text });
      size += own;
    }
    if (buffers.length) text.buffers = buffers;
  }

  let terminal: Record<string, unknown> | null = null;
  if (input.kind === 'text' && (input.scope === 'pane' || input.scope === 'open')) {
    const focused = world.focusedTerminal();
    const ids = input.scope === 'pane' ? (focused ? [focused] : []) : cutAt(world.projectTerminals(), TERMINAL_LIMIT);
    if (ids.length) terminal = searchRecord(query, input.options, { terminals: ids });
  }
  return { text, terminal, buffersCut, limited };
}

// ---- the run --------------------------------------------------------------------------------

export type FindStatus = 'idle' | 'waiting' | 'done' | 'failed';

export interface TextHit {
  line: number;
  text: string;
  from: number;
  ranges: [number, number][];
}
export interface TextFile extends FileRef {
  buffer: boolean;
  hits: TextHit[];
  context: { line: number; text: string }[];
}
export interface TerminalHits {
  terminal: string;
  count: number;
  hits: (TextHit & { offset: number })[];
}
export interface Invalid {
  field: 'query' | 'mask';
  message: string;
  at: number | null;
}
export interface TextFigures {
  more: boolean;
  partial: boolean;
  capped: boolean;
  stopped: boolean;
  slow: string[];
}
export interface TerminalFigures {
  more: boolean;
  stopped: boolean;
}

export interface FindState {
  status: FindStatus;
  // The input of the last run shown (done or failed), or of the waiting one.
  input: FindInput;
  files: TextFile[];
  terminals: TerminalHits[];
  text: TextFigures | null;
  terminal: TerminalFigures | null;
  invalid: Invalid | null;
  buffersCut: boolean;
  limited: boolean;
  failure: string;
  took: number;
}

const EMPTY_INPUT: FindInput = { kind: 'text', query: '', options: NO_OPTIONS, mask: '', scope: 'project' };
export const IDLE: FindState = {
  status: 'idle', input: EMPTY_INPUT, files: [], terminals: [], text: null, terminal: null, invalid: null,
  buffersCut: false, limited: false, failure: '', took: 0,
};

export const queryOverBytes = `the query is over ${QUERY_BYTES} bytes`;

export interface FindParts {
  textSearch(record: Record<string, unknown>): Promise<unknown>;
  terminalSearch(record: Record<string, unknown>): Promise<unknown>;
  world: FindWorld;
  show(state: FindState): void;
  setTimer(run: () => void, ms: number): unknown;
  clearTimer(timer: unknown): void;
  now(): number;
  log: Log;
}

const reasonOf = (e: unknown): string =>
  typeof e === 'object' && e !== null && typeof (e as { reason?: unknown }).reason === 'string'
    ? (e as { reason: string }).reason : e instanceof Error ? e.message : String(e);

export class TextSearchRun {
  state: FindState = IDLE;
  private generation = 0;
  private timer: unknown = null;
  private input: FindInput = EMPTY_INPUT;
  private textOpen = false;
  private terminalOpen = false;
  private closed = false;
  // More files were indexed while a search was on its way: its answer may have missed them.
  private indexedLate = false;

  constructor(private readonly parts: FindParts) {}

  // The query, the options, the mask or the scope changed; `now`: run without the wait (the box
  // opened on the previous search).
  change(input: FindInput, now = false): void {
    if (this.closed) return;
    this.cancelTimer();
    const generation = ++this.generation;
    this.input = input;
    if (!isActive(input)) {
      this.end(true, true);
      this.set({ ...IDLE, input });
      return;
    }
    this.set({ ...this.state, status: 'waiting', input });
    if (now) this.run(generation);
    else this.timer = this.parts.setTimer(() => { this.timer = null; this.run(generation); }, FIND_DELAY);
  }

  // The daemon indexed more files: run again at once while the last files reply was partial.
  indexed(): void {
    if (this.closed || !isActive(this.input)) return;
    if (this.state.status === 'waiting' && this.timer === null) {
      this.indexedLate = true;
      return;
    }
    if (this.state.status !== 'done' || !this.state.text?.partial) return;
    this.cancelTimer();
    this.run(++this.generation);
  }

  // The box closed: open searches end, late answers are dropped.
  close(): void {
    if (this.closed) return;
    this.cancelTimer();
    this.generation += 1;
    this.end(true, true);
    this.closed = true;
  }

  private cancelTimer(): void {
    if (this.timer !== null) this.parts.clearTimer(this.timer);
    this.timer = null;
  }

  private set(state: FindState): void {
    this.state = state;
    this.parts.show(state);
  }

  // Ends the open searches named; failures of the ending do not matter.
  private end(text: boolean, terminal: boolean): void {
    if (text && this.textOpen) {
      this.textOpen = false;
      this.parts.textSearch({ query: '' }).catch(() => {});
    }
    if (terminal && this.terminalOpen) {
      this.terminalOpen = false;
      this.parts.terminalSearch({ query: '' }).catch(() => {});
    }
  }

  private run(generation: number): void {
    this.indexedLate = false;
    const input = this.input;
    const base = { ...IDLE, input };
    // A query the daemon would refuse is not sent.
    if (utf8Bytes(input.query.trim()) > QUERY_BYTES) {
      this.end(true, true);
      this.set({ ...base, status: 'failed', failure: queryOverBytes });
      return;
    }
    const request = findRequest(input, this.parts.world);
    this.end(request.text === null, request.terminal === null);
    if (!request.text && !request.terminal) {
      this.set({ ...base, status: 'done', buffersCut: request.buffersCut, limited: request.limited });
      return;
    }
    const sentAt = this.parts.now();
    if (request.text) this.textOpen = true;
    if (request.terminal) this.terminalOpen = true;
    const text = request.text ? this.parts.textSearch(request.text) : Promise.resolve(null);
    const terminal = request.terminal ? this.parts.terminalSearch(request.terminal) : Promise.resolve(null);
    void Promise.allSettled([text, terminal]).then(([t, m]) => {
      if (generation !== this.generation) return;
      const took = Math.round(this.parts.now() - sentAt);
      if (t.status === 'rejected' || m.status === 'rejected') {
        const failure = reasonOf(t.status === 'rejected' ? t.reason : (m as PromiseRejectedResult).reason);
        this.set({ ...base, status: 'failed', failure, took });
        return;
      }
      const tv = t.value as Record<string, unknown> | null;
      const mv = m.value as Record<string, unknown> | null;
      if (tv?.cancelled === true || mv?.cancelled === true) {
        this.set({ ...base, status: 'idle' });
        return;
      }
      this.set({
        ...base, status: 'done', took, buffersCut: request.buffersCut, limited: request.limited,
        files: tv ? (tv.files as TextFile[]) : [],
        terminals: mv ? (mv.terminals as TerminalHits[]) : [],
        text: tv ? { more: tv.more === true, partial: tv.partial === true, capped: tv.capped === true, stopped: tv.stopped === true, slow: (tv.slow as string[]) ?? [] } : null,
        terminal: mv ? { more: mv.more === true, stopped: mv.stopped === true } : null,
        invalid: ((tv?.invalid ?? mv?.invalid) as Invalid | null | undefined) ?? null,
      });
      if (this.indexedLate && tv?.partial === true) this.run(++this.generation);
    });
  }
}

// ---- recent searches -----------------------------------------------------------------------

export const RECENT_SEARCHES = 2;

export class RecentSearches {
  private rows: FindInput[] = [];

  get list(): readonly FindInput[] {
    return this.rows;
  }

  // A search used: it goes first, in place of an equal one (same trimmed text, kind, scope,
  // options and mask).
  used(input: FindInput): void {
    const query = input.query.trim();
    if (query === '') return;
    const row: FindInput = { ...input, query, options: { ...input.options }, mask: input.mask.trim() };
    const same = (r: FindInput) => r.query === row.query && r.kind === row.kind && r.scope === row.scope && r.mask === row.mask &&
      r.options.caseSensitive === row.options.caseSensitive && r.options.wholeWord === row.options.wholeWord && r.options.regex === row.options.regex;
    this.rows = [row, ...this.rows.filter((r) => !same(r))].slice(0, RECENT_SEARCHES);
  }
}

// ---- texts ----------------------------------------------------------------------------------

const plural = (n: number, one: string, many: string) => `${grouped(n)} ${n === 1 ? one : many}`;

export const matchCount = (state: FindState): number =>
  state.files.reduce((n, f) => n + f.hits.length, 0) + state.terminals.reduce((n, t) => n + t.count, 0);

// `projects`: the count of projects that are not archived.
export function summaryText(state: FindState, projects: number): string {
  const { input } = state;
  if (input.query.trim() === '') return '';
  if (state.status === 'failed') return 'Search failed';
  if (state.invalid) {
    if (state.invalid.field === 'mask') return 'Mask error';
    return input.options.regex ? 'Regex error' : 'Search error';
  }
  const shown = state.files.length > 0 || state.terminals.length > 0;
  if (state.status === 'waiting' && !shown) return 'Searching…';
  if (state.status !== 'done' && state.status !== 'waiting') return '';
  const n = matchCount(state);
  const f = state.files.length;
  const t = state.terminals.length;
  let text: string;
  if (n === 0) {
    text = `0 matches · ${state.took} ms`;
  } else {
    let where: string;
    if (input.scope === 'all' && t === 0) {
      const p = new Set(state.files.map((x) => x.project)).size;
      where = `${grouped(p)} of ${grouped(projects)} projects`;
    } else if (f > 0 && t > 0) {
      where = `${plural(f, 'file', 'files')} and ${plural(t, 'terminal', 'terminals')}`;
    } else if (t > 0) {
      where = plural(t, 'terminal', 'terminals');
    } else {
      where = plural(f, 'file', 'files');
    }
    text = `${plural(n, 'match', 'matches')} in ${where} · ${state.took} ms`;
  }
  return input.mask.trim() !== '' ? `${text} · mask on` : text;
}

export const BUFFERS_CUT = 'Some unsaved files are searched from the disk.';
export const LIMITED = 'The search takes at most 100 files, 64 projects and 64 terminals. It left out the rest.';
export const NOT_SEARCHED = 'Files that .gitignore skips and binary files are not searched.';

export function findNotes(state: FindState): string[] {
  if (state.status !== 'done' || state.invalid) return [];
  const notes: string[] = [];
  const text = state.text;
  if (text?.more) {
    notes.push(`Showing the first 200 matches in ${grouped(state.files.length)} files. Type more or add a mask to narrow.`);
    notes.push(NOT_SEARCHED);
  }
  if (text?.stopped || (text && text.slow.length > 0) || state.terminal?.stopped) notes.push(SOME_SLOW);
  if (text?.partial) notes.push(STILL_INDEXING);
  if (state.buffersCut) notes.push(BUFFERS_CUT);
  if (state.limited) notes.push(LIMITED);
  return notes;
}

// The scope's name in the no-match sentence.
export function scopeName(scope: FindScope, selected: { name: string } | null): string {
  if (scope === 'all') return 'All Projects';
  if (scope === 'pane') return 'the current pane';
  if (scope === 'open') return 'the open panes';
  return selected && selected.name !== '' ? selected.name : 'this project';
}

const OPTION_NAMES: [keyof FindOptions, string][] = [
  ['caseSensitive', 'Match Case'], ['wholeWord', 'Whole Word'], ['regex', 'Regular Expression'],
];

// "A", "A and B", "A, B and C".
const listed = (names: string[]) =>
  names.length <= 1 ? names.join('') : `${names.slice(0, -1).join(', ')} and ${names[names.length - 1]}`;

export interface EmptyState {
  text: string;
  // The buttons: "Search All Projects" and "Turn off {option}".
  buttons: { id: 'search-all' | keyof FindOptions; label: string }[];
}

export function emptyState(state: FindState, selected: { name: string } | null): EmptyState | null {
  const { input } = state;
  const none = { buttons: [] };
  if (input.query.trim() === '') return { text: 'Search text in files.', ...none };
  if (state.status === 'failed') return { text: `The search failed. ${state.failure}`, ...none };
  if (state.invalid) {
    if (state.invalid.field === 'mask') return { text: `The mask of files is not valid. ${state.invalid.message}`, ...none };
    const turnOff = input.options.regex ? ' Turn off .* to search the letters as they are.' : '';
    return { text: `The regular expression is not valid. ${state.invalid.message}${turnOff}`, ...none };
  }
  const shown = state.files.length > 0 || state.terminals.length > 0;
  if (shown) return null;
  if (state.status === 'waiting') return { text: 'Searching files…', ...none };
  if (state.status !== 'done') return null;
  const on = OPTION_NAMES.filter(([k]) => input.options[k]);
  const parts: string[] = [];
  if (on.length) parts.push(`${listed(on.map(([, name]) => name))} ${on.length === 1 ? 'is' : 'are'} on`);
  if (input.scope !== 'pane' && input.scope !== 'open') parts.push('the files that .gitignore skips are not searched');
  let note = parts.join(', and ');
  if (note) note = ` ${note[0]!.toUpperCase()}${note.slice(1)}.`;
  const buttons: EmptyState['buttons'] = [];
  if (input.scope !== 'all') buttons.push({ id: 'search-all', label: 'Search All Projects' });
  if (on.length) buttons.push({ id: on[0]![0], label: `Turn off ${on[0]![1]}` });
  return { text: `No text matches “${input.query.trim()}” in ${scopeName(input.scope, selected)}.${note}`, buttons };
}

// The accessible live text: the failure, the invalid message, the wait, the no-match sentence,
// or the summary up to its first " · " and the notes.
export function liveText(state: FindState, selected: { name: string } | null, projects: number): string {
  if (state.input.query.trim() === '') return '';
  if (state.status === 'failed') return state.failure;
  if (state.invalid) {
    return state.invalid.field === 'mask'
      ? `The mask is not valid. ${state.invalid.message}` : `The regular expression is not valid. ${state.invalid.message}`;
  }
  const empty = emptyState(state, selected);
  if (empty) return empty.text;
  const first = summaryText(state, projects).split(' · ')[0] ?? '';
  return [`${first}.`, ...findNotes(state)].join(' ');
}

// The head of the group of text hits in the kind "all": the count, "+" when the text reply was
// cut, and its link to the kind "text".
export function allGroupTitle(state: FindState): { count: string; link: string } {
  const n = state.files.reduce((k, f) => k + f.hits.length, 0);
  const plus = state.text && (state.text.more || state.text.capped) ? '+' : '';
  return { count: `${grouped(n)}${plus}`, link: `See all ${grouped(n)}${plus}` };
}
export const allFailedNote = (failure: string) => `The search of text failed. ${failure}`;

// The action of a hit row.
export const hitAction = (scope: FindScope): string => (scope === 'open' ? 'Focus the pane' : 'Open at line');
