// The payload and answer checks' kit: a reader gives its value, or UNREADABLE.
export const UNREADABLE: unique symbol = Symbol('unreadable');
export type Read<T> = T | typeof UNREADABLE;
export type Reader<T> = (value: unknown) => Read<T>;

export type Obj = Record<string, unknown>;

export const isObject = (v: unknown): v is Obj => typeof v === 'object' && v !== null && !Array.isArray(v);
export const isString = (v: unknown): v is string => typeof v === 'string';
export const isBool = (v: unknown): v is boolean => typeof v === 'boolean';
export const isNumber = (v: unknown): v is number => typeof v === 'number' && Number.isFinite(v);
export const isInt = (v: unknown): v is number => Number.isInteger(v);
export const isCount = (v: unknown): v is number => Number.isInteger(v) && (v as number) >= 0;
export const isSafeCount = (v: unknown): v is number => Number.isSafeInteger(v) && (v as number) >= 0;
export const isNullOr = (test: (v: unknown) => boolean) => (v: unknown) => v === null || test(v);
export const isOneOf = <T extends string>(words: readonly T[]) => (v: unknown): v is T =>
  typeof v === 'string' && (words as readonly string[]).includes(v);
export const isStrings = (v: unknown): v is string[] => Array.isArray(v) && v.every(isString);
export const isCounts = (v: unknown): v is number[] => Array.isArray(v) && v.every(isCount);

// Whether every listed field is there with its test passing; `optional` ones may be absent.
export function fields(v: unknown, required: Record<string, (x: unknown) => boolean>,
  optional: Record<string, (x: unknown) => boolean> = {}): v is Obj {
  if (!isObject(v)) return false;
  for (const [key, test] of Object.entries(required)) {
    if (!Object.prototype.hasOwnProperty.call(v, key) || !test(v[key])) return false;
  }
  for (const [key, test] of Object.entries(optional)) {
    if (Object.prototype.hasOwnProperty.call(v, key) && v[key] !== undefined && !test(v[key])) return false;
  }
  return true;
}

// Every entry read, or UNREADABLE when one does not.
export function readAll<T>(list: unknown, entry: Reader<T>): Read<T[]> {
  if (!Array.isArray(list)) return UNREADABLE;
  const out: T[] = [];
  for (const item of list) {
    const read = entry(item);
    if (read === UNREADABLE) return UNREADABLE;
    out.push(read);
  }
  return out;
}
