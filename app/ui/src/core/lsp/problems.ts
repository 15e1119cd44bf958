// What the language servers know about the selected project: its problems (the diagnostics of
// its files) and its servers' states, kept from the loads and the events; the status bar's
// summary of them, and the texts of the problems panel.
import { isNumber, isObject, isString, type Obj } from '../read.js';
import { codeText } from './convert.js';

export type Severity = 'error' | 'warning' | 'info' | 'hint';

export interface Problem {
  project: number;
  folder: string;
  path: string;
  // 1-based.
  line: number;
  column: number;
  severity: Severity;
  message: string;
  source?: string;
  code?: string;
}

export type ServerState = 'failed' | 'missing' | 'starting' | 'ready' | 'stopped';

export interface ServerStatus {
  project: number;
  folder: string;
  language: string;
  server: string;
  state: string;
  capabilities?: unknown;
  reason?: string;
}

// ---- the known servers ----------------------------------------------------------------------

export interface KnownServer {
  language: string;
  label: string;
  extensions: readonly string[];
  looksFor: readonly string[];
  install: string;
}

export const KNOWN_SERVERS: readonly KnownServer[] = [
  { language: 'rust', label: 'Rust', extensions: ['.rs'], looksFor: ['rust-analyzer'], install: 'rustup component add rust-analyzer' },
  {
    language: 'typescript', label: 'TypeScript / JavaScript', extensions: ['.ts', '.tsx', '.js', '.jsx'],
    looksFor: ['typescript-language-server', 'vtsls'], install: 'npm install -g typescript-language-server typescript',
  },
  {
    language: 'python', label: 'Python', extensions: ['.py', '.pyi'],
    looksFor: ['pyright-langserver', 'basedpyright-langserver', 'ruff'], install: 'npm install -g pyright',
  },
  { language: 'go', label: 'Go', extensions: ['.go'], looksFor: ['gopls'], install: 'go install golang.org/x/tools/gopls@latest' },
  { language: 'nix', label: 'Nix', extensions: ['.nix'], looksFor: ['nil', 'nixd'], install: 'nix profile install nixpkgs#nil' },
  {
    language: 'json', label: 'JSON', extensions: ['.json', '.jsonc'],
    looksFor: ['vscode-json-language-server'], install: 'npm install -g vscode-langservers-extracted',
  },
  { language: 'yaml', label: 'YAML', extensions: ['.yaml', '.yml'], looksFor: ['yaml-language-server'], install: 'npm install -g yaml-language-server' },
];

export const knownServer = (language: string): KnownServer | undefined => KNOWN_SERVERS.find((k) => k.language === language);

// ---- reading --------------------------------------------------------------------------------

export function severityOf(v: unknown): Severity {
  return v === 1 ? 'error' : v === 2 ? 'warning' : v === 3 ? 'info' : 'hint';
}

const startOf = (d: Obj): { line: number; character: number } => {
  const start = isObject(d.range) ? d.range.start : undefined;
  return {
    line: isObject(start) && isNumber(start.line) ? start.line : -1,
    character: isObject(start) && isNumber(start.character) ? start.character : -1,
  };
};

// The problems of one file's diagnostics; those without a string message are dropped.
export function problemsOf(project: number, folder: string, path: string, diagnostics: unknown): Problem[] {
  if (!Array.isArray(diagnostics)) return [];
  const out: Problem[] = [];
  for (const d of diagnostics as unknown[]) {
    if (!isObject(d) || !isString(d.message)) continue;
    const start = startOf(d);
    const p: Problem = {
      project, folder, path, line: start.line >= 0 ? start.line + 1 : 1, column: start.character >= 0 ? start.character + 1 : 1,
      severity: severityOf(d.severity), message: d.message,
    };
    if (isString(d.source) && d.source) p.source = d.source;
    const code = codeText(d.code);
    if (code !== undefined) p.code = code;
    out.push(p);
  }
  return out;
}

export function readStatus(v: unknown): ServerStatus | null {
  if (!isObject(v) || !isNumber(v.project) || !isString(v.folder) || !isString(v.language) || !isString(v.server) || !isString(v.state)) return null;
  const s: ServerStatus = { project: v.project, folder: v.folder, language: v.language, server: v.server, state: v.state };
  if ('capabilities' in v) s.capabilities = v.capabilities;
  if (isString(v.reason)) s.reason = v.reason;
  return s;
}

// ---- the store ------------------------------------------------------------------------------

type Args = Record<string, unknown>;
export interface ProblemsClient {
  lspDiagnostics(args: Args): Promise<unknown>;
  lspStatus(args: Args): Promise<unknown>;
  onLspDiagnostics(f: (payload: unknown) => void): () => void;
  onLspStatus(f: (payload: unknown) => void): () => void;
}

