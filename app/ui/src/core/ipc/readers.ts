// The readers of the answers of the window's commands: each checks the top-level shape of its
// record and fills in what the record may leave out.
import { isConnectionState, isTerminalRecord } from '../checks.js';
import { consoleLog, jsonText, type Log } from '../log.js';
import { UNREADABLE, isBool, isNumber, isObject, isString, isStrings, type Obj, type Reader } from '../read.js';
import { readAgent, readComment, readFolder, readProject, readTaskWaits, readThread } from '../records.js';
import { SECTIONS, readSettings } from '../subscriptions.js';
import {
  as, defaulted, every, isInteger, isNonNegative, kept, oneOrElse, optional, readAll, readable,
  readWord, record, required, then,
} from './shape.js';

export { readTaskWaits };

const isNullOrCount = (v: unknown) => v === null || isNonNegative(v);
const strings = isStrings;
const isSafeCount = (v: unknown) => Number.isSafeInteger(v) && (v as number) >= 0;
const among = (...words: string[]) => (v: unknown) => isString(v) && words.includes(v);

// --- the answers of the particular methods ---

export const readSettingsAnswer: Reader<Obj> = (v) => {
  const settings = readSettings(v);
  if (settings === UNREADABLE || !isObject(v)) return UNREADABLE;
  if (!among(...SECTIONS)(v.section) || !among('system', 'light', 'dark')(v.choice)) return UNREADABLE;
  return { ...settings, section: v.section, choice: v.choice };
};

export const readStrings: Reader<string[]> = (v) => (strings(v) ? v : UNREADABLE);

export const readCommonReplies: Reader<{ text: string; uses: number }[]> = (v) => {
  if (!isObject(v) || !Array.isArray(v.replies)) return UNREADABLE;
  return v.replies.filter((r) => isObject(r) && isString(r.text) && isNumber(r.uses))
    .map((r) => ({ text: (r as Obj).text as string, uses: (r as Obj).uses as number }));
};

export const readSpecsCli: Reader<Obj> = (v) => {
  if (!isObject(v) || !isNumber(v.at)) return UNREADABLE;
  const out: Obj = { found: isString(v.path), at: Math.floor(v.at / 1000), store_list: v.store_list === true };
  if (isString(v.path)) out.path = v.path;
  if (isString(v.version)) out.version = v.version;
  return out;
};

// "connection_get": a state that does not pass its check is null, with its line.
export const readConnectionNow = (log: Log = consoleLog): Reader<Obj> => (v) => {
  if (!isObject(v)) return UNREADABLE;
  let state: unknown = v.state ?? null;
  if (state !== null && !isConnectionState(state)) {
    log(`Brelk cannot read a state of the connection: ${jsonText(state)}`);
    state = null;
  }
  return { state, notices: v.notices, log: v.log };
};

export const readTerminals = (log: Log = consoleLog) => (v: unknown): Obj[] => {
  if (!Array.isArray(v)) throw new Error(`The list of the terminals does not read: ${jsonText(v)}`);
  const out: Obj[] = [];
  for (const entry of v) {
    if (isTerminalRecord(entry)) out.push(entry as unknown as Obj);
    else log(`Brelk cannot read a terminal of the list, so it leaves it out: ${jsonText(entry)}`);
  }
  return out;
};

const readHeld = record({
  path: required(isString), shown: required(isString),
  projects: required(every(record({ id: required(isInteger), name: required(isString) }))),
});
export const readOpened = record({ opened: required(as(readProject)) }, { exact: true });
export const readOpenFolder: Reader<Obj | null> = (v) => {
  if (v === null) return null;
  if (isObject(v) && 'held' in v) return record({ held: required(as(readHeld)) }, { exact: true })(v);
  return readOpened(v);
};
export const readOpenFolderNew: Reader<Obj> = readOpened;

