// The pull request rules and stores over scripted calls: the status word, tone, group and rank
// as tables, the chips' order, the list store's loads, the detail reads of open details only,
// the avatar batches, and the comment drafts' bodies and tokens.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { CommentDrafts, sendable } from '../../src/core/pulls/drafts.js';
import {
  chips, detailMenu, groupOf, otherBranchLine, pullName, problemLine, rankOf, statusLines, statusWord, stewardTip, toneOf, runsText,
  type Pull,
} from '../../src/core/pulls/status.js';
import { NO_CHANGED_FILE, firstChange } from '../../src/core/pulls/changes.js';
import { AvatarStore, PullDetails, PullList, isPictureAddress } from '../../src/core/pulls/stores.js';
import { CLOSED, NO_ANSWER } from '../../src/core/threads/text.js';
import { recorder, settle } from './fake.js';

const pull = (fields: Partial<Pull> = {}): Pull => ({
  id: '1', key: 'o/r#1', url: 'https://github.com/o/r/pull/1', number: 1, repo: 'o/r', source: 'you', state: 'open',
  added_at: 100, other_branch: false, ...fields,
});
const checks = (failing: number, pending: number, total = 5) => ({ checks: { total, failing, pending } });

test('status word, tone, group and rank, first rule first', () => {
  const table: [Partial<Pull>, string, string, string, number][] = [
    [{ state: 'merged', ...checks(2, 0) }, 'merged', 'merged', 'merged', 11],
    [{ state: 'closed' }, 'closed', 'dash', 'closed', 11],
    [{ state: 'unknown' }, '…', 'dash', 'open', 7],
    [{ state: 'unknown', problem: 'offline' }, 'unknown', 'dash', 'open', 3],
    [{ ...checks(1, 2), review: 'approved', merge: 'clean' }, 'failing', 'bad', 'work', 0],
    [{ review: 'changes', merge: 'conflicts' }, 'changes requested', 'bad', 'work', 1],
    [{ merge: 'conflicts', state: 'draft' }, 'conflicts', 'bad', 'work', 2],
    [{ state: 'draft', merge: 'behind' }, 'draft', 'dash', 'open', 8],
    [{ merge: 'behind', threads: { unresolved: 3, more: false, seen_at: 0 } }, 'behind', 'wait', 'work', 4],
    [{ threads: { unresolved: 3, more: true, seen_at: 0 }, ...checks(0, 1) }, '3+ unresolved', 'wait', 'work', 5],
    [{ threads: { unresolved: 2, more: false, seen_at: 0 } }, '2 unresolved', 'wait', 'work', 5],
    [{ ...checks(0, 1), review: 'approved' }, 'checks running', 'work', 'open', 6],
    [{ review: 'approved', merge: 'clean' }, 'approved', 'ok', 'ready', 10],
    [{ review: 'approved', merge: 'blocked' }, 'approved', 'ok', 'open', 10],
    [{ merge: 'clean' }, 'open', 'plain', 'ready', 9],
    [{}, 'open', 'plain', 'open', 9],
    [{ review: 'required' }, 'open', 'plain', 'open', 9],
  ];
  for (const [fields, word, tone, group, rank] of table) {
    const p = pull(fields);
    assert.deepEqual([statusWord(p), toneOf(statusWord(p)), groupOf(p), rankOf(statusWord(p))], [word, tone, group, rank], JSON.stringify(fields));
  }
});

test('chips leave out closed ones and go by rank, then newer, then the larger id', () => {
  const list = [
    pull({ id: '9', state: 'closed' }),
    pull({ id: '2', added_at: 5 }),
    pull({ id: '10', added_at: 5 }),
    pull({ id: '3', added_at: 50 }),
    pull({ id: '4', ...checks(1, 0) }),
    pull({ id: '5', state: 'merged' }),
  ];
  assert.deepEqual(chips(list).map((p) => p.id), ['4', '3', '10', '2', '5']);
});

