import assert from 'node:assert/strict';
import { test } from 'node:test';
import {
  IDLE, NO_OPTIONS, RecentSearches, TextSearchRun, allGroupTitle, bufferSize, emptyState, findNotes, findRequest, liveText, summaryText,
  type Buffer, type FindInput, type FindState, type FindWorld,
} from '../../src/core/search/find.js';
import { recorder, settle } from './fake.js';

const input = (more: Partial<FindInput> = {}): FindInput =>
  ({ kind: 'text', query: 'needle', options: NO_OPTIONS, mask: '', scope: 'project', ...more });

function world(more: Partial<{ [K in keyof FindWorld]: ReturnType<FindWorld[K]> }> = {}): FindWorld {
  return {
    projects: () => more.projects ?? [{ id: 1, name: 'shop' }, { id: 2, name: 'blog' }],
    selected: () => (more.selected !== undefined ? more.selected : { id: 1, name: 'shop' }),
    paneFiles: () => more.paneFiles ?? [],
    openFiles: () => more.openFiles ?? [],
    buffers: () => more.buffers ?? [],
    focusedTerminal: () => (more.focusedTerminal !== undefined ? more.focusedTerminal : null),
    projectTerminals: () => more.projectTerminals ?? [],
  };
}

test('the request: options only when on, the trimmed mask, the scope, cap 2 in the kind "all"', () => {
  const opts = { caseSensitive: true, wholeWord: false, regex: true };
  assert.deepEqual(findRequest(input({ query: ' a.b ', options: opts, mask: ' *.ts ' }), world()).text,
    { query: 'a.b', case_sensitive: true, regex: true, mask: '*.ts', projects: [1] });
  assert.deepEqual(findRequest(input({ scope: 'all', mask: '  ' }), world()).text, { query: 'needle', projects: [1, 2] });
  assert.deepEqual(findRequest(input({ kind: 'all' }), world()).text, { query: 'needle', projects: [1], cap: 2 });
  // No project selected: the scope "project" takes all of them.
  assert.deepEqual(findRequest(input(), world({ selected: null })).text, { query: 'needle', projects: [1, 2] });
  // The panes: `only`, and the terminals beside.
  const file = { project: 1, folder: 'f', path: 'a.ts' };
  const pane = findRequest(input({ scope: 'pane' }), world({ paneFiles: [file], focusedTerminal: 't1' }));
  assert.deepEqual(pane.text, { query: 'needle', only: [file] });
  assert.deepEqual(pane.terminal, { query: 'needle', terminals: ['t1'] });
  const open = findRequest(input({ scope: 'open' }), world({ projectTerminals: ['t1', 't2'] }));
  assert.equal(open.text, null);
  assert.deepEqual(open.terminal, { query: 'needle', terminals: ['t1', 't2'] });
  // No terminals in the kind "all", nor outside the panes' scopes.
  assert.equal(findRequest(input({ kind: 'all', scope: 'pane' }), world({ focusedTerminal: 't1' })).terminal, null);
  assert.equal(findRequest(input(), world({ focusedTerminal: 't1' })).terminal, null);
});

