// The four ways a client method calls a command of the window, and the error objects that the
// views get when a call fails.
import { jsonText } from '../log.js';
import { UNREADABLE, isObject, isOneOf, isString, type Reader } from '../read.js';
import type { Shell } from '../shell.js';

// The window's error codes as the UI tells them apart ("making" included: the window sends it).
export const ACTION_CODES = [
  'cannot-save', 'not-found', 'not-readable', 'disk-full', 'error', 'busy', 'bad-path', 'too-many',
  'no-git', 'not-supported', 'outside', 'missing', 'does-not-answer', 'failed', 'unknown', 'conflict',
  'link', 'not-allowed', 'too-large', 'folder-missing', 'no-default-branch', 'no-merge-base', 'refused',
  'making',
] as const;
export type ActionCode = (typeof ACTION_CODES)[number];

// The codes of the daemon's domain failures that the views tell apart.
// "unknown" is kept too: a write whose outcome is not known must keep its token for a retry, and the
// drafts can tell that only if the code reaches them. So are GitHub's codes, which the pull request
// views word one by one.
export const DOMAIN_CODES = [
  'cannot-save', 'not-found', 'not-readable', 'disk-full', 'link', 'too-long', 'empty', 'gone',
  'not-allowed', 'too-large', 'stale', 'held', 'exists', 'invalid', 'git', 'making', 'does-not-answer',
  'failed', 'read-only', 'locked', 'scope', 'forbidden', 'rate-limit', 'offline', 'gh-login', 'gh-missing',
  'unknown', 'error',
] as const;
export type DomainCode = (typeof DOMAIN_CODES)[number];

export const isActionCode = isOneOf(ACTION_CODES);
export const isDomainCode = isOneOf(DOMAIN_CODES);

// What a failing method throws: `reason` is the sentence a view shows; `path` only in action errors.
export interface UiError {
  code: string;
  reason: string;
  path?: string;
}
export interface ActionError {
  code: ActionCode;
  path: string;
  reason: string;
}

export function isActionError(e: unknown): e is ActionError {
  return isObject(e) && isActionCode(e.code) && isString(e.path) && isString(e.reason);
}

// Install failures are told apart by this code.
export const isNotConnected = (e: unknown): boolean => isObject(e) && e.code === 'not-connected';

export const unreadableAnswer = (command: string, answer: unknown): string =>
  `Brelk cannot read the answer of ${command}: ${jsonText(answer)}`;

// A failure's text when it carries no reason of its own.
function textOf(e: unknown): string {
  if (isString(e)) return e;
  if (e instanceof Error) return e.message;
  const text = String(e);
  return text === '[object Object]' ? jsonText(e) : text;
}

function read<T>(reader: Reader<T>, answer: unknown): T | typeof UNREADABLE {
  try {
    return reader(answer);
  } catch {
    return UNREADABLE;
  }
}

export interface Caller {
  callRaw(command: string, args?: object): Promise<unknown>;
  callChecked<T>(command: string, args: object | undefined, reader: Reader<T>): Promise<T>;
  callFile<T>(command: string, args: object | undefined, reader: Reader<T>): Promise<T>;
  callDomain<T>(command: string, args: object | undefined, reader: Reader<T>): Promise<T>;
}

// A failure shaped for the views: a known code kept, any other reason under "error".
function coded(e: unknown, known: (code: unknown) => boolean): UiError {
  if (isObject(e) && isString(e.reason)) return { code: known(e.code) ? (e.code as string) : 'error', reason: e.reason };
  return { code: 'error', reason: textOf(e) };
}

export function caller(shell: Shell): Caller {
  const callRaw = (command: string, args?: object) => shell.invoke(command, args ?? {});
  const shaped = async <T>(command: string, args: object | undefined, reader: Reader<T>,
    known: (code: unknown) => boolean): Promise<T> => {
    let answer: unknown;
    try {
      answer = await callRaw(command, args);
    } catch (e) {
      throw coded(e, known);
    }
    const value = read(reader, answer);
    if (value === UNREADABLE) throw { code: 'error', reason: unreadableAnswer(command, answer) } satisfies UiError;
    return value;
  };
  return {
    callRaw,
    // Failures pass as they came (action errors among them); only an unreadable answer is ours.
    async callChecked<T>(command: string, args: object | undefined, reader: Reader<T>): Promise<T> {
      const answer = await callRaw(command, args);
      const value = read(reader, answer);
      if (value === UNREADABLE) throw new Error(unreadableAnswer(command, answer));
      return value;
    },
    callFile: (command, args, reader) => shaped(command, args, reader, isActionCode),
    callDomain: (command, args, reader) => shaped(command, args, reader, isDomainCode),
  };
}

// A failure of the commands that must throw action errors: a text becomes one with code "error".
export function asActionError(e: unknown): unknown {
  if (isActionError(e)) return e;
  if (isString(e)) return { code: 'error', path: '', reason: e } satisfies ActionError;
  return e;
}