const compare = new Intl.Collator(undefined).compare;

export class ProblemsStore {
  private readonly files = new Map<number, Map<string, Problem[]>>();
  private readonly statuses = new Map<number, Map<string, ServerStatus>>();
  private readonly listeners = new Set<() => void>();
  private readonly stops: (() => void)[];
  // The loads of a project are numbered: an older one's answer is not applied over a newer.
  private loads = 0;

  constructor(private readonly client: ProblemsClient) {
    this.stops = [
      client.onLspDiagnostics((p) => this.onDiagnostics(p)),
      client.onLspStatus((p) => this.onStatus(p)),
    ];
  }

  subscribe(f: () => void): () => void {
    this.listeners.add(f);
    return () => this.listeners.delete(f);
  }

  // Loads a project's diagnostics and statuses together; a failure of either counts as an empty
  // list. The project's maps are replaced by what the answers hold.
  async load(project: number): Promise<void> {
    const load = ++this.loads;
    const [diagnostics, statuses] = await Promise.all([
      this.client.lspDiagnostics({ project }).catch(() => []),
      this.client.lspStatus({ project }).catch(() => []),
    ]);
    if (load !== this.loads) return;
    const files = new Map<string, Problem[]>();
    for (const d of Array.isArray(diagnostics) ? diagnostics : []) {
      if (!isObject(d) || !isString(d.folder) || !isString(d.path)) continue;
      const problems = problemsOf(project, d.folder, d.path, d.diagnostics);
      if (problems.length) files.set(`${d.folder}:${d.path}`, problems);
    }
    const servers = new Map<string, ServerStatus>();
    for (const v of Array.isArray(statuses) ? statuses : []) {
      const s = readStatus(v);
      if (s && s.project === project) servers.set(`${s.folder}:${s.language}`, s);
    }
    this.files.set(project, files);
    this.statuses.set(project, servers);
    this.changed();
  }

  problems(project: number): Problem[] {
    const all = [...(this.files.get(project)?.values() ?? [])].flat();
    return all.sort((a, b) => compare(a.path, b.path) || a.line - b.line || a.column - b.column);
  }

  counts(project: number): { errors: number; warnings: number; total: number } {
    const all = this.problems(project);
    return {
      errors: all.filter((p) => p.severity === 'error').length,
      warnings: all.filter((p) => p.severity === 'warning').length,
      total: all.length,
    };
  }

  servers(project: number): ServerStatus[] {
    return [...(this.statuses.get(project)?.values() ?? [])].sort((a, b) => compare(a.language, b.language));
  }

  stop(): void {
    for (const stop of this.stops) stop();
    this.listeners.clear();
  }

  private onDiagnostics(payload: unknown): void {
    if (!isObject(payload) || !isNumber(payload.project) || !isString(payload.folder) || !isString(payload.path)) return;
    const { project, folder, path } = payload;
    const files = this.filesOf(project);
    const problems = problemsOf(project, folder, path, payload.diagnostics);
    if (problems.length) files.set(`${folder}:${path}`, problems);
    else files.delete(`${folder}:${path}`);
    this.changed();
  }

  private onStatus(payload: unknown): void {
    const s = readStatus(payload);
    if (!s) return;
    let servers = this.statuses.get(s.project);
    if (!servers) this.statuses.set(s.project, servers = new Map());
    if (s.state === 'stopped') {
      servers.delete(`${s.folder}:${s.language}`);
      const files = this.filesOf(s.project);
      for (const key of [...files.keys()]) if (key.startsWith(`${s.folder}:`)) files.delete(key);
    } else {
      servers.set(`${s.folder}:${s.language}`, s);
    }
    this.changed();
  }

  private filesOf(project: number): Map<string, Problem[]> {
    let files = this.files.get(project);
    if (!files) this.files.set(project, files = new Map());
    return files;
  }

  private changed(): void {
    for (const f of [...this.listeners]) f();
  }
}

// ---- the server summary ---------------------------------------------------------------------
// Its state is that of the languages that lead; its label names the one language in that state,
// or counts them.

const PRECEDENCE = ['failed', 'missing', 'starting', 'ready'];
const rank = (state: string) => {
  const at = PRECEDENCE.indexOf(state);
  return at < 0 ? PRECEDENCE.length : at;
};
export const STATE_WORDS: Readonly<Record<string, string>> = {
  failed: 'failed', missing: 'not installed', starting: 'starting', ready: 'ready',
};

export interface LanguageState {
  language: string;
  state: string;
  server: string;
  reason?: string;
}