test('the texts of a row', () => {
  assert.equal(pullName(pull({ number: 12, title: 'Fix\tthe\u0007 cache' })), 'Pull request 12: Fix the cache');
  assert.equal(pullName(pull({ number: 12 })), 'Pull request 12');
  assert.deepEqual(statusLines(pull({ state: 'unknown' })), ['Waiting for GitHub']);
  assert.deepEqual(statusLines(pull({ state: 'merged', ...checks(1, 0) })), []);
  assert.deepEqual(statusLines(pull({ state: 'draft', ...checks(2, 1), merge: 'conflicts', base: 'main', threads: { unresolved: 1, more: false, seen_at: 0 } })),
    ['Draft', '2 of 5 checks failed', 'has conflicts with main', '1 unresolved review thread']);
  assert.deepEqual(statusLines(pull({ ...checks(0, 3), merge: 'behind' })), ['3 of 5 checks running', 'behind its base, needs a rebase']);
  const line = (p: Pull) => { const l = problemLine(p, 1000); return l && runsText(l); };
  assert.equal(line(pull({ problem: 'gh-login', seen_at: 1000 - 300 })), 'Status unavailable: gh is not logged in. Run gh auth login. Last answer 5 minutes ago.');
  assert.equal(line(pull({ state: 'unknown', problem: 'offline', seen_at: 990 })), 'Status unavailable: no network.');
  assert.equal(line(pull({ problem: 'rate-limit', seen_at: 990 })), 'Status unavailable: GitHub limits requests. Last answer just now.');
  assert.equal(line(pull()), null);
});

test('the detail view: the tip of the steward, the sentence of another branch, the menu', () => {
  const steward = { id: '8', name: 'fixer', harness: 'claude' };
  const table: [Partial<Pull>, boolean, string | null][] = [
    [{ steward, source: 'observed', added_at: 1000 - 30 }, true, 'Fixer opened it just now. Open the conversation'],
    [{ steward, source: 'call', added_at: 1000 - 7200 }, false, 'Fixer attached it 2 hours ago. The agent ended, so there is no conversation to open'],
    [{ steward: { ...steward, name: 'Ada' }, source: 'you' }, true, 'Ada attached it 15 minutes ago. Open the conversation'],
    [{ source: 'observed' }, true, null],
  ];
  for (const [fields, atHand, want] of table) assert.equal(stewardTip(pull(fields), 1000, atHand), want, JSON.stringify(fields));
  assert.equal(otherBranchLine('main'), 'Its branch is not the branch of this folder (main).');
  assert.equal(otherBranchLine(null), 'Its branch is not the branch of this folder.');
  assert.deepEqual(detailMenu(true).map((i) => i.label), ['Refresh', 'Open on GitHub', 'Copy the Link', 'Show the Changes', 'Open the Conversation', 'Detach']);
  assert.deepEqual(detailMenu(false).map((i) => i.id), ['refresh', 'open', 'copy', 'changes', 'detach']);
});

test('the list store loads each project once while live, again on its event, and forgets when it stops', async () => {
  const asked: unknown[] = [];
  const { lines, log } = recorder();
  let fail = false;
  const store = new PullList({ pullList: async (args) => {
    asked.push(args.project);
    if (fail) throw { code: 'error', reason: 'no' };
    return [{ folder: 'f', pulls: [pull({ id: String(args.project) })] }];
  } }, log);
  store.setProjects([1, 2]);
  await settle();
  assert.deepEqual(asked, []);
  assert.deepEqual(store.folders(1), []);
  store.setLive(true);
  await settle();
  assert.deepEqual(asked, [1, 2]);
  assert.equal(store.pulls(2)[0]!.pull.id, '2');
  store.setProjects([1, 2]);
  store.event(2);
  await settle();
  assert.deepEqual(asked, [1, 2, 2]);
  store.setLive(false);
  store.event(1);
  store.setLive(true);
  await settle();
  assert.deepEqual(asked, [1, 2, 2, 1, 2]);
  fail = true;
  assert.equal(await store.load(1), false, 'a failed load says so');
  assert.deepEqual(lines, ['Brelk cannot read the pull requests of a project.']);
  fail = false;
  assert.equal(await store.load(1), true);
  fail = true;
  store.event(1);
  await settle();
  assert.equal(store.pulls(1).length, 1, 'a failed load keeps the list');
});

