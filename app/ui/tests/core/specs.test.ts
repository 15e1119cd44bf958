// Task lists of the main window: document kinds by path, the "spec:" file access, the task lines
// of an edited task file over fake timers, the store's load counter, the attach notices, the
// stores sheet, and the list's states, groups, chips, lines, bar words and spoken names.
import assert from 'node:assert/strict';
import { mock, test } from 'node:test';
import { withSpecs, type SpecCalls as AccessCalls } from '../../src/core/specs/access.js';
import { AT_LIMIT, attachByName, attachFromFolder, attachPointer, CANNOT_ATTACH, HOLDS_NO_SPEC, NOT_IN_PROJECT, SPEC_GONE } from '../../src/core/specs/attach.js';
import { contextArgs, documentKind, specOfFolder, viewOf } from '../../src/core/specs/documents.js';
import { LINES_PAUSE_MS, TaskLines } from '../../src/core/specs/lines.js';
import { StoresSheet, STORE_BANDS_OFF } from '../../src/core/specs/sheet.js';
import { barOf, chipsOf, groupsOf, spokenName, stateOf, targetOf, type ListFacts } from '../../src/core/specs/states.js';
import { CANNOT_READ_SPECS, SpecStore, WaitsStore, waitsSummary, type Head, type SpecRow } from '../../src/core/specs/store.js';
import type { Wait } from '../../src/core/records.js';
import type { Hold } from '../../src/core/tasks/holds.js';
import { recorder, settle } from './fake.js';

test('document kinds: the paths of change folders and of "spec:" folders, with either slash', () => {
  const cases: [string, string | null, string | null][] = [
    ['openspec/changes/add-x/tasks.md', 'f1', 'tasks'],
    ['openspec-initiative\\changes\\big\\tasks.md', 'f1', 'tasks'],
    ['tasks.md', 'spec:7', 'tasks'],
    ['tasks.md', 'spec:', null],
    ['docs/tasks.md', 'f1', null],
    ['openspec/changes/tasks.md', 'f1', null],
    ['openspec/specs/auth/spec.md', 'f1', 'contract-spec'],
    ['a/openspec/specs/auth/login/spec.md', 'f1', 'contract-spec'],
    ['openspec/changes/add-x/specs/auth/spec.md', 'f1', 'delta-spec'],
    ['specs/auth/spec.md', 'spec:7', 'delta-spec'],
    ['specs/auth/spec.md', 'f1', null],
    ['spec.md', 'spec:7', null],
    ['myopenspec/specs/auth/spec.md', 'f1', null],
    ['proposal.md', 'spec:7', 'proposal'],
    ['openspec/changes/add-x/proposal.md', 'f1', 'proposal'],
    ['proposal.md', 'f1', null],
    ['design.md', 'spec:7', 'design'],
    ['openspec-initiative/changes/x/design.md', 'f1', 'design'],
    ['openspec/changes/x/notes.md', 'spec:7', null],
  ];
  for (const [path, folder, want] of cases) assert.equal(documentKind(path, folder), want, `${folder} ${path}`);
  assert.equal(specOfFolder('spec:'), null);
  assert.equal(specOfFolder('spec:12'), '12');
  assert.equal(specOfFolder('f1'), null);
});

test('the context is asked only for a qualifying document, and the view follows the kind and the context', () => {
  const doc = (path: string, folder: string, more = {}) => ({ project: 3, folder, path, ...more });
  assert.deepEqual(contextArgs(doc('specs/a/spec.md', 'spec:9')), { project: 3, spec: '9', path: 'specs/a/spec.md' });
  assert.deepEqual(contextArgs(doc('openspec/specs/a/spec.md', 'f2')), { project: 3, folder: 'f2', path: 'openspec/specs/a/spec.md' });
  assert.equal(contextArgs(doc('tasks.md', 'spec:9')), null);
  assert.equal(contextArgs(doc('README.md', 'f2')), null);
  assert.equal(contextArgs(doc('proposal.md', 'spec:9', { diff: true })), null);
  assert.equal(contextArgs({ project: null, folder: 'spec:9', path: 'proposal.md' }), null);
  assert.equal(viewOf('tasks', { kind: 'contract' }), 'task');
  assert.equal(viewOf('contract-spec', { kind: 'contract' }), 'contract');
  assert.equal(viewOf('delta-spec', { kind: 'delta' }), 'contract');
  assert.equal(viewOf('delta-spec', { kind: 'none' }), 'markdown');
  assert.equal(viewOf('proposal', { kind: 'none' }), 'prose');
  assert.equal(viewOf('design', { kind: 'prose' }), 'prose');
  assert.equal(viewOf(null, { kind: 'none' }), 'markdown');
});

