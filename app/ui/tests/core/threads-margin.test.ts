// Threads beside a file's lines and in the panel, as tables over states and turns: the lines a
// thread covers, runs of unsent threads, choosing, stepping, the range of a new thread, the
// margin's pixels, the panel's groups, the send tip and the group actions.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import {
  announcement, buttonPlace, cardName, cardStep, chooseAt, fileThreads, glyphOf, hasMoved, joinsAbove, linesOf,
  marginWidth, narrowLayout, newRange, panelTop, rangeKind, removedRange, stateWords, stepFrom, wheel, wideLayout,
} from '../../src/core/threads/margin.js';
import {
  actionTip, canResolveAll, emptyHelp, groupOf, groupThreads, offersClear, offersResolveFixed, originOf, pendingCounts, rowPlace, sendTip,
} from '../../src/core/threads/panel.js';
import { cardQuick } from '../../src/core/threads/quick.js';
import type { Thread } from '../../src/core/threads/store.js';
import { Margin } from '../../src/core/threads/writes.js';

const agentSaid = { id: 1, rev: 1, author: 'agent', body: 'done', pending: false, token: null };
const yoursPending = { id: 2, rev: 1, author: 'you', body: 'look', pending: true, token: null };
function t(id: number, more: Partial<Thread> & Record<string, unknown> = {}): Thread {
  return {
    id, project: 7, folder: 'f1', path: 'src/a.ts', line: 3, span: 0, rev: 1, state: 'open', turn: 'agent', author: 'you',
    unlinked: null, comments: [agentSaid], ...more,
  } as Thread;
}

test('state words, range kinds and glyphs follow the first rule that fits', () => {
  const rows: [Partial<Thread>, string, string, string][] = [
    [{ state: 'pending', turn: 'you' }, 'not sent', 'unsent', 'comment'],
    [{ state: 'open', turn: 'you', comments: [agentSaid, yoursPending] }, 'not sent', 'unsent', 'wait'],
    [{ state: 'resolved', turn: 'you' }, 'resolved', 'other', 'thread'],
    [{ state: 'fixed', turn: 'reviewer' }, "reviewer's turn", 'fixed', 'thread'],
    [{ state: 'fixed', turn: 'agent' }, 'fixed: to verify', 'fixed', 'thread'],
    [{ state: 'fixed', turn: 'you' }, 'fixed: to verify', 'fixed', 'thread'],
    [{ state: 'open', turn: 'you' }, 'your turn', 'turn', 'wait'],
    [{ state: 'open', turn: 'agent' }, "agent's turn", 'other', 'thread'],
  ];
  for (const [more, words, kind, glyph] of rows) {
    const th = t(1, more);
    assert.deepEqual([stateWords(th), rangeKind(th), glyphOf(th)], [words, kind, glyph], JSON.stringify(more));
  }
  assert.equal(cardName('a.ts', t(1, { line: 4, span: 2 }), 30), "Thread on a.ts lines 4 to 6 agent's turn");
});

test('a thread past the end of the file shows on its last line', () => {
  const rows: [number, number, number, [number, number]][] = [
    [50, 0, 30, [30, 30]],
    [28, 5, 30, [28, 30]],
    [0, 2, 30, [1, 2]],
    [3, 1, 0, [1, 1]],
    [4, 2, 30, [4, 6]],
  ];
  for (const [line, span, count, want] of rows) {
    const got = linesOf({ line, span }, count);
    assert.deepEqual([got.first, got.last], want, `${line}+${span} in ${count}`);
  }
});

test('unsent threads on one line form a run; another line, a sent thread or the chosen one ends it', () => {
  const pending = (id: number, line: number) => t(id, { state: 'pending', line });
  const rows: [Thread[], number | null, boolean[]][] = [
    [[pending(1, 5), pending(2, 5), pending(3, 6)], null, [false, true, false]],
    [[pending(1, 5), pending(2, 5), pending(3, 5)], null, [false, true, true]],
    [[pending(1, 5), pending(2, 5)], 2, [false, false]],
    [[pending(1, 5), t(2, { line: 5 }), pending(3, 5)], null, [false, false, false]],
    // Past the end both read as the last line.
    [[pending(1, 40), pending(2, 41)], null, [false, true]],
  ];
  for (const [threads, chosen, want] of rows) assert.deepEqual(joinsAbove(threads, chosen, 30), want);
});

