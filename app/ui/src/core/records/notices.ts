// The notice strip's choice: one notice at a time, the first kind not closed in a fixed order,
// from the start answer's notice, the last "brelk:notice", the connection's notices, the
// disk-full state and the restore failures.
import { isObject, isString } from '../read.js';

export const KINDS = ['newerSchema', 'held', 'cannotOpen', 'disk', 'movedAside', 'restore', 'restoreItems'] as const;
export type Kind = (typeof KINDS)[number];
export const CLOSABLE: ReadonlySet<Kind> = new Set<Kind>(['movedAside', 'restore', 'restoreItems']);

// A notice of the kept state, as the window's records give it.
export type Notice =
  | { kind: 'cannotOpen'; path: string; reason: string }
  | { kind: 'movedAside'; name: string };

export function readNotice(v: unknown): Notice | null {
  if (!isObject(v)) return null;
  if (v.kind === 'cannotOpen' && isString(v.path) && isString(v.reason)) return { kind: 'cannotOpen', path: v.path, reason: v.reason };
  if (v.kind === 'movedAside' && isString(v.name)) return { kind: 'movedAside', name: v.name };
  return null;
}

// The daemon's notices as the connection reports them ("connection_get" and "brelk:notices"):
// "storeCorrupt" {name}, "cannotSave" {path, reason} and "diskFull".
export function fromConnection(list: unknown): { notices: Notice[]; disk: boolean } {
  const out: { notices: Notice[]; disk: boolean } = { notices: [], disk: false };
  if (!Array.isArray(list)) return out;
  for (const n of list) {
    if (!isObject(n)) continue;
    if (n.kind === 'storeCorrupt' && isString(n.name)) out.notices.push({ kind: 'movedAside', name: n.name });
    else if (n.kind === 'cannotSave' && isString(n.path)) out.notices.push({ kind: 'cannotOpen', path: n.path, reason: isString(n.reason) ? n.reason : '' });
    else if (n.kind === 'diskFull') out.disk = true;
  }
  return out;
}

export interface StripState {
  newerSchema: boolean;
  held: boolean;
  started: Notice | null;      // the notice of the start answer
  last: Notice | null;         // the last "brelk:notice"
  connection: Notice[];        // the connection's notices
  diskFull: boolean;           // the window's disk-full state
  connectionDisk: boolean;     // the connection reports a disk-full notice
  restore: boolean;
  restoreItems: boolean;
  closed: ReadonlySet<Kind>;
}

export type Shown =
  | { kind: 'newerSchema' | 'held' | 'disk' | 'restore' | 'restoreItems' }
  | Notice;

export function pick(s: StripState): Shown | null {
  for (const kind of KINDS) {
    if (s.closed.has(kind)) continue;
    switch (kind) {
      case 'newerSchema': if (s.newerSchema) return { kind }; break;
      case 'held': if (s.held) return { kind }; break;
      case 'disk': if (s.diskFull || s.connectionDisk) return { kind }; break;
      case 'restore': if (s.restore) return { kind }; break;
      case 'restoreItems': if (s.restoreItems) return { kind }; break;
      default: {
        // The latest of its kind: the last event over the start answer, the connection's last.
        const found = [s.last, ...s.connection, s.started].find((n) => n?.kind === kind);
        if (found) return found;
      }
    }
  }
  return null;
}

// The texts of the kinds this strip feeds: a bold lead and the rest.
export function textOf(shown: Shown): { lead: string; rest: string } | null {
  switch (shown.kind) {
    case 'cannotOpen': return { lead: 'Brelk cannot save your layout.', rest: ` It could not open its saved state in ${shown.path}: ${shown.reason}.` };
    case 'disk': return { lead: "The disk with Brelk's data is full.", rest: ' Brelk keeps your changes in memory and saves them when there is space. Your terminals keep running.' };
    case 'movedAside': return { lead: 'Brelk could not read its saved state.', rest: ` It moved the file to ${shown.name} and opened the default layout. The terminals from before do not come back.` };
    case 'restore': return { lead: 'Brelk could not restore your layout.', rest: ' It opened the default layout.' };
    case 'restoreItems': return { lead: 'Brelk could not restore your open items.', rest: ' It opened none.' };
    default: return null;
  }
}