test('file access: a "spec:" folder reads, writes and closes through the task list commands; file events of it come as files events', async () => {
  const calls: [string, unknown][] = [];
  const listeners: Record<string, (e: never) => void> = {};
  const rec = (name: string) => (args: unknown) => { calls.push([name, args]); return Promise.resolve({ name }); };
  const client: AccessCalls & { other: number } = {
    other: 1,
    fileRead: rec('fileRead'), fileWrite: rec('fileWrite'), filesClose: rec('filesClose'),
    specRead: rec('specRead'), specWrite: rec('specWrite'), specClose: rec('specClose'),
    onFilesChanged: (h) => { listeners.files = h as never; return () => {}; },
    onSpecFileChanged: (h) => { listeners.spec = h as never; return () => {}; },
  };
  const access = withSpecs(client);
  assert.equal(access.other, 1);
  // A method replaced on the client afterwards is the one the routed access uses.
  const plainRead = client.fileRead;
  client.fileRead = (a) => { calls.push(['replaced', null]); return plainRead(a); };
  const stamp = { mtime: '5', size: 2 };
  await access.fileRead({ project: 1, folder: 'spec:4', path: 'tasks.md' });
  await access.fileWrite({ project: 1, folder: 'spec:4', path: 'tasks.md', text: 'x', stamp });
  await access.fileWrite({ project: 1, folder: 'spec:4', path: 'tasks.md', text: 'y', stamp: null });
  await access.filesClose({ project: 1, folder: 'spec:4', path: 'tasks.md' });
  await access.fileRead({ project: 1, folder: 'spec:', path: 'a' });
  await access.fileWrite({ project: 1, folder: 'f1', path: 'a', text: 'z', stamp });
  assert.deepEqual(calls, [
    ['specRead', { project: 1, spec: '4', path: 'tasks.md' }],
    ['specWrite', { project: 1, spec: '4', path: 'tasks.md', text: 'x', stamp }],
    ['specWrite', { project: 1, spec: '4', path: 'tasks.md', text: 'y', stamp: null }],
    ['specClose', { project: 1, spec: '4', path: 'tasks.md' }],
    ['replaced', null],
    ['fileRead', { project: 1, folder: 'spec:', path: 'a' }],
    ['fileWrite', { project: 1, folder: 'f1', path: 'a', text: 'z', stamp }],
  ]);
  const heard: unknown[] = [];
  access.onFilesChanged((e) => heard.push(e));
  (listeners.spec as (e: unknown) => void)({ project: 1, spec: '4', paths: ['tasks.md'] });
  (listeners.files as (e: unknown) => void)({ project: 1, folder: 'f1', paths: [''] });
  assert.deepEqual(heard, [{ project: 1, folder: 'spec:4', paths: ['tasks.md'] }, { project: 1, folder: 'f1', paths: [''] }]);
});

test('task lines: one call 150 ms after the last change, and an earlier answer that comes late is not used', async () => {
  mock.timers.enable({ apis: ['setTimeout'] });
  try {
    const asked: { text: string; answer: (v: unknown) => void; fail: (e: unknown) => void }[] = [];
    let draws = 0;
    const lines = new TaskLines(() => ({ project: 2, spec: '5', initiative: false }),
      (args) => new Promise((answer, fail) => asked.push({ text: args.text as string, answer, fail })),
      () => { draws += 1; }, { setTimeout, clearTimeout } as never);
    lines.saved([{ id: 'saved' }]);
    lines.changed(() => 'a');
    mock.timers.tick(100);
    lines.changed(() => 'ab');
    mock.timers.tick(LINES_PAUSE_MS - 1);
    assert.equal(asked.length, 0, 'no call before the pause ends');
    mock.timers.tick(1);
    assert.deepEqual(asked.map((a) => a.text), ['ab']);
    lines.changed(() => 'abc');
    mock.timers.tick(LINES_PAUSE_MS);
    assert.equal(asked.length, 2);
    asked[1]!.answer({ rows: [{ id: 'new' }], whole: false });
    await settle();
    asked[0]!.answer({ rows: [{ id: 'old' }], whole: true });
    await settle();
    assert.deepEqual(lines.rows, [{ id: 'new' }]);
    assert.equal(lines.whole, false);
    // A failure of the latest call redraws with the rows it has.
    const before = draws;
    lines.changed(() => 'abcd');
    mock.timers.tick(LINES_PAUSE_MS);
    asked[2]!.fail({ code: 'error', reason: 'x' });
    await settle();
    assert.deepEqual(lines.rows, [{ id: 'new' }]);
    assert.equal(draws, before + 1);
    lines.moved();
    assert.equal(asked.length, 3, 'a caret move makes no call');
  } finally {
    mock.timers.reset();
  }
  // A task file whose task list is not known fails at once, without a call.
  let called = 0;
  let drawn = 0;
  const orphan = new TaskLines(() => ({ project: 2, spec: null, initiative: false }), () => { called += 1; return Promise.resolve({ rows: [] }); },
    () => { drawn += 1; }, { setTimeout: (f: () => void) => { f(); return 0; }, clearTimeout: () => {} });
  orphan.changed(() => 'x');
  await settle();
  assert.equal(called, 0);
  assert.equal(drawn, 1);
});

