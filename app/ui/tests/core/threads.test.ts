// The thread store, the drafts and the writes over a scripted client: paged list runs with their
// epoch restarts and their faults, gone cursors, new epochs, the drafts' tokens through lost,
// timed-out and refused writes, the text of a new thread, the card and panel actions, the margin
// and the cache of rendered bodies.
import assert from 'node:assert/strict';
import { mock, test } from 'node:test';
import { cardActions, commentEditable, composerTexts, endedText, movedNote, resolveLabel, takesQuickResponses } from '../../src/core/threads/cards.js';
import { Drafts } from '../../src/core/threads/drafts.js';
import { RenderedBodies } from '../../src/core/threads/render.js';
import { EPOCH_CHANGES, REPEATED_NEXT, ThreadStore, type Thread } from '../../src/core/threads/store.js';
import {
  CLOSED, LIST_FAILED, NO_ANSWER, anchoredText, commentAuthor, cutUtf8, newToken, normaliseBody, utf8Length,
} from '../../src/core/threads/text.js';
import { ThreadController } from '../../src/core/threads/writes.js';
import { recorder, settle } from './fake.js';
import { comment, event, fakeNative, held, page, thread } from './threads-fake.js';

const P = 7;
const TOKEN = /^[0-9a-f]{32}$/;

function rig(connected = true) {
  const native = fakeNative();
  const { lines, log } = recorder();
  const rendered: string[] = [];
  const cache = new RenderedBodies((s) => { rendered.push(s); return `<p>${s}</p>`; });
  const store = new ThreadStore(native, { connected, cache, log });
  const drafts = new Drafts();
  const notices: { lead: string; rest?: string; reason: string }[] = [];
  const announced: string[] = [];
  const controller = new ThreadController(native, store, drafts, {
    connected, log, notify: (n) => notices.push(n), announce: (t) => announced.push(t),
  });
  store.setFolders(P, [{ id: 'f1', path: '/work/shop/' }, { id: 'f2', path: '/work/lib' }]);
  return { native, lines, store, drafts, controller, notices, announced, cache, rendered };
}

const ids = (store: ThreadStore) => store.threads(P).map((t) => t.id);
const replyDraft = (r: ReturnType<typeof rig>, threadId: number, text = 'a reply') => {
  const id = r.controller.reply(P, threadId)!;
  r.drafts.patch(id, { text });
  return id;
};

test('a list run asks page after page with the previous next and applies the whole list', async () => {
  const r = rig();
  r.native.script('threadList', page(5, 30, [thread(1, 10), thread(2, 12)], 2), page(5, 31, [thread(3, 20)], 3), page(5, 31, [thread(4, 2)]));
  await r.store.listRun(P);
  assert.deepEqual(r.native.of('threadList'), [{ project: P }, { project: P, after: 2 }, { project: P, after: 3 }]);
  assert.deepEqual(ids(r.store), [1, 2, 3, 4]);
  assert.equal(r.store.status(P), 'ready');
  assert.equal(r.store.epoch(P), 5);
  // The list's cursor is the first page's.
  assert.equal(r.store.cursor(P), 30);
  assert.equal(r.store.lists(P), 1);
});

test('pages of two epochs start the run again; the fourth change fails it and a waiting project turns failed', async () => {
  const r = rig();
  r.native.script('threadList', page(1, 9, [thread(1, 1)], 1), page(2, 9, [thread(2, 1)], 2), page(2, 9, [thread(3, 1)]));
  await r.store.listRun(P);
  assert.deepEqual(r.native.of('threadList'), [{ project: P }, { project: P, after: 1 }, { project: P }]);
  assert.deepEqual(ids(r.store), [3]);
  assert.equal(r.store.epoch(P), 2);

  const s = rig();
  // Three restarts pass; the fourth change fails the run.
  for (let e = 1; e <= 4; e += 1) s.native.script('threadList', page(e, 9, [], 1), page(e + 100, 9, [], null));
  await s.store.listRun(P);
  assert.equal(s.native.of('threadList').length, 8);
  assert.equal(s.store.status(P), 'failed');
  assert.equal(s.store.isListed(P), false);
  assert.deepEqual(s.lines, [LIST_FAILED]);

  const t = rig();
  for (let e = 1; e <= 3; e += 1) t.native.script('threadList', page(e, 9, [], 1), page(e + 100, 9, [], null));
  t.native.script('threadList', page(50, 9, [thread(8, 1)], 1), page(50, 9, []));
  await t.store.listRun(P);
  assert.equal(t.store.status(P), 'ready');
  assert.deepEqual(ids(t.store), [8]);
});