test('details are read only while open: once with cached false, then one read with cached true per event', async () => {
  const reads: [string, boolean][] = [];
  const { lines, log } = recorder();
  let fail = false;
  const store = new PullDetails({
    pullDetail: async (a) => { reads.push([a.pull as string, a.cached as boolean]); if (fail) throw new Error('x'); return { pull: a.pull }; },
    pullRefresh: async () => null,
  }, log);
  store.setLive(true);
  store.event(7, '30');
  store.event(7, '30');
  await settle();
  assert.deepEqual(reads, [], 'a detail never opened is not read');
  const close = store.openDetail(7, '31');
  await settle();
  assert.deepEqual(reads, [['31', false]]);
  assert.equal(store.status(7, '31'), 'ready');
  store.event(7, '31');
  store.event(7, '31');
  store.event(8, '31');
  await settle();
  assert.deepEqual(reads, [['31', false], ['31', true], ['31', true]]);
  close();
  store.event(7, '31');
  await settle();
  assert.equal(reads.length, 3, 'a closed detail follows no event');
  store.openDetail(7, '31');
  await settle();
  assert.deepEqual(reads.at(-1), ['31', true], 'opened again it is read as held');
  fail = true;
  store.event(7, '31');
  await settle();
  assert.equal(store.status(7, '31'), 'failed');
  assert.deepEqual(store.detail(7, '31'), { pull: '31' }, 'the detail read before stays');
  assert.deepEqual(lines, ['Brelk cannot read the details of a pull request.']);
  fail = false;
  await store.refresh(7, '31');
  assert.deepEqual(reads.at(-1), ['31', true]);
});

const picture = (login: string) => ({ login, url: `data:image/png;base64,${btoa(login).replace(/=+$/, '').padEnd(4 * Math.ceil(btoa(login).replace(/=+$/, '').length / 4), '=')}` });

test('avatars: 70 logins go in three asks of 32, 32 and 6; @ and capitals name the same login', async () => {
  const asks: string[][] = [];
  const answers: ((v: unknown) => void)[] = [];
  const store = new AvatarStore({ avatarsGet: (a) => { asks.push(a.logins as string[]); return new Promise((r) => answers.push(r)); } });
  const logins = Array.from({ length: 70 }, (_, i) => `user${i}`);
  for (const l of logins) assert.equal(store.picture(l), null);
  assert.equal(store.picture('@User3'), null);
  assert.equal(store.picture(''), null);
  assert.equal(asks.length, 0, 'gathered until the task ends');
  await settle();
  assert.deepEqual(asks.map((a) => a.length), [32, 32, 6]);
  assert.equal(new Set(asks.flat()).size, 70);
  // One picture back, one login without; an event for a login in flight asks it again after.
  store.event(['USER1']);
  answers[0]!([picture('user0'), picture('stranger'), { login: 'user2', url: 'https://example.com/a.png' }]);
  await settle();
  assert.equal(store.picture('@USER0'), picture('user0').url);
  assert.equal(store.picture('stranger'), null);
  assert.deepEqual(asks.at(-1), ['user1'], 'asked again after its flight');
  store.picture('user5');
  await settle();
  assert.equal(asks.length, 5, 'a login answered without a picture is not asked again');
  assert.equal(asks.at(-1)!.includes('stranger'), true, 'an unwanted login in an answer is not stored');
  store.event(['user5', 'nobody']);
  await settle();
  assert.deepEqual(asks.at(-1), ['user5'], 'an event asks a wanted login again');
});

test('only data addresses of the four picture types are pictures', () => {
  const ok = ['data:image/png;base64,AAAA', 'data:image/jpeg;base64,', 'data:image/gif;base64,AA==', 'data:image/webp;base64,AAA='];
  const bad = ['data:image/svg+xml;base64,AAAA', 'https://x/a.png', 'data:image/png;base64,AAA', 'data:image/png;base64,AA-A', 'data:text/html;base64,AAAA'];
  for (const u of ok) assert.equal(isPictureAddress(u), true, u);
  for (const u of bad) assert.equal(isPictureAddress(u), false, u);
});