const head = (id: string, fields: Partial<Head> = {}): Head => ({ id, name: `n${id}`, format: 'openspec', end: 'open', documents: [], ...fields });
const row = (id: string, marker: string, fields: Partial<SpecRow> = {}): SpecRow => ({ id, title: `t${id}`, marker, line: Number(id) + 1, ...fields });

test('two quick loads of one project: the earlier answer changes nothing, and rows are read for the heads that need them', async () => {
  const lists: ((v: unknown) => void)[] = [];
  const rowsAsked: string[] = [];
  const rowAnswers = new Map<string, (v: unknown) => void>();
  const log = recorder();
  const store = new SpecStore({
    specsList: () => new Promise((r) => lists.push(r)),
    specRows: ({ spec }) => { rowsAsked.push(spec); return new Promise((r) => rowAnswers.set(spec, r)); },
  }, log.log);
  void store.load(1);
  const second = store.load(1);
  lists[1]!({ specs: [head('2')], lead: '2' });
  await settle();
  const seen = store.changes;
  lists[0]!({ specs: [head('1'), head('9')] });
  await settle();
  assert.deepEqual(store.of(1)!.heads.map((h) => h.id), ['2']);
  assert.equal(store.of(1)!.lead, '2');
  assert.equal(store.changes, seen);
  await second;
  assert.deepEqual(rowsAsked, [], 'a plain load reads no rows');

  // Watching reads rows of the heads with open, done or archived ends.
  const watched = store.watch(1);
  lists[2]!({ specs: [head('2'), head('3', { end: 'missing' }), head('4', { end: 'archived:2026-01-02-x' })] });
  await settle();
  assert.deepEqual(rowsAsked.sort(), ['2', '4']);
  rowAnswers.get('2')!({ rows: [row('1', 'todo')] });
  rowAnswers.get('4')!({ rows: [] });
  await watched;
  assert.deepEqual(store.of(1)!.rows.get('2')!.map((r) => r.id), ['1']);

  // An event of the watched project refreshes the task lists it names, and only those.
  rowsAsked.length = 0;
  const changed = store.specsChanged({ project: 1, specs: ['2'] });
  lists[3]!({ specs: [head('2'), head('4', { end: 'archived:2026-01-02-x' })] });
  await settle();
  assert.deepEqual(rowsAsked, ['2']);
  rowAnswers.get('2')!({ rows: [row('1', 'done')] });
  await changed;
  assert.equal(store.of(1)!.rows.get('2')![0]!.marker, 'done');

  // A failure marks the list as failed and keeps what it showed.
  const failing = new SpecStore({ specsList: () => Promise.reject(new Error('down')), specRows: () => Promise.resolve({ rows: [] }) }, log.log);
  await failing.load(5);
  assert.equal(failing.of(5)!.failed, true);
  assert.ok(log.lines.includes(CANNOT_READ_SPECS));
  // An event of a project not known yet loads nothing.
  await failing.specsChanged({ project: 6, specs: [] });
  assert.equal(failing.of(6), null);
});

const wait = (spec: string, rowId: string, fields: Partial<Wait> = {}): Wait => ({
  project: 1, spec, row: rowId, line: 3, title: `wait ${rowId}`, kind: 'blocked', raises: true, since: 0, ...fields,
});

test('waits: stored by row, replaced by the event, and summed up in words', async () => {
  const store = new WaitsStore(() => Promise.resolve([wait('1', 'a'), wait('1', 'b', { kind: 'review' })]), () => {});
  await store.load(1);
  assert.equal(store.of(1).length, 2);
  store.replace(1, [wait('1', 'c')]);
  assert.deepEqual(store.of(1).map((w) => w.row), ['c']);
  const cases: [Wait[], string][] = [
    [[], ''],
    [[wait('1', 'a', { kind: 'review' })], '1 task in review'],
    [[wait('1', 'a', { kind: 'review' }), wait('1', 'b', { kind: 'review' }), wait('1', 'c')], '2 tasks in review, 1 blocked task'],
    [[wait('1', 'a'), wait('1', 'b')], '2 blocked tasks'],
  ];
  for (const [waits, want] of cases) assert.equal(waitsSummary(waits), want);
});