export const readLinked = (key: 'linked' | 'relinked'): Reader<Obj | null> => (v) => {
  if (v === null) return null;
  if (isObject(v) && 'already' in v) return record({ already: required(isString) }, { exact: true })(v);
  return record({ [key]: required(as(readFolder)) }, { exact: true })(v);
};

export const readNullOrString: Reader<string | null> = (v) => (v === null || isString(v) ? v : UNREADABLE);

export const readPublished: Reader<void> = then(record({ published: required(isInteger) }), () => undefined);
export const readTerminalId: Reader<string> = (v) => (isObject(v) && isString(v.terminal) ? v.terminal : UNREADABLE);

export const readConversation: Reader<Obj> = (v) => {
  if (!isObject(v)) return UNREADABLE;
  if (v.action === 'confirm' || v.action === 'delivered') return { action: v.action };
  if ((v.action === 'focus' || v.action === 'resume') && isString(v.terminal)) return { action: v.action, terminal: v.terminal };
  return UNREADABLE;
};

export const readSelected: Reader<{ at: number }> = (v) => (isObject(v) && isSafeCount(v.at) ? { at: v.at as number } : UNREADABLE);
export const readResolveStart: Reader<void> = then(readProject, () => undefined);

export const readSpecStore = record({ id: required(isString), name: required(isString), entries: required(Array.isArray) });
export const readChosenSpecFolder: Reader<Obj | null> = (v) => (v === null || v === 'none' ? null : readSpecStore(v));
export const readSpecContext: Reader<Obj> = (v) => (isObject(v) && 'kind' in v ? v : { kind: 'none' });

export const readSpecsStores: Reader<Obj> = (v) => {
  if (!isObject(v) || !isString(v.ticket)) return UNREADABLE;
  if (v.homes !== undefined && !Array.isArray(v.homes)) return UNREADABLE;
  const homes = ((v.homes as unknown[] | undefined) ?? []).filter(isObject);
  const out: Obj = {
    ticket: v.ticket,
    at: Math.floor((isNumber(v.at) ? v.at : 0) / 1000),
    stores: homes.filter((h) => h.kind === 'store').map((h) => {
      const store: Obj = { id: h.id, name: h.name, entries: h.entries };
      if (h.error !== undefined) store.error = h.error;
      return store;
    }),
    repos: homes.filter((h) => h.kind !== 'store'),
  };
  if (v.version !== undefined) out.version = v.version;
  return out;
};

// The sheet of the stores: the homes as they came, the ticket not kept.
export const readSpecsSheet: Reader<Obj> = (v) => {
  if (!isObject(v) || !isString(v.ticket)) return UNREADABLE;
  if (v.homes !== undefined && !Array.isArray(v.homes)) return UNREADABLE;
  return { ticket: v.ticket, homes: v.homes ?? [], stores: 'none' };
};

// --- the records of the other answers ---

const stamp = record({ mtime: required(isString), size: required(isNonNegative) });

const FILE_KINDS = ['file', 'folder', 'link-file', 'link-folder', 'link-missing', 'link-outside', 'fifo', 'socket', 'device', 'not-readable'];
const MARKERS = ['cargo', 'gradle', 'maven', 'go', 'python', 'typescript', 'node', 'nix'];
const fileEntry = record({
  name: required(isString), kind: required(oneOrElse(FILE_KINDS, 'other')),
  ignored: defaulted(isBool, false), lossy: defaulted(isBool, false),
  target: optional(isString), reason: optional(oneOrElse(['permission', 'privacy'], 'error')), detail: optional(isString),
  marker: kept(among(...MARKERS)),
});
export const readFilesList = record({
  entries: required(every(fileEntry)), total: required(isNonNegative),
  next: defaulted(isNullOrCount, null), capped: defaulted(isBool, false),
});