test('the threads of a file: resolved ones only in the mode "all" and not from GitHub; the resolved card joins', () => {
  const open = [t(4, { line: 9 }), t(2, { line: 3 })];
  const resolved = [t(5, { state: 'resolved', line: 3 }), t(6, { state: 'resolved', line: 1, origin: 'github' })];
  const ids = (list: Thread[]) => list.map((x) => x.id);
  assert.deepEqual(ids(fileThreads(open, resolved, 'open')), [2, 4]);
  assert.deepEqual(ids(fileThreads(open, resolved, 'all')), [2, 5, 4]);
  assert.deepEqual(ids(fileThreads(open, resolved, 'open', resolved[1])), [6, 2, 4]);
  assert.deepEqual(ids(fileThreads(open, resolved, 'all', resolved[0])), [2, 5, 4]);
  assert.deepEqual(ids(fileThreads(open, [], 'open', t(9, { state: 'resolved', unlinked: 'gone' }))), [2, 4]);
});

test('a click chooses the thread that matters most on its line; steps go by first line', () => {
  const list = [
    t(1, { state: 'resolved', line: 2, span: 6 }),
    t(2, { state: 'pending', line: 3, span: 4 }),
    t(3, { state: 'open', turn: 'agent', line: 4, span: 1 }),
    t(4, { state: 'fixed', line: 5 }),
    t(5, { state: 'open', turn: 'you', line: 7 }),
    t(6, { state: 'open', turn: 'you', line: 7 }),
  ];
  const rows: [number, number | null][] = [[2, 1], [3, 2], [4, 3], [5, 4], [6, 2], [7, 5], [9, null]];
  for (const [line, want] of rows) assert.equal(chooseAt(list, line, 30)?.id ?? null, want, `line ${line}`);
  const steps: [number, 'next' | 'previous', number | null][] = [
    [1, 'next', 2], [3, 'next', 2], [4, 'next', 3], [8, 'next', null], [3, 'previous', null], [5, 'previous', 3], [30, 'previous', 6],
  ];
  for (const [from, way, want] of steps) assert.equal(stepFrom(list, from, way, 30)?.id ?? null, want, `${way} from ${from}`);
  assert.equal(cardStep(list, 5, 'next', 30)?.id, 6);
  assert.equal(cardStep(list, 2, 'previous', 30), null);
  assert.equal(announcement(list, 7, 30, 'Ctrl+Super+.'), 'Thread, your turn. Ctrl+Super+. goes to it.');
  assert.equal(announcement(list, 5, 30, ''), 'Thread, fixed: to verify.');
  assert.equal(announcement(list, 2, 30, 'x'), null);
});

test('a new thread takes the selected lines; a selection ending at column 1 leaves that line out', () => {
  const sel = (startLine: number, startColumn: number, endLine: number, endColumn: number) =>
    ({ firstVisible: 10, selection: { startLine, startColumn, endLine, endColumn } });
  const rows: [Parameters<typeof newRange>[0], number, { line: number; span: number }][] = [
    [sel(3, 1, 7, 1), 30, { line: 3, span: 3 }],
    [sel(3, 1, 7, 4), 30, { line: 3, span: 4 }],
    [sel(5, 3, 5, 3), 30, { line: 5, span: 0 }],
    [sel(5, 1, 5, 1), 30, { line: 5, span: 0 }],
    [sel(6, 2, 7, 1), 30, { line: 6, span: 0 }],
    [sel(28, 1, 40, 2), 30, { line: 28, span: 2 }],
    [{ firstVisible: 12, selection: null }, 30, { line: 12, span: 0 }],
    [{ firstVisible: 1, selection: null }, 0, { line: 1, span: 0 }],
  ];
  for (const [place, count, want] of rows) assert.deepEqual(newRange(place, count), want, JSON.stringify(place));
  assert.deepEqual(removedRange(31, 30), { line: 30, span: 0 });
  assert.deepEqual(removedRange(1, 0), { line: 1, span: 0 });
  assert.deepEqual(removedRange(8, 30), { line: 8, span: 0 });
  assert.equal(hasMoved('\uFEFF  let a = 1;\r', 'let a = 1;', true), false);
  assert.equal(hasMoved('\tlet a = 1; ', 'let a = 2;', false), true);
  assert.equal(hasMoved('\uFEFFa', 'a', false), true);
});

