// Page test of the tab PRs in the real app beside the scripted stand-in daemon: the list with its
// groups and texts, the detail view (read once when opened, then once per event, each with
// cached true (false is left out of the request); a detail never opened is not read), the avatar of a reviewer, a comment through
// the conversation's popover (a failure that may have posted keeps the token for the retry),
// and detach with "Undo": the focus goes to the next row, then to "Undo" when the only row
// goes, and "Undo" attaches the pull request again. Then the steward and the branch of a detail:
// the conversation of a pull request opened from the threads panel, the steward's button and
// menu item that focus its agent's pane, "Show the Changes" on the folder's list and a branch
// diff, a pull request of another branch whose steward ended, and a resolved thread's row
// opening its file with the thread's card. The stand-in answers by
// request name from a script file, and events reach the window through its push file.
//
// The environment names the parts (CMake sets them): BRELK_APP_BIN, BRELK_FAKE_DAEMON and
// BRELK_PAGE_OUT; BRELK_PULLS_PICTURES, a folder where the pictures go as well.
import assert from 'node:assert/strict';
import { appendFileSync, mkdtempSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, test } from 'node:test';
import { Key } from 'selenium-webdriver';
import { pageRunner, removeTemp, startApp, until } from './app.mjs';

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

// The second session: a project with a terminal in which the steward of one pull request runs;
// the steward of the other ended, and that one's branch is not the folder's.
const TERMINAL = 'bb000000000000000000000000000001';
const TERMINAL_INFO = {
  id: TERMINAL, folder: '/home/u/src/shop', running: true, cause: null, reason: null, path: null, opened_at: 1,
  next_offset: 0, project: 7, folder_id: FOLDER, shell: '/bin/bash', marks: false, command: null, status: null,
};
const agent = (id, fields) => ({
  id, project: 7, terminal: null, harness: 'claude', name: `agent ${id}`, renamed: false, state: 'idle', unseen: false,
  rested: false, folder: FOLDER, started_at: 100 + id, active_at: 100 + id, ended_at: null, resume: { can: true }, fork: null,
  copy_id: false, archived: false, deleted: false, ...fields,
});
const HOURS_AGO = Math.floor(Date.now() / 1000) - 3 * 3600;
const STEWARDED = pull('51', 151, { title: 'Warm the cache', source: 'observed', added_at: HOURS_AGO,
  steward: { id: '8', name: 'fixer', harness: 'claude' } });
const ELSEWHERE = pull('52', 152, { title: 'Try another branch', source: 'call', added_at: HOURS_AGO, other_branch: true,
  head: 'feature-x', steward: { id: '9', name: 'gone', harness: 'claude' } });
const githubThread = (id, fields) => ({
  id, project: 7, folder: FOLDER, path: 'src/cache.ts', line: 4, span: 0, snippet: null, outdated: false, unlinked: null,
  state: 'open', turn: 'you', author: 'reviewer', rev: id, origin: 'github', pull: '51',
  comments: [{ id: id * 10, author: 'reviewer', body: `Comment of thread ${id}.`, pending: false, created_at: 4, edited_at: null, token: null, rev: id }],
  ...fields,
});
// The folder's changes against its branch as "project.files" answers them.
const branchFiles = (files) => ({ ok: [{ folder: FOLDER, image: 'shop', changes: { kind: 'ok', files } }] });
const committed = (path) => ({ path, badge: 'M', author: 'agent', agent: { id: '8', name: 'fixer' }, uncommitted: false });
const VIEWS = {
  'project.list': { ok: { projects: [{ ...PROJECT, terminals: [TERMINAL] }], count: 0, bands: [] } },
  'layout.get': { ok: { panes: {} } },
  'terminal.list': { ok: [TERMINAL_INFO] },
  'agent.list': { ok: { agents: [agent(8, { name: 'fixer', state: 'working', terminal: TERMINAL }),
    agent(9, { name: 'gone', state: 'ended', ended_at: 500 })] } },
  'pull.list': { ok: { folders: [{ folder: FOLDER, repo: 'o/shop', pulls: [STEWARDED, ELSEWHERE] }] } },
  'pull.detail': { ok: { pull: '51', fetched_at: Math.floor(Date.now() / 1000) - 60, author: { login: 'bob', kind: 'person' },
    description: 'Warms it.', conversation: 950 } },
  'thread.list': { ok: { epoch: 1, cursor: 952, next: null, threads: [
    githubThread(950, { path: '', line: 0, kind: 'pull' }), githubThread(951, {}),
    { ...githubThread(953, { line: 2, state: 'resolved', turn: 'agent', author: 'you' }), origin: undefined, pull: undefined }] } },
  'file.read': { ok: { kind: 'text', text: 'const a = 1;\nconst cache = new Map();\nexport { cache };\n', lossy: false,
    stamp: { mtime: '1700000000.000000000', size: 48 } } },
  'git.diff': { ok: { head: { kind: 'text', text: 'const cache = null;\n', lossy: false },
    work: { kind: 'text', text: 'const cache = new Map();\n', lossy: false }, header: { kind: 'changed' },
    default: 'main', merge_base: '1a2b3c4d5e6f' } },
};
const page = pageRunner(() => app);