const fileAt = record({ folder: required(isString), path: required(isString) });
export const readFilesSearch = record({
  total: required(isNonNegative), more: required(isBool), partial: required(isBool), capped: required(isBool),
  slow: required(strings), files: required(every(fileAt)), gone: required(every(fileAt)),
});

// A hit's ranges lie inside its text, each from its start to its end.
const readHit = (extra: Record<string, ReturnType<typeof required>> = {}): Reader<Obj> => then(record({
  line: required(isNonNegative), text: required(isString), from: required(isNonNegative),
  ranges: required(Array.isArray), ...extra,
}), (hit) => {
  const text = hit.text as string;
  const ok = (hit.ranges as unknown[]).every((r) => Array.isArray(r) && r.length === 2 && isNonNegative(r[0]) &&
    isNonNegative(r[1]) && (r[0] as number) <= (r[1] as number) && (r[1] as number) <= text.length);
  return ok ? hit : UNREADABLE;
});
const readInvalid: Reader<Obj | null> = (v) => v === null ? null : record({
  field: required(among('query', 'mask')), message: required(isString), at: defaulted((x) => x === null || isNonNegative(x), null),
})(v);
export const readTextSearch = record({
  files: required(every(record({
    project: required(isInteger), folder: required(isString), path: required(isString), buffer: defaulted(isBool, false),
    hits: required(every(readHit())),
    context: required(every(record({ line: required(isNonNegative), text: required(isString) }))),
  }))),
  more: required(isBool), partial: required(isBool), capped: required(isBool), stopped: required(isBool),
  slow: required(strings), large: required(isNonNegative), invalid: required(as(readInvalid)), cancelled: required(isBool),
}, { exact: true });

export const readTerminalSearch = record({
  terminals: required(every(record({
    terminal: required(isString), count: required(isNonNegative),
    hits: required(every(readHit({ offset: required(isNonNegative) }))),
  }))),
  more: required(isBool), stopped: required(isBool), invalid: required(as(readInvalid)), cancelled: required(isBool),
}, { exact: true });

export const readLspSymbols = record({
  symbols: required(every(record({
    project: required(isInteger), folder: required(isString), path: required(isString), name: required(isString),
    kind: required(isInteger), container: required(isString), line: required(isInteger), col: required(isInteger),
  }, { exact: true }))),
  servers: required(isNonNegative),
  missed: required(every(record({ project: required(isInteger), folder: required(isString), language: required(isString) }))),
  outside: required(isNonNegative), more: required(isBool), stopped: required(isBool), cancelled: required(isBool),
}, { exact: true });

const SPECIALS = ['fifo', 'socket', 'device', 'folder'];
const FILE_READ: Record<string, Reader<Obj>> = {
  text: record({ text: required(isString), lossy: required(isBool), real: optional(isString), stamp: optional(as(stamp)) }),
  binary: record({ size: required(isNonNegative) }),
  'too-large': record({ size: required(isNonNegative) }),
  link: record({ target: required(isString) }),
  special: record({ type: required(oneOrElse(SPECIALS, 'other')) }),
};
const byKind = (kinds: Record<string, Reader<Obj>>): Reader<Obj> => (v) =>
  isObject(v) && isString(v.kind) && Object.prototype.hasOwnProperty.call(kinds, v.kind) ? kinds[v.kind]!(v) : UNREADABLE;
export const readFileRead = byKind(FILE_READ);

export const readFileReadImage: Reader<Obj> = (v) => {
  if (isObject(v) && isString(v.mime) && isString(v.data)) return { kind: 'image', mime: v.mime, data: v.data };
  if (isObject(v) && isNumber(v.size)) return { kind: 'too-large', size: v.size };
  return { kind: 'unsupported' };
};

