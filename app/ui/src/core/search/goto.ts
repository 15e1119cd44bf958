// Go to file: the fuzzy match and score of file rows, the recent files, and the file-name search
// of a box over the projects (one `files_search` per project, each after the project's previous
// one settled; the answers merged; the notes under the rows).
//
//   fuzzyMatch(query, text)        the ranges of a subsequence match, or null
//   scoreRow(query, name, path)    the row's score (-1: no match) and the ranges it shows
//   rankRows(query, recent, found) recent files first, then the found rows by score
//   RecentFiles                    the files the user showed, newest first, at most 100
//   FileNameSearch                 one search at a time by its key (query, scope, project)
//   fileNotes(figures, shown)      the notes under the rows
//   projectRows, commandRows, allGroups   the box on everything: its groups and their order
//   recapOf(brief)                 an agent's recap line of a project's brief
import type { CommandRow } from '../ideas/palette.js';
import type { Log } from '../log.js';

export type Range = [from: number, to: number];

// ---- the fuzzy match and the score ----------------------------------------------------------

const isAscii = (c: string) => c.length === 1 && c.charCodeAt(0) < 0x80;
const foldAscii = (c: string) => (c >= 'A' && c <= 'Z' ? String.fromCharCode(c.charCodeAt(0) + 32) : c);
const sameChar = (a: string, b: string) =>
  isAscii(a) && isAscii(b) ? foldAscii(a) === foldAscii(b) : a.toLowerCase() === b.toLowerCase();

// The ranges (offsets in code units, end excluded) of the trimmed query's characters found in
// `text` in order, consecutive ones joined; [] for an empty query; null when it does not occur.
export function fuzzyMatch(query: string, text: string): Range[] | null {
  const wanted = [...query.trim()];
  if (wanted.length === 0) return [];
  const ranges: Range[] = [];
  let at = 0;
  let i = 0;
  for (const c of text) {
    if (i < wanted.length && sameChar(c, wanted[i]!)) {
      const last = ranges[ranges.length - 1];
      if (last && last[1] === at) last[1] = at + c.length;
      else ranges.push([at, at + c.length]);
      i += 1;
    }
    at += c.length;
  }
  return i === wanted.length ? ranges : null;
}

const BOUNDARY = /[\s\-_./]/u;

export interface Scored {
  score: number;
  // The ranges shown, in the name or in the path.
  on: 'name' | 'path' | null;
  ranges: Range[];
}

// The score of a row for the query: -1 when neither its name nor its path matches.
export function scoreRow(query: string, name: string, path: string): Scored {
  const inName = fuzzyMatch(query, name);
  const inPath = inName === null ? fuzzyMatch(query, path) : null;
  if (inName === null && inPath === null) return { score: -1, on: null, ranges: [] };
  const on = inName !== null ? 'name' : 'path';
  const ranges = inName ?? inPath!;
  if (ranges.length === 0) return { score: 1, on, ranges };
  const text = on === 'name' ? name : path;
  let base = ranges.length === 1 ? 40 : 10;
  const first = ranges[0]![0];
  if (first === 0) base += 20;
  else if (BOUNDARY.test(text.slice(0, first).slice(-1))) base += 10;
  if (on === 'path') base /= 2;
  return { score: base - ranges.length - [...name].length / 1000, on, ranges };
}

// ---- rows -----------------------------------------------------------------------------------

export interface FileRef {
  project: number;
  folder: string;
  path: string;
}

export interface FoundRow extends FileRef {
  projectName: string;
  // The last path component.
  name: string;
  // The folder shown beside the name.
  shownFolder: string;
}

export interface RankedRow extends FoundRow {
  recent: boolean;
  scored: Scored;
}

export const nameOf = (path: string): string => path.slice(path.lastIndexOf('/') + 1);

const sameFile = (a: FileRef, b: FileRef) => a.project === b.project && a.folder === b.folder && a.path === b.path;

// Recent files that match come first, then the found rows that are not recent; each of the two
// by score, ties in the order given (the sort is stable).
export function rankRows(query: string, recent: readonly FoundRow[], found: readonly FoundRow[]): RankedRow[] {
  const scoredOf = (rows: readonly FoundRow[], isRecent: boolean) => rows
    .map((row) => ({ ...row, recent: isRecent, scored: scoreRow(query, row.name, row.path) }))
    .filter((row) => row.scored.score >= 0)
    .sort((a, b) => b.scored.score - a.scored.score);
  const others = found.filter((row) => !recent.some((r) => sameFile(r, row)));
  return [...scoredOf(recent, true), ...scoredOf(others, false)];
}