test('a detail: the conversation from the threads panel, the steward, Show the Changes, another branch; a resolved thread opened', async () => {
  await app?.stop();
  app = null;
  script({ ...VIEWS, 'project.files': branchFiles([committed('src/committed.ts'), { path: 'src/cache.ts', badge: 'M', author: 'you', uncommitted: true }]) });
  writeFileSync(pushFile, '');
  app = await startApp('pulls-views');
  await until('the connection', () => app.mirrorLines().some((l) => l.emit === 'brelk:connection' && l.payload?.state === 'connected'), 60000);
  await until('the views', () => page('return m.mainPulls() !== null && m.mainProjects() !== null;').catch(() => false), 30000);
  assert.deepEqual(await app.control({ invoke: 'project_list' }), { ok: 'ok' });
  await until('the project', () => page('return m.mainProjects().list.length > 0;'));
  await page('m.mainProjects().select(7);');
  await until('the steward in its pane', () => page(`return m.mainTerminals().panes.has(args[0]) && m.mainAgents().store.byId(8) !== null;`, TERMINAL));
  // The folder's changes as its git status tells them.
  push({ ev: 'git.status', project: 7, folder: FOLDER, status: { kind: 'files', files: [
    { path: 'src/cache.ts', badge: 'M', unstaged: 'M' }, { path: 'src/warm.ts', badge: '?', unstaged: '?' }], total: 2 } });
  await until('the changes listed', () => page('return m.mainGit().rows().length === 2;'));

  // Enter on the conversation's row in the threads panel: the tab PRs with the pull request's
  // detail and the popover of its comments.
  await app.driver.findElement({ css: '#inspector-tab-threads' }).click();
  await until('the conversation row', () => inPage(`const r = document.querySelector('#inspector-threads .thread[data-thread="950"]');
    if (!r) return false; r.focus(); return document.activeElement === r;`));
  await app.driver.switchTo().activeElement().sendKeys(Key.ENTER);
  const popover = await until('the popover', () => inPage(`const t = document.querySelector('#inspector-prs .pull-popover-title');
    return t && document.querySelector('#inspector-tab-prs').getAttribute('aria-selected') === 'true'
      ? { title: t.textContent, comments: [...document.querySelectorAll('.pull-popover .pull-comment')].map((c) => c.textContent.trim()),
        focus: document.activeElement.className } : null;`))
    .catch(async (e) => { throw new Error(`${e.message}; ${JSON.stringify(await page(`return { tab: document.querySelector('#inspector-tab-prs').getAttribute('aria-selected'),
      thread: m.mainThreads().store.thread(7, 950), pulls: m.mainPulls().list.folders(7), detail: !!document.querySelector('.pull-detail'), active: document.activeElement.className };`))}`); });
  assert.deepEqual(popover, { title: 'Comments of pull request 151', comments: ['ReviewerComment of thread 950.'], focus: 'pull-composer' });
  await shot('conversation.png');
  await app.driver.switchTo().activeElement().sendKeys(Key.ESCAPE);
  await until('the popover closed', () => inPage(`return document.querySelector('.pull-popover') === null;`));

  // The header: the steward is a button whose tip says what it does; the review thread on a file
  // is in the section Conversation; the menu holds the six items in their order.
  const head = await until('the header', () => inPage(`const s = document.querySelector('.pull-detail .pull-steward');
    const t = document.querySelector('[data-section="threads"] .pull-threads');
    return s && t ? { tag: s.tagName, text: s.textContent, tip: s.title, threads: [...t.children].map((l) => l.textContent),
      other: document.querySelector('.pull-other-branch')?.textContent ?? null } : null;`));
  assert.deepEqual(head, { tag: 'BUTTON', text: 'fixer', tip: 'Fixer opened it 3 hours ago. Open the conversation',
    threads: ['src/cache.ts line 4: 1 comment'], other: null });
  // The agent's work changes the agents store: the detail keeps its steward button, focused.
  await inPage(`const b = document.querySelector('.pull-detail .pull-steward'); b.dataset.kept = 'yes'; b.focus();`);
  push({ ev: 'agents.changed', project: 7, agents: [agent(8, { name: 'fixer', state: 'idle', terminal: TERMINAL, active_at: 400 })] });
  await until('the agent idle', () => page('return m.mainAgents().store.byId(8)?.state === "idle";'));
  await inPage(`await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));`);
  assert.deepEqual(await inPage(`const b = document.querySelector('.pull-detail .pull-steward');
    return { kept: b.dataset.kept ?? null, focused: document.activeElement === b };`), { kept: 'yes', focused: true });
  const menuItems = async () => {
    await app.driver.findElement({ css: '.pull-menu-button' }).click();
    return inPage(`return [...document.querySelectorAll('.pull-menu:not([hidden]) .pull-menu-item')].map((b) => b.textContent + (b.disabled ? ' (off)' : ''));`);
  };
  const pick = (label) => inPage(`[...document.querySelectorAll('.pull-menu-item')].find((b) => b.textContent === arguments[0]).click();`, label);
  const paneFocused = () => inPage(`return document.activeElement?.closest('.terminal-pane')?.dataset.terminal ?? null;`);
  assert.deepEqual(await menuItems(), ['Refresh', 'Open on GitHub', 'Copy the Link', 'Show the Changes', 'Open the Conversation', 'Detach']);
  await shot('steward-menu.png');
  // The menu's "Open the Conversation", then the steward's button: each focuses the pane.
  await pick('Open the Conversation');
  await until('the pane focused by the menu', async () => (await paneFocused()) === TERMINAL);
  await inPage(`document.querySelector('.pull-detail').focus();`);
  assert.equal(await paneFocused(), null);
  await app.driver.findElement({ css: '.pull-detail .pull-steward' }).click();
  await until('the pane focused by the button', async () => (await paneFocused()) === TERMINAL);

  // "Show the Changes": the Files tab with the folder's list, and the first file's diff against
  // the branch.
  await menuItems();
  await pick('Show the Changes');
  const diff = await until('the branch diff', () => inPage(`const v = document.querySelector('.diff-view');
    return document.querySelector('#inspector-tab-files').getAttribute('aria-selected') === 'true' && v && !v.hidden
      && v.querySelector('.diff-description').textContent ? { name: v.querySelector('.diff-name').textContent,
        label: v.querySelector('.diff-label').textContent, description: v.querySelector('.diff-description').textContent,
        rows: [...document.querySelectorAll('.git-row')].map((r) => r.dataset.path) } : null;`));
  // The first file is the branch's committed one, which the Git panel's rows do not hold.
  assert.deepEqual(diff, { name: 'committed.ts', label: 'Merge base ↔ Working Tree', description: 'against main, from 1a2b3c4',
    rows: ['src/cache.ts', 'src/warm.ts'] });
  assert.deepEqual(asked('project.files').map((l) => [l.project, l.scope]), [[7, 'branch']]);
  assert.deepEqual(asked('git.diff').map((l) => [l.folder, l.path, l.against]), [[FOLDER, 'src/committed.ts', 'branch']]);
  await shot('changes.png');

  // The other pull request: its steward ended (no button, no menu item), its branch is not the
  // folder's, and "Show the Changes" opens its files on GitHub.
  await app.driver.findElement({ css: '#inspector-tab-prs' }).click();
  await app.driver.findElement({ css: '.pull-back' }).click();
  await until('the row', () => inPage(`const r = document.querySelector('.pull-row[data-pull="52"]'); if (!r) return false; r.focus(); return true;`));
  await app.driver.switchTo().activeElement().sendKeys(Key.ENTER);
  const ended = await until('the other detail', () => inPage(`const s = document.querySelector('.pull-detail .pull-steward');
    return s && document.querySelector('.pull-title').textContent.includes('152') ? { tag: s.tagName, tip: s.title,
      other: document.querySelector('.pull-other-branch')?.textContent ?? null } : null;`));
  assert.deepEqual(ended, { tag: 'SPAN', tip: 'Gone attached it 3 hours ago. The agent ended, so there is no conversation to open',
    other: 'Its branch is not the branch of this folder (main).' });
  assert.deepEqual(await menuItems(), ['Refresh', 'Open on GitHub', 'Copy the Link', 'Show the Changes', 'Detach']);
  await pick('Show the Changes');
  await until('the files on GitHub', () => app.opened().includes('https://github.com/o/shop/pull/152/files'));
  assert.equal(asked('git.diff').length, 1, 'no diff of the folder for another branch');
  await shot('other-branch.png');

  // A resolved thread's row opens its file with the thread's card, though the margin shows
  // open threads only.
  await app.driver.findElement({ css: '#inspector-tab-threads' }).click();
  await app.driver.findElement({ css: '.threads-group[data-group="resolved"] .threads-group-toggle' }).click();
  await until('the resolved row', () => inPage(`const r = document.querySelector('#inspector-threads .thread[data-thread="953"]');
    if (!r) return false; r.focus(); return document.activeElement === r;`));
  await app.driver.switchTo().activeElement().sendKeys(Key.ENTER);
  const card = await until('the resolved card', () => page(`const th = m.mainThreads();
    const shown = th.margin.threads().map((t) => t.id);
    return m.mainFiles().viewer.file?.path === 'src/cache.ts' && shown.includes(953)
      ? { shown, mode: th.controller.margin.mode, card: th.controller.resolvedCard } : null;`));
  assert.deepEqual(card, { shown: [953, 951], mode: 'open', card: { project: 7, thread: 953 } });
  await shot('resolved-card.png');
});