test('a page whose next repeats an earlier next fails the run with its text', async () => {
  const r = rig();
  const failures: unknown[] = [];
  const store = new ThreadStore(r.native, { connected: true, log: (_line, ...detail) => failures.push(...detail) });
  r.native.script('threadList', page(1, 9, [], 4), page(1, 9, [], 6), page(1, 9, [], 4));
  await store.listRun(P);
  assert.equal(store.status(P), 'failed');
  assert.deepEqual(failures, [REPEATED_NEXT]);
  assert.equal(r.native.of('threadList').length, 3);
  assert.notEqual(EPOCH_CHANGES, REPEATED_NEXT);
});

test('"older" empties the project; a failure after a ready list keeps the status', async () => {
  const r = rig();
  r.native.script('threadList', page(1, 9, [thread(1, 1)]), 'older');
  await r.store.listRun(P);
  await r.store.listRun(P);
  assert.equal(r.store.status(P), 'older');
  assert.deepEqual(ids(r.store), []);
  assert.equal(r.store.cursor(P), -1);

  const s = rig();
  s.native.script('threadList', page(1, 9, [thread(1, 1)]), { fail: { code: 'error', reason: NO_ANSWER } });
  await s.store.listRun(P);
  await s.store.listRun(P);
  assert.equal(s.store.status(P), 'ready');
  assert.deepEqual(ids(s.store), [1]);
});

test('a run overtaken by a newer one of the same project ends without effect', async () => {
  const r = rig();
  const slow = held();
  r.native.script('threadList', slow.answer, page(1, 9, [thread(2, 1)]));
  const first = r.store.listRun(P);
  await r.store.listRun(P);
  slow.give(page(1, 8, [thread(1, 1)]));
  await first;
  assert.deepEqual(ids(r.store), [2]);
  assert.equal(r.store.lists(P), 1);
});

test('a complete list keeps a missing thread only when it changed after the list', async () => {
  const r = rig();
  r.native.script('threadList', page(1, 10, [thread(1, 5), thread(2, 6)]));
  await r.store.listRun(P);
  // Two threads change after the next list is taken (cursor 20): one is newer than it.
  r.native.emit(event(1, 25, [thread(3, 25), thread(4, 18)]));
  r.native.script('threadList', page(1, 20, [thread(1, 5)]));
  await r.store.listRun(P);
  assert.deepEqual(ids(r.store), [1, 3]);
  // A stored record newer than the list and than its listed record is kept.
  r.native.emit(event(1, 30, [thread(1, 30, { state: 'fixed' })]));
  r.native.script('threadList', page(1, 22, [thread(1, 21, { state: 'open' })]));
  await r.store.listRun(P);
  assert.equal(r.store.thread(P, 1)!.state, 'fixed');
});

test('a thread gone at cursor 40 stays gone for records at 40 or below and comes back at 41', async () => {
  const r = rig();
  r.native.script('threadList', page(1, 30, [thread(1, 30), thread(2, 30)]));
  await r.store.listRun(P);
  r.native.emit(event(1, 40, [], { threads: [1] }));
  assert.deepEqual(ids(r.store), [2]);
  // A list taken before the removal, and an old event record, do not bring it back.
  r.native.script('threadList', page(1, 35, [thread(1, 40), thread(2, 30)]));
  await r.store.listRun(P);
  r.native.emit(event(1, 41, [thread(1, 39)]));
  assert.deepEqual(ids(r.store), [2]);
  // A newer revision does.
  r.native.emit(event(1, 42, [thread(1, 41)]));
  assert.deepEqual(ids(r.store), [1, 2]);

  // A gone comment: not back from an older record, back from a newer one.
  const c = comment(500, 31);
  r.native.emit(event(1, 43, [{ ...thread(2, 43), comments: [c] }]));
  r.native.emit(event(1, 44, [], { comments: [500] }));
  const has500 = () => r.store.thread(P, 2)!.comments.some((x) => x.id === 500);
  assert.equal(has500(), false);
  r.native.emit(event(1, 45, [{ ...thread(2, 45), comments: [c] }]));
  assert.equal(has500(), false);
  r.native.emit(event(1, 46, [{ ...thread(2, 46), comments: [comment(500, 45)] }]));
  assert.equal(has500(), true);
});

