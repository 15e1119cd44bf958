// The keymaps body as the UI holds it: the lenient reading of a body received from the native
// side, and the check of a body before the UI writes it. Both are pure: the keymaps store holds
// the body, logs the lines and makes the calls.
//
// A body is {v: 1, active, copies}; a copy is {id, name, parent, keys}, and `keys` maps an
// action id to its list of key texts (an empty list: the action has no key). Other members are
// carried over as they are.
//
//   defaultBody()        {"v":1,"active":"brelk","copies":[]}
//   readBody(value)      {body, readOnly, skipped}: never fails; `skipped` lists the parts left
//                        out, in order. A body of a newer version is read as far as this build
//                        can, and is read-only.
//   checkWrite(body)     the first problem that keeps a body from being written, or null.
//   skippedLine, refusedLine   the log lines of the two.
import { isObject, type Obj } from '../read.js';
import { isBuiltIn, type BuiltIn } from './registry.js';
import { canonical } from './forms.js';

export const LIMITS = { copies: 16, keys: 4, name: 64, bodyBytes: 65536 } as const;

export interface Copy {
  readonly id: string;
  readonly name: string;
  readonly parent: BuiltIn;
  readonly keys: Readonly<Record<string, readonly string[]>>;
  readonly [other: string]: unknown;
}

export interface Body {
  readonly v: number;
  readonly active: string;
  readonly copies: readonly Copy[];
  readonly [other: string]: unknown;
}

export interface ReadBody {
  readonly body: Body;
  readonly readOnly: boolean;
  readonly skipped: readonly string[];
}

export const defaultBody = (): Body => ({ v: 1, active: 'brelk', copies: [] });

export const isCopyId = (v: unknown): v is string => typeof v === 'string' && /^[a-z0-9]{8}$/.test(v);

// 1 to 64 characters (code points), none of them a control character.
export function isCopyName(v: unknown): v is string {
  if (typeof v !== 'string') return false;
  const chars = [...v];
  return chars.length >= 1 && chars.length <= LIMITS.name && !chars.some((c) => {
    const code = c.codePointAt(0) as number;
    return code <= 0x1f || (code >= 0x7f && code <= 0x9f);
  });
}

const has = (o: Obj, key: string) => Object.prototype.hasOwnProperty.call(o, key);

// The JSON text of a value for a problem; a missing member reads as null.
const asJson = (v: unknown): string => JSON.stringify(v) ?? 'null';

// The keys of an accepted copy: only texts in canonical form, without repeats; an action with
// too many keys, or none left of a list that had some, is left out so that the parent's apply.
function keysOf(index: number, keys: Obj, skipped: string[]): Record<string, string[]> {
  const out: Record<string, string[]> = {};
  for (const [action, list] of Object.entries(keys)) {
    if (!Array.isArray(list)) {
      skipped.push(`copy ${index}: the entry ${action} is not a list`);
      continue;
    }
    const kept: string[] = [];
    for (const key of list) {
      const text = canonical(key);
      if (text === null) skipped.push(`copy ${index}: a key of ${action} does not parse`);
      else if (!kept.includes(text)) kept.push(text);
    }
    if (kept.length > LIMITS.keys) {
      skipped.push(`copy ${index}: ${action} has more than ${LIMITS.keys} keys`);
      continue;
    }
    if (kept.length === 0 && list.length > 0) continue;
    // Defined, not assigned: an action named "__proto__" stays a key like any other.
    Object.defineProperty(out, action, { value: kept, enumerable: true, writable: true, configurable: true });
  }
  return out;
}

