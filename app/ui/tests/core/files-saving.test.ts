import assert from 'node:assert/strict';
import { test } from 'node:test';
import { afterWrite, asSaveFailure, saveMessage, stampToSend, type SavedBuffer } from '../../src/core/files/saving.js';

const stamp = { mtime: '1700000000.5', size: 12 };

test('a failed save words its message by code and reason', () => {
  const cases: [string, string, string | null][] = [
    ['link', 'x', 'Brelk cannot save a.rs: the path goes through a link.'],
    ['not-allowed', 'another user owns it', 'Brelk cannot save a.rs: another user owns it.'],
    ['not-allowed', 'the path is a folder', 'Brelk cannot save a.rs: it is not a regular file.'],
    ['not-readable', 'Permission denied (os error 13)', 'Brelk cannot save a.rs: the system or the file mode does not let it write here.'],
    ['disk-full', 'No space left on device (os error 28)', 'Brelk cannot save a.rs: the disk is full.'],
    ['too-large', 'the text is over 5,000,000 bytes', 'Brelk saves files up to 5 MB. a.rs is too large to save.'],
    ['too-large', 'the text is too large to send', 'Brelk saves files up to 5 MB. a.rs is too large to save.'],
    ['not-found', 'the folder is missing', 'Brelk cannot save a.rs: its folder is not there.'],
    ['error', 'the folder does not answer',
      'web does not answer, so Brelk does not know whether the save worked. Read the file again before you save.'],
    ['error', 'the background process did not answer', 'Brelk cannot save a.rs.'],
    ['unknown', 'the background process did not answer', 'Brelk cannot save a.rs.'],
    ['busy', 'x', 'Brelk cannot save a.rs.'],
    ['conflict', 'the file changed on disk', null],
  ];
  for (const [code, reason, want] of cases) assert.equal(saveMessage({ code, reason }, 'a.rs', 'web'), want, `${code}: ${reason}`);
});

test('the write carries the read stamp, or none for a file gone from disk', () => {
  assert.deepEqual(stampToSend(stamp, false), stamp);
  assert.equal(stampToSend(stamp, true), null);
  assert.equal(stampToSend(null, false), null);
});

test('a saved buffer takes the new stamp and is clean unless edited meanwhile', () => {
  const buffer: SavedBuffer = { name: 'a.rs', folder: 'web', sent: 'one', current: 'one', shown: true };
  assert.deepEqual(afterWrite({ stamp }, buffer), { saved: true, stamp, clean: true });
  assert.deepEqual(afterWrite({ stamp }, { ...buffer, current: 'one two' }), { saved: true, stamp, clean: false });
});

test('after a failed save a shown buffer shows the message, and re-reads on a conflict or a silent folder', () => {
  const shown: SavedBuffer = { name: 'a.rs', folder: 'web', sent: 'one', current: 'one', shown: true };
  const cases: [string, string, object][] = [
    ['conflict', 'the file changed on disk', { show: null, reread: true, notAnswering: false }],
    ['error', 'the folder does not answer', {
      show: 'web does not answer, so Brelk does not know whether the save worked. Read the file again before you save.',
      reread: true, notAnswering: true,
    }],
    ['unknown', 'the background process did not answer', { show: 'Brelk cannot save a.rs.', reread: false, notAnswering: false }],
    ['disk-full', 'No space left on device (os error 28)', { show: 'Brelk cannot save a.rs: the disk is full.', reread: false, notAnswering: false }],
  ];
  for (const [code, reason, want] of cases) {
    assert.deepEqual(afterWrite({ failure: { code, reason } }, shown), { saved: false, notice: null, ...want }, code);
  }
});

test('a buffer no tab shows keeps the message as its notice, none for a conflict', () => {
  const hidden: SavedBuffer = { name: 'a.rs', folder: 'web', sent: 'one', current: 'one', shown: false };
  const off = { saved: false, show: null, reread: false, notAnswering: false };
  assert.deepEqual(afterWrite({ failure: { code: 'conflict', reason: 'the file changed on disk' } }, hidden), { ...off, notice: null });
  assert.deepEqual(afterWrite({ failure: { code: 'link', reason: 'x' } }, hidden),
    { ...off, notice: 'Brelk cannot save a.rs: the path goes through a link.' });
});

test('what the client throws reads as a save failure', () => {
  assert.deepEqual(asSaveFailure({ code: 'conflict', reason: 'the file changed on disk' }), { code: 'conflict', reason: 'the file changed on disk' });
  assert.deepEqual(asSaveFailure(new Error('boom')), { code: 'error', reason: 'boom' });
  assert.deepEqual(asSaveFailure('boom'), { code: 'error', reason: 'boom' });
});
