// A stand-in for the IPC client's thread methods: each call is recorded and answered by the next
// scripted answer of its method (a value, a failure, or a promise the test settles).
import type { Obj } from '../../src/core/read.js';

export type Answer = unknown | { fail: { code: string; reason: string } } | (() => Promise<unknown>);

const METHODS = [
  'threadList', 'threadCreate', 'commentCreate', 'commentEdit', 'commentDelete', 'threadResolve', 'threadReopen',
  'threadUngroup', 'threadSend', 'threadResolveAll', 'threadClear', 'threadAssign',
] as const;
type Name = (typeof METHODS)[number];

export function fakeNative() {
  const calls: { method: Name; args: Record<string, unknown> }[] = [];
  const scripts = new Map<Name, Answer[]>();
  let handler: ((p: Obj) => void) | null = null;
  const answer = (method: Name, args: Record<string, unknown>): Promise<unknown> => {
    calls.push({ method, args });
    const next = scripts.get(method)?.shift();
    if (next === undefined) return method === 'threadList' ? new Promise(() => {}) : Promise.resolve(null);
    if (typeof next === 'function') return (next as () => Promise<unknown>)();
    if (next !== null && typeof next === 'object' && 'fail' in (next as Obj)) return Promise.reject((next as { fail: unknown }).fail);
    return Promise.resolve(next);
  };
  const methods = Object.fromEntries(METHODS.map((m) => [m, (args: Record<string, unknown> = {}) => answer(m, args)])) as
    Record<Name, (args?: Record<string, unknown>) => Promise<unknown>>;
  return {
    ...methods,
    calls,
    of: (method: Name) => calls.filter((c) => c.method === method).map((c) => c.args),
    script(method: Name, ...answers: Answer[]) {
      scripts.set(method, [...(scripts.get(method) ?? []), ...answers]);
    },
    onThreads(h: (p: Obj) => void) {
      handler = h;
      return () => { handler = null; };
    },
    emit(payload: Obj) {
      handler?.(payload);
    },
  };
}

// A promise the test settles.
export function held() {
  let give!: (v: unknown) => void;
  let fail!: (e: unknown) => void;
  const promise = new Promise<unknown>((resolve, reject) => { give = resolve; fail = reject; });
  return { answer: () => promise, give, fail };
}

let commentId = 1000;
export function comment(id: number, rev: number, more: Obj = {}) {
  return { id, rev, author: 'you', body: `comment ${id}`, pending: true, created_at: 1, edited_at: null, token: null, ...more };
}

export function thread(id: number, rev: number, more: Obj = {}) {
  return {
    id, project: 7, folder: 'f1', path: 'src/a.ts', line: 3, span: 0, rev, snippet: null, unlinked: null, outdated: false,
    state: 'open', turn: 'agent', author: 'you', comments: [comment(commentId++, rev)], ...more,
  };
}

export const page = (epoch: number, cursor: number, threads: Obj[], next: number | null = null) => ({ epoch, cursor, threads, next });

export const event = (epoch: number, cursor: number, threads: Obj[] = [], gone: { threads?: number[]; comments?: number[] } = {}) =>
  ({ project: 7, epoch, cursor, threads, gone: { threads: gone.threads ?? [], comments: gone.comments ?? [] } });
