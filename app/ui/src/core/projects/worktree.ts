// The new worktree project dialog without its elements: the name and prompt read from the text,
// the branch made from the name, the launch line of the chosen agent, the preview's sequence
// (debounced edits, stale answers dropped, the slow-git line), the rule of "Start Project", the
// error lines and the mark of an older background process.
import { unreadableAnswer, type UiError } from '../ipc/call.js';
import { isObject, isString } from '../read.js';

export type StartKind = 'default' | 'head';
type Obj = Record<string, unknown>;

export interface AgentShape {
  id: string;
  launch?: string;
  prompt_argument?: true | boolean;
  prompt_flag?: string;
}

export const NAME_LENGTH = 80;
export const BRANCH_LENGTH = 48;
export const PROMPT_LENGTH = 4000;
export const DEBOUNCE_MS = 300;
export const SLOW_MS = 10_000;

export const SLOW_LINE = 'Git is still working.';
export const OLDER_LINE = 'The background process is an older build.';
export const CANNOT_ACT_LINE = 'The window reconnects to the background process, so it cannot act now.';
export const SHARED_FOLDER = 'No git: this folder is shared and has no diff yet.';
export const FALLBACK_FACT = 'No remote default branch is known here, so this worktree starts from HEAD.';
export const EACH_FROM_ZERO = 'Each worktree builds from zero.';

// Control characters other than the tab (which turns into spaces first).
const CONTROLS = /[\u0000-\u0008\u000a-\u001f\u007f-\u009f]/gu;
const CONTROLS_BUT_LINE_ENDS = /[\u0000-\u0008\u000b-\u001f\u007f-\u009f]/gu;

// The first characters (code points, so no pair of surrogates is cut) of a text.
const cut = (text: string, length: number): string => Array.from(text).slice(0, length).join('');

// The name is the first line with anything in it once tabs are spaces and control characters
// are gone, trimmed and cut at 80 characters; the lines after it are the prompt, as typed.
export function nameAndPrompt(text: string): { name: string; prompt: string } {
  const lines = text.split(/\r\n|\n|\r/);
  for (let i = 0; i < lines.length; i += 1) {
    const line = lines[i]!.replace(/\t/g, ' ').replace(CONTROLS, '').trim();
    if (line === '') continue;
    return { name: cut(line, NAME_LENGTH).trim(), prompt: lines.slice(i + 1).join('\n') };
  }
  return { name: '', prompt: '' };
}

// A branch from the name: the runs of a-z and 0-9 of its lower case, joined by dashes.
export function branchFromName(name: string): string {
  const runs = name.toLowerCase().match(/[a-z0-9]+/g) ?? [];
  return runs.join('-').slice(0, BRANCH_LENGTH).replace(/-+$/, '');
}

// The prompt as the agent gets it: tabs as four spaces, no control characters but line ends,
// and each line end a new line (a carriage return would not pass as a launch line).
export const cleanPrompt = (prompt: string): string =>
  prompt.replace(/\r\n?/g, '\n').replace(/\t/g, '    ').replace(CONTROLS_BUT_LINE_ENDS, '');

