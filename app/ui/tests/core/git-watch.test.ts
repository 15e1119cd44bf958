import assert from 'node:assert/strict';
import { test } from 'node:test';
import { FOLLOW_FAILED, GitWatch, foundRepositories, statusKey } from '../../src/core/git/watch.js';

const F = 'aa000000000000000000000000000000';
const G = 'bb000000000000000000000000000000';
const turn = () => new Promise((r) => setTimeout(r, 0));

// A background process whose watch calls settle when the test says so.
function daemon() {
  const calls: { project: number | null; ok: () => void; fail: (e: unknown) => void }[] = [];
  const send = (project: number | null) => new Promise<unknown>((resolve, reject) => {
    calls.push({ project, ok: () => resolve(null), fail: reject });
  });
  return { calls, send };
}
const files = (...paths: string[]) => ({ kind: 'files', files: paths.map((path) => ({ path, badge: 'M', unstaged: 'M' })), total: paths.length });
const noGit = (...repos: string[]) => ({ kind: 'no-git', found: { repositories: repos.map((path) => ({ path, state: { kind: 'reading' } })), more: 0, cut: false } });

test('watch calls are chained: each starts after the previous settled, in the order made', async () => {
  const d = daemon();
  const w = new GitWatch(d.send);
  void w.follow(7, true);
  void w.follow(8, true);
  void w.follow(null, true);
  await turn();
  assert.deepEqual(d.calls.map((c) => c.project), [7], 'one call at a time');
  d.calls[0]!.ok();
  await turn();
  assert.deepEqual(d.calls.map((c) => c.project), [7, 8]);
  d.calls[1]!.fail({ code: 'error', reason: 'no' });
  await turn();
  assert.deepEqual(d.calls.map((c) => c.project), [7, 8, null], 'a failure does not stop the chain');
});

test('only the latest call sets or clears the failed flag, and only while connected', async () => {
  const d = daemon();
  const logged: string[] = [];
  let connected = true;
  const w = new GitWatch(d.send, { log: (line) => logged.push(line), connected: () => connected });
  void w.follow(7, true);
  const last = w.follow(8, true);
  await turn();
  d.calls[0]!.fail({ code: 'error', reason: 'the daemon has no project 7' });
  await turn();
  assert.equal(w.failed, false, 'an earlier call does not count');
  assert.deepEqual(logged, []);
  d.calls[1]!.fail({ code: 'error', reason: 'the daemon has no project 8' });
  await last;
  assert.equal(w.failed, true);
  assert.deepEqual(logged, [FOLLOW_FAILED]);
  // An earlier call's success does not clear the flag while a later one is out.
  void w.follow(7, true);
  const again = w.follow(8, true);
  await turn();
  d.calls[2]!.ok();
  await turn();
  assert.equal(w.failed, true);
  d.calls[3]!.ok();
  await again;
  assert.equal(w.failed, false);
  // A failure once the connection is lost does not mark the panel stale.
  const lost = w.follow(8, true);
  await turn();
  connected = false;
  d.calls[4]!.fail({ code: 'error', reason: 'the connection to the background process closed' });
  await lost;
  assert.equal(w.failed, false);
});

test('nothing is sent while not connected; the watched project still changes', async () => {
  const d = daemon();
  const w = new GitWatch(d.send);
  await w.follow(7, false);
  assert.equal(d.calls.length, 0);
  assert.equal(w.watched, 7);
});

test('events of another project or of a repository not found in the folder change nothing', async () => {
  const d = daemon();
  const changes: string[] = [];
  const w = new GitWatch(d.send, { changed: (key, old, now) => changes.push(`${key.replace(/\0/g, '|')} ${old ? 'old' : '-'} ${now ? 'new' : '-'}`) });
  void w.follow(7, true);
  w.folders(7, [{ id: F, state: { kind: 'branch', name: 'main', unborn: false, repository: '/r' } }, { id: G, state: noGit('lib', 'tools') }]);
  assert.equal(w.event({ project: 8, folder: F, status: files('a.c') }), false, 'another project');
  assert.equal(w.event({ project: 7, folder: F, repo: 'lib', status: files('a.c') }), false, 'no repository found in F');
  assert.equal(w.event({ project: 7, folder: G, repo: 'gone', status: files('a.c') }), false, 'not among those found in G');
  assert.deepEqual(changes, []);
  assert.equal(w.status(F), undefined);

  assert.equal(w.event({ project: 7, folder: F, status: files('a.c') }), true);
  assert.equal(w.event({ project: 7, folder: G, repo: 'lib', status: files('b.c') }), true);
  assert.equal(w.event({ project: 7, folder: F, status: files('c.c') }), true);
  assert.deepEqual(w.status(F), files('c.c'), 'the latest status replaces the one held');
  assert.deepEqual(w.status(G, 'lib'), files('b.c'));
  assert.deepEqual(changes, [`7|${F}| - new`, `7|${G}|lib - new`, `7|${F}| old new`]);
});

test('the statuses of repositories no longer found, and of an old project, are dropped', async () => {
  const d = daemon();
  const dropped: string[] = [];
  const w = new GitWatch(d.send, { changed: (key, _old, now) => { if (!now) dropped.push(key); } });
  void w.follow(7, true);
  w.folders(7, [{ id: G, state: noGit('lib', 'tools') }]);
  w.event({ project: 7, folder: G, repo: 'lib', status: files('a.c') });
  w.event({ project: 7, folder: G, repo: 'tools', status: files('b.c') });
  w.event({ project: 7, folder: G, status: { kind: 'outside' } });
  w.folders(7, [{ id: G, state: noGit('tools') }]);
  assert.deepEqual(dropped, [statusKey(7, G, 'lib')]);
  assert.deepEqual(w.statuses().map((s) => s.repo).sort(), ['', 'tools']);
  // Another project: everything held goes first, and events of the old one are ignored.
  void w.follow(9, true);
  assert.deepEqual(w.statuses(), []);
  assert.equal(w.event({ project: 7, folder: G, status: files('a.c') }), false);
});

test('the repositories found in a folder come from its no-git state only', () => {
  assert.deepEqual(foundRepositories(noGit('a', 'b/c')), ['a', 'b/c']);
  assert.deepEqual(foundRepositories({ kind: 'no-git' }), []);
  assert.deepEqual(foundRepositories({ kind: 'branch', found: noGit('a').found }), []);
  assert.deepEqual(foundRepositories(null), []);
});
