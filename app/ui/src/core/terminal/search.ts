// The terminal half of the searches: the request of the opener's terminals mode, sent 150 ms
// after the last change, with only the latest answer counting; a mode that goes idle cancels the
// daemon's open search with an empty query.
import type { Log } from '../log.js';

export const SEARCH_DELAY = 150;
export const SCOPE_LIMIT = 64;

export interface SearchOptions {
  caseSensitive?: boolean;
  wholeWord?: boolean;
  regex?: boolean;
}

export type Scope = { terminals: string[] } | { projects: number[] };

// The record "terminals_search" takes: options only when true, one list of the scope, at most 64.
export function searchRecord(query: string, options: SearchOptions, scope: Scope): Record<string, unknown> {
  const out: Record<string, unknown> = { query: query.trim() };
  if (options.caseSensitive) out.case_sensitive = true;
  if (options.wholeWord) out.whole_word = true;
  if (options.regex) out.regex = true;
  if ('terminals' in scope) out.terminals = scope.terminals.slice(0, SCOPE_LIMIT);
  else out.projects = scope.projects.slice(0, SCOPE_LIMIT);
  return out;
}

export const scopeEmpty = (scope: Scope) => ('terminals' in scope ? scope.terminals : scope.projects).length === 0;
export const scopeCut = (scope: Scope) => ('terminals' in scope ? scope.terminals : scope.projects).length > SCOPE_LIMIT;

export type SearchShown =
  | { kind: 'idle' }
  | { kind: 'none' }
  | { kind: 'hits'; answer: Record<string, unknown> }
  | { kind: 'failed'; reason: string };

export interface SearchParts {
  search(record: Record<string, unknown>): Promise<unknown>;
  show(shown: SearchShown): void;
  setTimer(run: () => void, ms: number): unknown;
  clearTimer(timer: unknown): void;
  log: Log;
}

export class TerminalSearch {
  private timer: unknown = null;
  private serial = 0;
  private sent = false;

  constructor(private readonly parts: SearchParts) {}

  // The query, the options or the scope changed.
  change(query: string, options: SearchOptions, scope: Scope): void {
    if (this.timer !== null) this.parts.clearTimer(this.timer);
    this.timer = null;
    const serial = ++this.serial;
    if (query.trim() === '') {
      this.stop();
      return;
    }
    if (scopeEmpty(scope)) {
      this.parts.show({ kind: 'none' });
      return;
    }
    this.timer = this.parts.setTimer(() => {
      this.timer = null;
      this.sent = true;
      this.parts.search(searchRecord(query, options, scope)).then((answer) => {
        if (serial !== this.serial) return;
        const a = answer as Record<string, unknown>;
        this.parts.show(a.cancelled === true ? { kind: 'idle' } : { kind: 'hits', answer: a });
      }, (e: unknown) => {
        if (serial !== this.serial) return;
        const reason = typeof e === 'object' && e !== null && typeof (e as { reason?: unknown }).reason === 'string'
          ? (e as { reason: string }).reason : String(e);
        this.parts.show({ kind: 'failed', reason });
      });
    }, SEARCH_DELAY);
  }

  // The mode went inactive, its query emptied or the view closed.
  stop(): void {
    if (this.timer !== null) this.parts.clearTimer(this.timer);
    this.timer = null;
    this.serial += 1;
    this.parts.show({ kind: 'idle' });
    if (!this.sent) return;
    this.sent = false;
    this.parts.search({ query: '' }).catch(() => {});
  }
}
