// The start of an agent on a task: a new terminal in the project's first folder, the hold that
// "task_start" makes for it, and the start line typed into that terminal. Refusals of the
// start, hand, assign, clear and resume go to one banner.
import type { Harness } from '../harnesses.js';
import { notPassedNotice, startLine } from './startLine.js';
import type { Identity } from './menu.js';

export const REFUSED = 'Brelk could not change the holders of the task.';
export const PLAIN_SHELL = 'Plain Shell';

export interface Refusal {
  text: string;
  reason: string;
}

const nonEmpty = (v: unknown): v is string => typeof v === 'string' && v !== '';

// The reason of a refusal: "err", else "reason", else "message", else the failure as text.
export function refusalOf(failure: unknown): Refusal {
  if (failure && typeof failure === 'object') {
    const f = failure as Record<string, unknown>;
    for (const key of ['err', 'reason', 'message']) if (nonEmpty(f[key])) return { text: REFUSED, reason: f[key] as string };
  }
  return { text: REFUSED, reason: nonEmpty(failure) ? failure : 'An error occurred' };
}

export const startHarnesses = (all: readonly Harness[]) => all.filter((h) => h.name !== PLAIN_SHELL);

export interface Opened {
  terminal: string;
  shell: string | null;
}

export interface StartParts {
  harnesses(): readonly Harness[];
  defaultHarness(): string | null;
  firstFolder(project: number): string | null;
  // Opens a terminal in the folder; null when it did not open (its failure already shown).
  openTerminal(project: number, folder: string): Promise<Opened | null>;
  taskStart(args: Record<string, unknown>): Promise<unknown>;
  // Types the line into the terminal and runs it.
  run(terminal: string, line: string): Promise<void>;
  refuse(refusal: Refusal): void;
  // A notice with a "Dismiss" button.
  notice(text: string): void;
}

export interface StartAsk {
  project: number;
  spec: string;
  task: Identity;
  harness?: string;
  subtree?: Identity[];
}

// What a start came to (for the views and the tests).
export type Started = 'no-harness' | 'no-folder' | 'not-opened' | 'refused' | { terminal: string; line: string; passed: boolean };

export async function startTask(parts: StartParts, ask: StartAsk): Promise<Started> {
  const list = startHarnesses(parts.harnesses());
  if (list.length === 0) return 'no-harness';
  let h: Harness | undefined;
  if (ask.harness !== undefined) {
    h = list.find((x) => x.id === ask.harness);
    if (!h) {
      parts.refuse({ text: REFUSED, reason: `Brelk does not know the harness ${ask.harness}.` });
      return 'refused';
    }
  } else {
    const wanted = parts.defaultHarness();
    h = list.find((x) => x.id === wanted) ?? list[0]!;
  }
  const folder = parts.firstFolder(ask.project);
  if (folder === null) return 'no-folder';
  let opened: Opened | null;
  try {
    opened = await parts.openTerminal(ask.project, folder);
  } catch (failure) {
    parts.refuse(refusalOf(failure));
    return 'not-opened';
  }
  if (opened === null) return 'not-opened';
  let answer: { form: 'argument' | 'none'; prompt?: string };
  try {
    answer = (await parts.taskStart({
      project: ask.project, spec: ask.spec, number: ask.task.number, text: ask.task.text, harness: h.id,
      terminal: opened.terminal, ...(ask.subtree ? { subtree: ask.subtree } : {}),
    })) as typeof answer;
  } catch (failure) {
    parts.refuse(refusalOf(failure));
    return 'refused';
  }
  const made = startLine(h, answer.form, answer.prompt, opened.shell);
  await parts.run(opened.terminal, made.line);
  if (!made.passed) parts.notice(notPassedNotice(h.name));
  return { terminal: opened.terminal, line: made.line, passed: made.passed };
}
