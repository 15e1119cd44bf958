// The shape checks of the records that the window pushes: the connection state, the terminal
// record and the folder state.
import {
  fields, isBool, isCount, isInt, isNullOr, isNumber, isObject, isOneOf, isSafeCount, isString,
} from './read.js';

export const END_CAUSES = ['shell-exited', 'daemon-stopped', 'shell-could-not-start', 'other'] as const;
export const START_FAILURES = ['not-found', 'not-executable', 'spawn-failed', 'other'] as const;
export type EndCause = (typeof END_CAUSES)[number];
export type StartFailure = (typeof START_FAILURES)[number];
export const isEndCause = isOneOf(END_CAUSES);
export const isStartFailure = isOneOf(START_FAILURES);

type Test = (v: unknown) => boolean;
const isPid: Test = (v) => v === null || isNumber(v);

// Each state with exactly the typed fields it requires ("cannotStart" by its reason).
const STATES: Record<string, Record<string, Test>> = {
  starting: {},
  connecting: {},
  connected: { build: isString },
  otherProtocol: { age: isString },
  reconnecting: {},
  hung: { pid: isPid },
  refused: { path: isString },
  crashLimit: { log: isString },
  stateInUse: {},
  stopping: { stop: isString },
  stopTimeout: { stop: isString },
  afterShutdown: {},
};
const CANNOT_START: Record<string, Record<string, Test>> = {
  socketPathTooLong: { path: isString, bytes: isNumber },
  newerSchema: { found: isNumber, known: isNumber },
  stateDoesNotOpen: { path: isString },
};

export type ConnectionState = { state: string } & Record<string, unknown>;

export function isConnectionState(v: unknown): v is ConnectionState {
  if (!isObject(v) || !isString(v.state)) return false;
  if (v.state === 'cannotStart') {
    if (!isString(v.reason) || !Object.prototype.hasOwnProperty.call(CANNOT_START, v.reason)) return false;
    return fields(v, CANNOT_START[v.reason]!);
  }
  if (!Object.prototype.hasOwnProperty.call(STATES, v.state)) return false;
  return fields(v, STATES[v.state]!);
}

const isCommand: Test = (v) => v === null || fields(v, { name: isNullOr(isString), line: isNullOr(isString) });
const isStatus: Test = (v) => v === null || (isInt(v) && (v as number) >= 0 && (v as number) <= 255);
const isDimension: Test = (v) => isInt(v) && (v as number) >= 1 && (v as number) <= 65_535;
const isSizes: Test = (v) => Array.isArray(v) && v.every((m) => fields(m, { offset: isCount, cols: isDimension, rows: isDimension }));

// A size the terminal took at an output offset: its output from there on was written for it.
export interface SizeMark {
  offset: number;
  cols: number;
  rows: number;
}

export interface TerminalRecord {
  id: string;
  folder: string;
  running: boolean;
  cause: EndCause | null;
  reason: StartFailure | null;
  path: string | null;
  opened_at: number;
  next_offset: number;
  project: number | null;
  folder_id: string | null;
  shell: string | null;
  marks: boolean;
  command: { name: string | null; line: string | null } | null;
  status: number | null;
  unseen: boolean;
  mac_restarted: boolean;
  at?: string;
  last_command?: string;
  // The size history of the kept output, in offset order (none from an older background process).
  sizes?: SizeMark[];
}

export function isTerminalRecord(v: unknown): v is TerminalRecord {
  return fields(v, {
    id: isString,
    folder: isString,
    running: isBool,
    cause: isNullOr(isEndCause),
    reason: isNullOr(isStartFailure),
    path: isNullOr(isString),
    opened_at: isCount,
    next_offset: isCount,
    project: isNullOr(isSafeCount),
    folder_id: isNullOr(isString),
    shell: isNullOr(isString),
    marks: isBool,
    command: isCommand,
    status: isStatus,
    unseen: isBool,
    mac_restarted: isBool,
  }, { at: isString, last_command: isString, sizes: isSizes });
}

const FOLDER_KINDS: Record<string, [Record<string, Test>, Record<string, Test>]> = {
  reading: [{}, {}],
  branch: [{ name: isString, unborn: isBool, repository: isString }, { workdir: isString, commit: isString }],
  detached: [{ commit: isString, repository: isString }, { workdir: isString }],
  'no-git': [{}, { found: (v) => isFound(v) }],
  'git-not-readable': [{ reason: isOneOf(['owner', 'error']), detail: isString }, {}],
  'git-not-supported': [{ reason: isOneOf(['reftable', 'sha256', 'bare', 'extension']), detail: isString }, {}],
  missing: [{ cause: isOneOf(['gone', 'unmounted']), near: isString, shown: isString }, {}],
  'not-readable': [{ reason: isOneOf(['permission', 'privacy', 'error']), detail: isString }, {}],
};
const FOUND_STATE_KINDS = ['reading', 'branch', 'detached', 'git-not-readable', 'git-not-supported'];

function isKind(v: unknown, kinds: readonly string[]): boolean {
  if (!isObject(v) || !isString(v.kind) || !kinds.includes(v.kind)) return false;
  const [required, optional] = FOLDER_KINDS[v.kind]!;
  return fields(v, required, optional);
}

function isFound(v: unknown): boolean {
  return fields(v, {
    repositories: (list) => Array.isArray(list) &&
      list.every((r) => fields(r, { path: isString, state: (s) => isKind(s, FOUND_STATE_KINDS) })),
    more: isCount,
    cut: isBool,
  });
}

export type FolderState = { kind: string } & Record<string, unknown>;

export function isFolderState(v: unknown): v is FolderState {
  return isKind(v, Object.keys(FOLDER_KINDS));
}
