// Page test of the main window's review threads in the real app beside the real daemon, in a
// temp HOME, on a project made of a git repository in a temp folder: a new thread from selected
// lines and a reply, both written through the page's drafts, then an answer written by another
// caller (the control socket), all seen through the page's thread store (the answers of the
// writes and the event "brelk:threads") and in the Inspector's tab Threads.
//
// The environment names the parts (CMake sets them): BRELK_APP_BIN, BRELK_DAEMON_BIN and
// BRELK_PAGE_OUT; BRELK_THREADS_PICTURE, where the picture of the tab goes as well.
import assert from 'node:assert/strict';
import { mkdtempSync, realpathSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, test } from 'node:test';
import { connected, makeRepo, openFolder, pageRunner, removeTemp, startApp, until } from './app.mjs';

const temp = mkdtempSync(join(tmpdir(), 'brelk-threads-'));
const home = join(temp, 'home');
const repo = join(temp, 'shop');
let app = null;

after(async () => {
  await app?.stop();
  app?.stopDaemon();
  await removeTemp(temp);
});

const LINES = Array.from({ length: 30 }, (_, i) => `export const v${i + 1} = ${i + 1};`);

// Runs `body` in the main page with the window's threads (th) and the module (m).
const inPage = pageRunner(() => app, ['th:mainThreads', 'm']);

const stored = (project) => inPage(`return th.store.threads(arguments[0]).map((t) => ({
  id: t.id, path: t.path, line: t.line, span: t.span, state: t.state,
  comments: t.comments.map((c) => ({ id: c.id, author: c.author, body: c.body, token: c.token })) }));`, project);

test('a thread made and answered, seen through the store and in the tab Threads', async () => {
  makeRepo(repo, home, { 'src/a.ts': LINES.join('\n') + '\n' });
  const work = realpathSync(repo);
  app = await startApp('threads', { daemon: 'real', home, answers: [{ pick: work }] });
  await connected(app);
  await until('the threads of the page', () => inPage('return th !== null;').catch(() => false));

  // The repository becomes a project.
  const opened = await openFolder(app);
  const project = opened.id;
  const folder = opened.folders[0].id;

  // The page lists the project once it knows it; a new project has no thread.
  await until('the first list', () => inPage('return th.store.status(arguments[0]) === "ready";', project), 30000);
  assert.deepEqual(await stored(project), []);

  // A new thread on 25 selected lines: the first 20 go as its text.
  const made = await inPage(`
    const [project, folder, lines] = args;
    const id = th.drafts.add({ kind: 'new', workspace: project, item: folder + ':src/a.ts', folder, path: 'src/a.ts',
      line: 2, span: 24, kept: lines.slice(1, 26) });
    th.drafts.patch(id, { text: 'Why **two** names\\r\\nfor one value?' });
    const token = th.drafts.get(id).token;
    await th.controller.send(id);
    return { token, left: th.drafts.get(id) ?? null, notices: document.querySelectorAll('.notice').length };`, project, folder, LINES);
  assert.match(made.token, /^[0-9a-f]{32}$/);
  assert.equal(made.left, null, JSON.stringify(made));
  let threads = await stored(project);
  assert.equal(threads.length, 1, JSON.stringify(threads));
  const [thread] = threads;
  assert.deepEqual([thread.path, thread.line, thread.span], ['src/a.ts', 2, 24]);
  assert.deepEqual(thread.comments.map((c) => [c.author, c.body, c.token]), [['you', 'Why **two** names\nfor one value?', made.token]]);

  // A reply through a reply draft.
  const replied = await inPage(`
    const [project, thread] = args;
    const id = th.controller.reply(project, thread);
    th.drafts.patch(id, { text: 'And see \`v3\`.' });
    const token = th.drafts.get(id).token;
    await th.controller.send(id);
    return { token, left: th.drafts.get(id) ?? null };`, project, thread.id);
  assert.equal(replied.left, null);

  // An answer from another caller reaches the store through the event only.
  const answer = await app.control({ invoke: 'comment_create', args: { project, thread: thread.id, body: 'Fixed in the next commit.', token: 'ab'.repeat(16) } });
  assert.ok(answer.ok, JSON.stringify(answer));
  threads = await until('the answer in the store', async () => {
    const now = await stored(project);
    return now[0]?.comments.length === 3 ? now : null;
  });
  assert.deepEqual(threads[0].comments.map((c) => [c.body, c.token]), [
    ['Why **two** names\nfor one value?', made.token], ['And see `v3`.', replied.token], ['Fixed in the next commit.', 'ab'.repeat(16)],
  ]);
  assert.ok(app.mirrorLines().some((l) => l.emit === 'brelk:threads' && l.payload?.project === project &&
    Array.isArray(l.payload?.gone?.threads)), 'the event carries "gone"');

  // The tab Threads shows the thread with its rendered comments.
  await app.driver.findElement({ css: '#inspector-tab-threads' }).click();
  const shown = await until('the thread in the tab', () => inPage(`
    const item = document.querySelector('#inspector-threads .thread');
    if (!item || item.querySelectorAll('.thread-comment').length !== 3) return null;
    return { at: item.querySelector('.thread-at').textContent, strong: item.querySelector('.markdown strong')?.textContent ?? null,
      code: item.querySelector('.markdown code')?.textContent ?? null, cached: th.bodies.size };`));
  assert.deepEqual(shown, { at: 'a.ts lines 2 to 26', strong: 'two', code: 'v3', cached: 3 });
  const extra = process.env.BRELK_THREADS_PICTURE ? [process.env.BRELK_THREADS_PICTURE] : [];
  await app.screenshot('threads.png', ...extra);
});
