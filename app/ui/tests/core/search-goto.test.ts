import assert from 'node:assert/strict';
import { test } from 'node:test';
import { commandList, type Command } from '../../src/core/ideas/palette.js';
import { NO_OPTIONS, findRequest, isActive } from '../../src/core/search/find.js';
import {
  FileNameSearch, ProjectGate, RecentFiles, allGroups, commandRows, fileNotes, fuzzyMatch, grouped, projectRows, rankRows,
  recapOf, recapText, rowOf, scoreRow, type FilesAnswer, type GotoProject,
} from '../../src/core/search/goto.js';
import { recorder, settle } from './fake.js';

test('the fuzzy match: a subsequence, case folded, consecutive characters as one range', () => {
  const cases: [string, string, [number, number][] | null][] = [
    ['', 'main.ts', []],
    ['  ', 'main.ts', []],
    ['mts', 'main.ts', [[0, 1], [5, 7]]],
    ['MAIN', 'main.ts', [[0, 4]]],
    ['ÉTÉ', 'été.md', [[0, 3]]],
    ['tm', 'main.ts', null],
    ['x', 'main.ts', null],
    // a character outside the BMP counts as one, its range covers both code units
    ['😀b', 'a😀b', [[1, 4]]],
  ];
  for (const [query, text, want] of cases) assert.deepEqual(fuzzyMatch(query, text), want, `${query} in ${text}`);
});

test('the score of a row: name first, else the path at half, bonuses for the start and a boundary', () => {
  // [query, name, path, score]
  const cases: [string, string, string, number][] = [
    // name, one range from the start: 40 + 20 - 1 - 7/1000
    ['main', 'main.ts', 'src/main.ts', 59 - 0.007],
    // name, one range after ".": 40 + 10 - 1
    ['ts', 'main.ts', 'src/main.ts', 49 - 0.007],
    // name, one range inside a word: 40 - 1
    ['ai', 'main.ts', 'src/main.ts', 39 - 0.007],
    // name, two ranges (a gap), from the start: 10 + 20 - 2
    ['mn', 'main.ts', 'src/main.ts', 28 - 0.007],
    // name, two ranges, the first after "_": 10 + 10 - 2
    ['abc', 'x_ab-c.c', 'x_ab-c.c', 18 - 0.008],
    // path only, one range from the start: (40 + 20) / 2 - 1
    ['src', 'main.ts', 'src/main.ts', 29 - 0.007],
    // path only, three ranges, the first after "/": (10 + 10) / 2 - 3
    ['smt', 'main.ts', 'lib/sub/main.ts', 7 - 0.007],
    // empty query: every row scores 1
    ['', 'main.ts', 'src/main.ts', 1],
    // no match in either
    ['zzz', 'main.ts', 'src/main.ts', -1],
  ];
  for (const [query, name, path, want] of cases) {
    const got = scoreRow(query, name, path).score;
    assert.ok(Math.abs(got - want) < 1e-9, `${query} in ${name} (${path}): ${got}, not ${want}`);
  }
  assert.deepEqual(scoreRow('src', 'main.ts', 'src/main.ts').on, 'path');
});

const project = (id: number, folders: string[], archived = false): GotoProject =>
  ({ id, name: `p${id}`, archived, folders: folders.map((f) => ({ id: f, shown: `~/${f}` })) });

test('rows: the shown folder, recent files first, ties in the daemon order, non-matching rows dropped', () => {
  const one = project(1, ['a']);
  const two = project(2, ['a', 'b']);
  assert.equal(rowOf(one, 'a', 'x.ts')!.shownFolder, '.');
  assert.equal(rowOf(one, 'a', 'src/x.ts')!.shownFolder, 'src');
  assert.equal(rowOf(two, 'b', 'x.ts')!.shownFolder, '~/b');
  assert.equal(rowOf(two, 'b', 'src/x.ts')!.shownFolder, '~/b/src');
  assert.equal(rowOf(one, 'gone', 'x.ts'), null);
  const found = ['b/util.ts', 'a/util.ts', 'readme.md', 'c/util.ts'].map((p) => rowOf(one, 'a', p)!);
  const recent = [rowOf(one, 'a', 'c/util.ts')!, rowOf(one, 'a', 'notes.txt')!];
  const ranked = rankRows('util', recent, found);
  assert.deepEqual(ranked.map((r) => [r.path, r.recent]), [['c/util.ts', true], ['b/util.ts', false], ['a/util.ts', false]]);
});

