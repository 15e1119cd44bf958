// The window runs on Linux: no text it shows names the file manager, the system or the computer
// by their macOS words. The texts are the string literals of src (comments are not shown); the
// reserved keys of the macOS key table are that table's own data and stay as they are.
import assert from 'node:assert/strict';
import { readdirSync, readFileSync, statSync } from 'node:fs';
import { join, relative, resolve } from 'node:path';
import { test } from 'node:test';

const MAC_WORDS = /\bFinder\b|\bmacOS\b|\bthe Mac\b/;

// The string literals of a source text, each with its line, comments left out. Template
// literals count whole (their ${} parts included, which is harmless for a word check).
export function literals(source: string): { line: number; text: string }[] {
  const out: { line: number; text: string }[] = [];
  let line = 1;
  let i = 0;
  while (i < source.length) {
    const c = source[i]!;
    if (c === '\n') { line += 1; i += 1; continue; }
    if (c === '/' && source[i + 1] === '/') {
      while (i < source.length && source[i] !== '\n') i += 1;
      continue;
    }
    if (c === '/' && source[i + 1] === '*') {
      const end = source.indexOf('*/', i + 2);
      const stop = end < 0 ? source.length : end + 2;
      for (let j = i; j < stop; j += 1) if (source[j] === '\n') line += 1;
      i = stop;
      continue;
    }
    if (c === '"' || c === "'" || c === '`') {
      const at = line;
      let j = i + 1;
      while (j < source.length && source[j] !== c) {
        if (source[j] === '\\') j += 1;
        if (source[j] === '\n') line += 1;
        j += 1;
      }
      out.push({ line: at, text: source.slice(i + 1, j) });
      i = j + 1;
      continue;
    }
    i += 1;
  }
  return out;
}

const sources = (dir: string): string[] => readdirSync(dir).flatMap((name) => {
  const path = join(dir, name);
  if (statSync(path).isDirectory()) return sources(path);
  return /\.(ts|html|css)$/.test(name) ? [path] : [];
});

// The macOS key table's rows, which name macOS's own keys ("Finder search window").
const macTable = (source: string): [number, number] | null => {
  const from = source.indexOf('export const MAC_RESERVED');
  if (from < 0) return null;
  const to = source.indexOf('];', from);
  return [from, to < 0 ? source.length : to];
};

test('the literal reader skips comments and keeps each literal with its line', () => {
  const got = literals("// the Finder\nconst a = 'one';\n/* macOS\n */ const b = \"it's\" + `x\ny`; const c = 'a\\'b';");
  assert.deepEqual(got, [
    { line: 2, text: 'one' }, { line: 4, text: "it's" }, { line: 4, text: 'x\ny' }, { line: 5, text: "a\\'b" },
  ]);
});

test('no text of the window names Finder, macOS or the Mac', () => {
  const src = resolve(process.cwd(), 'src');
  const found: string[] = [];
  for (const path of sources(src)) {
    let source = readFileSync(path, 'utf8');
    const table = macTable(source);
    if (table) source = source.slice(0, table[0]) + source.slice(table[0], table[1]).replace(/[^\n]/g, ' ') + source.slice(table[1]);
    for (const { line, text } of literals(source)) {
      if (MAC_WORDS.test(text)) found.push(`${relative(src, path)}:${line}: ${text}`);
    }
  }
  assert.deepEqual(found, []);
});
