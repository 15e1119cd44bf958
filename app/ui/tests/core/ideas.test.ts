// The idea composer's rules as tables: the first line, slug and name derivation (in code points),
// slug validity, when an idea can start, the failure messages and the start line.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import type { Harness } from '../../src/core/harnesses.js';
import { IdeaState, canStart, failureMessage, firstLine, ideaHarness, ideaLine, nameOf, slugOf, targetOf, validSlug } from '../../src/core/ideas/idea.js';

const letters = 'abcdefghij'.repeat(10);

test('derivation: first line, slug and project name', () => {
  const cases: [string, string, string][] = [
    // idea, slug, name
    ['Build a CLI tool for Notes!', 'build-a-cli-tool-for-notes', 'Build a CLI tool for Notes!'],
    ['?!… — ***', 'idea', '?!… — ***'],
    [letters, letters.slice(0, 40), letters.slice(0, 80)],
    [letters.toUpperCase(), letters.slice(0, 40), letters.toUpperCase().slice(0, 80)],
    ['\n  \n\tWrite\ta game\u0007 \nsecond line', 'write-a-game', 'Write a game'],
    ['one two three four five six seven eight nine ten', 'one-two-three-four-five-six-seven-eight', 'one two three four five six seven eight nine ten'],
    ['aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa bb', 'aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa', 'aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa bb'],
    ['Café über 日本', 'caf-ber', 'Café über 日本'],
    ['', 'idea', 'idea'],
    // 79 emoji and more: the name counts code points, not UTF-16 units.
    ['😀'.repeat(79) + 'xy', 'xy', '😀'.repeat(79) + 'x'],
  ];
  for (const [idea, slug, name] of cases) {
    const line = firstLine(idea);
    assert.equal(slugOf(line), slug, JSON.stringify(idea));
    assert.equal(nameOf(line, slugOf(line)), name, JSON.stringify(idea));
  }
});

test('slug validity', () => {
  const cases: [string, boolean][] = [
    ['a.b_c-1', true], ['idea', true], ['9', true], ['-lead', false], ['.hidden', false], ['has blank', false],
    ['', false], ['a'.repeat(64), true], ['a'.repeat(65), false], ['naïve', false], ['a/b', false],
  ];
  for (const [slug, valid] of cases) assert.equal(validSlug(slug), valid, slug);
});

test('can start: a prompt that is not blank and at most 4,000 code points, a valid slug, not busy, ready', () => {
  const ok = { idea: 'x', slug: 'x', busy: false, ready: true };
  const cases: [Partial<typeof ok>, boolean][] = [
    [{}, true], [{ idea: ' \n\t ' }, false], [{ idea: '\u0001\u0002' }, false], [{ idea: 'a'.repeat(4000) }, true],
    [{ idea: 'a'.repeat(4001) }, false], [{ idea: '😀'.repeat(4000) }, true], [{ slug: '-x' }, false], [{ busy: true }, false],
    [{ ready: false }, false],
  ];
  for (const [fields, can] of cases) assert.equal(canStart({ ...ok, ...fields }), can, JSON.stringify(fields).slice(0, 60));
});

test('the idea state: the slug follows the text until edited; emptying makes it follow again', () => {
  const s = new IdeaState();
  s.setIdea('Build a CLI tool for Notes!');
  assert.equal(s.slug, 'build-a-cli-tool-for-notes');
  s.setSlug('notes');
  s.setIdea('Something else');
  assert.equal(s.slug, 'notes');
  assert.equal(s.name, 'Something else');
  s.empty();
  assert.equal(s.slug, 'idea');
  s.setIdea('Again');
  assert.equal(s.slug, 'again');
});

test('a start that went through empties the state, but keeps a text typed during the wait', () => {
  const s = new IdeaState();
  s.setIdea('Build a game');
  s.setHarness('claude');
  s.startedWith('Build a game');
  assert.deepEqual([s.idea, s.slug, s.slugEdited, s.harness], ['', 'idea', false, null]);
  s.setIdea('Build a game');
  s.setIdea('Build a game\nwith three levels');
  s.startedWith('Build a game');
  assert.equal(s.idea, 'Build a game\nwith three levels');
});

test('failure messages by code', () => {
  const cases: [unknown, string][] = [
    [{ code: 'exists', reason: 'x' }, 'A folder with that name exists in ~/Brelk.'],
    [{ code: 'invalid', reason: 'x' }, 'The name or the folder is not good. Change the folder name or pick another folder.'],
    [{ code: 'disk-full', reason: 'x' }, 'The disk is full, so Brelk cannot save the project. The folder stays.'],
    [{ code: 'cannot-save', reason: 'x' }, 'Brelk cannot save the project. The folder stays.'],
    [{ code: 'git', reason: 'git init failed' }, 'Git cannot start the repository: git init failed'],
    [{ code: 'error', reason: 'the background process did not answer' }, 'Brelk cannot start the idea: the background process did not answer'],
    [{ reason: 'no code' }, 'Brelk cannot start the idea: no code'],
  ];
  for (const [failure, text] of cases) assert.equal(failureMessage(failure, '~/Brelk'), text);
  assert.equal(targetOf('~/Code//', 'notes'), '~/Code/notes');
});

test('the harness of a start and its line', () => {
  const list: Harness[] = [
    { id: 'a', name: 'A', short_name: 'A', icon: '' },
    { id: 'b', name: 'B', short_name: 'B', icon: '', prompt_argument: true, launch: 'bee' },
    { id: 'c', name: 'C', short_name: 'C', icon: '', prompt_argument: true, prompt_flag: '--prompt' },
  ];
  assert.equal(ideaHarness(list, 'c', 'b')?.id, 'c');
  assert.equal(ideaHarness(list, 'gone', 'b')?.id, 'b');
  assert.equal(ideaHarness(list, null, 'gone')?.id, 'a');
  const cases: [Harness, string, string, string, boolean][] = [
    [list[0]!, "it's", '/bin/bash', 'a', false],
    [list[1]!, "it's\tdone", '/bin/zsh', "bee -- 'it'\\''s    done'", true],
    [list[2]!, 'go', '/usr/bin/fish', "c --prompt='go'", true],
    [list[2]!, 'go', '/bin/tcsh', 'c', false],
  ];
  for (const [h, idea, shell, line, passed] of cases) assert.deepEqual(ideaLine(h, idea, shell), { line, passed }, `${h.id} ${shell}`);
});