const answer = (files: string[], more: Partial<FilesAnswer> = {}): FilesAnswer => ({
  files: files.map((path) => ({ folder: 'a', path })), total: files.length, more: false, partial: false,
  capped: false, slow: [], gone: [], ...more,
});

function rig(projects: GotoProject[], selected: number | null = null) {
  const asks: { project: number; query: string; check: unknown; resolve: (a: FilesAnswer) => void; reject: (e: unknown) => void }[] = [];
  const { lines, log } = recorder();
  let changes = 0;
  const recent = new RecentFiles();
  const search = new FileNameSearch({
    ask: (project, query, check) => new Promise((resolve, reject) => asks.push({ project, query, check, resolve, reject })),
    projects: () => projects, selected: () => selected, recent, gate: new ProjectGate(), log,
    changed: () => { changes += 1; },
  });
  return { asks, lines, recent, search, changes: () => changes, select: (id: number | null) => { selected = id; } };
}

test('the search of all projects merges their answers; the check holds the recent files; gone ones leave them', async () => {
  const r = rig([project(1, ['a']), project(2, ['a']), project(3, ['a'], true)]);
  r.recent.shown({ project: 2, folder: 'a', path: 'old.ts' }, 1);
  r.recent.shown({ project: 2, folder: 'a', path: 'kept.ts' }, 2);
  r.search.update(' ut ', 'all');
  await settle();
  assert.deepEqual(r.asks.map((a) => [a.project, a.query, a.check]),
    [[1, 'ut', undefined], [2, 'ut', [{ folder: 'a', path: 'kept.ts' }, { folder: 'a', path: 'old.ts' }]]]);
  r.asks[0]!.resolve(answer(['util.ts', 'x/util.ts'], { total: 1200, more: true, partial: true }));
  r.asks[1]!.resolve(answer(['ut.c', 'util.ts'], { total: 30, capped: true, slow: ['~/x'], gone: [{ folder: 'a', path: 'old.ts' }] }));
  await settle();
  assert.deepEqual(r.search.found.map((f) => [f.project, f.path]), [[1, 'util.ts'], [1, 'x/util.ts'], [2, 'ut.c'], [2, 'util.ts']]);
  assert.deepEqual(r.search.figures, { partial: true, capped: true, more: true, total: 1230, slow: 1 });
  assert.deepEqual(r.recent.list.map((f) => f.path), ['kept.ts']);
  assert.ok(r.search.current);
  assert.deepEqual(fileNotes(r.search.figures, r.search.found.length), [
    'Still indexing. More files may appear.', '4 of 1,230+ files. Type more to narrow.',
    'Some folders are too large to index fully.', 'A folder did not answer in time.',
  ]);
  // Partial: the indexed event searches again; an empty query empties the rows and sends nothing.
  r.search.indexed();
  await settle();
  assert.equal(r.asks.length, 4);
  r.asks[2]!.resolve(answer([]));
  r.asks[3]!.resolve(answer([]));
  await settle();
  r.search.update('', 'all');
  assert.deepEqual(r.search.found, []);
  r.search.indexed();
  await settle();
  assert.equal(r.asks.length, 4);
});

test('an indexed event while a search is on its way searches again once it is answered', async () => {
  const r = rig([project(1, ['a'])]);
  r.search.update('ut', 'all');
  await settle();
  assert.equal(r.asks.length, 1);
  r.search.indexed();
  await settle();
  assert.equal(r.asks.length, 1, 'the search on its way is not doubled');
  r.asks[0]!.resolve(answer(['util.ts'], { partial: true }));
  await settle();
  assert.equal(r.asks.length, 2);
  r.asks[1]!.resolve(answer(['util.ts', 'x/util.ts']));
  await settle();
  assert.deepEqual(r.search.found.map((f) => f.path), ['util.ts', 'x/util.ts']);
  assert.equal(r.search.figures.partial, false);
});