test('an event merges by revision; equal revisions take the incoming delivery', () => {
  const r = rig();
  r.native.emit(event(1, 10, [{ ...thread(1, 10, { delivery: 'sent' }), comments: [comment(1, 10, { body: 'new' })] }]));
  r.native.emit(event(1, 11, [{ ...thread(1, 9, { state: 'fixed' }), comments: [comment(1, 9, { body: 'old' }), comment(2, 9)] }]));
  const t = r.store.thread(P, 1)!;
  assert.equal(t.state, 'open');
  assert.deepEqual(t.comments.map((c) => [c.id, c.body]), [[1, 'new'], [2, 'comment 2']]);
  assert.equal(t.delivery, 'sent');
  r.native.emit(event(1, 12, [{ ...thread(1, 10), comments: [] }]));
  assert.equal(r.store.thread(P, 1)!.delivery, undefined);
  assert.equal(r.store.cursor(P), 12);
});

test('a new epoch empties the project, keeps only new-thread drafts and starts a list run', async () => {
  const r = rig();
  r.native.script('threadList', page(1, 10, [thread(1, 5)]));
  await r.store.listRun(P);
  const t = r.store.thread(P, 1)!;
  r.cache.get(t.comments[0]!);
  const reply = replyDraft(r, 1);
  const edit = r.controller.edit(P, 1, t.comments[0]!.id)!;
  const fresh = r.drafts.add({ kind: 'new', workspace: P, folder: 'f1', path: 'src/b.ts', line: 2, span: 0, kept: ['x'] });
  const other = r.drafts.add({ kind: 'reply', workspace: 8, folder: 'f1', path: 'a', line: 1, span: 0, thread: 9 });
  const epochs: number[] = [];
  r.store.onEpoch((p) => epochs.push(p));
  r.native.script('threadList', page(2, 3, [thread(5, 3)]));
  r.native.emit(event(2, 3, []));
  assert.deepEqual(epochs, [P]);
  assert.equal(r.store.status(P), 'waiting');
  assert.deepEqual(ids(r.store), []);
  assert.equal(r.cache.size, 0);
  assert.equal(r.drafts.get(reply), undefined);
  assert.equal(r.drafts.get(edit), undefined);
  assert.ok(r.drafts.get(fresh));
  assert.ok(r.drafts.get(other));
  await settle();
  assert.deepEqual(r.native.of('threadList').slice(-1), [{ project: P }]);
  assert.equal(r.store.status(P), 'ready');
  assert.deepEqual(ids(r.store), [5]);
});

test('lists start on selection while connected, through ensureListed, and on each turn to connected', async () => {
  const r = rig(false);
  r.store.select(P);
  r.store.ensureListed(9);
  assert.equal(r.native.of('threadList').length, 0);
  r.controller.setConnected(true);
  assert.deepEqual(r.native.of('threadList').map((a) => a.project).sort(), [P, 9]);
  r.controller.setConnected(false);
  r.controller.setConnected(true);
  assert.equal(r.native.of('threadList').length, 4);
  // An already-connected store does not count its start as a turn.
  const s = rig(true);
  assert.equal(s.native.of('threadList').length, 0);
  s.store.select(P);
  s.store.select(P);
  assert.equal(s.native.of('threadList').length, 1);
});

test('a reply sent while disconnected turns lost with its token; the comment arriving by event removes it', async () => {
  const r = rig();
  r.native.script('threadList', page(1, 10, [thread(1, 5)]));
  await r.store.listRun(P);
  r.controller.setConnected(false);
  const id = replyDraft(r, 1);
  const token = r.drafts.get(id)!.token;
  assert.match(token, TOKEN);
  await r.controller.send(id);
  const d = r.drafts.get(id)!;
  assert.deepEqual([d.phase, d.failure, d.token, d.lostAt], ['lost', 'lost', token, 1]);
  assert.equal(r.native.of('commentCreate').length, 0);
  assert.deepEqual(r.notices.at(-1), { lead: 'Brelk could not save this comment.', reason: 'No reply from the background process.', code: 'lost' });
  r.native.emit(event(1, 11, [{ ...thread(1, 11), comments: [comment(77, 11, { token })] }]));
  assert.equal(r.drafts.get(id), undefined);
});

