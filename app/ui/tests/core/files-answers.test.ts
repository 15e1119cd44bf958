import assert from 'node:assert/strict';
import { test } from 'node:test';
import { ReadTickets } from '../../src/core/files/answers.js';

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