test('a project failing twice is one slow folder; a missing project is skipped; the others keep their rows', async () => {
  const r = rig([project(1, ['a']), project(2, ['a']), project(3, ['a'])], 1);
  r.search.update('m', 'all');
  await settle();
  r.asks[0]!.resolve(answer(['main.ts']));
  r.asks[1]!.reject({ code: 'error', reason: 'the background process did not answer' });
  r.asks[2]!.reject({ code: 'not-found', reason: 'no project 3' });
  await settle();
  // Project 2 is asked once more, after its first search settled.
  assert.deepEqual(r.asks.map((a) => a.project), [1, 2, 3, 2]);
  r.asks[3]!.reject({ code: 'error', reason: 'Brelk cannot read the answer of files_search: {}' });
  await settle();
  assert.deepEqual(r.search.found.map((f) => f.path), ['main.ts']);
  assert.equal(r.search.figures.slow, 1);
  assert.deepEqual(fileNotes(r.search.figures, 1), ['A folder did not answer in time.']);
  assert.deepEqual(r.lines, ['Go to: the file search of project 2 failed', 'Go to: the file search of project 2 failed']);
  assert.equal(fileNotes({ ...r.search.figures, slow: 2 }, 1)[0], 'Some folders did not answer in time.');
});

test('one search at a time: a key changed meanwhile reruns when it settles, the stale answer is dropped', async () => {
  const r = rig([project(1, ['a']), project(2, ['a'])], 1);
  r.search.update('a', 'project');
  r.search.update('a', 'project');
  r.search.update('ab', 'project');
  await settle();
  assert.deepEqual(r.asks.map((a) => [a.project, a.query]), [[1, 'a']]);
  r.asks[0]!.resolve(answer(['a.ts']));
  await settle();
  assert.deepEqual(r.search.found, []);
  assert.deepEqual(r.asks.map((a) => a.query), ['a', 'ab']);
  // The scope "project" with no project selected searches every project.
  r.select(null);
  r.search.update('ab', 'project');
  r.asks[1]!.resolve(answer(['ab.ts']));
  await settle();
  assert.deepEqual(r.asks.slice(2).map((a) => a.project), [1, 2]);
  // A query over 256 bytes (UTF-8) is not sent.
  r.search.update('é'.repeat(129), 'all');
  assert.equal(r.search.tooLong, true);
  r.asks[2]!.resolve(answer(['x']));
  r.asks[3]!.resolve(answer(['y']));
  await settle();
  assert.equal(r.asks.length, 4);
  assert.deepEqual(r.search.found, []);
});

test('recent files: newest first, once each, at most 100', () => {
  const recent = new RecentFiles();
  for (let i = 0; i < 105; i += 1) recent.shown({ project: 1, folder: 'a', path: `f${i}` }, i);
  recent.shown({ project: 1, folder: 'a', path: 'f100' }, 200);
  assert.equal(recent.list.length, 100);
  assert.deepEqual(recent.list.slice(0, 3).map((r) => r.path), ['f100', 'f104', 'f103']);
  assert.deepEqual([grouped(0), grouped(999), grouped(1000), grouped(1234567)], ['0', '999', '1,000', '1,234,567']);
});