test('the limits: 100 files, 64 projects, 64 terminals mark limited; buffers by count and size mark buffersCut', () => {
  const many = Array.from({ length: 70 }, (_, i) => ({ id: i + 1, name: `p${i}` }));
  const all = findRequest(input({ scope: 'all' }), world({ projects: many }));
  assert.equal((all.text!.projects as number[]).length, 64);
  assert.equal(all.limited, true);
  assert.deepEqual(findNotes({ ...IDLE, status: 'done', input: input(), limited: true }),
    ['The search takes at most 100 files, 64 projects and 64 terminals. It left out the rest.']);
  const files = Array.from({ length: 120 }, (_, i) => ({ project: 1, folder: 'f', path: `f${i}` }));
  const open = findRequest(input({ scope: 'open' }), world({ openFiles: files, projectTerminals: many.map((p) => `t${p.id}`) }));
  assert.equal((open.text!.only as unknown[]).length, 100);
  assert.equal((open.terminal!.terminals as string[]).length, 64);
  assert.equal(open.limited, true);
  assert.equal(findRequest(input(), world()).limited, false);

  // 33 buffers: 32 go, the 33rd is cut; one of another project is not in the scope.
  const buffers: Buffer[] = Array.from({ length: 33 }, (_, i) => ({ project: 1, folder: 'f', path: `b${i}.ts`, text: 'needle' }));
  const cut = findRequest(input(), world({ buffers: [{ project: 2, folder: 'f', path: 'x', text: 'y' }, ...buffers] }));
  assert.deepEqual((cut.text!.buffers as Buffer[]).map((b) => b.path), buffers.slice(0, 32).map((b) => b.path));
  assert.equal(cut.buffersCut, true);
  assert.equal(cut.limited, false);
  assert.ok(findNotes({ ...IDLE, status: 'done', input: input(), buffersCut: true }).includes('Some unsaved files are searched from the disk.'));

  // By size (UTF-8 bytes of the JSON texts, and 128): a big one skipped, a smaller later one taken.
  const mib = 1024 * 1024;
  const big = (path: string, bytes: number): Buffer => ({ project: 1, folder: 'f', path, text: 'é'.repeat(bytes / 2) });
  assert.equal(bufferSize({ path: 'a', text: 'é"' }), 6 + 3 + 128);
  const sized = findRequest(input(), world({ buffers: [big('a', 6 * mib), big('b', 7 * mib), big('c', 4 * mib), { project: 1, folder: 'f', path: 'd', text: 'x' }] }));
  assert.deepEqual((sized.text!.buffers as Buffer[]).map((b) => b.path), ['a', 'c', 'd']);
  assert.equal(sized.buffersCut, true);
  // Exactly 12 MiB in all fits.
  const exact = 12 * mib - utf8(JSON.stringify('a')) - 128 - 2;
  const fits = findRequest(input(), world({ buffers: [{ project: 1, folder: 'f', path: 'a', text: 'x'.repeat(exact) }] }));
  assert.equal(fits.buffersCut, false);
});

const utf8 = (s: string) => new TextEncoder().encode(s).length;

const reply = (files: { project?: number; path: string; hits: number }[], more: Record<string, unknown> = {}) => ({
  files: files.map((f) => ({
    project: f.project ?? 1, folder: 'f', path: f.path, buffer: false, context: [],
    hits: Array.from({ length: f.hits }, (_, i) => ({ line: i + 1, text: 'a needle', from: 0, ranges: [[2, 8]] })),
  })),
  more: false, partial: false, capped: false, stopped: false, slow: [], large: 0, invalid: null, cancelled: false, ...more,
});

function rig(w: FindWorld = world()) {
  const timers: { run: () => void; ms: number; cleared?: boolean }[] = [];
  const text: { record: Record<string, unknown>; resolve: (v: unknown) => void; reject: (e: unknown) => void }[] = [];
  const terminal: typeof text = [];
  const shown: FindState[] = [];
  let clock = 1000;
  const { log } = recorder();
  const run = new TextSearchRun({
    textSearch: (record) => new Promise((resolve, reject) => text.push({ record, resolve, reject })),
    terminalSearch: (record) => new Promise((resolve, reject) => terminal.push({ record, resolve, reject })),
    world: w, show: (s) => shown.push(s), log, now: () => clock,
    setTimer: (r, ms) => { timers.push({ run: r, ms }); return timers.length - 1; },
    clearTimer: (t) => { timers[t as number]!.cleared = true; },
  });
  const fire = () => { for (const t of timers) if (!t.cleared && !(t as { ran?: boolean }).ran) { (t as { ran?: boolean }).ran = true; t.run(); } };
  return { run, timers, text, terminal, shown, fire, tick: (ms: number) => { clock += ms; } };
}