test('attach from a folder: no folder, an empty folder, the limit, a gone entry, a cancel and a failure, all in one sheet', async () => {
  const run = async (home: unknown, attach: () => Promise<unknown>) => {
    const notices: string[] = [];
    const log = recorder();
    const picks: unknown[] = [];
    const tickets: string[] = [];
    const outcome = await attachFromFolder({
      chooseSpecFolder: (a) => { tickets.push(a.ticket); return home instanceof Error ? Promise.reject(home) : Promise.resolve(home); },
      specAttach: (a) => { tickets.push(a.ticket); picks.push(a.picks); return attach(); },
      specsSheet: () => Promise.resolve({ ticket: 'sheet-1', homes: [] }),
    }, 1, (t) => notices.push(t), log.log);
    assert.ok(tickets.every((t) => t === 'sheet-1'), 'the folder and the attach go into the sheet the background process made');
    return { outcome, notices, lines: log.lines, picks };
  };
  const home = { id: 'h1', name: 'x', entries: [{ name: 'add-a', format: 'openspec' }, { name: 'add-b', format: 'openspec' }] };
  const ok = await run(home, () => Promise.resolve({ results: [{ result: 'ok' }, { result: 'unchanged' }] }));
  assert.deepEqual(ok.notices, []);
  assert.equal(ok.outcome, 'attached');
  assert.deepEqual(ok.picks, [[{ home: 'h1', name: 'add-a', format: 'openspec' }, { home: 'h1', name: 'add-b', format: 'openspec' }]]);
  assert.deepEqual((await run(null, () => Promise.resolve({}))).notices, []);
  const empty = await run({ id: 'h', name: 'x', entries: [] }, () => Promise.resolve({}));
  assert.deepEqual([empty.notices, empty.picks], [[HOLDS_NO_SPEC], []]);
  assert.deepEqual((await run(home, () => Promise.resolve({ results: [{ result: 'gone' }, { result: 'limit' }] }))).notices, [AT_LIMIT]);
  assert.deepEqual((await run(home, () => Promise.resolve({ results: [{ result: 'ok' }, { result: 'gone' }] }))).notices, [SPEC_GONE]);
  assert.equal(AT_LIMIT, 'Your project holds 20 specs, so Brelk attaches no more. Detach a spec first.');
  const cancel = await run(home, () => Promise.reject({ code: 'not-found', reason: 'x' }));
  assert.deepEqual([cancel.notices, cancel.lines], [[], []]);
  const failed = await run(home, () => Promise.reject({ code: 'error', reason: 'x' }));
  assert.deepEqual([failed.notices, failed.lines], [[CANNOT_ATTACH], ['Brelk cannot attach the ' + 'spec from a folder.']]);
  assert.equal(CANNOT_ATTACH, 'Brelk cannot attach the ' + 'spec.');
});

test('attach by name and for a pointer: the home it picks, and the notice when none holds it', async () => {
  const homes = [
    { id: 'r1', kind: 'repo', name: 'shop', entries: [{ name: 'add-a', format: 'openspec' }] },
    { id: 's1', kind: 'store', name: 'team', entries: [{ name: 'add-a', format: 'openspec' }, { name: 'big', format: 'initiative' }] },
    { id: 's2', kind: 'store', name: 'shop', entries: [{ name: 'add-a', format: 'openspec' }] },
  ];
  const run = async (f: (calls: Parameters<typeof attachByName>[0], notify: (t: string, d?: string) => void) => Promise<boolean>, results = ['ok']) => {
    const picks: unknown[] = [];
    const notices: unknown[] = [];
    const done = await f({
      chooseSpecFolder: () => Promise.resolve(null),
      specsSheet: () => Promise.resolve({ ticket: 'tk', homes }),
      specAttach: (a) => { picks.push([a.ticket, ...a.picks]); return Promise.resolve({ results: results.map((result) => ({ result })) }); },
    }, (t, d) => notices.push([t, d]));
    return { done, picks, notices };
  };
  assert.deepEqual((await run((c, n) => attachByName(c, 1, 'big', true, n, () => {}))).picks, [['tk', { home: 's1', name: 'big', format: 'initiative' }]]);
  assert.deepEqual((await run((c, n) => attachByName(c, 1, 'add-a', false, n, () => {}))).picks, [['tk', { home: 'r1', name: 'add-a', format: 'openspec' }]]);
  const none = await run((c, n) => attachByName(c, 1, 'big', false, n, () => {}));
  assert.deepEqual([none.done, none.picks, none.notices], [false, [], [[NOT_IN_PROJECT.text, NOT_IN_PROJECT.detail]]]);
  const pick = async (pointer: Parameters<typeof attachPointer>[2], results?: string[]) =>
    run((c, n) => attachPointer(c, 1, pointer, n, () => {}), results);
  assert.equal(((await pick({ id: 'add-a' })).picks[0] as unknown[])[1] && ((await pick({ id: 'add-a' })).picks[0] as { home: string }[])[1]!.home, 's1');
  assert.equal(((await pick({ id: 'add-a', home: 'shop' })).picks[0] as { home: string }[])[1]!.home, 's2');
  assert.equal(((await pick({ id: 'add-a', home: 'shop', in_start: true })).picks[0] as { home: string }[])[1]!.home, 'r1');
  const refused = await pick({ id: 'add-a' }, ['gone']);
  assert.deepEqual([refused.done, refused.notices.length], [false, 1]);
  assert.equal((await pick({ id: 'add-a' }, ['ok', 'unchanged'])).done, true);
});