// ---- projects and recent files --------------------------------------------------------------

export interface GotoFolder {
  id: string;
  shown: string;
}
export interface GotoProject {
  id: number;
  name: string;
  archived: boolean;
  folders: GotoFolder[];
}

// The row of a file of a project, or null when its folder is no longer the project's.
export function rowOf(project: GotoProject, folder: string, path: string): FoundRow | null {
  const f = project.folders.find((x) => x.id === folder);
  if (!f) return null;
  const cut = path.lastIndexOf('/');
  const parent = cut < 0 ? '' : path.slice(0, cut);
  const shown = project.folders.length > 1 ? (parent ? `${f.shown}/${parent}` : f.shown) : parent;
  return { project: project.id, projectName: project.name, folder, path, name: nameOf(path), shownFolder: shown || '.' };
}

export const RECENT_LIMIT = 100;

export interface RecentFile extends FileRef {
  at: number;
}

export class RecentFiles {
  private rows: RecentFile[] = [];

  // Newest first.
  get list(): readonly RecentFile[] {
    return this.rows;
  }

  shown(file: FileRef, at: number): void {
    this.rows = [{ project: file.project, folder: file.folder, path: file.path, at },
      ...this.rows.filter((r) => !sameFile(r, file))].slice(0, RECENT_LIMIT);
  }

  drop(project: number, gone: readonly { folder: string; path: string }[]): void {
    if (gone.length === 0) return;
    this.rows = this.rows.filter((r) => r.project !== project || !gone.some((g) => g.folder === r.folder && g.path === r.path));
  }

  of(project: number): RecentFile[] {
    return this.rows.filter((r) => r.project === project);
  }
}

// ---- the file-name search -------------------------------------------------------------------

export interface FilesAnswer {
  files: { folder: string; path: string }[];
  total: number;
  more: boolean;
  partial: boolean;
  capped: boolean;
  slow: string[];
  gone: { folder: string; path: string }[];
}

export interface Figures {
  partial: boolean;
  capped: boolean;
  more: boolean;
  total: number;
  // Projects that did not answer, and folders the daemon named slow.
  slow: number;
}

export const NO_FIGURES: Figures = { partial: false, capped: false, more: false, total: 0, slow: 0 };

export type GotoScope = 'project' | 'all';

// The daemon refuses a second search of a project while one is in flight: each project's
// searches go one after the other, for every box of the window.
export class ProjectGate {
  private readonly tails = new Map<number, Promise<unknown>>();

  run<T>(project: number, ask: () => Promise<T>): Promise<T> {
    const before = this.tails.get(project) ?? Promise.resolve();
    const mine = before.then(ask, ask);
    const tail = mine.catch(() => {});
    this.tails.set(project, tail);
    void tail.then(() => { if (this.tails.get(project) === tail) this.tails.delete(project); });
    return mine;
  }
}

export const QUERY_BYTES = 256;
export const utf8Bytes = (text: string): number => new TextEncoder().encode(text).length;

export const FILE_SEARCH_FAILED = 'Go to: the file search failed';
export const projectSearchFailed = (id: number) => `Go to: the file search of project ${id} failed`;
export const QUERY_TOO_LONG = 'The query is too long. Type at most 256 bytes.';

export interface GotoParts {
  ask(project: number, query: string, check: { folder: string; path: string }[] | undefined): Promise<FilesAnswer>;
  projects(): readonly GotoProject[];
  selected(): number | null;
  recent: RecentFiles;
  gate: ProjectGate;
  log: Log;
  // The rows or the figures changed.
  changed(): void;
}

const codeOf = (e: unknown) => (typeof e === 'object' && e !== null ? (e as { code?: unknown }).code : undefined);

export class FileNameSearch {
  found: FoundRow[] = [];
  figures: Figures = NO_FIGURES;
  // The key of the rows shown, or null.
  answered: string | null = null;
  // The current query is over the byte limit: nothing is sent.
  tooLong = false;
  private query = '';
  private scope: GotoScope = 'project';
  private active = false;
  private running: string | null = null;
  private rerun = false;

  constructor(private readonly parts: GotoParts) {}

  get key(): string {
    return JSON.stringify([this.query, this.scope, this.parts.selected()]);
  }

  // The rows shown answer the current key.
  get current(): boolean {
    return this.answered === this.key;
  }

