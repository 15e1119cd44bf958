import assert from 'node:assert/strict';
import { test } from 'node:test';
import {
  cleanText, kindLetter, longEnough, searchQuery, symbolEntries, symbolEntry, symbolNote, SymbolSearch, IDLE,
  type FileOutline, type SearchState,
} from '../../src/core/lsp/symbols.js';
import { deferred, FakeClock, settle } from './lsp-fake.js';

type Args = Record<string, unknown>;
const F = 'ab'.repeat(16);
const sym = (name: string, extra: object = {}) => ({ project: 1, folder: F, path: 'src/a.rs', name, container: '', kind: 12, line: 0, col: 0, ...extra });

function rig() {
  const clock = new FakeClock();
  const calls: Args[] = [];
  const answers: ReturnType<typeof deferred>[] = [];
  const states: SearchState[] = [];
  let outlineCalls: string[] = [];
  const outlines: Record<string, FileOutline[]> = {
    pane: [{ file: { project: 1, folder: F, path: 'src/a.rs' }, outline: { symbols: [{ name: 'main', kind: 12, container: '', line: 3, column: 4 }], none: false } }],
    open: [],
  };
  let projects = [1];
  const search = new SymbolSearch({
    lspSymbols: (args) => {
      calls.push(args);
      const d = deferred();
      answers.push(d);
      return d.promise;
    },
    outlines: async (which) => { outlineCalls.push(which); return outlines[which]!; },
    projects: () => projects,
    clock,
    onState: (s) => states.push(s),
  });
  return {
    clock, calls, answers, states, outlines, search,
    get outlineCalls() { return outlineCalls; },
    resetOutlineCalls() { outlineCalls = []; },
    setProjects(p: number[]) { projects = p; },
    get state() { return search.state; },
  };
}

const answer = (extra: object = {}) => ({ symbols: [], servers: 1, missed: [], outside: 0, more: false, stopped: false, cancelled: false, ...extra });

test('the query: trimmed, one leading "#" dropped; long enough at 2 bytes of UTF-8', () => {
  assert.equal(searchQuery('  # main  '), 'main');
  assert.equal(searchQuery('##x'), '#x');
  assert.equal(longEnough('a'), false);
  assert.equal(longEnough('é'), true);
  assert.equal(longEnough('# a '), false);
  assert.equal(longEnough('ab'), true);
});

test('a long query waits 150 ms of quiet, then asks the servers; older answers are dropped', async () => {
  const t = rig();
  t.search.update({ active: true, scope: 'project', query: '' });
  await settle();
  assert.equal(t.state.source, 'outline');
  assert.deepEqual(t.state.symbols.map((s) => s.name), ['main']);
  t.search.update({ active: true, scope: 'project', query: 'ma' });
  assert.equal(t.state.status, 'waiting');
  t.clock.advance(100);
  t.search.update({ active: true, scope: 'project', query: 'mai' });
  t.clock.advance(149);
  assert.deepEqual(t.calls, []);
  t.clock.advance(1);
  assert.deepEqual(t.calls, [{ search: { projects: [1], query: 'mai' } }]);
  // A new query while the first is out: the first's answer is dropped.
  t.search.update({ active: true, scope: 'project', query: 'main' });
  t.clock.advance(150);
  t.answers[0]!.resolve(answer({ symbols: [sym('old')] }));
  await settle();
  assert.equal(t.state.status, 'waiting');
  t.answers[1]!.resolve(answer({
    symbols: [sym('main', { line: 4, col: 2 }), sym('domain')], servers: 2, more: true,
    missed: [{ project: 1, folder: F, language: 'go' }, { project: 1, folder: 'x', language: 'go' }, { project: 1, folder: F, language: 'nix' }],
  }));
  await settle();
  assert.deepEqual({ ...t.state, symbols: t.state.symbols.map((s) => [s.name, s.line, s.column]) }, {
    status: 'done', source: 'servers', symbols: [['main', 5, 3], ['domain', 1, 1]], none: false, servers: 2,
    missed: ['go', 'nix'], more: true, failure: null,
  });
  assert.equal(symbolNote(t.state, 'main', 2), 'The go and nix language server did not answer in time.');
});