test('a lost reply turns failed with its token after a complete list without it, and a retry carries that token', async () => {
  const r = rig();
  r.native.script('threadList', page(1, 10, [thread(1, 5)]));
  await r.store.listRun(P);
  const slow = held();
  r.native.script('commentCreate', slow.answer);
  const id = replyDraft(r, 1);
  const token = r.drafts.get(id)!.token;
  const sending = r.controller.send(id);
  assert.equal(r.drafts.get(id)!.phase, 'sending');
  // The connection drops while the write waits: lost at once, the late answer ignored.
  r.native.script('threadList', page(1, 12, [thread(1, 5)]));
  r.controller.setConnected(false);
  await sending;
  assert.equal(r.drafts.get(id)!.phase, 'lost');
  slow.give(comment(90, 12, { token }));
  await settle();
  assert.equal(r.store.byToken(P, token), undefined);
  r.controller.setConnected(true);
  await settle();
  const d = r.drafts.get(id)!;
  assert.deepEqual([d.phase, d.failure, d.token, d.lostAt], ['failed', 'lost', token, null]);
  r.native.script('commentCreate', comment(91, 13, { token }));
  await r.controller.send(id);
  assert.deepEqual(r.native.of('commentCreate').map((a) => a.token), [token, token]);
  assert.equal(r.drafts.get(id), undefined);
  assert.ok(r.store.thread(P, 1)!.comments.some((c) => c.id === 91));
});

test('after a time-out, a closed link or "unknown" the retry carries the same token; after a refusal a new one', async () => {
  const cases = [
    { failure: { code: 'error', reason: NO_ANSWER }, same: true },
    { failure: { code: 'error', reason: CLOSED }, same: true },
    { failure: { code: 'unknown', reason: 'GitHub did not answer' }, same: true },
    { failure: { code: 'too-long', reason: 'the comment is too long' }, same: false, text: 'The text is too long.' },
    { failure: { code: 'not-allowed', reason: 'you cannot change this comment' }, same: false, text: 'This thread changed. Look at it again.' },
  ];
  mock.timers.enable({ apis: ['setTimeout'] });
  try {
    for (const { failure, same, text } of cases) {
      const r = rig();
      r.native.emit(event(1, 10, [thread(1, 5)]));
      // The link gives up after its 5 seconds of waiting.
      r.native.script('commentCreate', () => new Promise((_, reject) => setTimeout(() => reject(failure), 5000)));
      const id = replyDraft(r, 1);
      const token = r.drafts.get(id)!.token;
      const sending = r.controller.send(id);
      await settle();
      assert.equal(r.drafts.get(id)!.phase, 'sending');
      mock.timers.tick(5000);
      await sending;
      const d = r.drafts.get(id)!;
      assert.deepEqual([d.phase, d.failure], ['failed', failure.code], failure.reason);
      assert.equal(d.token === token, same, failure.reason);
      assert.match(d.token, TOKEN);
      if (text) assert.equal(r.notices.at(-1)!.reason, text);
      r.native.script('commentCreate', comment(60, 11, { token: d.token }));
      await r.controller.send(id);
      assert.equal(r.native.of('commentCreate')[1]!.token === token, same, failure.reason);
    }
  } finally {
    mock.timers.reset();
  }
});