  // The box's query or scope, and whether its kind searches file names.
  update(query: string, scope: GotoScope, searching = true): void {
    const before = this.key;
    this.query = query.trim();
    this.scope = scope;
    this.active = searching;
    this.tooLong = utf8Bytes(this.query) > QUERY_BYTES;
    if (!this.active || this.query === '' || this.tooLong) {
      this.clear();
      return;
    }
    if (this.key !== before || this.answered === null) this.start();
  }

  // The daemon indexed more files: search again when the last answer was partial.
  indexed(): void {
    if (!this.active || this.query === '' || this.tooLong) return;
    // A search on its way may have missed the new files: it runs again once answered.
    if (this.running !== null) this.rerun = true;
    else if (this.figures.partial) this.start(true);
  }

  // The box closed: later answers change nothing.
  close(): void {
    this.active = false;
    this.query = '';
    this.rerun = false;
  }

  private clear(): void {
    const had = this.found.length > 0 || this.answered !== null;
    this.found = [];
    this.figures = NO_FIGURES;
    this.answered = null;
    if (had || this.tooLong) this.parts.changed();
  }

  private start(again = false): void {
    const key = this.key;
    if (this.running !== null) {
      if (again || key !== this.running) this.rerun = true;
      return;
    }
    if (!again && this.current) return;
    this.running = key;
    const query = this.query;
    const selected = this.parts.selected();
    this.search(query, selected).then((merged) => {
      this.running = null;
      if (!this.active || key !== this.key) {
        this.rerun = false;
        if (this.active && this.query !== '' && !this.tooLong) this.start();
        return;
      }
      this.found = merged.rows;
      this.figures = merged.figures;
      this.answered = key;
      if (selected !== null) this.parts.recent.drop(selected, merged.gone);
      this.parts.changed();
      if (this.rerun) {
        this.rerun = false;
        this.start(true);
      }
    }, (e: unknown) => {
      this.running = null;
      this.parts.log(FILE_SEARCH_FAILED, e);
      if (key === this.key) {
        this.found = [];
        this.answered = null;
        this.parts.changed();
      }
      if (this.rerun && this.active) {
        this.rerun = false;
        this.start(true);
      }
    });
  }

  private async search(query: string, selected: number | null) {
    const all = this.parts.projects();
    const chosen = this.scope === 'project' && selected !== null
      ? all.filter((p) => p.id === selected)
      : all.filter((p) => !p.archived);
    const answers = await Promise.all(chosen.map((p) => this.askProject(p, query)));
    const figures: Figures = { ...NO_FIGURES };
    const rows: FoundRow[] = [];
    let gone: { folder: string; path: string }[] = [];
    chosen.forEach((project, i) => {
      const a = answers[i]!;
      if (a === 'missing') return;
      if (a === 'failed') {
        figures.slow += 1;
        return;
      }
      figures.partial ||= a.partial;
      figures.capped ||= a.capped;
      figures.more ||= a.more;
      figures.total += a.total;
      figures.slow += a.slow.length;
      for (const f of a.files) {
        const row = rowOf(project, f.folder, f.path);
        if (row) rows.push(row);
      }
      if (project.id === selected) gone = a.gone;
      else this.parts.recent.drop(project.id, a.gone);
    });
    return { rows, figures, gone };
  }

  // One project's answer, asked again once after a failure; "missing" for a project the daemon
  // no longer has, "failed" after two failures.
  private async askProject(project: GotoProject, query: string): Promise<FilesAnswer | 'missing' | 'failed'> {
    const check = this.parts.recent.of(project.id).map((r) => ({ folder: r.folder, path: r.path }));
    for (let attempt = 0; attempt < 2; attempt += 1) {
      try {
        return await this.parts.gate.run(project.id, () => this.parts.ask(project.id, query, check.length ? check : undefined));
      } catch (e) {
        if (codeOf(e) === 'not-found') return 'missing';
        this.parts.log(projectSearchFailed(project.id), e);
      }
    }
    return 'failed';
  }
}

// ---- texts ----------------------------------------------------------------------------------

// A count with English thousands separators.
export function grouped(n: number): string {
  const [whole, fraction] = String(n).split('.');
  const withCommas = whole!.replace(/\B(?=(\d{3})+(?!\d))/g, ',');
  return fraction === undefined ? withCommas : `${withCommas}.${fraction}`;
}

