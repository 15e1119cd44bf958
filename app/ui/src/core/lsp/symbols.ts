// The symbol search of the Go-to palette: the outline of the open files, or the language
// servers' symbols of the scope's projects (`lsp_symbols`) once the query is long enough and
// 150 ms quiet; and the palette's entries and notes of its results.
//
// Searches are numbered (generations): an answer of an older one is dropped. A server search
// is stopped by sending the same projects with an empty query.
import { isObject, isString } from '../read.js';
import { fileName } from './languages.js';
import type { Clock, Outline } from './outline.js';

export const SEARCH_QUIET_MS = 150;
export const OUTLINE_MAX = 500;

export type Scope = 'pane' | 'open' | 'project' | 'all';
export type Status = 'idle' | 'waiting' | 'done' | 'failed';

export interface FoundSymbol {
  project: number;
  folder: string;
  path: string;
  name: string;
  container: string;
  kind: number;
  // 1-based.
  line: number;
  column: number;
}

export interface SearchState {
  status: Status;
  symbols: FoundSymbol[];
  source: 'outline' | 'servers' | null;
  none: boolean;
  servers: number;
  missed: string[];
  more: boolean;
  failure: string | null;
}

export const IDLE: SearchState = Object.freeze({
  status: 'idle', symbols: [], source: null, none: false, servers: 0, missed: [], more: false, failure: null,
}) as SearchState;

export interface FileOutline {
  file: { project: number; folder: string; path: string };
  outline: Outline;
}

type Args = Record<string, unknown>;
export interface SearchDeps {
  lspSymbols(args: Args): Promise<unknown>;
  // The outlines of the focused pane's file ("pane") or of every open file ("open").
  outlines(which: 'pane' | 'open'): Promise<FileOutline[]>;
  // The projects of a server search's scope: the selected one ("project"), or every project that
  // is not archived.
  projects(scope: Scope): number[];
  clock: Clock;
  onState(state: SearchState): void;
}

const utf8Length = (text: string) => new TextEncoder().encode(text).length;

