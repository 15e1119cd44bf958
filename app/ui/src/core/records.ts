// The readers of the records inside event payloads: projects and their folders, review threads
// and their comments, agents, and the waits of the Tasks tab.
import { isFolderState } from './checks.js';
import { consoleLog, jsonText, type Log } from './log.js';
import {
  UNREADABLE, fields, isBool, isCount, isInt, isNullOr, isNumber, isObject, isOneOf, isString,
  type Obj, type Read, type Reader,
} from './read.js';

// The entries that read; one that does not is left out with its log line.
export function readEntries<T>(list: unknown, entry: Reader<T>, log: Log = consoleLog): Read<T[]> {
  if (!Array.isArray(list)) return UNREADABLE;
  const out: T[] = [];
  for (const item of list) {
    const read = entry(item);
    if (read === UNREADABLE) log(`Brelk cannot read an entry, so it leaves it out: ${jsonText(item)}`);
    else out.push(read);
  }
  return out;
}

export function readFolder(v: unknown): Read<Obj> {
  const ok = fields(v, {
    id: isString, role: isOneOf(['home', 'attached']), path: isString, shown: isString, linked_at: isNumber,
    state: isFolderState,
  }, { made: isBool });
  return ok ? v : UNREADABLE;
}

const GROUPS = ['needs', 'working', 'background', 'done', 'idle', 'quiet', 'snoozed'];
const COLLISIONS_KEPT = 50;

export function readProject(v: unknown): Read<Obj> {
  if (!fields(v, {
    id: isInt, made_at: isInt, active_at: isInt, name: isString, kind: isOneOf(['in-place', 'worktree']),
    state: isOneOf(['making', 'active', 'archived']), group: isOneOf(GROUPS),
    folders: (f) => Array.isArray(f) && f.length > 0,
  })) return UNREADABLE;
  const folders = (v.folders as unknown[]).map(readFolder);
  if (folders.some((f) => f === UNREADABLE) || (folders[0] as Obj).role !== 'home') return UNREADABLE;
  const out: Obj = { ...v, folders };
  for (const key of ['agents', 'terminals', 'pulls']) if (!Array.isArray(out[key])) out[key] = [];
  for (const key of ['threads', 'unsent']) if (!isCount(out[key])) out[key] = 0;
  if (Array.isArray(out.collisions)) out.collisions = out.collisions.slice(0, COLLISIONS_KEPT);
  return out;
}

const AUTHORS = ['you', 'agent', 'reviewer'];

export function readComment(v: unknown): Read<Obj> {
  if (!fields(v, {
    id: isInt, created_at: isInt, rev: isInt, author: isOneOf(AUTHORS), body: isString, pending: isBool,
    edited_at: isNullOr(isInt), token: isNullOr(isString),
  })) return UNREADABLE;
  const out: Obj = { ...v };
  if (!isInt(out.published_at)) delete out.published_at;
  return out;
}

const DELIVERIES = ['waits to send', 'sent', 'read', 'ended', 'manual', 'asks to continue'];
const PULL_TEXT = /^[1-9][0-9]{0,15}$/;

export function readThread(v: unknown): Read<Obj> {
  if (!fields(v, {
    id: isInt, project: isInt, line: isInt, span: isInt, rev: isInt, folder: isString, path: isString,
    snippet: isNullOr(isString), unlinked: isNullOr(isString), outdated: isBool,
    state: isOneOf(['pending', 'open', 'fixed', 'resolved']), turn: isOneOf(AUTHORS), author: isOneOf(AUTHORS),
    comments: Array.isArray,
  })) return UNREADABLE;
  const comments = (v.comments as unknown[]).map(readComment);
  if (comments.some((c) => c === UNREADABLE)) return UNREADABLE;
  const out: Obj = {
    id: v.id, project: v.project, line: v.line, span: v.span, rev: v.rev, folder: v.folder, path: v.path,
    snippet: v.snippet, unlinked: v.unlinked, outdated: v.outdated, state: v.state, turn: v.turn,
    author: v.author, comments,
  };
  const keep = (key: string, test: (x: unknown) => boolean) => { if (test(v[key])) out[key] = v[key]; };
  keep('agent', isNumber);
  keep('delivery', isOneOf(DELIVERIES));
  keep('origin', (x) => x === 'github');
  keep('kind', isOneOf(['file', 'pull']));
  if (isCount(v.pull)) out.pull = v.pull;
  else if (isString(v.pull) && PULL_TEXT.test(v.pull)) out.pull = Number(v.pull);
  keep('original_line', isInt);
  keep('side', (x) => x === 'left');
  keep('diff_hunk', isString);
  keep('remote_total', isCount);
  keep('sync_error', isString);
  keep('read_only', (x) => x === true);
  keep('writing', (x) => x === true);
  keep('title', (x) => isString(x) && x.length > 0);
  keep('merged_into', isCount);
  return out;
}