test('closing the palette during a server search sends the same projects with an empty query', async () => {
  const t = rig();
  t.setProjects([1, 2]);
  t.search.update({ active: true, scope: 'all', query: 'shop' });
  t.clock.advance(150);
  t.search.update({ active: false, scope: 'all', query: 'shop' });
  assert.deepEqual(t.calls, [{ search: { projects: [1, 2], query: 'shop' } }, { search: { projects: [1, 2], query: '' } }]);
  assert.equal(t.state, IDLE);
  // The late answer shows nothing.
  t.answers[0]!.resolve(answer({ symbols: [sym('shop')] }));
  await settle();
  assert.equal(t.state.status, 'idle');
  // Nothing remembered any more: closing again sends nothing.
  t.search.update({ active: true, scope: 'all', query: '' });
  t.search.update({ active: false, scope: 'all', query: '' });
  assert.equal(t.calls.length, 2);
});

test('the projects stay remembered after the answer until the query turns short', async () => {
  const t = rig();
  t.search.update({ active: true, scope: 'project', query: 'ab' });
  t.clock.advance(150);
  t.answers[0]!.resolve(answer());
  await settle();
  assert.equal(t.state.status, 'done');
  t.resetOutlineCalls();
  t.search.update({ active: true, scope: 'project', query: 'a' });
  assert.deepEqual(t.calls.at(-1), { search: { projects: [1], query: '' } });
  await settle();
  assert.deepEqual(t.outlineCalls, ['pane'], 'the pane outline again once the query is short');
  // A short query changing again keeps the outline shown.
  t.search.update({ active: true, scope: 'project', query: 'b' });
  await settle();
  assert.deepEqual(t.outlineCalls, ['pane']);
});

test('cancelled goes idle; a failure shows its reason; no project is done with 0 servers', async () => {
  const t = rig();
  t.search.update({ active: true, scope: 'project', query: 'ab' });
  t.clock.advance(150);
  t.answers[0]!.resolve(answer({ cancelled: true }));
  await settle();
  assert.equal(t.state.status, 'idle');
  t.search.update({ active: true, scope: 'project', query: 'abc' });
  t.clock.advance(150);
  t.answers[1]!.reject({ code: 'error', reason: 'the search covers at most 64 projects' });
  await settle();
  assert.deepEqual([t.state.status, t.state.failure], ['failed', 'the search covers at most 64 projects']);
  assert.equal(symbolNote(t.state, 'abc', 0), 'The search failed. the search covers at most 64 projects');
  assert.equal(symbolNote(t.state, 'abc', 0, 'all'), 'The search of symbols failed. the search covers at most 64 projects');
  t.setProjects([]);
  t.search.update({ active: true, scope: 'project', query: 'abcd' });
  t.clock.advance(150);
  await settle();
  assert.deepEqual([t.state.status, t.state.source, t.state.servers], ['done', 'servers', 0]);
  assert.equal(symbolNote(t.state, 'abcd', 0), 'No language server runs.');
  assert.equal(t.calls.length, 2, 'nothing asked for no project');
});

test('pane and open scopes show outlines, up to 500, "none" when no file has a server', async () => {
  const t = rig();
  const many = Array.from({ length: 600 }, (_, i) => ({ name: `s${i}`, kind: 13, container: '', line: i + 1, column: 1 }));
  t.outlines.open = [
    { file: { project: 1, folder: F, path: 'a.rs' }, outline: { symbols: many, none: false } },
    { file: { project: 1, folder: F, path: 'b.txt' }, outline: { symbols: [], none: true } },
  ];
  t.search.update({ active: true, scope: 'open', query: 'zz' });
  await settle();
  assert.deepEqual([t.state.source, t.state.symbols.length, t.state.none], ['outline', 500, false]);
  // The query alone does not take the outline again.
  t.search.update({ active: true, scope: 'open', query: 'zzz' });
  await settle();
  assert.deepEqual(t.outlineCalls, ['open']);
  t.outlines.pane = [{ file: { project: 1, folder: F, path: 'b.txt' }, outline: { symbols: [], none: true } }];
  t.search.update({ active: true, scope: 'pane', query: 'zzz' });
  await settle();
  assert.equal(t.state.none, true);
  assert.equal(symbolNote(t.state, '', 0), 'No language server for this file.');
  assert.deepEqual(t.calls, []);
});