test('a new thread from a long selection sends the first 20 lines joined by LF, cut on a character boundary', async () => {
  const r = rig();
  const kept = Array.from({ length: 30 }, (_, i) => `line ${i + 1}`);
  const id = r.drafts.add({ kind: 'new', workspace: P, item: 'f1:src/a.ts', folder: 'f1', path: 'src/a.ts', line: 4, span: 29, kept });
  r.drafts.patch(id, { text: 'Why?\r\nAnd\rthis\u0007\u0085\tok' });
  const made = { ...thread(40, 3), comments: [comment(41, 3, { token: r.drafts.get(id)!.token })] };
  r.native.script('threadCreate', made);
  await r.controller.send(id);
  const [sent] = r.native.of('threadCreate');
  assert.deepEqual(sent, {
    project: P, folder: 'f1', path: 'src/a.ts', line: 4, span: 29, text: kept.slice(0, 20).join('\n'),
    body: 'Why?\nAnd\nthis\tok', token: made.comments[0]!.token,
  });
  assert.equal(r.drafts.get(id), undefined);
  assert.deepEqual(ids(r.store), [40]);

  // Long lines of three-byte characters: the cut falls before a whole character.
  const wide = Array.from({ length: 25 }, () => '€'.repeat(100));
  const text = anchoredText(wide, 24);
  assert.equal(text.split('\n').length, 14);
  assert.ok(utf8Length(text) <= 4096 && utf8Length(text) > 4090);
  assert.ok(!text.includes('\uFFFD') && text.endsWith('€'));
  assert.equal(cutUtf8('a😀b', 4), 'a');
  assert.equal(cutUtf8('a😀b', 5), 'a😀');
  assert.equal(anchoredText(['one', 'two', 'three'], 1), 'one\ntwo');
});

test('a body of white space or of more than 8,000 bytes is not sent', async () => {
  const r = rig();
  r.native.emit(event(1, 10, [thread(1, 5)]));
  for (const text of [' \n\r\n\t ', '€'.repeat(2667), '\u0001\u0002']) {
    const id = replyDraft(r, 1, text);
    await r.controller.send(id);
    assert.equal(r.drafts.get(id)!.phase, 'idle');
    r.drafts.remove(id);
  }
  assert.equal(r.native.of('commentCreate').length, 0);
  // 8,000 bytes after normalising pass (CR LF counts as one byte).
  const id = replyDraft(r, 1, 'x'.repeat(7998) + '\r\n' + 'y');
  r.native.script('commentCreate', comment(5, 11));
  await r.controller.send(id);
  assert.equal(r.native.of('commentCreate').length, 1);
  assert.equal(normaliseBody('a\r\n\r\nb'), 'a\n\nb');
});

test('tokens are 16 bytes of the random source as 32 lower-case hex characters', () => {
  assert.equal(newToken((b) => b.map((_, i) => i * 17)), '00112233445566778899aabbccddeeff');
  const seen = new Set(Array.from({ length: 50 }, () => newToken()));
  assert.equal(seen.size, 50);
  for (const t of seen) assert.match(t, TOKEN);
  const calls = mock.method(globalThis.crypto, 'getRandomValues');
  newToken();
  assert.equal(calls.mock.callCount(), 1);
  assert.equal((calls.mock.calls[0]!.arguments[0] as Uint8Array).length, 16);
  calls.mock.restore();
});

test('an edit sends its body and patches the stored comment; a reply visibility is local off GitHub', async () => {
  const r = rig();
  r.native.emit(event(1, 10, [thread(1, 5)]));
  const target = r.store.thread(P, 1)!.comments[0]!;
  const edit = r.controller.edit(P, 1, target.id)!;
  assert.equal(r.controller.edit(P, 1, target.id), edit);
  assert.equal(r.drafts.get(edit)!.text, target.body);
  r.drafts.patch(edit, { text: 'better', visibility: 'github' });
  await r.controller.send(edit);
  assert.deepEqual(r.native.of('commentEdit'), [{ project: P, comment: target.id, body: 'better', visibility: undefined }]);
  assert.equal(r.store.thread(P, 1)!.comments[0]!.body, 'better');
  const reply = r.controller.reply(P, 1, true)!;
  assert.equal(r.drafts.get(reply)!.visibility, 'local');
  assert.equal(r.controller.reply(P, 1), reply);
  assert.ok(r.drafts.holds(P, 1) === false);
  r.drafts.patch(reply, { text: 'x' });
  assert.ok(r.drafts.holds(P, 1));
  // A GitHub thread of an open pull request takes a GitHub reply.
  r.native.emit(event(1, 11, [thread(2, 11, { origin: 'github', kind: 'file', pull: 4 })]));
  const gh = r.controller.reply(P, 2, true)!;
  r.drafts.patch(gh, { text: 'on GitHub' });
  r.native.script('commentCreate', comment(99, 12));
  await r.controller.send(gh);
  assert.equal(r.native.of('commentCreate')[0]!.visibility, 'github');
});

