// Page test of the tab PRs in the real app beside the scripted stand-in daemon: the list with its
// groups and texts, the detail view (read once when opened, then once per event, each with
// cached true (false is left out of the request); a detail never opened is not read), the avatar of a reviewer, a comment through
// the conversation's popover (a failure that may have posted keeps the token for the retry),
// and detach with "Undo": the focus goes to the next row, then to "Undo" when the only row
// goes, and "Undo" attaches the pull request again. The stand-in answers by request name from
// a script file, and events reach the window through its push file.
//
// The environment names the parts (CMake sets them): BRELK_APP_BIN, BRELK_FAKE_DAEMON and
// BRELK_PAGE_OUT; BRELK_PULLS_PICTURES, a folder where the pictures go as well.
import assert from 'node:assert/strict';
import { appendFileSync, mkdtempSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, test } from 'node:test';
import { Key } from 'selenium-webdriver';
import { removeTemp, startApp, until } from './app.mjs';

const temp = mkdtempSync(join(tmpdir(), 'brelk-pulls-'));
const scriptFile = join(temp, 'script.json');
const pushFile = join(temp, 'push');
let app = null;

after(async () => {
  await app?.stop();
  await removeTemp(temp);
});

const FOLDER = 'aa000000000000000000000000000000';
const PROJECT = {
  id: 7, name: 'Shop', kind: 'in-place', state: 'active', made_at: 1, active_at: 2, group: 'idle',
  folders: [{ id: FOLDER, role: 'home', path: '/home/u/src/shop', linked_at: 3,
    state: { kind: 'branch', name: 'main', unborn: false, repository: '/home/u/src/shop', workdir: '/home/u/src/shop' } }],
  agents: [], terminals: [], threads: 0, unsent: 0, pulls: [], offers: [], worktrees: [], collisions: [],
};
const pull = (id, number, fields) => ({
  id, key: `o/shop#${number}`, url: `https://github.com/o/shop/pull/${number}`, number, repo: 'o/shop', source: 'you',
  state: 'open', added_at: 1000 + number, other_branch: false, head: `fix-${number}`, base: 'main', ...fields,
});
const FAILING = pull('41', 141, { title: 'Fix the\tcache', checks: { total: 4, failing: 1, pending: 0 }, review: 'approved' });
const READY = pull('42', 142, { title: 'Add a README', review: 'approved', merge: 'clean', checks: { total: 2, failing: 0, pending: 0 } });
const PNG = 'iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8BQDwAEhQGAhKmMIQAAAABJRU5ErkJggg==';
const comment = (id, body, token) => ({ id, author: 'you', body, pending: false, created_at: 5, edited_at: null, token, rev: id });
const CONVERSATION = {
  id: 900, project: 7, folder: FOLDER, path: '', line: 0, span: 0, snippet: null, outdated: false, unlinked: null,
  state: 'open', turn: 'you', author: 'reviewer', rev: 3, sync_error: 'rate-limit',
  comments: [{ id: 1, author: 'reviewer', body: 'Please add a test.', pending: false, created_at: 4, edited_at: null, token: null, rev: 1 },
    { id: 3, author: 'you', body: 'Not posted yet.', pending: true, created_at: 4, edited_at: null, token: null, rev: 2, visibility: 'github' }],
};

const script = (extra = {}) => writeFileSync(scriptFile, JSON.stringify({
  'project.list': { ok: { projects: [PROJECT], count: 0, bands: [] } },
  'pull.list': { ok: { folders: [{ folder: FOLDER, repo: 'o/shop', pulls: [FAILING, READY] }] } },
  'pull.detail': { ok: {
    pull: '41', fetched_at: Math.floor(Date.now() / 1000) - 120, author: { login: 'bob', kind: 'person' },
    description: 'Fixes **the cache** when it is cold.\n\nSee https://example.com/issue.',
    reviewers: [{ login: 'Ada', kind: 'person', verdict: 'approved' }],
    checks: [{ name: 'build', state: 'failed' }, { name: 'lint', state: 'passed' }],
    conversation: 900,
  } },
  'avatar.get': { ok: { avatars: [{ login: 'ada', mime: 'image/png', data: PNG }] } },
  'thread.list': { ok: { epoch: 1, cursor: 3, next: null, threads: [CONVERSATION] } },
  'pull.detach': { ok: null },
  ...extra,
}));
const push = (event) => appendFileSync(pushFile, JSON.stringify(event) + '\n');