export function readBody(value: unknown): ReadBody {
  if (value === null || value === undefined) return { body: defaultBody(), readOnly: false, skipped: [] };
  if (!isObject(value)) return { body: defaultBody(), readOnly: false, skipped: ['the body is not an object'] };
  const skipped: string[] = [];
  const v = value.v;
  const readOnly = typeof v === 'number' && v > 1;
  if (!readOnly && v !== 1) skipped.push(`the version ${asJson(v)} is not known`);

  const copies: Copy[] = [];
  const given = Array.isArray(value.copies) ? value.copies : [];
  given.forEach((c: unknown, i: number) => {
    const problem = copyProblem(c, copies);
    if (problem) {
      skipped.push(`copy ${i}: ${problem}`);
      return;
    }
    const copy = c as Obj;
    // A copy without keys changes no key (the native reader takes it the same way).
    const keys = has(copy, 'keys') ? keysOf(i, copy.keys as Obj, skipped) : {};
    copies.push({ ...copy, keys } as unknown as Copy);
  });

  const named = value.active;
  const known = isBuiltIn(named) || copies.some((c) => c.id === named);
  const active = !readOnly && known ? (named as string) : 'brelk';
  const body: Body = { ...value, v: readOnly ? (v as number) : 1, active, copies };
  return { body, readOnly, skipped };
}

// Why an element of `copies` is left out, given the copies accepted before it; null: accepted.
function copyProblem(c: unknown, accepted: readonly Copy[]): string | null {
  if (!isObject(c)) return 'not an object';
  if (!isCopyId(c.id) || accepted.some((a) => a.id === c.id)) return 'bad id';
  if (!isCopyName(c.name) || accepted.some((a) => sameName(a.name, c.name as string))) return 'bad name';
  if (!isBuiltIn(c.parent)) return 'bad parent';
  if (accepted.length >= LIMITS.copies) return 'more than the cap of copies';
  if (has(c, 'keys') && !isObject(c.keys)) return 'bad keys';
  return null;
}

const sameName = (a: string, b: string) => a.toLowerCase() === b.toLowerCase();

export function skippedLine(skipped: readonly string[]): string | null {
  return skipped.length ? `Brelk skipped parts of the keymaps record: ${skipped.join('; ')}` : null;
}

// The length of a text in UTF-8 (JSON texts hold no lone surrogate: they are escaped).
function utf8Length(text: string): number {
  let n = 0;
  for (const c of text) {
    const code = c.codePointAt(0) as number;
    n += code < 0x80 ? 1 : code < 0x800 ? 2 : code < 0x10000 ? 3 : 4;
  }
  return n;
}

export function checkWrite(value: unknown): string | null {
  if (!isObject(value) || value.v !== 1) return 'the version is not 1';
  const copies = value.copies ?? [];
  if (!Array.isArray(copies)) return 'the copies are not a list';
  if (copies.length > LIMITS.copies) return `more than ${LIMITS.copies} copies`;
  const ids = copies.map((c: unknown) => (isObject(c) ? c.id : undefined));
  if (!isBuiltIn(value.active) && !ids.some((id) => isCopyId(id) && id === value.active)) {
    return 'active names no keymap';
  }
  const seen: Obj[] = [];
  for (const c of copies as unknown[]) {
    const copy = isObject(c) ? c : {};
    const id = typeof copy.id === 'string' ? copy.id : asJson(copy.id);
    if (!isCopyId(copy.id) || seen.some((s) => s.id === copy.id)) return `bad copy id ${id}`;
    if (!isCopyName(copy.name) || seen.some((s) => sameName(s.name as string, copy.name as string))) {
      return `bad name of copy ${id}`;
    }
    if (!isBuiltIn(copy.parent)) return `bad parent of copy ${id}`;
    if (has(copy, 'keys') && !isObject(copy.keys)) return `bad keys of copy ${id}`;
    for (const [action, list] of Object.entries(isObject(copy.keys) ? copy.keys : {})) {
      if (!Array.isArray(list)) return `the keys of ${action} are not a list`;
      if (list.length > LIMITS.keys) return `${action} has more than ${LIMITS.keys} keys`;
      if (list.some((k) => canonical(k) === null)) return `a key of ${action} is not canonical`;
    }
    seen.push(copy);
  }
  if (utf8Length(JSON.stringify(value)) > LIMITS.bodyBytes) return 'the body is larger than 64 KiB';
  return null;
}

export const refusedLine = (problem: string): string => `Brelk refuses the keymaps: ${problem}`;