export function readAgent(v: unknown): Read<Obj> {
  if (!fields(v, {
    id: isInt, project: isInt, started_at: isInt, terminal: isNullOr(isString), folder: isNullOr(isString),
    harness: isString, name: isString, renamed: isBool, unseen: isBool,
    state: isOneOf(['unknown', 'idle', 'working', 'waits', 'done', 'ended']), ended_at: isNullOr(isInt),
    resume: (r) => fields(r, { can: isBool }),
  })) return UNREADABLE;
  const resume = v.resume as Obj;
  const out: Obj = {
    id: v.id, project: v.project, started_at: v.started_at, terminal: v.terminal, folder: v.folder,
    harness: v.harness, name: v.name, renamed: v.renamed, unseen: v.unseen, state: v.state, ended_at: v.ended_at,
    resume: resume.can === true ? { can: true } : { can: false, reason: isString(resume.reason) ? resume.reason : null },
  };
  for (const key of ['rested', 'copy_id', 'archived', 'deleted']) out[key] = v[key] === true;
  out.last_prompt = isString(v.last_prompt) ? v.last_prompt : null;
  out.subagents = isCount(v.subagents) ? v.subagents : 0;
  if (v.held_threads !== undefined) out.held = v.held_threads;
  if (v.in_background === true) out.in_background = true;
  if (v.route === true) out.route = true;
  if (isString(v.model) && v.model.length > 0) out.model = v.model;
  if (v.terminal === null && v.outside !== undefined) out.outside = v.outside;
  if (v.terminal !== null && v.shown !== undefined) out.shown = v.shown;
  if (isInt(v.active_at)) out.active_at = v.active_at;
  if (isObject(v.fork) && isBool(v.fork.can)) {
    out.fork = v.fork.can === true ? { can: true } : { can: false, reason: isString(v.fork.reason) ? v.fork.reason : null };
  }
  return out;
}

export interface Wait {
  project: unknown;
  spec: string;
  row: string;
  line: number;
  number?: string;
  title: string;
  kind: 'review' | 'blocked';
  raises: boolean;
  since: number;
  specName?: string;
  pr?: number;
  reason?: string;
}

const text = (v: unknown) => (isString(v) ? v : v === undefined || v === null ? '' : String(v));

// The waits of the answer of "specs_waits" (`since` comes in milliseconds).
export function readTaskWaits(answer: unknown): Read<Wait[]> {
  if (!isObject(answer)) return UNREADABLE;
  if (answer.lines !== undefined && !Array.isArray(answer.lines)) return UNREADABLE;
  const waits: Wait[] = [];
  for (const line of (answer.lines as unknown[] | undefined) ?? []) {
    if (!isObject(line) || !isString(line.spec) || !isNumber(line.line) || (line.kind !== 'review' && line.kind !== 'blocked')) continue;
    const wait: Wait = {
      project: line.project, spec: line.spec, row: text(line.row), line: line.line, title: text(line.title),
      kind: line.kind, raises: line.counts === true, since: Math.floor((isNumber(line.since) ? line.since : 0) / 1000),
    };
    if (isString(line.number)) wait.number = line.number;
    if (isString(line.spec_name) && line.spec_name.length > 0) wait.specName = line.spec_name;
    if (isNumber(line.pr)) wait.pr = line.pr;
    if (isString(line.reason)) wait.reason = line.reason;
    waits.push(wait);
  }
  return waits;
}
