// The page's readers of native payloads under hostile values, for a bounded number of rounds: a
// seeded generator makes values from the hostile corpus (its texts, and shapes built of the keys
// the answers use, prototype keys among them, with numbers at and past their edges), and every
// reader of the window's answers and records either reads a value or answers UNREADABLE: none
// throws, and none changes a prototype.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import * as answers from '../../src/core/ipc/readers.js';
import * as records from '../../src/core/records.js';
import { UNREADABLE } from '../../src/core/read.js';
// The corpus is plain JavaScript, shared with the page tests.
import { forms, INVALID_UTF8, LONG_LINE, LONG_NAME, markup, names } from '../hostile/corpus.mjs';

const ROUNDS = 400;

// A small fixed generator (mulberry32), so that a failure comes back with its seed.
function generator(seed: number) {
  let a = seed >>> 0;
  return () => {
    a = (a + 0x6d2b79f5) >>> 0;
    let t = a;
    t = Math.imul(t ^ (t >>> 15), t | 1);
    t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
  };
}

const SINK = 'http://127.0.0.1:9';
const TEXTS: string[] = [
  ...(forms(SINK) as { text: string }[]).map((f) => f.text), ...(names(SINK) as string[]), markup(SINK) as string,
  // The bytes that are not UTF-8, as a reader that replaces them gives them and byte for byte.
  new TextDecoder().decode(INVALID_UTF8 as Uint8Array), (INVALID_UTF8 as Buffer).toString('latin1'),
  LONG_LINE as string, LONG_NAME as string, '', '\u0000', '\ud800', '\udfff\ud800', '__proto__', 'constructor',
];
const KEYS = ['id', 'name', 'path', 'folder', 'folders', 'project', 'entries', 'total', 'next', 'kind', 'state', 'title',
  'body', 'comments', 'threads', 'author', 'token', 'line', 'span', 'text', 'url', 'number', 'shown', 'role', 'files',
  'rows', 'agents', 'items', '__proto__', 'constructor', 'prototype', 'toString', 'length'];
const NUMBERS = [0, -1, 1, 2 ** 31, 2 ** 53, -(2 ** 53), 1e308, -0, 0.5, Number.MAX_SAFE_INTEGER + 2];

function value(next: () => number, depth: number): unknown {
  const pick = <T>(list: readonly T[]): T => list[Math.floor(next() * list.length)]!;
  const roll = next();
  if (depth <= 0 || roll < 0.3) {
    const leaf = next();
    if (leaf < 0.4) return pick(TEXTS);
    if (leaf < 0.7) return pick(NUMBERS);
    if (leaf < 0.8) return next() < 0.5;
    return null;
  }
  if (roll < 0.5) return Array.from({ length: Math.floor(next() * 4) }, () => value(next, depth - 1));
  // Keys set as own properties, as JSON.parse makes them ("__proto__" among them).
  return Object.fromEntries(Array.from({ length: 1 + Math.floor(next() * 6) }, () => [pick(KEYS), value(next, depth - 1)]));
}

const readers = [...Object.entries(answers), ...Object.entries(records)]
  // The generic combinators take a reader of their own.
  .filter(([name, f]) => /^read/.test(name) && typeof f === 'function' && !['readEntries', 'readAll'].includes(name)) as [string, (v: unknown, ...rest: unknown[]) => unknown][];

test('every reader of answers and records reads or refuses hostile values, for a bounded run', () => {
  assert.ok(readers.length > 20, `readers found: ${readers.length}`);
  const kept = { error: console.error, warn: console.warn };
  // The readers log what they refuse; the run stays readable.
  console.error = () => {};
  console.warn = () => {};
  try {
    for (const [name, read] of readers) {
      const next = generator(name.length * 7919 + 1);
      for (let round = 0; round < ROUNDS; round += 1) {
        const input = value(next, 4);
        let got: unknown;
        try {
          got = read(input);
        } catch (failure) {
          assert.fail(`${name} threw on round ${round} (${JSON.stringify(input)?.slice(0, 300)}): ${String(failure)}`);
        }
        assert.ok(got === UNREADABLE || got !== undefined || /Empty/.test(name), `${name} gave undefined on round ${round}`);
      }
    }
  } finally {
    console.error = kept.error;
    console.warn = kept.warn;
  }
  assert.equal(({} as Record<string, unknown>).id, undefined, 'a prototype was changed');
  assert.equal(Object.keys(Object.prototype).length, 0, 'a prototype was changed');
});