// The query as searched: trimmed, a leading "#" removed, trimmed again.
export function searchQuery(query: string): string {
  return query.trim().replace(/^#/, '').trim();
}
export const longEnough = (query: string): boolean => utf8Length(searchQuery(query)) >= 2;

const failureText = (e: unknown): string =>
  isObject(e) && isString(e.reason) ? e.reason : e instanceof Error ? e.message : String(e);

export class SymbolSearch {
  private active = false;
  private scope: Scope = 'project';
  private query = '';
  private long = false;
  private generation = 0;
  private timer: unknown = null;
  private remembered: number[] | null = null;
  private current: SearchState = IDLE;

  constructor(private readonly deps: SearchDeps) {}

  get state(): SearchState {
    return this.current;
  }

  update(input: { active: boolean; scope: Scope; query: string }): void {
    const query = searchQuery(input.query);
    const long = utf8Length(query) >= 2;
    const activeChanged = input.active !== this.active;
    const scopeChanged = input.scope !== this.scope;
    const becameShort = this.long && !long;
    const changed = activeChanged || scopeChanged || long !== this.long || query !== this.query;
    const wasActive = this.active;
    this.active = input.active;
    this.scope = input.scope;
    this.query = query;
    this.long = long;
    if (!changed) return;
    this.cancelTimer();

    if (!input.active) {
      if (wasActive) this.generation += 1;
      this.stopServers();
      this.show(IDLE);
      return;
    }
    if (input.scope === 'pane' || input.scope === 'open') {
      if (activeChanged || scopeChanged) {
        this.stopServers();
        void this.showOutline(input.scope);
      }
      return;
    }
    if (!long) {
      this.stopServers();
      if (activeChanged || scopeChanged || becameShort) void this.showOutline('pane');
      return;
    }
    const generation = ++this.generation;
    this.show({ ...IDLE, status: 'waiting', source: 'servers' });
    this.timer = this.deps.clock.setTimeout(() => {
      this.timer = null;
      void this.searchServers(generation, input.scope, query);
    }, SEARCH_QUIET_MS);
  }

  private async showOutline(which: 'pane' | 'open'): Promise<void> {
    const generation = ++this.generation;
    this.show({ ...IDLE, status: 'waiting', source: 'outline' });
    let outlines: FileOutline[];
    try {
      outlines = await this.deps.outlines(which);
    } catch {
      outlines = [];
    }
    if (generation !== this.generation) return;
    const symbols: FoundSymbol[] = [];
    for (const { file, outline } of outlines) {
      for (const s of outline.symbols) {
        if (symbols.length >= OUTLINE_MAX) break;
        symbols.push({ ...file, ...s });
      }
    }
    const none = outlines.length > 0 && outlines.every((o) => o.outline.none);
    this.show({ ...IDLE, status: 'done', source: 'outline', symbols, none });
  }

  private async searchServers(generation: number, scope: Scope, query: string): Promise<void> {
    const projects = this.deps.projects(scope);
    if (!projects.length) {
      this.show({ ...IDLE, status: 'done', source: 'servers', servers: 0 });
      return;
    }
    this.remembered = projects;
    let answer: unknown;
    try {
      answer = await this.deps.lspSymbols({ search: { projects, query } });
    } catch (e) {
      if (generation === this.generation) this.show({ ...IDLE, status: 'failed', source: 'servers', failure: failureText(e) });
      return;
    }
    if (generation !== this.generation || !isObject(answer)) return;
    if (answer.cancelled === true) {
      this.show(IDLE);
      return;
    }
    const symbols = (Array.isArray(answer.symbols) ? answer.symbols : []).filter(isObject).map((s) => ({
      project: s.project as number, folder: s.folder as string, path: s.path as string, name: s.name as string,
      container: s.container as string, kind: s.kind as number, line: (s.line as number) + 1, column: (s.col as number) + 1,
    }));
    const missed = [...new Set((Array.isArray(answer.missed) ? answer.missed : []).filter(isObject).map((m) => m.language as string))];
    this.show({
      ...IDLE, status: 'done', source: 'servers', symbols, servers: answer.servers as number, missed, more: answer.more === true,
    });
  }

  private stopServers(): void {
    const projects = this.remembered;
    if (!projects) return;
    this.remembered = null;
    this.deps.lspSymbols({ search: { projects, query: '' } }).catch(() => { /* only a stop */ });
  }

  private cancelTimer(): void {
    if (this.timer !== null) this.deps.clock.clearTimeout(this.timer);
    this.timer = null;
  }

  private show(state: SearchState): void {
    this.current = state;
    this.deps.onState(state);
  }
}

// ---- entries --------------------------------------------------------------------------------

const LETTERS: Readonly<Record<number, string>> = {
  0: '#',
  1: 'S', 2: 'S', 3: 'S', 4: 'S', 5: 'S', 19: 'S', 23: 'S',
  6: 'ƒ', 9: 'ƒ', 12: 'ƒ', 24: 'ƒ', 25: 'ƒ',
  11: 'I',
  10: 'T', 22: 'T', 26: 'T',
  7: 'v', 8: 'v', 13: 'v', 20: 'v',
  14: 'C', 15: 'C', 16: 'C', 17: 'C', 18: 'C', 21: 'C',
};
export const kindLetter = (kind: number): string => LETTERS[kind] ?? 'v';

// Control characters and bidirectional embeddings and isolates become spaces, white space runs
// one space, the ends trimmed, at most 256 characters.
export function cleanText(text: string): string {
  const spaced = text.replace(/[\u0000-\u001f\u007f-\u009f\u202a-\u202e\u2066-\u2069]/g, ' ').replace(/\s+/g, ' ').trim();
  return Array.from(spaced).slice(0, 256).join('');
}

export const REFERENCES_NOTE = 'Find References works in the editor. Open the symbol first.';

export interface SymbolEntry {
  id: string;
  title: string;
  subtitle?: string;
  right: string;
  lead: string;
  label: string;
  note: string;
  target: { project: number; folder: string; path: string; line: number; column: number };
}

export function symbolEntry(s: FoundSymbol, showNames: boolean): SymbolEntry {
  const title = cleanText(s.name);
  const container = cleanText(s.container);
  const file = fileName(s.path);
  const entry: SymbolEntry = {
    id: `o-symbol:${[s.project, s.folder, s.path, s.line, s.column, s.name].join(':')}`,
    title,
    right: showNames ? `${file}:${s.line}` : String(s.line),
    lead: kindLetter(s.kind),
    label: `Symbol ${title}${container ? `, in ${container}` : ''}, ${file} line ${s.line}`,
    note: REFERENCES_NOTE,
    target: { project: s.project, folder: s.folder, path: s.path, line: s.line, column: s.column },
  };
  if (container) entry.subtitle = container;
  return entry;
}

// A plain matcher of the query's characters in order, ignoring case: a lower score is a better
// match (a prefix, then a run, then characters apart); null when they do not all occur.
export function matchScore(query: string, text: string): number | null {
  const q = query.toLowerCase();
  const t = text.toLowerCase();
  if (!q) return 0;
  if (t.startsWith(q)) return 0;
  const at = t.indexOf(q);
  if (at >= 0) return 1 + at / 1000;
  let from = 0;
  let gaps = 0;
  for (const c of q) {
    const found = t.indexOf(c, from);
    if (found < 0) return null;
    gaps += found - from;
    from = found + c.length;
  }
  return 2 + gaps / 1000;
}

// The entries listed for a query: those whose name matches it, or whose container holds it
// ignoring case. Server results are ranked by the match; outline results keep their order while
// the query is empty.
export function symbolEntries(state: SearchState, query: string, showNames: boolean): SymbolEntry[] {
  const q = searchQuery(query);
  const scored: { s: FoundSymbol; score: number; at: number }[] = [];
  for (const [at, s] of state.symbols.entries()) {
    const byName = matchScore(q, s.name);
    const byContainer = q && s.container.toLowerCase().includes(q.toLowerCase()) ? 3 : null;
    const score = byName ?? byContainer;
    if (score !== null) scored.push({ s, score, at });
  }
  if (state.source === 'servers' || q) scored.sort((a, b) => a.score - b.score || a.at - b.at);
  return scored.map(({ s }) => symbolEntry(s, showNames));
}

// The note under the symbol list, or null.
export function symbolNote(state: SearchState, query: string, listed: number, mode: 'symbol' | 'all' = 'symbol'): string | null {
  if (state.status === 'failed') {
    return `${mode === 'all' ? 'The search of symbols failed. ' : 'The search failed. '}${state.failure ?? ''}`;
  }
  if (state.status !== 'done') return null;
  if (state.source === 'outline' && state.none) return 'No language server for this file.';
  if (state.source === 'servers') {
    if (state.servers === 0) return 'No language server runs.';
    if (state.missed.length) return `The ${state.missed.join(' and ')} language server did not answer in time.`;
    if (state.more) return 'More symbols match. Type more to narrow.';
  }
  if (listed === 0) {
    const q = searchQuery(query);
    return q ? `Nothing matches ${q}` : 'No symbol here.';
  }
  return null;
}
