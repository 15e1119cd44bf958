// The commands palette's list: matching by words, the idea row only when nothing matches a
// non-blank query (with the trimmed query), and the no-project note of the empty list.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { commandList, type Command } from '../../src/core/ideas/palette.js';

const idea: Command = { id: 'idea', name: 'Start from an Idea…', key: '⌥⇧⌘N' };
const folder: Command = { id: 'open-folder', name: 'Open Folder…', key: '⌥⇧⌘O' };
const commands: Command[] = [idea, folder, { id: 'new-terminal', name: 'New Terminal', key: '' }];
const ways = { idea, folder };
const shown = (query: string, hasProjects = true) => {
  const list = commandList(query, commands, hasProjects, ways);
  return { rows: list.rows.map((r) => (r.kind === 'idea' ? `idea ${r.title} [${r.right}] ${JSON.stringify(r.text)}` : `${r.id} ${r.right}`)), notes: list.notes };
};

test('the rows for a query', () => {
  const cases: [string, boolean, string[]][] = [
    ['', true, ['idea ⌥⇧⌘N', 'open-folder ⌥⇧⌘O', 'new-terminal ']],
    ['FOLDER', true, ['open-folder ⌥⇧⌘O']],
    ['  new   term ', true, ['new-terminal ']],
    ['term new', false, ['new-terminal ']],
    ['idea', true, ['idea ⌥⇧⌘N']],
    ['  a notes app  ', true, ['idea Start from an Idea “a notes app” [Start] "a notes app"']],
    ['a notes app', false, ['idea Start from an Idea “a notes app” [Start] "a notes app"']],
    ['   ', true, ['idea ⌥⇧⌘N', 'open-folder ⌥⇧⌘O', 'new-terminal ']],
    ['   ', false, []],
  ];
  for (const [query, hasProjects, rows] of cases) assert.deepEqual(shown(query, hasProjects).rows, rows, JSON.stringify([query, hasProjects]));
});

test('with no project the empty list names the two ways in, by key or else by name', () => {
  assert.deepEqual(shown('', false).notes, ['⌥⇧⌘N starts one from an idea.', '⌥⇧⌘O opens a folder.']);
  assert.deepEqual(shown('', true).notes, []);
  assert.deepEqual(shown('zzz', false).notes, []);
  const bare = commandList('', [], false, { idea: { ...idea, key: '' }, folder });
  assert.deepEqual(bare.notes, ['Start from an Idea… starts one from an idea.', '⌥⇧⌘O opens a folder.']);
});