test('entries: titles cleaned, kind letters, identifiers, labels, and the notes', () => {
  const letters: [number, string][] = [
    [0, '#'], [1, 'S'], [2, 'S'], [3, 'S'], [4, 'S'], [5, 'S'], [19, 'S'], [23, 'S'], [6, 'ƒ'], [9, 'ƒ'], [12, 'ƒ'], [24, 'ƒ'], [25, 'ƒ'],
    [11, 'I'], [10, 'T'], [22, 'T'], [26, 'T'], [7, 'v'], [8, 'v'], [13, 'v'], [20, 'v'],
    [14, 'C'], [15, 'C'], [16, 'C'], [17, 'C'], [18, 'C'], [21, 'C'], [27, 'v'], [-1, 'v'],
  ];
  for (const [kind, letter] of letters) assert.equal(kindLetter(kind), letter, String(kind));
  assert.equal(cleanText(' a\u0000b\t\u202Ec\u2067  d\u0085 '), 'a b c d');
  assert.equal(cleanText('x'.repeat(300)).length, 256);
  const e = symbolEntry({ project: 3, folder: F, path: 'src/shop.rs', name: 'open\u202E', container: 'Shop', kind: 6, line: 12, column: 5 }, true);
  assert.deepEqual(e, {
    id: `o-symbol:3:${F}:src/shop.rs:12:5:open\u202E`, title: 'open', subtitle: 'Shop', right: 'shop.rs:12', lead: 'ƒ',
    label: 'Symbol open, in Shop, shop.rs line 12', note: 'Find References works in the editor. Open the symbol first.',
    target: { project: 3, folder: F, path: 'src/shop.rs', line: 12, column: 5 },
  });
  const bare = symbolEntry({ project: 3, folder: F, path: 'a.md', name: 'Intro', container: '', kind: 0, line: 1, column: 3 }, false);
  assert.deepEqual([bare.right, bare.subtitle, bare.label], ['1', undefined, 'Symbol Intro, a.md line 1']);

  const outline: SearchState = {
    ...IDLE, status: 'done', source: 'outline', symbols: [
      { project: 1, folder: F, path: 'a.rs', name: 'zeta', container: '', kind: 12, line: 1, column: 1 },
      { project: 1, folder: F, path: 'a.rs', name: 'alpha', container: 'Zeta', kind: 12, line: 2, column: 1 },
      { project: 1, folder: F, path: 'a.rs', name: 'Beta', container: '', kind: 12, line: 3, column: 1 },
    ],
  };
  assert.deepEqual(symbolEntries(outline, '', false).map((x) => x.title), ['zeta', 'alpha', 'Beta'], 'outline order for an empty query');
  assert.deepEqual(symbolEntries(outline, 'be', false).map((x) => x.title), ['Beta']);
  // By name first, then by the container holding the query.
  assert.deepEqual(symbolEntries(outline, '#zeta', false).map((x) => x.title), ['zeta', 'alpha']);
  assert.equal(symbolNote(outline, 'qq', 0), 'Nothing matches qq');
  assert.equal(symbolNote({ ...outline, symbols: [] }, ' ', 0), 'No symbol here.');
  assert.equal(symbolNote(outline, '', 3), null);
  assert.equal(symbolNote({ ...IDLE, status: 'done', source: 'servers', servers: 2, more: true }, 'ab', 1), 'More symbols match. Type more to narrow.');
  assert.equal(symbolNote({ ...IDLE, status: 'waiting' }, 'ab', 0), null);
});
