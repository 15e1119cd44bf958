import assert from 'node:assert/strict';
import { test } from 'node:test';
import { flattenSymbols, markdownOutline, outlineOf } from '../../src/core/lsp/outline.js';
import { FakeClock, settle } from './lsp-fake.js';

test('the headings of markdown outside fences, with containers, lines and columns from 1', () => {
  const text = [
    '# Guide',            // 1
    '',
    '## Install #',       // 3
    '```sh',              // 4
    '# not a heading',
    '~~~',                // a fence of the other character does not close it
    '```',                // 7
    '### From source',    // 8
    '  ## Use  ##  ',     // 9
    '#NoSpace',
    '####### seven',
    '    # indented code',
    '~~~~',               // 13
    '# inside tildes',
    '~~~',                // 15
    '#\tTabbed',          // 16
    '## C#',              // 17
    '# ###',
  ].join('\n');
  assert.deepEqual(markdownOutline(text).map((s) => [s.name, s.container, s.line, s.column, s.kind]), [
    ['Guide', '', 1, 3, 0],
    ['Install', 'Guide', 3, 4, 0],
    ['From source', 'Install', 8, 5, 0],
    ['Use', 'Guide', 9, 6, 0],
    ['Tabbed', '', 16, 3, 0],
    ['C#', 'Tabbed', 17, 4, 0],
  ]);
  assert.deepEqual(markdownOutline('a\r\n# One\r\n'), [{ name: 'One', kind: 0, container: '', line: 2, column: 3 }]);
});

test('document symbols flatten with their containers', () => {
  const sym = (name: string, line: number, extra: object = {}) => ({
    name, kind: 12, range: { start: { line, character: 0 }, end: { line, character: 9 } }, ...extra,
  });
  const got = flattenSymbols([
    sym('Shop', 0, {
      kind: 5, selectionRange: { start: { line: 0, character: 6 }, end: { line: 0, character: 10 } },
      children: [sym('open', 2, { kind: 6 }), sym('close', 5, { containerName: 'Shop::impl' })],
    }),
    { name: 'OLD', kind: 14, location: { uri: 'file:///a.rs', range: { start: { line: 9, character: 2 }, end: { line: 9, character: 5 } } }, containerName: '' },
    { name: 'nokind', range: { start: { line: 1, character: 0 } } },
    { name: 'norange', kind: 12 },
  ]);
  assert.deepEqual(got.map((s) => [s.name, s.kind, s.container, s.line, s.column]), [
    ['Shop', 5, '', 1, 7], ['open', 6, 'Shop', 3, 1], ['close', 12, 'Shop::impl', 6, 1], ['OLD', 14, '', 10, 3],
  ]);
  // Children are followed while the parent's depth is below 32.
  let deep: Record<string, unknown> = sym('d40', 40);
  for (let d = 39; d >= 0; d -= 1) deep = sym(`d${d}`, d, { children: [deep] });
  assert.equal(flattenSymbols([deep]).length, 33);
});

test('the outline: markdown read here, no language or client "none", a slow server empty but not "none"', async () => {
  const clock = new FakeClock();
  const md = { path: 'docs/README.MD', language: null, text: () => '# A\n## B' };
  assert.deepEqual((await outlineOf(md, null, clock)).symbols.map((s) => s.name), ['A', 'B']);
  assert.deepEqual(await outlineOf({ path: 'Makefile', language: null, text: () => '' }, () => Promise.resolve([]), clock), { symbols: [], none: true });
  assert.deepEqual(await outlineOf({ path: 'a.rs', language: 'rust', text: () => '' }, null, clock), { symbols: [], none: true });
  assert.deepEqual(await outlineOf({ path: 'a.rs', language: 'rust', text: () => '' }, () => Promise.reject(new Error('x')), clock), { symbols: [], none: true });

  // An answer after 2 s: the limit (1500 ms) has passed.
  let answered: unknown = null;
  const slow = outlineOf({ path: 'a.rs', language: 'rust', text: () => '' },
    () => new Promise((resolve) => clock.setTimeout(() => resolve([{ name: 'late', kind: 12, range: { start: { line: 0, character: 0 } } }]), 2000)), clock);
  void slow.then((o) => { answered = o; });
  clock.advance(1499);
  await settle();
  assert.equal(answered, null);
  clock.advance(1);
  await settle();
  assert.deepEqual(answered, { symbols: [], none: false });

  const quick = outlineOf({ path: 'a.rs', language: 'rust', text: () => '' },
    () => Promise.resolve([{ name: 'main', kind: 12, range: { start: { line: 4, character: 3 } } }]), clock, 100);
  assert.deepEqual(await quick, { symbols: [{ name: 'main', kind: 12, container: '', line: 5, column: 4 }], none: false });
  assert.equal(clock.pending, 1, 'only the slow answer\'s own timer is left');
});