test('the stores sheet: the snapshot on entering, one full read at a time, the CLI kept, and the stop on leaving', async () => {
  const asked: string[] = [];
  let storesDone: (v: unknown) => void = () => {};
  const log = recorder();
  const sheet = new StoresSheet({
    specsStores: ({ fresh }) => {
      asked.push(`stores ${fresh}`);
      return fresh ? new Promise((r) => { storesDone = r; }) : Promise.resolve({ at: 5, stores: [], repos: [] });
    },
    specsCli: () => { asked.push('cli'); return Promise.resolve({ found: false, store_list: true, at: 1 }); },
    specsBrowse: (on) => { asked.push(`browse ${on}`); return Promise.reject(new Error('gone')); },
  }, log.log);
  const entered = sheet.enter();
  await settle();
  assert.equal(sheet.snapshot?.at, 5);
  assert.equal(sheet.status, 'reading');
  const again = sheet.read();
  storesDone({ at: 9, stores: [], repos: [] });
  await entered;
  await again;
  assert.deepEqual(asked, ['stores false', 'cli', 'stores true']);
  assert.deepEqual([sheet.snapshot?.at, sheet.snapshot?.off, sheet.status], [9, STORE_BANDS_OFF, 'idle']);
  // Entering again reads nothing more; leaving stops the browse targets (a failure is logged).
  await sheet.enter();
  await sheet.leave();
  assert.deepEqual(asked.slice(3), ['browse false']);
  assert.deepEqual(log.lines, ['Brelk cannot stop the browse targets.']);
});

// --- the list ---

const facts = (heads: Head[], rows: Record<string, SpecRow[]> = {}, more: Partial<ListFacts> = {}): ListFacts => ({
  project: 1, heads, rowsOf: (s) => rows[s], waits: [], holds: [], agentOf: () => null, groupOf: () => null, ...more,
});
const hold = (number: string, fields: Partial<Hold> = {}): Hold => ({ id: 1, spec: '1', number, text: '', how: 'claim', at: 1, ...fields });

test('states: the first rule that applies', () => {
  const h = (fields: Partial<Head> = {}) => head('1', fields);
  const ended = { id: 7, state: 'ended' };
  const cases: [string, Head, SpecRow[] | undefined, Partial<ListFacts>, string][] = [
    ['archived whatever its tasks say', h({ end: 'archived:2026-01-05-x', pending: true }), [row('1', 'doing')], {}, 'archived'],
    ['pending', h({ pending: true }), [row('1', 'doing')], {}, 'loading'],
    ['a raising wait', h({ end: 'missing' }), [], { waits: [wait('1', '1')] }, 'needs'],
    ['a wait that does not raise', h(), [], { waits: [wait('1', '1', { raises: false })] }, 'quiet'],
    ['missing', h({ end: 'missing' }), [row('1', 'doing')], {}, 'quiet'],
    ['elsewhere', h({ end: 'elsewhere' }), [row('1', 'doing')], {}, 'quiet'],
    ['too large', h({ notices: ['tasks.md is too large'] }), [row('1', 'doing')], {}, 'quiet'],
    ['a read cause', h({ cause: 'cannot read tasks.md' }), [row('1', 'doing')], {}, 'quiet'],
    ['doing', h(), [row('1', 'doing')], {}, 'work'],
    ['a todo held by an unknown agent', h(), [row('1', 'todo', { number: '1' })], { holds: [hold('1', { agent: 7 })] }, 'work'],
    ['a todo held by an ended agent', h(), [row('1', 'todo', { number: '1' })], { holds: [hold('1', { agent: 7 })], agentOf: () => ended as never }, 'quiet'],
    ['a waiting hold of a review', h(), [row('1', 'review', { number: '1' })], { holds: [hold('1', { agent: 7, waiting: true })], agentOf: () => ended as never }, 'work'],
    ['a done row held', h(), [row('1', 'done', { number: '1' })], { holds: [hold('1')] }, 'quiet'],
    ['next', h(), [row('1', 'todo', { next: true })], {}, 'ready'],
    ['end done', h({ end: 'done' }), [], {}, 'done'],
    ['all counted done', h({ counts: { done: 3, total: 3 } }), undefined, {}, 'done'],
    ['no tasks counted', h({ counts: { done: 0, total: 0 } }), undefined, {}, 'quiet'],
  ];
  for (const [what, hd, rows, more, want] of cases) {
    assert.equal(stateOf(hd, facts([hd], rows ? { 1: rows } : {}, more)), want, what);
  }
});