test('the margin step skips "all" in a file without resolved threads and announces each mode', () => {
  const said: string[] = [];
  const margin = new Margin('open', (text) => said.push(text));
  assert.equal(margin.toggle(false), 'hidden');
  assert.equal(margin.toggle(false), 'open');
  assert.equal(margin.toggle(true), 'all');
  assert.equal(margin.toggle(true), 'hidden');
  assert.deepEqual(said, ['Comments are hidden.', 'Comments are shown.', 'Resolved comments are shown too.', 'Comments are hidden.']);
});

test('the margin in pixels: widths, the button, cards, the wheel, icons and the panel', () => {
  assert.deepEqual([marginWidth(true, 760), marginWidth(true, 759), marginWidth(false, 1000)], [288, 28, 0]);
  const button = (lineTop: number | null, textEnd: number) => buttonPlace({ lineTop, textEnd, viewWidth: 1000, viewHeight: 500, margin: 288, buttonWidth: 80 });
  assert.deepEqual(button(100, 200), { top: 100, left: 212 });
  assert.deepEqual(button(100, 900), { top: 100, left: 1000 - 288 - 10 - 80 });
  assert.equal(button(477, 10), null);
  assert.deepEqual(button(476, 10), { top: 476, left: 22 });
  assert.equal(button(-1, 10), null);
  const laid = wideLayout([
    { lineTop: 10, height: 50, sameLine: false, joins: false },
    { lineTop: 10, height: 30, sameLine: true, joins: false },
    { lineTop: 10, height: 30, sameLine: true, joins: true },
    { lineTop: null, height: 30, sameLine: false, joins: false },
    { lineTop: 200, height: 40, sameLine: false, joins: false },
  ], 220);
  assert.deepEqual(laid.tops, [10, 64, 94, null, 200]);
  assert.equal(laid.overflow, 200 + 40 + 8 - 220);
  assert.deepEqual(wheel(0, 28, 50, { up: 0, down: 30 }), { offset: 20, scroll: 30 });
  assert.deepEqual(wheel(20, 28, -50, { up: 100, down: 0 }), { offset: 0, scroll: -30 });
  assert.deepEqual(wheel(0, 10, 50, { up: 0, down: 0 }), { offset: 10, scroll: 0 });
  assert.deepEqual(narrowLayout([-30, 10, 20, null, 480], 500), [null, 10, 36, null, null]);
  assert.equal(panelTop(400, 200, 500), 292);
  assert.equal(panelTop(2, 100, 500), 8);
});

test('the panel groups by the first rule that fits and shows them in their order', () => {
  const rows: [Partial<Thread>, string][] = [
    [{ state: 'resolved', comments: [yoursPending] }, 'resolved'],
    [{ state: 'pending', turn: 'reviewer' }, 'notSent'],
    [{ state: 'open', turn: 'agent', comments: [yoursPending] }, 'notSent'],
    [{ state: 'fixed', turn: 'reviewer' }, 'reviewer'],
    [{ state: 'fixed', turn: 'you' }, 'fixed'],
    [{ state: 'open', turn: 'you' }, 'waits'],
    [{ state: 'open', turn: 'agent' }, 'agent'],
  ];
  for (const [more, want] of rows) assert.equal(groupOf(t(1, more)), want, JSON.stringify(more));
  const folders = [{ id: 'f2', path: '/b' }, { id: 'f1', path: '/a' }];
  const threads = [
    t(1, { folder: 'f1', path: 'b.ts', turn: 'you' }),
    t(2, { folder: 'f2', path: 'z.ts', turn: 'you', line: 9 }),
    t(3, { folder: 'f2', path: 'z.ts', turn: 'you', line: 2 }),
    t(4, { folder: 'gone', path: 'a.ts', turn: 'you' }),
    t(5, { folder: 'f1', path: 'B.ts', turn: 'you' }),
    t(6, { state: 'resolved' }),
    t(7, { state: 'fixed' }),
    t(8, { merged_into: 3 }),
    t(9, { origin: 'github', turn: 'reviewer' }),
  ];
  const groups = groupThreads(threads, folders, 'all');
  assert.deepEqual(groups.map((g) => [g.heading, g.threads.map((x) => x.id)]), [
    ['Your turn', [3, 2, 5, 1, 4]], ['Fixed', [7]], ["Reviewer's turn", [9]], ['Resolved', [6]],
  ]);
  assert.deepEqual(groupThreads(threads, folders, 'github').map((g) => g.group), ['reviewer']);
  assert.equal(originOf(new Set(['origin:github']), threads), 'github');
  assert.equal(originOf(new Set(['origin:local']), threads), 'local');
  assert.equal(originOf(new Set(['origin:github']), threads.slice(0, 3)), 'all');
});