test('drafts: blank or over 8,000 bytes not sent; line ends made LF; the body, token and visibility sent', async () => {
  assert.equal(sendable(' \r\n\t '), null);
  assert.equal(sendable('é'.repeat(4000)), 'é'.repeat(4000));
  assert.equal(sendable('é'.repeat(4000) + 'a'), null);
  assert.equal(sendable('a'.repeat(8000)), 'a'.repeat(8000));
  assert.equal(sendable('a\r\nb\rc\u0001'), 'a\nb\nc');
  const calls: Record<string, unknown>[] = [];
  let n = 0;
  const drafts = new CommentDrafts({ pullComment: async (a) => { calls.push(a); return { id: 1 }; } }, () => `t${++n}`);
  drafts.patch(3, '40', { text: 'a'.repeat(8001) });
  assert.equal(await drafts.send(3, '40'), false);
  drafts.patch(3, '40', { text: 'Looks\r\ngood', visibility: 'github' });
  const added: unknown[] = [];
  assert.equal(await drafts.send(3, '40', { added: (c) => added.push(c) }), true);
  assert.deepEqual(calls, [{ project: 3, pull: '40', body: 'Looks\ngood', token: 't1', visibility: 'github' }]);
  assert.deepEqual(added, [{ id: 1 }]);
  assert.deepEqual(drafts.get(3, '40'), { text: '', visibility: 'github', token: 't2', failure: null, sending: false });
  drafts.patch(3, '40', { text: 'a note' });
  await drafts.send(3, '40', { localOnly: true });
  assert.equal(calls[1]!.visibility, 'local', 'a merged or read-only pull request takes local notes only');
});

test('drafts: the token stays after no answer, a closed connection and "unknown", and is new after a refusal', async () => {
  const cases: [unknown, boolean, string][] = [
    [{ code: 'error', reason: NO_ANSWER }, true, 'error'],
    [{ code: 'error', reason: CLOSED }, true, 'error'],
    [{ code: 'unknown', reason: 'GitHub did not answer' }, true, 'unknown'],
    [{ code: 'error', reason: 'gh failed' }, false, 'error'],
    [{ code: 'gone', reason: 'gone' }, false, 'gone'],
    [new Error('boom'), false, 'error'],
  ];
  for (const [failure, keeps, code] of cases) {
    let n = 0;
    const tokens: unknown[] = [];
    const drafts = new CommentDrafts({ pullComment: async (a) => { tokens.push(a.token); throw failure; } }, () => `t${++n}`);
    drafts.patch(1, '2', { text: 'retry me' });
    await drafts.send(1, '2');
    const after = drafts.get(1, '2');
    assert.equal(after.text, 'retry me');
    assert.equal(after.failure, code);
    assert.equal(after.sending, false);
    await drafts.send(1, '2');
    assert.equal(tokens[1] === tokens[0], keeps, JSON.stringify(failure));
  }
});

test('a draft that is sending is not sent twice', async () => {
  let release: (v: unknown) => void = () => {};
  const calls: unknown[] = [];
  const drafts = new CommentDrafts({ pullComment: (a) => { calls.push(a); return new Promise((r) => { release = r; }); } });
  drafts.patch(1, '2', { text: 'once' });
  const first = drafts.send(1, '2');
  assert.equal(await drafts.send(1, '2'), false);
  release({ id: 3 });
  assert.equal(await first, true);
  assert.equal(calls.length, 1);
});

test('Show the Changes: the first file of the folder against its branch, or why there is none', () => {
  const unit = (folder: string, changes: unknown, repo?: string) => ({ folder, image: 'x', ...(repo ? { repo } : {}), changes });
  const ok = (...paths: string[]) => ({ kind: 'ok', files: paths.map((path) => ({ path, badge: 'M', author: 'you', uncommitted: false })) });
  const cases: [string, unknown, unknown][] = [
    ['a committed file of the folder', [unit('f', ok('b.ts', 'a.ts'))], { file: 'b.ts', repo: undefined }],
    ['another folder\'s files are not this one\'s', [unit('g', ok('x.ts')), unit('f', ok())], NO_CHANGED_FILE],
    ['the folder\'s own repository before a found one', [unit('f', ok('in.ts'), 'lib'), unit('f', ok('own.ts'))], { file: 'own.ts', repo: undefined }],
    ['a found repository when the folder has none', [unit('f', ok()), unit('f', ok('in.ts'), 'lib')], { file: 'lib/in.ts', repo: 'lib' }],
    ['no merge base', [unit('f', { kind: 'unavailable', reason: 'no-merge-base', default: 'main' })], 'This branch shares no history with main.'],
    ['the folder absent from the answer', [], NO_CHANGED_FILE],
    ['an answer that does not read', [unit('f', { kind: 'odd' }), 'junk'], NO_CHANGED_FILE],
    ['not a list', { folders: [] }, NO_CHANGED_FILE],
  ];
  for (const [name, answer, want] of cases) {
    const got = firstChange(answer, 'f');
    const shown = got.kind === 'file' ? { file: got.row.path, repo: got.row.repo } : got.line;
    assert.deepEqual(shown, want, name);
  }
});