test('card actions: one at a time, their store effects, and their failure notices', async () => {
  const r = rig();
  r.native.emit(event(1, 10, [thread(1, 5, { path: 'src/deep/a.ts', line: 3 }), thread(2, 5, { state: 'resolved' })]));
  const slow = held();
  r.native.script('threadResolve', slow.answer);
  const first = r.controller.resolve(P, 1);
  assert.equal(await r.controller.reopen(P, 1), false);
  slow.give(null);
  assert.equal(await first, true);
  assert.equal(r.store.thread(P, 1)!.state, 'resolved');
  await r.controller.reopen(P, 2);
  assert.deepEqual([r.store.thread(P, 2)!.state, r.store.thread(P, 2)!.turn], ['open', 'you']);

  r.native.script('threadResolve', { fail: { code: 'not-found', reason: 'no such thread' } });
  await r.controller.resolve(P, 1);
  assert.deepEqual(r.notices.at(-1), {
    lead: 'Brelk could not resolve the thread on a.ts line 3.', rest: 'Nothing changed.',
    reason: 'The thread or the comment is gone.', code: 'not-found',
  });

  // Deleting the last comment removes the thread as gone: an older record cannot bring it back.
  const only = r.store.thread(P, 1)!.comments[0]!.id;
  await r.controller.deleteComment(P, 1, only);
  assert.deepEqual(r.native.of('commentDelete'), [{ project: P, comment: only }]);
  assert.deepEqual(ids(r.store), [2]);
  r.native.emit(event(1, 11, [thread(1, 5)]));
  assert.deepEqual(ids(r.store), [2]);

  r.native.script('commentCreate', comment(300, 12, { body: '👍 Looks good' }));
  await r.controller.quick(P, 2, { emoji: '👍', text: 'Looks good' });
  const [quick] = r.native.of('commentCreate');
  assert.equal(quick!.body, '👍 Looks good');
  assert.match(quick!.token as string, TOKEN);
  assert.deepEqual(r.announced, ['Added: 👍 Looks good']);
  assert.ok(r.store.thread(P, 2)!.comments.some((c) => c.id === 300));

  await r.controller.ungroup(P, 2);
  await r.controller.sendThread(P, 2);
  assert.deepEqual(r.native.of('threadUngroup'), [{ project: P, thread: 2 }]);
  assert.deepEqual(r.native.of('threadSend'), [{ project: P, thread: 2 }]);

  // A failed reassign is only logged.
  const before = r.notices.length;
  r.native.script('threadAssign', { fail: { code: 'not-found', reason: 'no such agent' } });
  await r.controller.reassign(P, 2, 4);
  assert.deepEqual(r.native.of('threadAssign'), [{ project: P, thread: 2, agent: 4 }]);
  assert.equal(r.notices.length, before);
  assert.ok(r.lines.includes('Brelk cannot reassign the thread.'));
});

test('panel actions check the connection first; the send key needs a pending comment of the user', async () => {
  const r = rig(false);
  assert.equal(await r.controller.sendAll(P, 3), false);
  assert.deepEqual(r.controller.failed, { lead: 'Brelk could not send the threads.', reason: 'The background process is not connected.', code: 'not-connected' });
  r.controller.setConnected(true);
  r.native.script('threadResolveAll', { fail: { code: 'disk-full', reason: 'full' } });
  await r.controller.resolveAll(P, 'fixed');
  assert.equal(r.controller.failed!.lead, 'Brelk could not resolve the fixed threads.');
  assert.equal(r.controller.failed!.reason, 'The disk with Brelk\'s data is full or not writable.');
  await r.controller.clear(P);
  assert.equal(r.controller.failed, null);
  r.native.emit(event(1, 10, [{ ...thread(1, 5), comments: [comment(1, 5, { pending: false })] }]));
  assert.equal(await r.controller.sendKey(P, 3), false);
  r.native.emit(event(1, 11, [{ ...thread(2, 11), comments: [comment(2, 11)] }]));
  assert.equal(await r.controller.sendKey(P, 3), true);
  assert.deepEqual(r.native.of('threadSend'), [{ project: P, agent: 3 }]);
});