test('the send tip by how many pending comments go to GitHub', () => {
  const gh = { ...yoursPending, visibility: 'github' };
  const rows: [Thread[], string][] = [
    [[t(1, { comments: [yoursPending] })], 'Send the comment that you did not send to the agent'],
    [[t(1, { comments: [yoursPending, yoursPending] }), t(8, { merged_into: 1, comments: [yoursPending] })], 'Send the 2 comments that you did not send to the agent'],
    [[t(1, { origin: 'github', comments: [gh] })], 'Send the comment to GitHub'],
    [[t(1, { origin: 'github', comments: [gh, gh] })], 'Send 2 comments to GitHub'],
    [[t(1, { origin: 'github', comments: [gh, yoursPending] }), t(2, { comments: [gh] })], 'Send 3 comments: 2 to the agent, 1 to GitHub'],
  ];
  for (const [threads, want] of rows) {
    const { total, github } = pendingCounts(threads);
    assert.equal(sendTip(total, github), want);
  }
});

test('the group actions: only local threads count, nothing under the GitHub filter', () => {
  const ghFixed = [t(1, { origin: 'github', state: 'fixed' }), t(2, { state: 'resolved' })];
  assert.equal(offersResolveFixed(ghFixed, 'all'), false);
  assert.equal(canResolveAll(ghFixed, 'all', true), false);
  const mixed = [...ghFixed, t(3, { state: 'fixed' })];
  assert.equal(offersResolveFixed(mixed, 'all'), true);
  assert.equal(offersResolveFixed(mixed, 'github'), false);
  assert.equal(canResolveAll(mixed, 'local', true), true);
  assert.equal(canResolveAll(mixed, 'local', false), false);
  assert.equal(canResolveAll([t(4, { state: 'pending' })], 'all', true), false);
  assert.deepEqual([offersClear(true, 'all'), offersClear(false, 'all'), offersClear(false, 'github')], [false, true, false]);
  assert.equal(actionTip('Resolve All', mixed), 'Resolve All: local threads only');
  assert.equal(actionTip('Resolve All', [t(3)]), 'Resolve All');
  assert.equal(emptyHelp('Ctrl+Super+C'), 'Comment on a line of a file or a diff: Ctrl+Super+C, or the ＋ in the gutter.');
  assert.equal(emptyHelp(''), 'Comment on a line of a file or a diff: the ＋ in the gutter.');
});

test('a panel row names its file and range; a pull request conversation, which has no file, its pull request', () => {
  const rows: [Partial<Thread> & Record<string, unknown>, string][] = [
    [{ path: 'src/a.ts', line: 3, span: 0 }, 'a.ts line 3'],
    [{ path: 'a.ts', line: 3, span: 2 }, 'a.ts lines 3 to 5'],
    [{ path: '', line: 0, kind: 'pull', origin: 'github', pull: 12 }, 'Comments of pull request 12'],
    [{ path: '', line: 0, kind: 'pull', origin: 'github' }, 'Comments of the pull request'],
    [{ path: 'src/b.rs', line: 9, kind: 'file', origin: 'github', pull: 12 }, 'b.rs line 9'],
  ];
  for (const [more, want] of rows) assert.equal(rowPlace(t(1, more)), want, JSON.stringify(more));
});

test('a card offers the quick responses of the settings that pass the checks, in their order', () => {
  const q = (id: string, emoji: string, label: string, text: string) => ({ id, emoji, label, text });
  const good = q('a', '\u{1F44D}', 'Looks good', 'Looks good, proceed.');
  const rows: [unknown, string[]][] = [
    [null, []],
    [{}, []],
    [{ quick_responses: 'no' }, []],
    [{ quick_responses: [] }, []],
    [{ quick_responses: [good, q('b', ' ', 'Blank emoji', 'x'), q('c', 'x', '', 'no label'), q('d', 'x', 'Mark', 'a\u200eb'),
      q('e', 'x', 'Control', 'a\u0007'), q('f', 'x', 'Long', 'y'.repeat(201)), q('g', 'x', 'Last', 'fine'), { id: 'h', emoji: 'x' }] }, ['a', 'g']],
  ];
  for (const [settings, want] of rows) assert.deepEqual(cardQuick(settings).map((r) => r.id), want, JSON.stringify(settings));
});