export const STILL_INDEXING = 'Still indexing. More files may appear.';
export const TOO_LARGE = 'Some folders are too large to index fully.';
export const ONE_SLOW = 'A folder did not answer in time.';
export const SOME_SLOW = 'Some folders did not answer in time.';

// The notes under `shown` found rows whose figures are `figures`.
export function fileNotes(figures: Figures, shown: number): string[] {
  const notes: string[] = [];
  if (figures.partial) notes.push(STILL_INDEXING);
  if (figures.total > shown) notes.push(`${grouped(shown)} of ${grouped(figures.total)}${figures.more ? '+' : ''} files. Type more to narrow.`);
  if (figures.capped) notes.push(TOO_LARGE);
  if (figures.slow === 1) notes.push(ONE_SLOW);
  else if (figures.slow > 1) notes.push(SOME_SLOW);
  return notes;
}

// ---- the box on everything ------------------------------------------------------------------

export interface ScoredProject {
  project: GotoProject;
  scored: Scored;
}

// The projects that are not archived whose names match, best first (ties in the list's order).
export function projectRows(query: string, projects: readonly GotoProject[]): ScoredProject[] {
  return projects.filter((p) => !p.archived)
    .map((project) => ({ project, scored: scoreRow(query, project.name, project.name) }))
    .filter((r) => r.scored.score >= 0)
    .sort((a, b) => b.scored.score - a.scored.score);
}

export interface ScoredCommand {
  row: CommandRow;
  score: number;
}

// The rows of the commands palette, each scored on its name as a file name would be; a command
// that holds every word of the query in another order still counts, below any fuzzy match, and
// the row that starts an idea from the query comes last of all.
export function commandRows(query: string, rows: readonly CommandRow[]): ScoredCommand[] {
  return rows.map((row) => {
    if (row.kind === 'idea') return { row, score: -0.5 };
    const { score } = scoreRow(query, row.title, row.title);
    return { row, score: Math.max(score, 0) };
  }).sort((a, b) => b.score - a.score);
}

export type AllKind = 'projects' | 'files' | 'commands';
export const ALL_TITLES: Record<AllKind, string> = { projects: 'Projects', files: 'Files', commands: 'Commands' };

export interface AllGroup<P, F, C> {
  kind: AllKind;
  title: string;
  rows: (P | F | C)[];
}

// The three groups of the box on everything, empty ones left out, each where its best row would
// stand among the rows of all three: the group of the best score first; ties in the order
// projects, files, commands.
export function allGroups<P extends { scored: Scored }, F extends { scored: Scored }, C extends { score: number }>(
  projects: readonly P[], files: readonly F[], commands: readonly C[]): AllGroup<P, F, C>[] {
  const best = (scores: number[]) => (scores.length ? Math.max(...scores) : -Infinity);
  const groups: (AllGroup<P, F, C> & { best: number })[] = [
    { kind: 'projects', title: ALL_TITLES.projects, rows: [...projects], best: best(projects.map((r) => r.scored.score)) },
    { kind: 'files', title: ALL_TITLES.files, rows: [...files], best: best(files.map((r) => r.scored.score)) },
    { kind: 'commands', title: ALL_TITLES.commands, rows: [...commands], best: best(commands.map((r) => r.score)) },
  ];
  return groups.filter((g) => g.rows.length > 0).sort((a, b) => b.best - a.best)
    .map(({ kind, title, rows }) => ({ kind, title, rows }));
}

export interface Recap {
  who: string | null;
  text: string;
}

const isRecord = (v: unknown): v is Record<string, unknown> => typeof v === 'object' && v !== null;

// The first recap line of a brief (an agent's record of what it did and what is next), or null.
export function recapOf(brief: unknown): Recap | null {
  if (!isRecord(brief) || !Array.isArray(brief.sections)) return null;
  const lines: unknown[] = [];
  for (const section of brief.sections) {
    if (!isRecord(section)) continue;
    if (Array.isArray(section.lines)) lines.push(...section.lines);
    if (Array.isArray(section.parts)) for (const part of section.parts) if (isRecord(part) && Array.isArray(part.lines)) lines.push(...part.lines);
  }
  for (const line of lines) {
    if (!isRecord(line) || line.kind !== 'recap' || typeof line.text !== 'string' || line.text === '') continue;
    return { who: typeof line.who === 'string' && line.who !== '' ? line.who : null, text: line.text };
  }
  return null;
}

export const recapText = (r: Recap): string => (r.who ? `${r.who}: ${r.text}` : r.text);