test('the lookup by file, and a new draft of a folder that left the project', () => {
  const r = rig();
  r.native.emit(event(1, 10, [
    thread(1, 5, { line: 9 }), thread(2, 5, { line: 2 }), thread(3, 5, { line: 2 }), thread(4, 5, { state: 'resolved' }),
    thread(5, 5, { unlinked: 'the file is gone' }), thread(6, 5, { merged_into: 1 }), thread(7, 5, { folder: 'f9' }),
    thread(8, 5, { folder: 'f2', path: '/b.ts' }),
  ]));
  assert.deepEqual(r.store.threadsAt(P, '/work/shop', 'src/a.ts').map((t: Thread) => t.id), [2, 3, 1]);
  assert.deepEqual(r.store.resolvedAt(P, '/work/shop/', 'src/a.ts').map((t) => t.id), [4]);
  assert.deepEqual(r.store.threadsAt(P, '/work/lib', 'b.ts').map((t) => t.id), [8]);
  const d = r.drafts.add({ kind: 'new', workspace: P, folder: 'f2', path: 'b.ts', line: 1, span: 0 });
  r.store.setFolders(P, [{ id: 'f1', path: '/work/shop' }]);
  assert.equal(r.drafts.get(d), undefined);
  assert.deepEqual(r.store.threadsAt(P, '/work/lib', 'b.ts'), []);
});

test('the margin steps open, all, hidden, skipping all without resolved threads, and announces each step', () => {
  const r = rig();
  const m = r.controller.margin;
  assert.deepEqual([m.toggle(true), m.toggle(true), m.toggle(false), m.toggle(false)], ['all', 'hidden', 'open', 'hidden']);
  assert.deepEqual(r.announced, ['Resolved comments are shown too.', 'Comments are hidden.', 'Comments are shown.', 'Comments are hidden.']);
  m.show('all');
  assert.deepEqual([m.shown, m.resolved], [true, true]);
});

test('rendered bodies are cached by comment, rendered again after an edit and dropped with their comment', () => {
  const r = rig();
  r.native.emit(event(1, 10, [{ ...thread(1, 5), comments: [comment(1, 5, { body: '**a**' }), comment(2, 5, { body: 'b' })] }]));
  const [a, b] = r.store.thread(P, 1)!.comments;
  assert.equal(r.cache.get(a!), '<p>**a**</p>');
  r.cache.get(a!);
  r.cache.get(b!);
  assert.deepEqual(r.rendered, ['**a**', 'b']);
  r.cache.get({ id: 1, body: 'c' });
  assert.deepEqual(r.rendered, ['**a**', 'b', 'c']);
  r.native.emit(event(1, 11, [], { comments: [2] }));
  assert.deepEqual([r.cache.has(1), r.cache.has(2)], [true, false]);
});

test('what a card offers and says', () => {
  const t = (more: object) => thread(1, 1, more) as unknown as Thread;
  const cases: [object, boolean, string[]][] = [
    [{ state: 'pending' }, true, []], [{ state: 'resolved' }, false, []], [{ read_only: true }, false, []],
    [{ state: 'open' }, false, ['reply', 'resolve']], [{ state: 'fixed' }, false, ['reply', 'resolve']],
    [{ state: 'fixed' }, true, ['reply', 'reopen', 'resolve']], [{ state: 'open', outdated: true }, true, ['reply', 'reopen', 'resolve']],
    [{ state: 'open' }, true, ['reply', 'resolve']],
  ];
  for (const [more, inFile, want] of cases) assert.deepEqual(cardActions(t(more), inFile), want, JSON.stringify(more));
  assert.deepEqual([{ state: 'fixed' }, { merged: [{}] }, { origin: 'github' }, {}].map((m) => resolveLabel(t(m))),
    ['Accept the fix and resolve', 'Resolve the thread and its reports', 'Resolve on GitHub', 'Resolve']);
  const open = t({});
  assert.equal(commentEditable(open, open.comments[0]!), true);
  assert.equal(commentEditable(t({ read_only: true }), open.comments[0]!), false);
  assert.equal(commentEditable(open, { ...open.comments[0]!, pending: false }), false);
  assert.deepEqual([takesQuickResponses(open), takesQuickResponses(t({ state: 'fixed' }))], [true, false]);
  const drafts = new Drafts(() => 'x');
  const d = (more: object) => drafts.get(drafts.add({ kind: 'new', workspace: P, folder: 'f1', path: 'a.ts', line: 4, span: 0, ...more }))!;
  assert.equal(composerTexts(d({ span: 2 }), 'a.ts', 'Ctrl+Enter').label, 'New comment on a.ts lines 4 to 6');
  assert.equal(composerTexts(d({}), 'a.ts', 'Ctrl+Enter').label, 'New comment on a.ts line 4');
  assert.deepEqual(composerTexts(d({ kind: 'reply', visibility: 'github' }), 'a.ts', 'Ctrl+Enter'),
    { placeholder: 'Reply on GitHub', label: 'Reply on a.ts line 4', hint: 'Ctrl+Enter adds. ⎋ cancels. Markdown.' });
  assert.equal(composerTexts(d({ kind: 'edit' }), 'a.ts', 'Ctrl+Enter').hint, 'Ctrl+Enter saves. ⎋ cancels. Markdown.');
  assert.equal(movedNote(9), 'The line changed while you wrote. The comment goes on line 9, outdated.');
  assert.deepEqual([endedText('Ada'), endedText(undefined)], ['Ada ended.', 'The agent ended.']);
});