test('the box on everything: its groups ordered by their best rows, and when it searches text', () => {
  const projects: GotoProject[] = [
    { id: 1, name: 'shop', archived: false, folders: [{ id: 'a', shown: '~/shop' }] },
    { id: 2, name: 'notes', archived: false, folders: [{ id: 'b', shown: '~/notes' }] },
    { id: 3, name: 'shipyard', archived: true, folders: [{ id: 'c', shown: '~/shipyard' }] },
  ];
  const found = [rowOf(projects[0]!, 'a', 'src/shop_cart.ts')!, rowOf(projects[0]!, 'a', 'docs/snooze.md')!,
    rowOf(projects[1]!, 'b', 'notes/todo.txt')!];
  const commands: Command[] = [
    { id: 'snooze-1h', name: 'Snooze Project for 1 Hour', key: '' },
    { id: 'open-folder', name: 'Open Folder…', key: 'Ctrl+O' },
    { id: 'show-files', name: 'Show the Files', key: '' },
  ];
  const ways = { idea: { id: 'idea', name: 'Start from an Idea…', key: '' }, folder: commands[1]! };
  const order = (query: string) => allGroups(projectRows(query, projects), rankRows(query, [], found),
    commandRows(query, commandList(query, commands, true, ways).rows));
  // [query, the groups in order, the first row of each, whether a text search goes (scope "project")]
  const cases: [string, string[], string[], boolean][] = [
    // a project's name from its start beats a file that holds it after a boundary
    ['shop', ['Projects', 'Files', 'Commands'], ['shop', 'shop_cart.ts', 'Start from an Idea “shop”'], true],
    // the command's name from its start is the best row; the file matches with a gap
    ['snooze', ['Files', 'Commands'], ['snooze.md', 'Snooze Project for 1 Hour'], true],
    ['snooze pro', ['Commands'], ['Snooze Project for 1 Hour'], true],
    // words in another order: still the command, and no fuzzy row elsewhere
    ['project snooze', ['Commands'], ['Snooze Project for 1 Hour'], true],
    // "todo" is best as a file; the commands' own row to start an idea comes last
    ['todo', ['Files', 'Commands'], ['todo.txt', 'Start from an Idea “todo”'], true],
    // two bytes: no text search; "sh" starts a project, a file and a command: the shorter name
    // wins each tie of the ranges
    ['sh', ['Projects', 'Files', 'Commands'], ['shop', 'shop_cart.ts', 'Show the Files'], false],
    // an archived project is not a row
    ['shipyard', ['Commands'], ['Start from an Idea “shipyard”'], true],
    // three bytes of UTF-8 in two characters are enough
    ['sé', ['Commands'], ['Start from an Idea “sé”'], true],
  ];
  for (const [query, titles, firsts, text] of cases) {
    const groups = order(query);
    assert.deepEqual(groups.map((g) => g.title), titles, query);
    const firstOf = (g: (typeof groups)[number]) => {
      const row = g.rows[0] as { project?: GotoProject; name?: string; row?: { title: string } };
      return row.row?.title ?? (g.kind === 'projects' ? row.project!.name : row.name!);
    };
    assert.deepEqual(groups.map(firstOf), firsts, query);
    assert.equal(isActive({ kind: 'all', query, options: NO_OPTIONS, mask: '', scope: 'project' }), text, query);
    // In the scope "all" the box searches no text at all.
    assert.equal(isActive({ kind: 'all', query, options: NO_OPTIONS, mask: '', scope: 'all' }), false, query);
  }
  // The text search of the box on everything asks for two hits of a file.
  const request = findRequest({ kind: 'all', query: 'abc', options: NO_OPTIONS, mask: '', scope: 'project' }, {
    projects: () => [{ id: 1, name: 'shop' }], selected: () => ({ id: 1, name: 'shop' }), paneFiles: () => [], openFiles: () => [],
    buffers: () => [], focusedTerminal: () => null, projectTerminals: () => [],
  });
  assert.deepEqual(request.text, { query: 'abc', projects: [1], cap: 2 });
});

test('an agent\'s recap from a project\'s brief: the first recap line, in any section', () => {
  const line = (kind: string, text: string, who?: string) => ({ kind, text, ...(who ? { who } : {}) });
  const cases: [unknown, string | null][] = [
    [null, null],
    [{ band: 'hours', sections: [] }, null],
    [{ band: 'hours', sections: [{ section: 'left', lines: [line('item', 'a task')] }] }, null],
    [{ band: 'hours', sections: [{ section: 'left', lines: [line('item', 'a task')] },
      { section: 'since', lines: [line('recap', 'Fixed the login; tests next', 'Ada'), line('recap', 'second', 'Bo')] }] },
    'Ada: Fixed the login; tests next'],
    [{ band: 'hours', sections: [{ section: 'now', parts: [{ kind: 'working', lines: [line('recap', 'Half done')] }] }] }, 'Half done'],
    [{ band: 'hours', sections: [{ section: 'next', lines: [line('recap', ''), { kind: 'recap' }, 'x'] }] }, null],
  ];
  for (const [brief, want] of cases) {
    const got = recapOf(brief);
    assert.equal(got ? recapText(got) : null, want, JSON.stringify(brief));
  }
});
