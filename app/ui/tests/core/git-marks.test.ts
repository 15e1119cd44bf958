import assert from 'node:assert/strict';
import { test } from 'node:test';
import { MOST_EDITS, headText, lineMarks, marksSummary } from '../../src/core/git/marks.js';

const text = (t: string) => ({ kind: 'text', text: t, lossy: false });
const answer = (head: unknown, kind = 'changed', more: object = {}) => ({ head, work: text('x'), header: { kind, ...more } });

test('the HEAD text of an answer, every line added for a new file, and no marks otherwise', () => {
  assert.equal(headText(answer(text('a\nb\n'))), 'a\nb\n');
  assert.equal(headText(answer({ kind: 'missing' }, 'added')), '');
  assert.equal(headText(answer({ kind: 'missing' }, 'untracked')), '');
  assert.equal(headText(answer({ kind: 'missing' }, 'deleted')), null);
  assert.equal(headText(answer(text('a'), 'no-git')), null);
  assert.equal(headText(answer(text('a'), 'changed', { link: true })), null);
  assert.equal(headText(answer({ kind: 'binary', size: 4 })), null);
  assert.equal(headText('not an answer'), null);
});

test('added and modified lines of the current text against HEAD', () => {
  const cases: [string, string, number[], number[]][] = [
    ['a\nb\nc\n', 'a\nb\nc\n', [], []],
    ['a\nb\nc\n', 'a\nx\nb\nc\n', [2], []],
    ['a\nb\nc\n', 'a\nB\nc\n', [], [2]],
    // A change of two lines into three: all three modified.
    ['a\nb\nc\nd\n', 'a\nB\nC\nC2\nd\n', [], [2, 3, 4]],
    // Deleted lines alone mark nothing in the current text.
    ['a\nb\nc\n', 'a\nc\n', [], []],
    ['', 'a\nb', [1, 2], []],
    ['a\nb\n', 'z\na\nb\ny\n', [1, 4], []],
    // Line ends do not count as changes.
    ['a\r\nb\r\n', 'a\nb\n', [], []],
    // Repeated lines: the edit is found where it is.
    ['x\nx\nx\n', 'x\nx\ny\nx\n', [3], []],
    ['1\n2\n3\n4\n5\n6\n', '1\n2\nthree\n4\n5\nfive\nsix\n', [], [3, 6, 7]],
  ];
  for (const [head, now, added, modified] of cases) {
    assert.deepEqual(lineMarks(head, now), { added, modified }, JSON.stringify([head, now]));
  }
});

test('a rewrite beyond the edit limit marks every line between the common start and end as modified', () => {
  const old = Array.from({ length: MOST_EDITS }, (_, i) => `old ${i}`);
  const now = Array.from({ length: MOST_EDITS }, (_, i) => `new ${i}`);
  const marks = lineMarks(['top', ...old, 'end'].join('\n'), ['top', ...now, 'end'].join('\n'));
  assert.equal(marks.added.length, 0);
  assert.equal(marks.modified.length, MOST_EDITS);
  assert.equal(marks.modified[0], 2);
});

test('the summary counts lines, "line" for one', () => {
  assert.equal(marksSummary({ added: [1, 2], modified: [4] }), '2 added lines and 1 modified line against HEAD');
  assert.equal(marksSummary({ added: [], modified: [] }), '0 added lines and 0 modified lines against HEAD');
  assert.equal(marksSummary({ added: [3], modified: [1, 2] }), '1 added line and 2 modified lines against HEAD');
});
