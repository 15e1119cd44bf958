// The line typed into a new terminal to start a harness on a task: the harness's launch command
// and, when the harness takes one, the task's prompt quoted for the shell of that terminal. The
// prompt is outside text (it is built from the repository's task list), so a shell whose quoting
// is not known here gets no prompt at all rather than a guess.
import { launchName, type Harness } from '../harnesses.js';

export type Quoting = 'posix' | 'fish' | 'none';

const POSIX = new Set(['sh', 'bash', 'zsh', 'dash', 'ksh']);

// The quoting of a terminal's shell, by the last part of its path (a login shell's "-" dropped).
export function quotingOf(shell: string | null | undefined): Quoting {
  if (!shell) return 'none';
  const name = shell.split('/').pop()!.replace(/^-/, '');
  if (POSIX.has(name)) return 'posix';
  return name === 'fish' ? 'fish' : 'none';
}

// Tabs become four blanks; every other control character but the line feed goes.
export function cleanPrompt(prompt: string): string {
  // eslint-disable-next-line no-control-regex
  return prompt.replace(/\t/g, '    ').replace(/[\u0000-\u0009\u000b-\u001f\u007f-\u009f]/g, '');
}

export function quote(text: string, quoting: Exclude<Quoting, 'none'>): string {
  if (quoting === 'fish') return `'${text.replace(/[\\']/g, (c) => `\\${c}`)}'`;
  return `'${text.replace(/'/g, `'\\''`)}'`;
}

export interface StartLine {
  line: string;
  // The task did not go on the line: the harness takes no prompt, or the shell's quoting is
  // not known.
  passed: boolean;
}

export function startLine(h: Harness, form: 'argument' | 'none', prompt: string | undefined, shell: string | null | undefined): StartLine {
  const command = launchName(h);
  const quoting = quotingOf(shell);
  if (form === 'none' || prompt === undefined || quoting === 'none') return { line: command, passed: false };
  const quoted = quote(cleanPrompt(prompt), quoting);
  const argument = h.prompt_flag ? `${h.prompt_flag}=${quoted}` : `-- ${quoted}`;
  return { line: `${command} ${argument}`, passed: true };
}

export const notPassedNotice = (harnessName: string) =>
  `Brelk does not pass the task to ${harnessName}. It started with no prompt, so tell it which task to take.`;