const pointerRow = (id: string, pointer: Record<string, unknown>): SpecRow => row(id, 'todo', { pointer: { id: `p${id}`, end: 'open', owners: [], ...pointer } });
const owner = (fields: Record<string, unknown>) => ({ project: 2, spec: '50', end: 'open', ...fields });

test('initiatives: leaves by their pointers, followed through the project at most four levels deep', () => {
  const init = (rows: SpecRow[], more: Partial<ListFacts> = {}, heads: Head[] = []) => {
    const h = head('1', { format: 'initiative' });
    return stateOf(h, facts([h, ...heads], { 1: rows }, more));
  };
  assert.equal(init([pointerRow('1', { end: 'archived' })]), 'done');
  assert.equal(init([pointerRow('1', { end: 'archived' }), pointerRow('2', { end: 'text' })]), 'quiet', 'a leaf not attached is not done');
  assert.equal(init([pointerRow('1', { owners: [owner({ end: 'done' })] })]), 'done');
  assert.equal(init([pointerRow('1', { owners: [owner({ counts: { done: 2, total: 2 } })] })]), 'done');
  const groups: [string | null, string][] = [['needs', 'needs'], ['working', 'work'], ['background', 'work'], ['idle', 'ready'], [null, 'ready']];
  for (const [group, want] of groups) {
    assert.equal(init([pointerRow('1', { owners: [owner({})] })], { groupOf: () => group }), want, String(group));
  }
  // The first of needs, work, ready, quiet that some leaf has.
  assert.equal(init([pointerRow('1', { owners: [owner({ project: 3 })] }), pointerRow('2', { owners: [owner({})] })],
    { groupOf: (p) => (p === 2 ? 'needs' : null) }), 'needs');

  // A chain of initiatives in one project: 1 → 2 → 3 → 4 → 5 → 6.
  const chain = (ownEnd: string) => {
    const heads: Head[] = [];
    const rows: Record<string, SpecRow[]> = {};
    for (let i = 1; i <= 5; i += 1) {
      heads.push(head(String(i), { format: 'initiative' }));
      rows[String(i)] = [pointerRow(`${i}0`, { owners: [{ project: 1, spec: String(i + 1), end: i === 5 ? ownEnd : 'open' }] })];
    }
    // Followed, the last list would be quiet: it has no tasks.
    heads.push(head('6'));
    return stateOf(heads[0]!, facts(heads, rows));
  };
  // Four levels down (depth 4) the pointed list counts by its owner's end, not by its own state.
  assert.equal(chain('done'), 'done');
  assert.equal(chain('open'), 'ready');
  // Within four levels the pointed list's own state counts.
  const near = [head('1', { format: 'initiative' }), head('2', { end: 'missing' })];
  assert.equal(stateOf(near[0]!, facts(near, { 1: [pointerRow('1', { owners: [{ project: 1, spec: '2', end: 'done' }] })] })), 'quiet');
});

test('groups: in order, pinned first unless done, by activity then identifier, the lead first among the pinned, archived only when shown', () => {
  const heads = [
    head('5', { activity: 1 }),
    head('3', { activity: 9 }),
    head('4', { activity: 9 }),
    head('8', { pinned: true, end: 'done' }),
    head('6', { pinned: true, activity: 1 }),
    head('7', { pinned: true, activity: 5 }),
    head('9', { end: 'archived:2026-02-01-old' }),
  ];
  const f = facts(heads, { 3: [row('1', 'doing')] });
  const shown = (list: ReturnType<typeof groupsOf>) => list.map((g) => [g.title, g.heads.map((x) => x.head.id)]);
  assert.deepEqual(shown(groupsOf(f, '6')), [['Pinned', ['6', '7']], ['In progress', ['3']], ['Quiet', ['4', '5']], ['Done', ['8']]]);
  assert.deepEqual(shown(groupsOf(f, null, true)).at(-1), ['Archived', ['9']]);
  assert.deepEqual(shown(groupsOf(f, null))[0], ['Pinned', ['7', '6']]);
});

