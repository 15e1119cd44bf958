import assert from 'node:assert/strict';
import { test } from 'node:test';
import {
  REVEAL, SHOW_FILE, branchDescription, branchFailureLine, diffLabel, diffLine, rightEditable, sameSides, sideSize,
  type Diff, type Side,
} from '../../src/core/git/diff.js';

const stamp = { mtime: '1700000000.5', size: 3 };
const text = (t: string, more: Partial<Side> = {}): Side => ({ kind: 'text', text: t, lossy: false, stamp, ...more });
const diff = (head: Side, work: Side, header: Diff['header'] = { kind: 'changed' }, more: Partial<Diff> = {}): Diff => ({ head, work, header, ...more });
const n = { name: 'logo.png', folder: 'shop' };

test('the label of what a diff compares', () => {
  assert.equal(diffLabel(undefined), 'HEAD ↔ Working Tree');
  assert.equal(diffLabel('head'), 'HEAD ↔ Working Tree');
  assert.equal(diffLabel('staged'), 'HEAD ↔ Index');
  assert.equal(diffLabel('unstaged', true), 'Index ↔ Working Tree');
  assert.equal(diffLabel('unstaged', false), 'HEAD ↔ Working Tree');
  assert.equal(diffLabel('branch'), 'Merge base ↔ Working Tree');
});

test('binary and too large sides give one line with both sizes; a missing side is none', () => {
  const cases: [Diff, string, string | undefined, string | undefined][] = [
    [diff({ kind: 'binary', size: 1500 }, { kind: 'binary', size: 2_345_678 }), 'logo.png is a binary file.',
      'At HEAD: 1.5 KB. Now: 2.3 MB.', REVEAL],
    [diff({ kind: 'missing' }, { kind: 'binary', size: 999 }, { kind: 'added' }), 'logo.png is a binary file.',
      'At HEAD: none. Now: 999 bytes.', REVEAL],
    // A text side counts the UTF-8 bytes of its text.
    [diff(text('é'.repeat(1000)), { kind: 'binary', size: 3_000_000_000 }), 'logo.png is a binary file.',
      'At HEAD: 2 KB. Now: 3 GB.', REVEAL],
    [diff(text('ab'), { kind: 'too-large', size: 2_100_000 }), 'The diff of logo.png is too large to show.',
      'At HEAD: 2 bytes. Now: 2.1 MB. Brelk shows diffs up to 2 MB a side.', SHOW_FILE],
    [diff(text('a'), text('b'), { kind: 'no-git' }), 'logo.png is no longer in a git repository, so this diff has no base.', undefined, SHOW_FILE],
    [diff({ kind: 'unsupported' }, { kind: 'binary', size: 4 }), 'Brelk cannot show this diff yet.', undefined, undefined],
    [diff({ kind: 'missing' }, { kind: 'missing' }, { kind: 'deleted' }), 'logo.png is no longer in shop or in HEAD.', undefined, undefined],
  ];
  for (const [d, line, detail, button] of cases) {
    const got = diffLine(d, n);
    assert.deepEqual(got, { line, ...(detail ? { detail } : {}), ...(button ? { button } : {}) }, line);
  }
  assert.equal(diffLine(diff(text('a'), text('b')), n), null, 'two text sides show as they are');
  assert.equal(diffLine(diff({ kind: 'missing' }, text('b'), { kind: 'untracked' }), n), null);
  assert.equal(sideSize({ kind: 'missing' }), 'none');
});

test('equal text sides are two sides marked the same, not a failure', () => {
  const d = diff(text('same\n'), text('same\n'));
  assert.equal(diffLine(d, n), null);
  assert.equal(sameSides(d), true);
  assert.equal(sameSides(diff(text('a'), text('b'))), false);
});

test('the description of a branch diff: its default branch and the short merge base', () => {
  const base = '0123456789abcdef0123456789abcdef01234567';
  const cases: [Partial<Diff>, Diff['header']['kind'], string][] = [
    [{ default: 'trunk', merge_base: base }, 'changed', 'against trunk, from 0123456'],
    [{ merge_base: base }, 'changed', 'against the default branch, from 0123456'],
    [{ default: 'trunk' }, 'changed', 'against an empty tree'],
    [{ default: 'trunk', merge_base: base }, 'added', 'added on the branch'],
    [{ default: 'trunk', merge_base: base }, 'deleted', 'deleted on the branch'],
  ];
  for (const [more, kind, want] of cases) assert.equal(branchDescription(diff(text('a'), text('b'), { kind }, more)), want);
});

test('the lines of a branch diff that failed, and none for other failures', () => {
  assert.equal(branchFailureLine({ code: 'not-found', reason: 'x' }), 'Git no longer holds the merge base of this branch, so Brelk has no diff against it.');
  assert.equal(branchFailureLine({ code: 'no-default-branch', reason: 'x' }), 'No default branch, so Brelk has no diff against it.');
  assert.equal(branchFailureLine({ code: 'no-merge-base', reason: 'x' }),
    'This branch shares no history with its default branch, so Brelk has no diff against it.');
  assert.equal(branchFailureLine({ code: 'error', reason: 'x' }), null);
  assert.equal(branchFailureLine('text'), null);
});

test('the right side is editable only when unstaged, not a link, valid UTF-8 text with a stamp and one kind of line end', () => {
  const ok = diff(text('a'), text('a\nb\n'));
  assert.equal(rightEditable(ok, undefined), true);
  assert.equal(rightEditable(ok, 'unstaged'), true);
  assert.equal(rightEditable(ok, 'branch'), true);
  assert.equal(rightEditable(ok, 'staged'), false, 'staged: read-only whatever the file');
  assert.equal(rightEditable(diff(text('a'), text('b'), { kind: 'changed', link: true }), undefined), false);
  assert.equal(rightEditable(diff(text('a'), text('b', { lossy: true })), undefined), false);
  assert.equal(rightEditable(diff(text('a'), { kind: 'text', text: 'b', lossy: false }), undefined), false, 'no stamp');
  assert.equal(rightEditable(diff(text('a'), text('a\r\nb\n')), undefined), false, 'CRLF and LF');
  assert.equal(rightEditable(diff(text('a'), text('a\rb')), undefined), false, 'a lone CR');
  assert.equal(rightEditable(diff(text('a'), text('a\r\nb\r\n')), undefined), true);
  assert.equal(rightEditable(diff(text('a'), { kind: 'binary', size: 3 }), undefined), false);
});