// One word for a POSIX shell: in single quotes, each quote inside closed, escaped and reopened.
export const shellQuote = (text: string): string => `'${text.replace(/'/g, `'\\''`)}'`;

const takesPrompt = (agent: AgentShape): boolean => agent.prompt_argument === true || isString(agent.prompt_flag);

// The command line that starts the agent in the new project's terminal, with the prompt when
// there is one and the agent takes it.
export function launchLine(agent: AgentShape, prompt: string): string {
  const line = agent.launch ?? agent.id;
  const cleaned = cleanPrompt(prompt);
  if (cleaned.trim() === '' || !takesPrompt(agent)) return line;
  return isString(agent.prompt_flag) ? `${line} ${agent.prompt_flag}=${shellQuote(cleaned)}` : `${line} -- ${shellQuote(cleaned)}`;
}

// Whether the prompt lets the project start with an agent.
export function promptFits(prompt: string, agent: AgentShape | null): boolean {
  if (prompt === '' || agent === null) return true;
  const cleaned = cleanPrompt(prompt);
  return cleaned.trim() !== '' && Array.from(cleaned).length <= PROMPT_LENGTH;
}

export const isOlderFailure = (e: unknown): boolean =>
  isObject(e) && isString(e.reason) && e.reason.includes('does not know this request');

const failureOf = (e: unknown): UiError =>
  (isObject(e) && isString(e.code) && isString(e.reason) ? { code: e.code, reason: e.reason } : { code: 'error', reason: String(e) });

// The dialog's error line for a failure of a preview or a start.
export function errorLine(e: unknown): string {
  const { code, reason } = failureOf(e);
  switch (code) {
    case 'exists': return 'A branch or a folder with that name exists.';
    case 'invalid': return 'This is not a good name, branch or folder.';
    case 'git': return `Git says: ${cut(reason, 400)}`;
    case 'disk-full': return 'The disk is full, so Brelk cannot save the project.';
    case 'cannot-save': return 'Brelk cannot save the project.';
    case 'not-found': return 'The folder is gone.';
    case 'held': return 'A project holds that folder.';
    default: return `Brelk cannot start the project: ${reason}`;
  }
}

export interface Reference { kind: string; name: string; id: string }
export interface Candidate {
  image: string;
  name: string;
  kind: 'repository' | 'folder';
  checked: boolean;
  refusal?: string;
  fallback?: boolean;
  start_from?: Reference;
}
export interface Preview {
  branch: string;
  candidates: Candidate[];
  directory?: string;
  shown?: string;
}

const isReference = (r: unknown): r is Reference =>
  isObject(r) && ['default', 'head'].includes(r.kind as string) && isString(r.name) && isString(r.id) && r.id !== '';

// A candidate as the dialog shows it, or null when it does not read.
export function readCandidate(c: unknown): Candidate | null {
  if (!isObject(c) || !isString(c.image) || !isString(c.name) || !['repository', 'folder'].includes(c.kind as string) ||
    typeof c.checked !== 'boolean') return null;
  if (c.refusal !== undefined && !isString(c.refusal)) return null;
  if (c.fallback !== undefined && typeof c.fallback !== 'boolean') return null;
  if (c.start_from !== undefined && !isReference(c.start_from)) return null;
  return c as unknown as Candidate;
}

// The fact under a candidate.
export function candidateFact(c: Candidate): string {
  if (c.kind === 'folder') return SHARED_FOLDER;
  if (c.refusal !== undefined) return c.refusal;
  if (c.fallback === true) return FALLBACK_FACT;
  if (c.start_from) return `${c.start_from.name} · ${c.start_from.id}`;
  return '';
}
export const candidateLabel = (c: Candidate): string => (c.image === '' ? c.name : c.image);
const candidateKey = (c: Candidate): string => `${c.kind}\u0000${c.image}\u0000${c.name}`;

export interface Timers {
  set(run: () => void, ms: number): unknown;
  clear(handle: unknown): void;
}

export interface DialogPorts {
  preview(fields: Obj): Promise<unknown>;
  start(fields: Obj): Promise<unknown>;
  canAct(): boolean;
  // The agents offered, the default first; none gives "No agent" only.
  agents: readonly AgentShape[];
  timers: Timers;
  // After every change of what the dialog shows.
  changed?(): void;
}

// The dialog's state; the view draws from it and sends the user's edits to it.
export class WorktreeDialog {
  text = '';
  // What the user typed in the Branch field; null until they typed there.
  typedBranch: string | null = null;
  startKind: StartKind = 'default';
  agent: AgentShape | null = null;
  preview: Preview | null = null;
  error: string | null = null;
  older = false;
  starting = false;
  slow = false;
  private readonly checks = new Map<string, boolean>();
  private sent = 0;
  private answeredKey: string | null = null;
  private debounce: unknown = null;
  private slowTimer: unknown = null;
  private closed = false;
  private readonly timers: Timers;

  constructor(private readonly ports: DialogPorts) {
    this.timers = ports.timers;
  }

  get name(): string { return nameAndPrompt(this.text).name; }
  get prompt(): string { return nameAndPrompt(this.text).prompt; }
  get branch(): string { return this.typedBranch ?? branchFromName(this.name); }
  get agents(): readonly AgentShape[] { return this.ports.agents; }

  // The fields of a preview for what the dialog holds now.
  previewFields(): Obj {
    const fields: Obj = { start: this.startKind };
    if (this.name !== '') fields.name = this.name;
    if (this.typedBranch !== null) fields.branch = this.typedBranch;
    return fields;
  }

  open(): void {
    this.sendPreview();
  }

  editText(text: string): void {
    this.text = text;
    this.edited();
  }

  editBranch(branch: string): void {
    this.typedBranch = branch;
    this.edited();
  }

  chooseStart(kind: StartKind): void {
    this.startKind = kind;
    this.cancelDebounce();
    this.sendPreview();
  }

  chooseAgent(id: string | null): void {
    this.agent = id === null ? null : this.ports.agents.find((a) => a.id === id) ?? null;
    this.changed();
  }

  isChecked(c: Candidate): boolean {
    return this.checks.get(candidateKey(c)) ?? c.checked;
  }

  setChecked(c: Candidate, on: boolean): void {
    this.checks.set(candidateKey(c), on);
    this.changed();
  }

  // Whether every repository candidate falls back to HEAD (and there is one).
  onlyHead(): boolean {
    const repos = (this.preview?.candidates ?? []).filter((c) => c.kind === 'repository');
    return repos.length > 0 && repos.every((c) => c.fallback === true);
  }

  checkedCandidates(): Candidate[] {
    return (this.preview?.candidates ?? []).filter((c) => this.isChecked(c));
  }

  canStart(): boolean {
    const checked = this.checkedCandidates();
    return this.name !== '' && checked.length > 0 && checked.every((c) => c.refusal === undefined) &&
      !this.starting && this.ports.canAct() && !this.older &&
      this.answeredKey !== null && this.answeredKey === JSON.stringify(this.previewFields()) &&
      promptFits(this.prompt, this.agent);
  }

  // The status lines under the fields, in order.
  statusLines(): string[] {
    const lines: string[] = [];
    if (this.older) lines.push(OLDER_LINE);
    if (!this.ports.canAct()) lines.push(CANNOT_ACT_LINE);
    if (this.slow) lines.push(SLOW_LINE);
    if (this.error !== null) lines.push(this.error);
    return lines;
  }

  startFields(): Obj {
    const previewBranch = this.preview?.branch ?? '';
    return {
      name: this.name,
      checkouts: this.checkedCandidates().map((c) => c.image),
      branch: previewBranch !== '' ? previewBranch : this.branch,
      start: this.startKind,
      launch: this.agent === null ? {} : { line: launchLine(this.agent, this.prompt) },
    };
  }

  // Starts the project; the answered record, or null when it did not start (the error line says why).
  async startProject(): Promise<unknown> {
    if (!this.canStart()) return null;
    this.starting = true;
    this.error = null;
    this.changed();
    try {
      const project = await this.ports.start(this.startFields());
      return project;
    } catch (failure) {
      this.error = errorLine(failure);
      return null;
    } finally {
      this.starting = false;
      this.changed();
    }
  }

  close(): void {
    this.closed = true;
    this.cancelDebounce();
    this.stopSlow();
  }

  private edited(): void {
    this.error = null;
    this.cancelDebounce();
    this.debounce = this.timers.set(() => {
      this.debounce = null;
      this.sendPreview();
    }, DEBOUNCE_MS);
    this.changed();
  }

  private sendPreview(): void {
    if (this.closed || this.older) return;
    const seq = ++this.sent;
    const fields = this.previewFields();
    const key = JSON.stringify(fields);
    this.stopSlow();
    this.slowTimer = this.timers.set(() => {
      this.slowTimer = null;
      if (seq === this.sent) {
        this.slow = true;
        this.changed();
      }
    }, SLOW_MS);
    this.changed();
    this.ports.preview(fields).then((answer) => {
      if (seq !== this.sent || this.closed) return;
      this.stopSlow();
      const candidates = isObject(answer) && Array.isArray(answer.candidates) ? answer.candidates.map(readCandidate) : null;
      if (!isObject(answer) || !isString(answer.branch) || candidates === null || candidates.some((c) => c === null)) {
        this.answeredKey = null;
        this.error = errorLine({ code: 'error', reason: unreadableAnswer('project_worktree_preview', answer) });
      } else {
        this.preview = { ...(answer as unknown as Preview), candidates: candidates as Candidate[] };
        this.answeredKey = key;
      }
      this.changed();
    }, (failure: unknown) => {
      if (seq !== this.sent || this.closed) return;
      this.stopSlow();
      this.answeredKey = null;
      if (isOlderFailure(failure)) this.older = true;
      else this.error = errorLine(failure);
      this.changed();
    });
  }

  private cancelDebounce(): void {
    if (this.debounce !== null) this.timers.clear(this.debounce);
    this.debounce = null;
  }

  private stopSlow(): void {
    if (this.slowTimer !== null) this.timers.clear(this.slowTimer);
    this.slowTimer = null;
    this.slow = false;
  }

  private changed(): void {
    if (!this.closed) this.ports.changed?.();
  }
}