export interface Summary {
  state: string;
  count: number;
  languages: LanguageState[];
  label: string;
  title: string;
}

const labelOf = (language: string) => knownServer(language)?.label ?? language;

// One title line of a language's state.
export function stateLine(l: LanguageState): string {
  const known = knownServer(l.language);
  const name = l.server || known?.looksFor[0] || l.language;
  let what: string;
  switch (l.state) {
    case 'failed': what = `${name} stopped${l.reason ? `: ${l.reason}` : ''}`; break;
    case 'missing':
      what = known
        ? `no language server installed. Install ${known.looksFor.slice(0, 2).join(' or ')}: ${known.install}`
        : 'no language server installed';
      break;
    case 'starting': what = `${name} is starting`; break;
    default: what = `${name}, ready`;
  }
  return `${labelOf(l.language)} · ${what}`;
}

// The summary of a project's statuses: null without one (stopped ones left out).
export function serverSummary(statuses: readonly ServerStatus[]): Summary | null {
  const best = new Map<string, LanguageState>();
  for (const s of statuses) {
    if (s.state === 'stopped' || rank(s.state) >= PRECEDENCE.length) continue;
    const had = best.get(s.language);
    if (!had || rank(s.state) < rank(had.state)) {
      best.set(s.language, { language: s.language, state: s.state, server: s.server, ...(s.reason !== undefined ? { reason: s.reason } : {}) });
    }
  }
  if (!best.size) return null;
  const languages = [...best.values()].sort((a, b) => rank(a.state) - rank(b.state) || compare(a.language, b.language));
  const state = languages[0]!.state;
  const count = languages.filter((l) => l.state === state).length;
  const word = STATE_WORDS[state] ?? state;
  const label = count === 1
    ? `${labelOf(languages[0]!.language)} language server, ${word}`
    : `${count} language servers, ${word}`;
  return { state, count, languages, label, title: languages.map(stateLine).join('\n') };
}

const plural = (n: number, one: string) => `${n} ${one}${n === 1 ? '' : 's'}`;

// The counts item's label: null when there are neither errors nor warnings.
export function countsLabel(counts: { errors: number; warnings: number }): string | null {
  const parts = [
    counts.errors > 0 ? plural(counts.errors, 'error') : null,
    counts.warnings > 0 ? plural(counts.warnings, 'warning') : null,
  ].filter((p): p is string => p !== null);
  return parts.length ? `Problems of the project: ${parts.join(', ')}` : null;
}

// ---- the panel's texts ----------------------------------------------------------------------

export const NO_PROBLEMS = 'No problems reported by language servers.';
export const RESTART_LABEL = 'Restart Language Servers';
export const RESTART_FAILED = 'Brelk cannot restart language servers.';
export const COPIED_MS = 1500;
export const ON_DEMAND_NOTE = [
  { text: 'Brelk starts built-in language servers on demand from ' }, { code: 'PATH' }, { text: ', ' },
  { code: '.envrc' }, { text: ' (direnv), or ' }, { code: 'flake.nix' }, { text: '.' },
] as const;

export const problemsTab = (total: number): string => `Problems (${total})`;

// "source code" of a row, when either is there.
export function sourceAndCode(p: Problem): string {
  return [p.source, p.code].filter((x): x is string => x !== undefined && x !== '').join(' ');
}

export const chipName = (s: ServerStatus): string => s.server || s.language;

export function chipTitle(s: ServerStatus): string {
  return `${chipName(s)}: ${s.state}${s.reason ? ` (${s.reason})` : ''}`;
}

// The badge of a known server among a project's statuses of its language.
export function badgeOf(statuses: readonly ServerStatus[], language: string): { text: string; state: string } {
  const of = statuses.filter((s) => s.language === language);
  const pick = ['failed', 'missing', 'ready', 'starting'].map((state) => of.find((s) => s.state === state)).find((s) => s !== undefined);
  if (!pick) return { text: 'On demand', state: 'none' };
  switch (pick.state) {
    case 'ready': return { text: pick.server || 'Ready', state: 'ready' };
    case 'starting': return { text: 'Starting…', state: 'starting' };
    case 'missing': return { text: 'Missing', state: 'missing' };
    default: return { text: 'Failed', state: 'failed' };
  }
}

// The reason shown in a known server's row: that of the badge's status, when there is one.
export function reasonOf(statuses: readonly ServerStatus[], language: string): string | undefined {
  const of = statuses.filter((s) => s.language === language);
  const pick = ['failed', 'missing', 'ready', 'starting'].map((state) => of.find((s) => s.state === state)).find((s) => s !== undefined);
  return pick?.reason;
}