test('chips: the first case that applies, then the flagged rows and threads', () => {
  const chips = (hd: Head, rows: SpecRow[] | undefined, more: Partial<ListFacts> = {}) => {
    const f = facts([hd], rows ? { [hd.id]: rows } : {}, more);
    return chipsOf(hd, stateOf(hd, f), f).map((c) => (c.name ? `${c.text} [${c.name} @${c.line}]` : c.text));
  };
  const cases: [string, Head, SpecRow[] | undefined, Partial<ListFacts>, string[]][] = [
    ['loading', head('1', { pending: true }), undefined, {}, ['Reading tasks.md']],
    ['archived with open tasks', head('1', { end: 'archived:2026-01-05' }), [row('1', 'todo'), row('2', 'hold'), row('3', 'done')], {}, ['Archived 2026-01-05', '2 open']],
    ['archived, all done', head('1', { end: 'archived:2026-01-05' }), [row('1', 'done')], {}, ['Archived 2026-01-05']],
    ['missing', head('1', { end: 'missing' }), [], {}, ['The folder is gone.']],
    ['elsewhere', head('1', { end: 'elsewhere' }), [], {}, ['Not on this branch.']],
    ['one wait in review', head('1'), [], { waits: [wait('1', 'a', { kind: 'review', number: '2.1', pr: 14, line: 9 })] },
      ['Task 2.1 in review: #14 [Open tasks.md at task 2.1 @9]']],
    ['one blocked wait with a reason, no number', head('1'), [], { waits: [wait('1', 'a', { title: 'Ship It', reason: 'waits on legal' })] },
      ['Ship It waits on legal [Open tasks.md at ship it @3]']],
    ['several waits, some blocked', head('1'), [], { waits: [wait('1', 'a', { kind: 'review' }), wait('1', 'b', { line: 7 }), wait('1', 'c')] },
      ['2 blocked [Open tasks.md at the first blocked task @7]']],
    ['two waits, none blocked', head('1'), [], { waits: [wait('1', 'a', { kind: 'review' }), wait('1', 'b', { kind: 'review' })] }, []],
    ['a problem', head('1', { notices: ['tasks.md has a merge conflict'] }), [], {}, ['tasks.md has a merge conflict']],
    ['done', head('1', { end: 'done' }), [row('1', 'done')], {}, ['Ready to archive']],
    ['no plain rows, a tasks document', head('1', { documents: [{ kind: 'tasks', path: 'tasks.md' }] }), [row('1', 'todo', { group: true })], {}, ['This file holds no tasks.']],
    ['no plain rows, plain format', head('1', { format: 'plain' }), [], {}, ['This file holds no tasks.']],
    ['no plain rows, no tasks document', head('1'), [], {}, ['No tasks yet.']],
    ['quiet with rows unknown', head('1'), undefined, {}, ['Nothing is ready']],
    ['quiet with its parts', head('1'), [row('1', 'hold'), row('2', 'review'), row('3', 'todo'), row('4', 'fog'), row('5', 'deferred'), row('6', 'deferred')], {},
      ['Nothing is ready: 1 on hold, 1 in review, 1 waits on a line, 1 fog, 2 deferred']],
    ['two todo rows wait', head('1'), [row('1', 'todo'), row('2', 'todo')], {}, ['Nothing is ready: 2 wait on a line']],
    ['pinned in progress', head('1', { pinned: true }), [row('1', 'doing')], {}, ['In progress']],
    ['pinned and ready', head('1', { pinned: true }), [row('1', 'todo', { next: true })], {}, ['Ready']],
    ['in progress, not pinned', head('1'), [row('1', 'doing')], {}, []],
    ['flagged rows and threads', head('1'), [row('1', 'doing'), row('2', 'todo', { flags: ['unknown_marker'] }), row('3', 'todo', { flags: ['repeats_number'] })],
      { threadsOnTurn: () => 1 }, ['2 flagged [Open tasks.md at the first flagged line @3]', '1 thread on your turn']],
  ];
  for (const [what, hd, rows, more, want] of cases) assert.deepEqual(chips(hd, rows, more), want, what);

  // An initiative: one chip per group of leaves, naming its first leaf.
  const init = head('1', { format: 'initiative' });
  const rows = [
    pointerRow('1', { owners: [owner({})] }), pointerRow('2', { owners: [owner({})] }),
    pointerRow('3', { end: 'pending' }), pointerRow('4', { end: 'archived' }),
  ];
  assert.deepEqual(chips(init, rows, { groupOf: () => 'needs' }), ['2 specs need you [Go to t1 @2]', '1 not attached [Go to t3 @4]']);
  assert.deepEqual(chips(init, rows.slice(0, 1), { groupOf: () => 'working' }), ['1 in progress [Go to t1 @2]']);
  assert.deepEqual(chips(init, rows.slice(0, 1), { groupOf: () => 'needs' }), ['1 spec needs you [Go to t1 @2]']);
  assert.deepEqual(chips(init, rows.slice(3), {}), ['Ready to archive']);
});