const diffSide = byKind({
  text: FILE_READ.text!, binary: FILE_READ.binary!, 'too-large': FILE_READ['too-large']!,
  missing: record({}), unsupported: record({}),
});
const HEADER_KINDS = ['changed', 'added', 'untracked', 'deleted', 'renamed', 'unborn', 'no-git'];
export const readGitDiff = record({
  head: required(as(diffSide)), work: required(as(diffSide)),
  header: required(as(record({
    kind: required(oneOrElse(HEADER_KINDS, 'other')), old: optional(isString), detached: optional(isString), link: optional(isBool),
  }))),
  default: optional(isString), merge_base: optional(isString), against: kept(among('staged', 'unstaged', 'branch')),
});

export const readWritten: Reader<Obj> = (v) => (isObject(v) && stamp(v.stamp) !== UNREADABLE ? { stamp: stamp(v.stamp) } : UNREADABLE);
export const readViewed: Reader<Obj> = (v) => (isObject(v) && isBool(v.viewed) ? { viewed: v.viewed } : UNREADABLE);
export const readViewedList: Reader<Obj> = (v) => (isObject(v) && strings(v.paths) ? { paths: v.paths } : UNREADABLE);
export const readStaged = record({
  refused: required(every(record({ path: required(isString), reason: required(oneOrElse(['filter', 'conflict', 'plain', 'outside'], 'other')) }))),
});

export const readThreadList: Reader<unknown> = (v) => v === 'older' ? 'older' : record({
  epoch: required(isNonNegative), cursor: required(isNonNegative), next: required(isNullOrCount), threads: required(every(readThread)),
})(v);
export { readAgent, readComment, readProject, readThread };
export const readAgentList = record({ agents: required(every(readAgent)) });

const PULL_STATES = ['unknown', 'draft', 'open', 'merged', 'closed'];
const PROBLEMS = ['gh-missing', 'gh-login', 'rate-limit', 'offline', 'not-found', 'error'];
export const readPull = record({
  id: required(isString), key: required(isString), url: required(isString), repo: required(isString),
  number: required(isInteger), added_at: required(isInteger), source: required(among('call', 'observed', 'you')),
  state: required(among(...PULL_STATES)), other_branch: required(isBool),
  title: optional(isString), head: optional(isString), base: optional(isString),
  review: optional(among('approved', 'changes', 'required')), problem: optional(among(...PROBLEMS)),
});
export const readPullList: Reader<unknown> = then(record({
  folders: required(every(record({ folder: required(isString), repo: optional(isString), pulls: required(readable(readPull)) }))),
}), (o) => o.folders);

const lenient = (words: string[], fallback: string) => (v: unknown) => (isString(v) && words.includes(v) ? v : fallback);
export const readPullDetail: Reader<Obj> = (v) => {
  if (!isObject(v) || !isString(v.pull)) return UNREADABLE;
  const list = (key: string, keep: (e: Obj) => boolean, map: (e: Obj) => Obj) =>
    Array.isArray(v[key]) ? (v[key] as unknown[]).filter(isObject).filter(keep).map(map) : [];
  const named = (e: Obj) => isString(e.name);
  const more = isObject(v.more) ? v.more : {};
  const out: Obj = {
    ...v,
    reviewers: list('reviewers', (e) => isString(e.login), (e) => ({
      ...e, verdict: lenient(['changes', 'approved', 'commented', 'requested'], 'commented')(e.verdict),
      kind: lenient(['person', 'team', 'bot'], 'person')(e.kind),
    })),
    checks: list('checks', named, (e) => ({ ...e, state: lenient(['failed', 'pending', 'passed', 'skipped'], 'pending')(e.state) })),
    labels: list('labels', named, (e) => e),
    description: isString(v.description) ? v.description : '',
    more: Object.fromEntries(['threads', 'comments', 'reviews', 'checks'].map((k) => [k, more[k] === true])),
  };
  for (const key of ['additions', 'deletions', 'files', 'commits']) out[key] = isNumber(v[key]) ? v[key] : 0;
  for (const key of ['locked', 'small']) out[key] = v[key] === true;
  if (!among(...PROBLEMS, 'too-large', 'disk-full')(v.problem)) delete out.problem;
  return out;
};