test('typing within 150 ms sends one search; only the newest generation counts; took is rounded', async () => {
  const r = rig();
  r.run.change(input({ query: 'n' }));
  r.run.change(input({ query: 'ne' }));
  r.run.change(input({ query: 'nee' }));
  assert.deepEqual(r.timers.map((t) => [t.ms, !!t.cleared]), [[150, true], [150, true], [150, false]]);
  assert.equal(r.run.state.status, 'waiting');
  assert.equal(summaryText(r.run.state, 2), 'Searching…');
  assert.equal(emptyState(r.run.state, null)!.text, 'Searching files…');
  r.fire();
  assert.deepEqual(r.text.map((t) => t.record.query), ['nee']);
  // A change after the send: the answer of the older generation is dropped.
  r.run.change(input({ query: 'need' }));
  r.text[0]!.resolve(reply([{ path: 'a.ts', hits: 1 }]));
  await settle();
  assert.equal(r.run.state.status, 'waiting');
  r.fire();
  r.tick(12.6);
  r.text[1]!.resolve(reply([{ path: 'a.ts', hits: 2 }, { path: 'b.ts', hits: 1 }]));
  await settle();
  assert.equal(r.run.state.status, 'done');
  assert.equal(r.run.state.took, 13);
  assert.equal(summaryText(r.run.state, 2), '3 matches in 2 files · 13 ms');
  assert.equal(liveText(r.run.state, null, 2), '3 matches in 2 files.');
});

test('clearing the query ends the open search once with an empty query and shows the empty state', async () => {
  const r = rig();
  r.run.change(input());
  r.fire();
  r.text[0]!.resolve(reply([]));
  await settle();
  r.run.change(input({ query: '  ' }));
  r.run.change(input({ query: '' }));
  assert.deepEqual(r.text.map((t) => t.record), [{ query: 'needle', projects: [1] }, { query: '' }]);
  assert.equal(r.run.state.status, 'idle');
  assert.equal(emptyState(r.run.state, null)!.text, 'Search text in files.');
  assert.equal(summaryText(r.run.state, 2), '');
  // Closing with nothing open sends nothing more; after a run it ends both searches.
  const p = rig(world({ paneFiles: [{ project: 1, folder: 'f', path: 'a' }], focusedTerminal: 't1' }));
  p.run.change(input({ scope: 'pane' }));
  p.fire();
  // The scope changes to one without terminals: the open terminal search ends.
  p.run.change(input({ scope: 'project' }));
  p.fire();
  assert.deepEqual(p.terminal.map((t) => t.record), [{ query: 'needle', terminals: ['t1'] }, { query: '' }]);
  p.run.close();
  assert.deepEqual(p.text.map((t) => t.record.query), ['needle', 'needle', '']);
  assert.equal(p.terminal.length, 2);
  p.text[1]!.resolve(reply([{ path: 'late', hits: 1 }]));
  await settle();
  assert.equal(p.run.state.files.length, 0);
});

test('the kind "all": two bytes send nothing, three in the scope "project" send with cap 2', () => {
  const r = rig();
  r.run.change(input({ kind: 'all', query: 'ab' }));
  r.run.change(input({ kind: 'all', query: 'é' }));
  r.fire();
  assert.equal(r.text.length, 0);
  r.run.change(input({ kind: 'all', query: 'abc', scope: 'all' }));
  r.fire();
  assert.equal(r.text.length, 0);
  r.run.change(input({ kind: 'all', query: 'abc' }));
  r.fire();
  assert.deepEqual(r.text.map((t) => t.record), [{ query: 'abc', projects: [1], cap: 2 }]);
});

test('bad input and failures: a query over 256 bytes is not sent, a failure shows its reason, cancelled is idle', async () => {
  const r = rig();
  r.run.change(input({ query: 'ü'.repeat(129) }));
  r.fire();
  assert.equal(r.text.length, 0);
  assert.equal(r.run.state.status, 'failed');
  assert.equal(emptyState(r.run.state, null)!.text, 'The search failed. the query is over 256 bytes');
  assert.equal(summaryText(r.run.state, 2), 'Search failed');
  r.run.change(input());
  r.fire();
  r.text[0]!.reject({ code: 'error', reason: 'Brelk cannot read the answer of files_text_search: {"files":3}' });
  await settle();
  assert.deepEqual([r.run.state.status, r.run.state.failure], ['failed', 'Brelk cannot read the answer of files_text_search: {"files":3}']);
  r.run.change(input({ query: 'x' }));
  r.fire();
  r.text[1]!.resolve(reply([], { cancelled: true }));
  await settle();
  assert.equal(r.run.state.status, 'idle');
  // The text search's failure first; the terminal one otherwise.
  const p = rig(world({ paneFiles: [{ project: 1, folder: 'f', path: 'a' }], focusedTerminal: 't1' }));
  p.run.change(input({ scope: 'pane' }));
  p.fire();
  p.terminal[0]!.reject({ code: 'error', reason: 'terminal side' });
  p.text[0]!.reject({ code: 'error', reason: 'text side' });
  await settle();
  assert.equal(p.run.state.failure, 'text side');
});