test('the line a row opens and its tip', () => {
  const target = (hd: Head, rows: SpecRow[], more: Partial<ListFacts> = {}) => {
    const f = facts([hd], { [hd.id]: rows }, more);
    return targetOf(hd, stateOf(hd, f), f);
  };
  assert.deepEqual(target(head('1'), [], { waits: [wait('1', 'a', { number: '3', line: 12 })] }), { line: 12, tip: 'Open tasks.md at task 3' });
  assert.deepEqual(target(head('1'), [], { waits: [wait('1', 'a', { line: 12 })] }), { line: 12, tip: 'Open tasks.md at line 12' });
  assert.deepEqual(target(head('1'), [row('4', 'todo', { next: true, number: '1.2' })]), { line: 5, tip: 'Open tasks.md at task 1.2' });
  assert.deepEqual(target(head('1'), [row('4', 'todo', { next: true })]), { line: 5, tip: 'Open tasks.md at t4' });
  assert.deepEqual(target(head('1'), [row('6', 'doing')]), { line: 7, tip: 'Open tasks.md at t6' });
  assert.deepEqual(target(head('1'), [row('6', 'todo')]), { line: 1, tip: 'Open tasks.md' });
  const init = head('1', { format: 'initiative' });
  assert.deepEqual(target(init, [pointerRow('1', { end: 'archived' }), pointerRow('7', { owners: [owner({})] })]), { line: 8, tip: 'Open tasks.md at line 8' });
});

test('bar words, segments and the spoken name', () => {
  const bar = (hd: Head, rows: SpecRow[] | undefined, more: Partial<ListFacts> = {}) => barOf(hd, facts([hd], rows ? { [hd.id]: rows } : {}, more));
  const one = bar(head('1'), [row('1', 'done')]);
  assert.equal(one.words, '1 of 1 task is done.');
  const mixed = bar(head('1'), [row('1', 'done'), row('2', 'doing'), row('3', 'review'), row('4', 'hold'), row('5', 'todo'), row('6', 'todo'), row('7', 'fog'), row('8', 'dropped'), row('9', 'todo', { group: true })]);
  assert.equal(mixed.words, '1 of 6 tasks are done. 1 in progress, 1 in review, 1 on hold, 2 not started.');
  assert.deepEqual(mixed.segments.map((s) => [s.marker, s.share, s.words]), [
    ['done', 1 / 8, '1 done'], ['doing', 1 / 8, '1 in progress'], ['review', 1 / 8, '1 in review'], ['hold', 1 / 8, '1 on hold'],
    ['todo', 2 / 8, '2 not started'], ['away', 2 / 8, '2 fog, deferred or dropped'],
  ]);
  const counted = bar(head('1', { counts: { done: 2, total: 4 } }), undefined);
  assert.deepEqual([counted.words, counted.segments.map((s) => [s.marker, s.share])], ['2 of 4 tasks are done.', [['done', 0.5]]]);
  assert.equal(bar(head('1'), [row('1', 'todo'), row('2', 'todo')]).words, '0 of 2 tasks are done. 2 not started.');
  const init = head('1', { format: 'initiative' });
  assert.equal(bar(init, [pointerRow('1', { end: 'archived' })]).words, '1 of 1 spec is done.');
  assert.equal(bar(init, [pointerRow('1', { end: 'archived' }), pointerRow('2', { owners: [owner({})] }), pointerRow('3', { end: 'text' })], { groupOf: () => 'needs' }).words,
    '1 of 3 specs are done. 1 need you, 1 not attached.');

  const f = facts([head('1', { title: 'Add login', pinned: true })], { 1: [row('1', 'doing'), row('2', 'done')] });
  assert.equal(spokenName(f.heads[0]!, 'work', f), 'Spec: Add login, in progress, pinned. 1 of 2 tasks are done. 1 in progress.');
  const g = facts([head('1', { format: 'initiative', name: 'big' })], { 1: [pointerRow('1', { end: 'archived' })] });
  assert.equal(spokenName(g.heads[0]!, 'done', g), 'Initiative: big, ready to archive. 1 of 1 spec is done.');
});