async function inPage(body, ...args) {
  const got = await app.driver.executeAsyncScript(`
    const done = arguments[arguments.length - 1];
    const args = Array.prototype.slice.call(arguments, 0, -1);
    (async (...args) => { ${body} })(...args)
      .then((v) => done({ ok: v === undefined ? null : v }), (e) => done({ error: String((e && e.stack) || e) }));`, ...args);
  if (got.error) throw new Error(got.error);
  return got.ok;
}

const asked = (name) => app.daemonLines().filter((l) => l.req === name);
const pictures = (name) => [join(app.out, name), `/tmp/h138-${name}`,
  ...(process.env.BRELK_PULLS_PICTURES ? [join(process.env.BRELK_PULLS_PICTURES, name)] : [])];
// After two frames drawn, so that the picture shows what the page holds now.
const shot = async (name) => {
  await inPage(`await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));`);
  await new Promise((r) => setTimeout(r, 300));
  return app.screenshot(name, ...pictures(name).slice(1));
};

const rowsShown = () => inPage(`
  return [...document.querySelectorAll('#inspector-prs .pulls-group')].map((g) => ({
    head: g.querySelector('.pulls-group-head').textContent,
    rows: [...g.querySelectorAll('.pull-row')].map((r) => ({
      pull: r.dataset.pull, word: r.querySelector('.pull-word').textContent, tone: r.querySelector('.pull-word').dataset.tone,
      name: r.querySelector('.pull-name').textContent, lines: [...r.querySelectorAll('.pull-line')].map((l) => l.textContent) })) }));`);
const active = () => inPage(`const a = document.activeElement; return { pull: a.closest('.pull-row')?.dataset.pull ?? null, text: a.textContent, cls: a.className };`);

