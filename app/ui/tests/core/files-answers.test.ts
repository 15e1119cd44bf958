import assert from 'node:assert/strict';
import { test } from 'node:test';
import { ReadTickets, changedSpan } from '../../src/core/files/answers.js';

type Step = 'edited' | 'saving' | 'read' | 'close';

test('a read answer applies only when nothing touched the buffer and no newer read began since it started', () => {
  // The steps between the start of a read and its answer, and whether the answer applies.
  const cases: [string, Step[], boolean][] = [
    ['nothing happened', [], true],
    ['the user typed', ['edited'], false],
    ['a save started', ['saving'], false],
    ['the user typed and saved (the change event of the first save read late)', ['edited', 'saving'], false],
    ['a newer read began', ['read'], false],
    ['the file closed', ['close'], false],
  ];
  for (const [name, steps, applies] of cases) {
    const reads = new ReadTickets();
    reads.edited();
    const ticket = reads.begin();
    for (const step of steps) {
      if (step === 'edited') reads.edited();
      else if (step === 'saving') reads.saving();
      else if (step === 'read') reads.begin();
      else reads.dropAll();
    }
    assert.equal(reads.current(ticket), applies, name);
  }
});

test('the read begun after the last edit and save is the one that applies', () => {
  const reads = new ReadTickets();
  const early = reads.begin();
  reads.edited();
  reads.saving();
  const late = reads.begin();
  assert.equal(reads.current(early), false);
  assert.equal(reads.current(late), true);
  // It stays current until the buffer changes again.
  reads.edited();
  assert.equal(reads.current(late), false);
});

test('a file read again goes in as one edit of the text that changed', () => {
  const cases: [string, string, string, { start: number; end: number; text: string }][] = [
    ['one line changed in the middle', 'a\nb\nc\n', 'a\nB\nc\n', { start: 2, end: 3, text: 'B' }],
    ['a line added at the end', 'a\nb\n', 'a\nb\nc\n', { start: 4, end: 4, text: 'c\n' }],
    ['a line removed at the start', 'x\na\nb\n', 'a\nb\n', { start: 0, end: 2, text: '' }],
    ['a repeated letter: the edit stays inside both', 'aaa', 'aa', { start: 2, end: 3, text: '' }],
    ['all replaced', 'abc', 'xyz', { start: 0, end: 3, text: 'xyz' }],
    ['emptied', 'abc', '', { start: 0, end: 3, text: '' }],
    ['an emoji changed: its pair stays whole', 'a😀b', 'a😁b', { start: 1, end: 3, text: '😁' }],
    ['a CR LF file changed after a line end', 'a\r\nb', 'a\r\nc', { start: 3, end: 4, text: 'c' }],
    ['a line end turned from LF to CR LF', 'a\nb', 'a\r\nb', { start: 1, end: 2, text: '\r\n' }],
    ['a CR LF pair never split', 'a\r\nb', 'a\rb', { start: 1, end: 3, text: '\r' }],
  ];
  for (const [what, before, after, want] of cases) {
    const got = changedSpan(before, after);
    assert.deepEqual(got, want, what);
    assert.equal(before.slice(0, got.start) + got.text + before.slice(got.end), after, what);
  }
});