test('the indexed event runs a partial search again at once', async () => {
  const r = rig();
  r.run.change(input());
  r.fire();
  r.text[0]!.resolve(reply([{ path: 'a', hits: 1 }], { partial: true }));
  await settle();
  assert.deepEqual(findNotes(r.run.state), ['Still indexing. More files may appear.']);
  r.run.indexed();
  assert.equal(r.text.length, 2);
  r.text[1]!.resolve(reply([{ path: 'a', hits: 1 }]));
  await settle();
  r.run.indexed();
  assert.equal(r.text.length, 2);
});

test('an indexed event while a search is on its way runs it again when its answer is partial', async () => {
  for (const partial of [true, false]) {
    const r = rig();
    r.run.change(input());
    // Before the send, the search will see the new files anyway.
    r.run.indexed();
    r.fire();
    assert.equal(r.text.length, 1);
    r.run.indexed();
    assert.equal(r.text.length, 1, 'the search on its way is not cut short');
    r.text[0]!.resolve(reply([{ path: 'a', hits: 1 }], { partial }));
    await settle();
    assert.equal(r.text.length, partial ? 2 : 1, `partial ${partial}`);
    if (!partial) continue;
    r.text[1]!.resolve(reply([{ path: 'a', hits: 1 }, { path: 'b', hits: 1 }]));
    await settle();
    assert.equal(r.run.state.files.length, 2);
    assert.deepEqual(findNotes(r.run.state), []);
  }
});

const done = (more: Partial<FindState> & { query?: string; scope?: FindInput['scope']; options?: FindInput['options']; mask?: string }): FindState => {
  const { query, scope, options, mask, ...rest } = more;
  return {
    ...IDLE, status: 'done', took: 7, text: { more: false, partial: false, capped: false, stopped: false, slow: [] },
    input: input({ query: query ?? 'needle', scope: scope ?? 'project', options: options ?? NO_OPTIONS, mask: mask ?? '' }), ...rest,
  };
};
const files = (n: number, hits = 1, project = 1) =>
  reply(Array.from({ length: n }, (_, i) => ({ project, path: `f${i}`, hits }))).files as FindState['files'];
const terms = (n: number, count = 1) => Array.from({ length: n }, (_, i) => ({ terminal: `t${i}`, count, hits: [] }));

test('the summary texts', () => {
  const cases: [FindState, string][] = [
    [done({ files: files(1) }), '1 match in 1 file · 7 ms'],
    [done({ files: files(2, 600) }), '1,200 matches in 2 files · 7 ms'],
    [done({ terminals: terms(1, 2) }), '2 matches in 1 terminal · 7 ms'],
    [done({ files: files(3), terminals: terms(2) }), '5 matches in 3 files and 2 terminals · 7 ms'],
    [done({ scope: 'all', files: [...files(2), ...files(1, 1, 2)] }), '3 matches in 2 of 9 projects · 7 ms'],
    [done({ scope: 'all', files: files(1), terminals: terms(1) }), '2 matches in 1 file and 1 terminal · 7 ms'],
    [done({}), '0 matches · 7 ms'],
    [done({ files: files(1), mask: '*.ts' }), '1 match in 1 file · 7 ms · mask on'],
    [done({ mask: '*.ts' }), '0 matches · 7 ms · mask on'],
    [done({ query: '' }), ''],
    [done({ status: 'failed', failure: 'x' }), 'Search failed'],
    [done({ invalid: { field: 'mask', message: 'm', at: null } }), 'Mask error'],
    [done({ options: { ...NO_OPTIONS, regex: true }, invalid: { field: 'query', message: 'm', at: 1 } }), 'Regex error'],
    [done({ invalid: { field: 'query', message: 'm', at: 1 } }), 'Search error'],
    [done({ status: 'waiting', files: files(1) }), '1 match in 1 file · 7 ms'],
  ];
  for (const [state, want] of cases) assert.equal(summaryText(state, 9), want);
});

