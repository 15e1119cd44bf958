// The idea composer's rules: the idea state shared by every composer of the window, the first
// line, the slug and project name derived from the text, whether an idea can start, the failure
// messages and the line that starts the harness in the new project's terminal. Lengths count
// code points, not UTF-16 units, so a text of emoji is cut where the user counts.
import type { Harness } from '../harnesses.js';
import { cleanPrompt, startLine, type StartLine } from '../tasks/startLine.js';

export const LONGEST_IDEA = 4000;
export const TEXT_AREA_LIMIT = 8000;
export const LONGEST_SLUG = 40;
export const LONGEST_NAME = 80;
export const SLOW_ANSWER = 10_000;
export const FALLBACK_SLUG = 'idea';
export const DEFAULT_PARENT = '~/Brelk';

export const TITLE = 'Start from an Idea';
export const PLACEHOLDER = 'What do you want to build?';
export const SLOW = 'The background process does not answer. Brelk keeps your text.';
export const WORKING = 'Creating the folder and starting the agent…';
export const OLDER = 'The background process is an older build, so Brelk cannot start an idea.';
export const NOT_READY = 'The background process does not answer, so Brelk cannot start the idea yet.';
export const CANNOT_PANEL = 'Brelk cannot open the folder panel.';
export const noPrompt = (name: string) => `Brelk does not pass the prompt to ${name}.`;

const points = (text: string): string[] => Array.from(text);
export const lengthOf = (text: string): number => points(text).length;
const cut = (text: string, n: number): string => points(text).slice(0, n).join('');

// The first non-empty line, tabs as blanks, control characters gone, trimmed.
export function firstLine(idea: string): string {
  for (const raw of idea.split('\n')) {
    // eslint-disable-next-line no-control-regex
    const line = raw.replace(/\t/g, ' ').replace(/[\u0000-\u001f\u007f-\u009f]/g, '').trim();
    if (line !== '') return line;
  }
  return '';
}

export const promptText = cleanPrompt;

export function slugOf(line: string): string {
  const runs = line.toLowerCase().match(/[a-z0-9]+/g) ?? [];
  let slug = '';
  for (const run of runs) {
    if (slug === '') {
      slug = run.length > LONGEST_SLUG ? run.slice(0, LONGEST_SLUG) : run;
      continue;
    }
    if (slug.length + 1 + run.length > LONGEST_SLUG) break;
    slug = `${slug}-${run}`;
  }
  return slug === '' ? FALLBACK_SLUG : slug;
}

export function nameOf(line: string, slug: string): string {
  const name = cut(line, LONGEST_NAME).trim();
  return name === '' ? slug : name;
}

export const validSlug = (slug: string): boolean => /^[A-Za-z0-9][A-Za-z0-9._-]{0,63}$/.test(slug);

// The idea state of the window: kept in memory while the page lives.
export class IdeaState {
  idea = '';
  slug = FALLBACK_SLUG;
  slugEdited = false;
  harness: string | null = null;
  private readonly listeners = new Set<() => void>();

  listen(listener: () => void): () => void {
    this.listeners.add(listener);
    return () => { this.listeners.delete(listener); };
  }

  private changed(): void {
    for (const listener of [...this.listeners]) listener();
  }

  setIdea(idea: string): void {
    this.idea = idea;
    if (!this.slugEdited) this.slug = slugOf(firstLine(idea));
    this.changed();
  }

  setSlug(slug: string): void {
    this.slug = slug;
    this.slugEdited = true;
    this.changed();
  }

  setHarness(harness: string): void {
    this.harness = harness;
    this.changed();
  }

  empty(): void {
    this.idea = '';
    this.slug = FALLBACK_SLUG;
    this.slugEdited = false;
    this.harness = null;
    this.changed();
  }

  // A start of `idea` went through: the state empties, unless the text was changed during the
  // wait, for what was typed then is the user's next idea.
  startedWith(idea: string): void {
    if (this.idea === idea) this.empty();
  }

  get name(): string {
    return nameOf(firstLine(this.idea), this.slug);
  }
}

export interface CanStart {
  idea: string;
  slug: string;
  busy: boolean;
  ready: boolean;  // the window's project state can act
}

export function canStart(c: CanStart): boolean {
  const prompt = promptText(c.idea);
  return prompt.trim() !== '' && lengthOf(prompt) <= LONGEST_IDEA && validSlug(c.slug) && !c.busy && c.ready;
}

// The harness of a start: the one picked when still listed, else the setting's, else the first.
export function ideaHarness(list: readonly Harness[], picked: string | null, setting: unknown): Harness | undefined {
  return list.find((h) => h.id === picked) ?? list.find((h) => h.id === setting) ?? list[0];
}

export function failureMessage(failure: unknown, parent: string): string {
  const f = failure && typeof failure === 'object' ? (failure as Record<string, unknown>) : {};
  const code = typeof f.code === 'string' ? f.code : 'error';
  const reason = typeof f.reason === 'string' ? f.reason : typeof failure === 'string' ? failure : f.message ?? 'An error occurred';
  switch (code) {
    case 'exists': return `A folder with that name exists in ${parent}.`;
    case 'invalid': return 'The name or the folder is not good. Change the folder name or pick another folder.';
    case 'disk-full': return 'The disk is full, so Brelk cannot save the project. The folder stays.';
    case 'cannot-save': return 'Brelk cannot save the project. The folder stays.';
    case 'git': return `Git cannot start the repository: ${String(reason)}`;
    default: return `Brelk cannot start the idea: ${String(reason)}`;
  }
}

// The full target the folder chip names: the shown parent without trailing slashes, "/", the slug.
export const targetOf = (parent: string, slug: string): string => `${parent.replace(/\/+$/, '')}/${slug}`;

// The line typed into the new project's terminal. The idea goes on it quoted for the terminal's
// shell, and only when the harness takes a prompt and that shell's quoting is known.
export function ideaLine(h: Harness, idea: string, shell: string | null | undefined): StartLine {
  return startLine(h, h.prompt_argument ? 'argument' : 'none', idea, shell);
}