test('Show the Changes: a clean folder, an answer after the click, and a file opened before the answer', async () => {
  const notices = () => inPage(`return [...document.querySelectorAll('.notices .notice')].map((n) => ({
    text: n.querySelector('.notice-text').textContent, detail: n.querySelector('.notice-detail')?.textContent ?? null,
    actions: [...n.querySelectorAll('.notice-actions button')].map((b) => b.textContent) }));`);
  const showChanges = async () => {
    await app.driver.findElement({ css: '#inspector-tab-prs' }).click();
    const title = () => inPage(`return document.querySelector('#inspector-prs .pull-title')?.textContent ?? null;`);
    if (!(await title())?.includes('151')) {
      if (await title()) await app.driver.findElement({ css: '.pull-back' }).click();
      await until('the row', () => inPage(`const r = document.querySelector('.pull-row[data-pull="51"]'); if (!r) return false; r.focus(); return true;`));
      await app.driver.switchTo().activeElement().sendKeys(Key.ENTER);
      await until('the detail of 151', async () => (await title())?.includes('151'));
    }
    await app.driver.findElement({ css: '.pull-menu-button' }).click();
    await inPage(`[...document.querySelectorAll('.pull-menu-item')].find((b) => b.textContent === 'Show the Changes').click();`);
  };
  // The diffs against the branch asked (the viewer asks others for its own marks).
  const diffs = () => asked('git.diff').filter((l) => l.against === 'branch').map((l) => l.path);
  const diffShown = () => inPage(`const v = document.querySelector('.diff-view');
    return v && !v.hidden ? v.querySelector('.diff-name').textContent : null;`);

  // A clean folder whose branch holds nothing: a notice says so and offers the files on GitHub.
  push({ ev: 'git.status', project: 7, folder: FOLDER, status: { kind: 'files', files: [], total: 0 } });
  script({ ...VIEWS, 'project.files': branchFiles([]) });
  const files = asked('project.files').length;
  const before = diffs().length;
  await showChanges();
  const told = await until('the notice', async () => { const n = await notices(); return n.length ? n : null; });
  assert.deepEqual(told, [{ text: 'Brelk has no change of pull request 151 to show.',
    detail: 'This folder holds no changed file. The files page of the pull request on GitHub lists its changes.', actions: ['Open the Files on GitHub'] }]);
  assert.equal(asked('project.files').length, files + 1);
  await shot('no-changes.png');
  await inPage(`document.querySelector('.notices .notice-actions button').click();`);
  await until('the files on GitHub', () => app.opened().includes('https://github.com/o/shop/pull/151/files'));
  await inPage(`document.querySelector('.notices .notice-close').click();`);
  // Only the diff shown before is read again (the folder's status changed), no file opened.
  assert.deepEqual([...new Set(diffs().slice(before))].filter((p) => p !== 'src/committed.ts'), [], 'no diff opened for a folder without changes');

  // The answer comes a while after the click: the diff opens then, no notice.
  script({ ...VIEWS, 'project.files': { ...branchFiles([committed('src/late.ts')]), delay: 1 } });
  await showChanges();
  await until('the late diff', async () => (await diffShown()) === 'late.ts');
  assert.deepEqual(diffs().slice(before).filter((p) => p !== 'src/committed.ts'), ['src/late.ts']);
  assert.deepEqual(await notices(), []);

  // The user opens another diff before the answer comes: the answer leaves it shown.
  push({ ev: 'git.status', project: 7, folder: FOLDER, status: { kind: 'files', files: [
    { path: 'src/mine.ts', badge: 'M', unstaged: 'M' }], total: 1 } });
  await until('the row of mine.ts', () => inPage(`return document.querySelector('.git-row[data-path="src/mine.ts"]') !== null;`));
  await page(`const c = m.mainWindow().client; const ask = c.projectFiles;
    window.filesAnswers = 0;
    c.projectFiles = (a) => { const p = ask(a); p.finally(() => { window.filesAnswers += 1; }).catch(() => {}); return p; };`);
  script({ ...VIEWS, 'project.files': { ...branchFiles([committed('src/moot.ts')]), delay: 4 } });
  const asks = asked('project.files').length;
  await showChanges();
  await until('the ask sent', () => asked('project.files').length === asks + 1);
  await inPage(`document.querySelector('.git-row[data-path="src/mine.ts"]').click();`);
  await until('the user\'s diff', async () => (await diffShown()) === 'mine.ts');
  await until('the answer', () => inPage('return window.filesAnswers === 1;'), 30000);
  await inPage(`await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));`);
  assert.equal(await diffShown(), 'mine.ts');
  assert.deepEqual(asked('git.diff').filter((l) => l.path === 'src/moot.ts'), [], 'the late answer opened nothing');
  assert.deepEqual(await notices(), []);
  await shot('changes-kept.png');
});