test('the notes of a done search', () => {
  const t = { more: true, partial: true, capped: false, stopped: false, slow: ['~/big'] };
  assert.deepEqual(findNotes(done({ files: files(1234), text: t, buffersCut: true, limited: true })), [
    'Showing the first 200 matches in 1,234 files. Type more or add a mask to narrow.',
    'Files that .gitignore skips and binary files are not searched.',
    'Some folders did not answer in time.',
    'Still indexing. More files may appear.',
    'Some unsaved files are searched from the disk.',
    'The search takes at most 100 files, 64 projects and 64 terminals. It left out the rest.',
  ]);
  assert.deepEqual(findNotes(done({ terminal: { more: false, stopped: true } })), ['Some folders did not answer in time.']);
  assert.deepEqual(findNotes(done({ text: t, invalid: { field: 'mask', message: 'm', at: null } })), []);
  assert.deepEqual(allGroupTitle(done({ files: files(2), text: { ...t, more: false, capped: true } })), { count: '2+', link: 'See all 2+' });
});

test('the empty states', () => {
  const shop = { name: 'shop' };
  const cases: [FindState, { name: string } | null, string, string[]][] = [
    [done({ query: '' }), shop, 'Search text in files.', []],
    [done({ status: 'waiting' }), shop, 'Searching files…', []],
    [done({ status: 'failed', failure: 'the background process did not answer' }), shop, 'The search failed. the background process did not answer', []],
    [done({ invalid: { field: 'mask', message: 'unclosed class', at: 2 } }), shop, 'The mask of files is not valid. unclosed class', []],
    [done({ options: { ...NO_OPTIONS, regex: true }, invalid: { field: 'query', message: 'unclosed group', at: 0 } }), shop,
      'The regular expression is not valid. unclosed group Turn off .* to search the letters as they are.', []],
    [done({ invalid: { field: 'query', message: 'bad', at: 0 } }), shop, 'The regular expression is not valid. bad', []],
    [done({}), shop, 'No text matches “needle” in shop. The files that .gitignore skips are not searched.', ['Search All Projects']],
    [done({}), { name: '' }, 'No text matches “needle” in this project. The files that .gitignore skips are not searched.', ['Search All Projects']],
    [done({ scope: 'all', options: { ...NO_OPTIONS, caseSensitive: true } }), shop,
      'No text matches “needle” in All Projects. Match Case is on, and the files that .gitignore skips are not searched.', ['Turn off Match Case']],
    [done({ scope: 'pane', options: { caseSensitive: false, wholeWord: true, regex: true } }), shop,
      'No text matches “needle” in the current pane. Whole Word and Regular Expression are on.', ['Search All Projects', 'Turn off Whole Word']],
    [done({ scope: 'open', options: { caseSensitive: true, wholeWord: true, regex: true } }), shop,
      'No text matches “needle” in the open panes. Match Case, Whole Word and Regular Expression are on.', ['Search All Projects', 'Turn off Match Case']],
  ];
  for (const [state, selected, text, buttons] of cases) {
    const got = emptyState(state, selected)!;
    assert.equal(got.text, text);
    assert.deepEqual(got.buttons.map((b) => b.label), buttons);
  }
  assert.equal(emptyState(done({ files: files(1) }), shop), null);
  assert.equal(liveText(done({ invalid: { field: 'mask', message: 'm', at: null } }), shop, 1), 'The mask is not valid. m');
  assert.equal(liveText(done({ files: files(1), text: { more: false, partial: true, capped: false, stopped: false, slow: [] } }), shop, 1),
    '1 match in 1 file. Still indexing. More files may appear.');
});

test('recent searches: two, newest first, an equal one replaced', () => {
  const recent = new RecentSearches();
  recent.used(input({ query: ' a ' }));
  recent.used(input({ query: 'b' }));
  recent.used(input({ query: 'a', mask: ' ' }));
  assert.deepEqual(recent.list.map((r) => r.query), ['a', 'b']);
  recent.used(input({ query: 'a', options: { ...NO_OPTIONS, regex: true } }));
  assert.deepEqual(recent.list.map((r) => [r.query, r.options.regex]), [['a', true], ['a', false]]);
  recent.used(input({ query: '  ' }));
  assert.equal(recent.list.length, 2);
});