const IMAGE_TYPES = ['image/png', 'image/jpeg', 'image/gif', 'image/webp'];
const BASE64 = /^[A-Za-z0-9+/]*={0,2}$/;
export const readAvatars: Reader<{ login: string; url: string }[]> = (v) => {
  if (!isObject(v) || !Array.isArray(v.avatars)) return UNREADABLE;
  return v.avatars.filter((a): a is Obj => isObject(a) && isString(a.login) && a.login.length > 0 &&
    among(...IMAGE_TYPES)(a.mime) && isString(a.data) && a.data.length % 4 === 0 && BASE64.test(a.data))
    .map((a) => ({ login: (a.login as string).toLowerCase(), url: `data:${a.mime};base64,${a.data}` }));
};

export const readBrief = record({
  band: required(among('fresh', 'hours', 'days', 'weeks')), sections: required(readable((s) => (isObject(s) ? s : UNREADABLE))),
  away: optional(isNumber),
});

export const readSpecsList = record({
  specs: required(every(record({
    id: required(isString), name: required(isString), documents: defaulted(Array.isArray, []), lead: kept(isString),
    initiative: kept((i) => isObject(i) && isString(i.spec) && isNumber(i.count)),
  }))),
});
const rowPointer = (title: boolean) => record({
  id: required(isString), ...(title ? { title: required(isString) } : {}), owners: defaulted(Array.isArray, []),
});
export const readSpecRows: Reader<Obj> = then(record({ rows: required(every(rowPointer(true))) }),
  (o) => ({ ...o, total: isNumber(o.total) ? o.total : (o.rows as unknown[]).length }));
export const readSpecsLines: Reader<Obj> = then(record({ rows: required(every(rowPointer(false))) }),
  (o) => ({ ...o, whole: o.whole !== false }));
export const readSpecAttach = record({ results: required(Array.isArray) });

export const readTaskHolds = record({
  epoch: required(isNumber), rev: required(isNumber), holds: required(every((h) => (isObject(h) ? h : UNREADABLE))),
  records: required(every((r) => (isObject(r) ? r : UNREADABLE))), others: required(Array.isArray),
});
export const readTaskRead = record({
  found: optional(isBool), number: optional(isString), text: optional(isString), body: optional(isString),
  line: optional(isNumber), cut: optional(isBool),
});
export const readTaskLinks = record({
  links: required(every(record({
    href: required(isString),
    target: optional((t) => isObject(t) && isString(t.path) && ('folder' in t || 'spec' in t)),
  }))),
});
export const readTaskStart = record({ form: required(among('argument', 'none')), prompt: optional(isString) });
export const readTaskHand = record({ delivery: required(among('sent', 'waits', 'manual')) });
export const readTaskAssign = record({ result: required(among('ok', 'unchanged')) });

export const readWorktreePreview = record({
  branch: required(isString), directory: optional(isString), shown: optional(isString),
  candidates: required(every((c) => (isObject(c) ? c : UNREADABLE))),
});
export const readProjectFiles: Reader<unknown> = (v) => readAll(v, record({
  folder: required(isString), image: required(isString), repo: optional(isString),
  // One folder's changes (a record, read by core/files/changes.ts), not a list.
  changes: required(as((c) => (isObject(c) ? c : UNREADABLE))),
}));
export const readProjectHolders: Reader<unknown> = then(record({
  holders: required(every(record({ project: required(isInteger), wrote_at: defaulted((w) => w === null || isInteger(w), null) }))),
}), (o) => o.holders);

export const readOlderOrOk = readWord('ok', 'older');
export const readClosedOrKept = readWord('closed', 'kept');
export const readWrittenKeymaps = readWord('ok', 'waiting');
export const readPath: Reader<string | null> = (v) => (v === null || isString(v) ? v : UNREADABLE);