test('a comment shows who wrote it: the agent by the name it gave, a GitHub account by its login, the user as You', () => {
  const cases: [Parameters<typeof commentAuthor>[0], string, string][] = [
    [{ author: 'agent' }, 'Agent', 'Agent'],
    [{ author: 'agent', identity: { name: 'Security reviewer', model: 'm' } }, 'Security reviewer', 'Agent'],
    [{ author: 'reviewer', github: { login: 'octocat', kind: 'person' } }, 'octocat', 'Reviewer'],
    [{ author: 'reviewer' }, 'Reviewer', 'Reviewer'],
    // The user's own GitHub comment is the user's.
    [{ author: 'you', github: { login: 'me', kind: 'person' } }, 'You', 'You'],
    // What does not read as a name leaves the role.
    [{ author: 'agent', identity: { name: '' } }, 'Agent', 'Agent'],
    [{ author: 'reviewer', github: { login: 7 } }, 'Reviewer', 'Reviewer'],
    [{ author: 'reviewer', github: 'octocat' }, 'Reviewer', 'Reviewer'],
    // Markup is a name like any other: the views put it in as text.
    [{ author: 'reviewer', github: { login: '<img src=x onerror=alert(1)>', kind: 'bot' } }, '<img src=x onerror=alert(1)>', 'Reviewer'],
  ];
  for (const [c, name, role] of cases) assert.deepEqual(commentAuthor(c), { name, role }, JSON.stringify(c));
});

test('the resolved card: the thread of its project while stored; a reopen of it from the panel takes it away', async () => {
  const r = rig();
  r.native.emit(event(1, 10, [thread(1, 5, { state: 'resolved' }), thread(2, 5, { state: 'resolved' })]));
  r.controller.showResolved({ project: P, thread: 1 });
  assert.equal(r.controller.resolvedCardOf(P)?.id, 1);
  assert.equal(r.controller.resolvedCardOf(P + 1), null);
  // A reopen of another thread, or one that fails, leaves the card.
  await r.controller.panelReopen(P, 2);
  r.native.script('threadReopen', { fail: { code: 'error', reason: 'no' } });
  await r.controller.panelReopen(P, 1);
  assert.equal(r.controller.resolvedCardOf(P)?.id, 1);
  await r.controller.panelReopen(P, 1);
  assert.equal(r.controller.resolvedCard, null);
  assert.equal(r.store.thread(P, 1)!.state, 'open');
});

test('a GitHub thread takes a GitHub reply only while its pull request is neither merged nor closed', () => {
  const native = fakeNative();
  const store = new ThreadStore(native, { connected: true });
  const states: Record<number, string> = { 5: 'merged', 6: 'closed', 7: 'open' };
  const controller = new ThreadController(native, store, new Drafts(), {
    connected: true, pullOf: (_project, pull) => (states[pull] ? { state: states[pull]!, number: 100 + pull } : undefined),
  });
  const github = (pull: number) => thread(1, 1, { origin: 'github', pull }) as unknown as Thread;
  assert.deepEqual([5, 6, 7, 8].map((p) => controller.canReplyOnGitHub(github(p))), [false, false, true, true]);
  assert.deepEqual(controller.pullOf(github(7)), { state: 'open', number: 107 });
  assert.equal(controller.canReplyOnGitHub(thread(1, 1, { origin: 'github', pull: 7, kind: 'pull' }) as unknown as Thread), false);
});