test('the tab PRs: list, detail, a comment, detach and undo', async () => {
  script({
    'pull.comment': [
      { err: 'GitHub did not answer', code: 'unknown' },
      { ok: comment(2, 'Looks good\nto me', 'x') },
    ],
    'pull.attach': { ok: READY },
  });
  writeFileSync(pushFile, '');
  process.env.FAKE_SCRIPT = scriptFile;
  process.env.FAKE_PUSH = pushFile;
  app = await startApp('pulls');
  await until('the connection', () => app.mirrorLines().some((l) => l.emit === 'brelk:connection' && l.payload?.state === 'connected'), 60000);
  await until('the tab PRs', () => inPage(`return !!document.querySelector('#inspector-tab-prs');`).catch(() => false), 30000);
  await until('the show of the main window', () => app.mirrorLines().some((l) => l.window === 'main' && l.op === 'show'));
  await app.driver.findElement({ css: '#inspector-tab-prs' }).click();
  // The list of the projects once more, now that the page listens.
  assert.deepEqual(await app.control({ invoke: 'project_list' }), { ok: 'ok' });

  // The list: the failing one needs work, the approved and clean one is ready.
  const groups = await until('the rows', async () => { const g = await rowsShown(); return g.length === 2 ? g : null; })
    .catch((e) => { throw new Error(`${e.message}; asked: ${app.daemonLines().map((l) => l.req).join(' ')}; emits: ${app.mirrorLines().map((l) => l.emit + (l.emit === "brelk:projects" ? JSON.stringify(l.payload).slice(0, 300) : "")).join(" ")}; the app: ${app.appErr().split('\n').filter((l) => /Brelk|brelk:/.test(l)).slice(-12).join('\n')}`); });
  assert.deepEqual(groups, [
    { head: 'Needs work 1', rows: [{ pull: '41', word: 'failing', tone: 'bad', name: 'Pull request 141: Fix the cache', lines: ['1 of 4 checks failed'] }] },
    { head: 'Ready 1', rows: [{ pull: '42', word: 'approved', tone: 'ok', name: 'Pull request 142: Add a README', lines: [] }] },
  ]);
  assert.deepEqual(asked('pull.list').map((l) => l.project), [7]);
  assert.equal(await inPage(`return document.querySelector('[data-scope="all"]').textContent;`), 'All: 2 pull requests, 1 blocked');
  assert.deepEqual(asked('pull.detail'), [], 'no detail is read before one is open');
  // Arrow keys move along the rows.
  await app.driver.findElement({ css: '.pull-row[data-pull="41"]' }).click();
  await app.driver.switchTo().activeElement().sendKeys(Key.ARROW_DOWN);
  assert.equal((await active()).pull, '42');
  await app.driver.switchTo().activeElement().sendKeys(Key.ARROW_UP);
  assert.equal((await active()).pull, '41');
  await shot('list.png');

  // The detail: read once with cached false, its description rendered, the reviewer's avatar.
  await app.driver.switchTo().activeElement().sendKeys(Key.ENTER);
  const detail = await until('the detail', () => inPage(`
    const d = document.querySelector('#inspector-prs .pull-detail');
    const img = d?.querySelector('.pull-reviewers img');
    if (!d || !d.querySelector('.pull-description strong') || !img) return null;
    return { title: d.querySelector('.pull-title').textContent, strong: d.querySelector('.pull-description strong').textContent,
      link: d.querySelector('.pull-description a')?.getAttribute('href'), avatar: img.getAttribute('src').slice(0, 22),
      sections: [...d.querySelectorAll('.pull-section h3')].map((h) => h.textContent),
      checks: [...d.querySelectorAll('.pull-checks li')].map((l) => l.textContent),
      threads: d.querySelector('[data-section="threads"] .pulls-note')?.textContent };`));
  assert.deepEqual(detail, {
    title: 'Pull request 141: Fix the cache', strong: 'the cache', link: 'https://example.com/issue', avatar: 'data:image/png;base64,',
    sections: ['Description', 'Reviewers', 'Checks', 'Conversation'], checks: ['build: failed', 'lint: passed'], threads: 'No threads yet.',
  });
  assert.deepEqual(asked('pull.detail').map((l) => [l.pull, l.cached === true]), [['41', false]]);
  assert.deepEqual(asked('avatar.get').flatMap((l) => l.logins).sort(), ['ada', 'bob']);
  // Two events of the open detail: two reads with cached true; one of a detail never opened: none.
  push({ ev: 'pull.detail.changed', project: 7, pull: '42' });
  push({ ev: 'pull.detail.changed', project: 7, pull: '41' });
  push({ ev: 'pull.detail.changed', project: 7, pull: '41' });
  await until('two reads', () => asked('pull.detail').length >= 3);
  await new Promise((r) => setTimeout(r, 500));
  assert.deepEqual(asked('pull.detail').map((l) => [l.pull, l.cached === true]), [['41', false], ['41', true], ['41', true]]);
  await shot('detail.png');

  // A comment: the first send gets "unknown", the retry carries the same token and lands.
  await app.driver.findElement({ css: '.pull-comments-button' }).click();
  await until('the conversation', () => inPage(`return document.querySelector('.pull-popover .pull-comment') !== null;`));
  assert.equal(await inPage(`return document.querySelector('.pull-popover-title').textContent;`), 'Comments of pull request 141');
  // The comment GitHub did not take, and the button that sends it again.
  const unsent = await inPage(`const u = document.querySelector('.pull-unsent'); return u.hidden ? null : u.textContent;`);
  assert.equal(unsent, 'Brelk could not post your comment on GitHub. It stays in Not sent. GitHub limits requests. Try AgainSend 1 comment');
  await app.driver.findElement({ css: '.pull-send-pending' }).click();
  await until('the send of the thread', () => asked('thread.send').length === 1);
  assert.equal(asked('thread.send')[0].thread, 900);
  await inPage(`
    const field = document.querySelector('.pull-composer');
    field.value = 'Looks good\\r\\nto me';
    field.dispatchEvent(new Event('input'));
    const on = document.querySelector('.pull-visibility input');
    on.click();`);
  assert.equal(await inPage(`return document.querySelector('.pull-composer').getAttribute('aria-label');`), 'Reply on GitHub');
  await app.driver.findElement({ css: '.pull-send' }).click();
  const banner = await until('the failure', () => inPage(`const b = document.querySelector('.pull-comment-failed'); return b && !b.hidden ? b.textContent : null;`));
  assert.equal(banner, 'Brelk could not save this comment. GitHub did not answer. The comment may be there already.Try Again');
  await app.driver.findElement({ css: '.pull-comment-retry' }).click();
  await until('the comment in the conversation', () => inPage(`return document.querySelectorAll('.pull-popover .pull-comment').length === 3;`));
  const sent = asked('pull.comment');
  assert.equal(sent.length, 2);
  assert.deepEqual(sent.map((l) => [l.project, l.pull, l.body, l.visibility]), [[7, '41', 'Looks good\nto me', 'github'], [7, '41', 'Looks good\nto me', 'github']]);
  assert.match(sent[0].token, /^[0-9a-f]{32}$/);
  assert.equal(sent[1].token, sent[0].token, 'the retry after "unknown" carries the same token');
  assert.deepEqual(await inPage(`return { text: document.querySelector('.pull-composer').value,
    failed: document.querySelector('.pull-comment-failed').hidden };`), { text: '', failed: true });
  await shot('comment.png');

  // Back to the list (Escape closes the popover, then the detail), then detach both rows.
  await inPage(`document.querySelector('.pull-detail').focus();`);
  await app.driver.switchTo().activeElement().sendKeys(Key.ESCAPE);
  await app.driver.switchTo().activeElement().sendKeys(Key.ESCAPE);
  await until('the list again', () => inPage(`return document.querySelector('#inspector-prs .pull-detail') === null && document.activeElement.closest('.pull-row')?.dataset.pull === '41';`));
  await app.driver.findElement({ css: '.pull-row[data-pull="41"] .pull-detach' }).click();
  await until('the next row focused', async () => (await active()).pull === '42');
  assert.deepEqual(asked('pull.detach').map((l) => l.pull), ['41']);
  await app.driver.findElement({ css: '.pull-row[data-pull="42"] .pull-detach' }).click();
  await until('"Undo" focused', async () => (await active()).text === 'Undo');
  assert.equal(await inPage(`return document.querySelector('.pulls-detached span').textContent;`), 'Detached #142. It stays on GitHub.');
  assert.equal(await inPage(`return document.querySelector('.pulls-empty-title')?.textContent;`), 'No pull requests');
  await shot('detached.png');

  // "Undo" by its key attaches it again; the list comes back with it, the bar goes.
  script({ 'pull.list': { ok: { folders: [{ folder: FOLDER, repo: 'o/shop', pulls: [READY] }] } }, 'pull.attach': { ok: READY } });
  await app.driver.switchTo().activeElement().sendKeys(Key.ENTER);
  await until('the row again', async () => (await active()).pull === '42');
  assert.deepEqual(asked('pull.attach').map((l) => l.pull), ['42']);
  assert.equal(await inPage(`return document.querySelector('.pulls-detached').hidden;`), true);
  // The event of a project's pull requests loads its list again.
  const lists = asked('pull.list').length;
  push({ ev: 'pull.changed', project: 7 });
  await until('the list loaded on the event', () => asked('pull.list').length === lists + 1);
  await shot('undone.png');
});