test('the conversation of a pull request the list does not hold: the tab stays, the log says why', async () => {
  await inPage(`window.logged = []; const error = console.error;
    console.error = (...a) => { window.logged.push(String(a[0])); error(...a); };`);
  push({ ev: 'threads.changed', project: 7, epoch: 1, cursor: 960, threads: [githubThread(960, { path: '', line: 0, kind: 'pull', pull: '99' })],
    gone: { threads: [], comments: [] } });
  const enter = async () => {
    await app.driver.findElement({ css: '#inspector-tab-threads' }).click();
    await until('the row of 99', () => inPage(`const r = document.querySelector('#inspector-threads .thread[data-thread="960"]');
      if (!r) return false; r.focus(); return document.activeElement === r;`));
    await app.driver.switchTo().activeElement().sendKeys(Key.ENTER);
  };
  const logged = () => inPage('return window.logged.filter((l) => l.startsWith("Brelk cannot open the comments"));');
  const prsShown = () => inPage(`return document.querySelector('#inspector-tab-prs').getAttribute('aria-selected') === 'true';`);
  // The list cannot be read: a plain line, the tab Threads kept.
  script({ ...VIEWS, 'pull.list': { err: 'the daemon is busy', code: 'busy' } });
  const lists = asked('pull.list').length;
  await enter();
  await until('the failed read logged', async () => (await logged()).length === 1);
  assert.ok(asked('pull.list').length > lists);
  assert.deepEqual(await logged(), ['Brelk cannot open the comments of the pull request.']);
  assert.equal(await prsShown(), false);
  // The list reads and does not hold it.
  script(VIEWS);
  await enter();
  await until('the missing pull request logged', async () => (await logged()).length === 2);
  assert.deepEqual((await logged())[1], 'Brelk cannot open the comments of the pull request: the project no longer holds it.');
  assert.equal(await prsShown(), false);

  // The list that holds it comes only after the user opened another pull request: the later
  // choice stays shown.
  const LATER = pull('99', 199, { title: 'Came later', added_at: HOURS_AGO });
  script({ ...VIEWS, 'pull.list': { ok: { folders: [{ folder: FOLDER, repo: 'o/shop', pulls: [STEWARDED, ELSEWHERE, LATER] }] }, delay: 3 } });
  const asks = asked('pull.list').length;
  await enter();
  await until('the list asked', () => asked('pull.list').length > asks);
  await app.driver.findElement({ css: '#inspector-tab-prs' }).click();
  if (await inPage(`return document.querySelector('#inspector-prs .pull-back') !== null;`)) {
    await app.driver.findElement({ css: '#inspector-prs .pull-back' }).click();
  }
  await until('the row of 152', () => inPage(`const r = document.querySelector('.pull-row[data-pull="52"]'); if (!r) return false; r.focus(); return true;`));
  await app.driver.switchTo().activeElement().sendKeys(Key.ENTER);
  await until('the list with 199', () => page(`return m.mainPulls().list.pulls(7).some((p) => p.pull.id === '99');`), 30000);
  await inPage(`await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));`);
  assert.deepEqual(await inPage(`return { title: document.querySelector('#inspector-prs .pull-title')?.textContent ?? null,
    popover: document.querySelector('.pull-popover') !== null };`), { title: 'Pull request 152: Try another branch', popover: false });
  assert.equal((await logged()).length, 2, 'an overtaken open logs nothing');
});
