// The kit of the answer readers: a record is a table of fields, each required, optional or
// defaulted, with a test or a reader of its value. A reader gives the record it read or
// UNREADABLE; keys outside the table are kept as they came unless the table is exact.
import { consoleLog, type Log } from '../log.js';
import { UNREADABLE, isObject, isString, readAll, type Obj, type Read, type Reader } from '../read.js';
import { readEntries } from '../records.js';

// The two list readers are the page's own, shared with the event readers.
export { readAll, readEntries };

type Test = (v: unknown) => boolean;
// A field's value: a test (the value as it came) or a reader (what it reads to).
type Value = Test | { read: Reader<unknown> };

interface Field {
  value: Value;
  absent: 'fails' | 'leaves-out' | 'fills';
  fill?: () => unknown;
  // When the value fails: the record fails, or the field is dropped.
  bad: 'fails' | 'drops';
}

const has = (o: Obj, key: string) => Object.prototype.hasOwnProperty.call(o, key) && o[key] !== undefined;

export const required = (value: Value): Field => ({ value, absent: 'fails', bad: 'fails' });
export const optional = (value: Value): Field => ({ value, absent: 'leaves-out', bad: 'fails' });
// Absent: filled with the value given (a fresh copy of arrays and objects each time).
export const defaulted = (value: Value, fill: unknown): Field =>
  ({ value, absent: 'fills', fill: () => structuredCopy(fill), bad: 'fails' });
// Kept only when its value passes; dropped without failing the record otherwise.
export const kept = (value: Value): Field => ({ value, absent: 'leaves-out', bad: 'drops' });

function structuredCopy(v: unknown): unknown {
  return v === null || typeof v !== 'object' ? v : JSON.parse(JSON.stringify(v));
}

// A word among `words`, any other text read as `fallback` (a non-text value fails).
export const oneOrElse = (words: readonly string[], fallback: string): { read: Reader<string> } => ({
  read: (v) => (isString(v) ? (words.includes(v) ? v : fallback) : UNREADABLE),
});

export const isNonNegative: Test = (v) => Number.isInteger(v) && (v as number) >= 0;
export const isInteger: Test = (v) => Number.isInteger(v);

function readValue(value: Value, v: unknown): Read<unknown> {
  if (typeof value === 'function') return value(v) ? v : UNREADABLE;
  return value.read(v);
}

export interface RecordOptions {
  // No keys but those of the table.
  exact?: boolean;
}

export function record(table: Record<string, Field>, options: RecordOptions = {}): Reader<Obj> {
  return (v) => {
    if (!isObject(v)) return UNREADABLE;
    if (options.exact && Object.keys(v).some((k) => !Object.prototype.hasOwnProperty.call(table, k))) return UNREADABLE;
    const out: Obj = { ...v };
    for (const [key, field] of Object.entries(table)) {
      if (!has(v, key)) {
        if (field.absent === 'fails') return UNREADABLE;
        delete out[key];
        if (field.absent === 'fills') out[key] = field.fill!();
        continue;
      }
      const value = readValue(field.value, v[key]);
      if (value !== UNREADABLE) out[key] = value;
      else if (field.bad === 'drops') delete out[key];
      else return UNREADABLE;
    }
    return out;
  };
}

// As a field's value: a list whose every entry reads.
export const every = (entry: Reader<unknown>): { read: Reader<unknown[]> } => ({ read: (v) => readAll(v, entry) });
// As a field's value: a list of the entries that read; the others are left out with a line.
export const readable = (entry: Reader<unknown>, log: Log = consoleLog): { read: Reader<unknown[]> } =>
  ({ read: (v) => readEntries(v, entry, log) });
export const as = <T>(reader: Reader<T>): { read: Reader<T> } => ({ read: reader });

// The whole answer when it is null or an object without keys.
export const readEmpty: Reader<void> = (v) =>
  v === null || (isObject(v) && Object.keys(v).length === 0) ? undefined : UNREADABLE;
// Any answer, giving nothing.
export const readAny: Reader<void> = () => undefined;
export const readWhole: Reader<unknown> = (v) => v;

// The count under `key`.
export const readCount = (key: string): Reader<number> => (v) =>
  isObject(v) && isNonNegative(v[key]) ? (v[key] as number) : UNREADABLE;

// One of the given words.
export const readWord = <T extends string>(...words: T[]): Reader<T> => (v) =>
  isString(v) && (words as string[]).includes(v) ? (v as T) : UNREADABLE;

// A reader that maps what `reader` read.
export const then = <A, B>(reader: Reader<A>, map: (a: A) => Read<B>): Reader<B> => (v) => {
  const a = reader(v);
  return a === UNREADABLE ? UNREADABLE : map(a);
};
