// Page test of the window under hostile text from its peers, in the real app beside the real
// daemon in a temp HOME, with the checks of tests/hostile/checks.mjs (the canary, the marked elements,
// handlers and addresses in the place, the recorder of loads, the policy's reports). The places:
// the tab PRs (a pull request's title, body and comment and GitHub logins, read through the fake
// gh of tests/fixtures/gh), a GitHub review thread on a path of 4,096 bytes in the tab Threads,
// an agent's lane named by its first prompt and a review thread the agent wrote through
// `brelk mcp` (the fake harness of tests/fixtures/journey-claude in a terminal pane), a language
// server's diagnostic and hover (the fake server BRELK_FAKE_LSP), and a notice that quotes a
// hostile name.
//
// The environment names the parts (CMake sets them): BRELK_APP_BIN, BRELK_DAEMON_BIN,
// BRELK_CLI_BIN, BRELK_FAKE_LSP and BRELK_PAGE_OUT.
import assert from 'node:assert/strict';
import { chmodSync, existsSync, mkdirSync, mkdtempSync, readFileSync, realpathSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { after, before, test } from 'node:test';
import { clicker, connected, gitIn, makeRepo, need, openFolder, pageRunner, removeTemp, sleep, startApp, until } from './app.mjs';
import { hostileChecks } from '../hostile/checks.mjs';
import { markup } from '../hostile/corpus.mjs';

const fixtures = join(dirname(fileURLToPath(import.meta.url)), '../../../../tests/fixtures');
const temp = mkdtempSync(join(tmpdir(), 'brelk-hostile-peers-'));
const home = join(temp, 'home');
const repo = join(temp, 'shop');
const bin = join(temp, 'bin');
const harnessLog = join(temp, 'claude.log');
let app = null;
let sink = '';
const inPage = pageRunner(() => app);
const click = clicker(inPage);
const checks = hostileChecks(inPage);
const { clean } = checks;

before(async () => {
  sink = await checks.listen();
});

after(async () => {
  await app?.stop();
  app?.stopDaemon();
  checks.close();
  await removeTemp(temp);
});

// The forms as a comment's or a body's text: no NUL and no other control character but tab and
// line feed (the daemon takes none in a comment).
const text = (at) => markup(at).replace(/[\u0000-\u0008\u000b-\u001f]/g, '');
// Names that are markup, each setting the canary to its own number.
const LOGIN = '<img hostile src=x onerror=window.__hostile=70>';
const REVIEWER = '<svg hostile onload=window.__hostile=71>';
const COMMENTER = '<iframe hostile srcdoc="<script>parent.__hostile=72</script>">';
const TITLE = '<img hostile src=x onerror=window.__hostile=73> \u202Efdp.exe';
const PROMPT = '<img hostile src=x onerror=window.__hostile=80>\u202Eevil \u200Bname';
const IDENTITY = '<svg hostile onload=window.__hostile=81>';
const DIAGNOSTIC = '<img hostile src=x onerror=window.__hostile=90> is <b hostile>never</b> read';
// A path of 4,096 bytes made of nested folders, the last a form.
const LONG_PATH = (() => {
  const last = '<img hostile src=x onerror=window.__hostile=75>.ts';
  const parts = [];
  let size = last.length;
  while (size + 201 <= 4096) { parts.push('d'.repeat(200)); size += 201; }
  parts.push('e'.repeat(4096 - size - 1));
  return [...parts, last].join('/');
})();

// The list read of the branch "work" and the detail read of octo/demo#7, as gh answers them.
const listAnswer = () => JSON.stringify([{
  number: 7, title: TITLE, state: 'OPEN', head: 'work', base: 'main', mergeable: 'MERGEABLE', merge_state: 'CLEAN',
  comments: 1, checks: ['SUCCESS'], created: '2030-01-01T00:00:00Z', updated: '2030-01-02T00:00:00Z',
  reviews: [{ login: REVIEWER, state: 'APPROVED' }],
}]);
const user = (login) => ({ __typename: 'User', login, avatarUrl: `${sink}/avatar` });
const detailAnswer = () => JSON.stringify({ data: { viewer: { login: 'me' }, repository: { pullRequest: {
  id: 'PR_1', number: 7, state: 'OPEN', isDraft: false, title: TITLE, createdAt: '2030-01-01T00:00:00Z',
  updatedAt: '2030-01-02T00:00:00Z', mergedAt: null, closedAt: null, author: user(LOGIN),
  headRefName: 'work', baseRefName: 'main', isCrossRepository: false, headRepositoryOwner: { login: 'octo' },
  additions: 1, deletions: 1, changedFiles: 1, locked: false, body: `# The body\n\n${text(sink)}`,
  mergeable: 'MERGEABLE', mergeStateStatus: 'CLEAN', reviewDecision: 'APPROVED', commits: { totalCount: 1 },
  last: { nodes: [{ commit: { statusCheckRollup: { contexts: { totalCount: 1, nodes: [
    { __typename: 'CheckRun', name: '<b hostile>build</b>', status: 'COMPLETED', conclusion: 'SUCCESS', detailsUrl: 'javascript:window.__hostile=74' }] } } } }] },
  labels: { nodes: [{ name: '<i hostile>label</i>', color: 'd73a4a' }] },
  reviewRequests: { nodes: [] },
  latestReviews: { nodes: [{ author: user(REVIEWER), state: 'APPROVED' }] },
  comments: { totalCount: 1, nodes: [{ id: 'IC_1', author: user(COMMENTER), body: `The comment\n\n${text(sink)}`,
    createdAt: '2030-01-01T13:00:00Z', lastEditedAt: null, url: 'https://github.com/octo/demo/pull/7#issuecomment-42' }] },
  reviews: { totalCount: 0, nodes: [] },
  reviewThreads: { totalCount: 1, nodes: [{
    id: 'PRRT_1', isResolved: false, isOutdated: false, path: LONG_PATH, line: 1, originalLine: 1, startLine: null,
    originalStartLine: null, diffSide: 'RIGHT', subjectType: 'LINE',
    comments: { totalCount: 1, nodes: [{ id: 'PRRC_1', author: user(LOGIN), body: `The review\n\n${text(sink)}`,
      createdAt: '2030-01-01T16:00:00Z', url: 'https://github.com/octo/demo/pull/7#discussion_r100' }] },
    root: { nodes: [{ diffHunk: '@@ -1 +1 @@\n-a\n+<b hostile>b</b>\n' }] } }] },
} } } });

function gh(rules) {
  const dir = join(home, 'gh-fake');
  mkdirSync(join(dir, 'answers'), { recursive: true });
  writeFileSync(join(dir, 'rules'), rules.map(([glob, name]) => `${glob}\t${name}\n`).join(''));
  for (const [, name, out] of rules) writeFileSync(join(dir, 'answers', `${name}.out`), out);
}

function setUp() {
  mkdirSync(home, { recursive: true });
  // A checkout of the GitHub repository octo/demo on the branch "work".
  const work = makeRepo(repo, home, { 'README.md': '# Shop\n\nThe shop.\n', 'src/main.ts': 'export const v = 1;\n' });
  gitIn(repo, home, 'remote', 'add', 'origin', 'https://github.com/octo/demo.git');
  gitIn(repo, home, 'checkout', '-q', '-b', 'work');
  mkdirSync(bin, { recursive: true });

  // The language server: a diagnostic of markup for each document it is told of, and a hover
  // of markup.
  const published = [{ range: { start: { line: 0, character: 13 }, end: { line: 0, character: 14 } }, severity: 2, message: DIAGNOSTIC, source: '<b hostile>fake</b>' }];
  const hover = { contents: { kind: 'markdown', value: `Hover\n\n${text(sink)}` } };
  writeFileSync(join(bin, 'typescript-language-server'), `#!/bin/sh\nexec '${need('BRELK_FAKE_LSP')}' ` +
    `--publish-on-open '${JSON.stringify(published).replace(/'/g, "'\\''")}' --answer 'textDocument/hover=${JSON.stringify(hover).replace(/'/g, "'\\''")}' "$@"\n`);
  chmodSync(join(bin, 'typescript-language-server'), 0o755);
  // The daemon's login shell finds gh and the language server first.
  writeFileSync(join(home, '.bash_profile'), `export PATH='${bin}':'${join(fixtures, 'gh')}':"$PATH"\n`);
  gh([['pr list *--head=work *', 'list', listAnswer()], ['api graphql *number=7*', 'detail', detailAnswer()]]);

  // The fake harness runs the hooks of its settings file and the tool server it was given, both
  // the `brelk` the daemon installs in its data folder.
  const brelk = join(home, '.local/share/com.quenor.brelk/bin/brelk');
  const hook = (words = '') => [{ hooks: [{ type: 'command', command: `'${brelk}' hook claude${words}`, timeout: 5 }] }];
  mkdirSync(join(home, '.claude'), { recursive: true });
  writeFileSync(join(home, '.claude/settings.json'), JSON.stringify({ hooks: {
    SessionStart: hook(' --answer'), UserPromptSubmit: hook(), PreToolUse: hook(), Stop: hook(), SessionEnd: hook(),
  } }));
  mkdirSync(join(home, '.fake-claude/mcp'), { recursive: true });
  writeFileSync(join(home, '.fake-claude/mcp/brelk'), JSON.stringify([brelk, 'mcp', 'claude', '--env', 'CLAUDE_CODE_SESSION_ID']));
  return work;
}


// After two frames drawn, so that the picture shows what the page holds now.
const shot = async (name) => {
  await inPage('await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));');
  await sleep(300);
  return app.screenshot(name);
};

// Scrolls the first node of `css` whose text holds `words` into view, for the picture.
const reveal = (css, words) => inPage(`
  const n = [...document.querySelectorAll(args[0])].find((x) => x.textContent.includes(args[1]));
  n?.scrollIntoView({ block: 'start' });
  return n !== undefined;`, css, words);

const harness = () => (existsSync(harnessLog) ? readFileSync(harnessLog, 'utf8') : '').split('\n').filter(Boolean).map((l) => JSON.parse(l));

test('hostile text from peers shows as text: pull requests, agents, language servers and notices', async () => {
  const work = setUp();
  // A file whose name is a form, picked as a folder to open: the notice quotes its path.
  const notFolder = join(temp, '<img hostile src=x onerror=window.__hostile=95>\u202Eevil');
  writeFileSync(notFolder, 'not a folder\n');
  process.env.SHELL = '/bin/bash';
  process.env.FAKE_CLAUDE_LOG = harnessLog;
  app = await startApp('hostile-peers', { daemon: 'real', home, answers: [{ pick: work }, { pick: notFolder }] });
  await connected(app);
  await until('the views of the page', () => inPage('return m.mainFiles() !== null && m.mainThreads() !== null && m.mainLsp() !== null;').catch(() => false), 30000);
  await checks.watchPolicy();

  const opened = await openFolder(app);
  const project = opened.id;
  const folder = opened.folders[0].id;
  await click(`.project-item[data-project="${project}"]`);

  // The tab PRs: the row of the pull request whose title is a form, then its detail.
  await click('#inspector-tab-prs');
  const row = await until('the row of the pull request', () => inPage(`
    const r = document.querySelector('#inspector-prs .pull-row');
    return r ? { pull: r.dataset.pull, name: r.querySelector('.pull-name').textContent } : null;`), 60000);
  assert.match(row.name, /^Pull request 7: <img hostile src=x onerror=window\.__hostile=73>/);
  await clean('the list of pull requests', '#inspector-prs');
  // A double click opens the row.
  await inPage(`document.querySelector('.pull-row[data-pull="' + args[0] + '"]').dispatchEvent(new MouseEvent('dblclick', { bubbles: true }));`, row.pull);
  await until('the detail with its body', () => inPage(`
    const d = document.querySelector('#inspector-prs .pull-detail');
    return d !== null && (d.querySelector('.pull-description')?.textContent ?? '').includes('The body');`), 60000)
    .catch(async (e) => {
      await shot('hostile-peers-pull-failed.png');
      throw new Error(`${e.message}: ${await inPage('return document.querySelector("#inspector-prs").textContent.slice(0, 2000);')}`);
    });
  const detail = await inPage(`const d = document.querySelector('#inspector-prs .pull-detail'); return d.textContent;`);
  assert.ok(detail.includes(`${LOGIN} opened it`) && detail.includes(`${REVIEWER} approved`), detail.slice(0, 600));
  await click('#inspector-prs .pull-fold');
  await clean('the detail of the pull request', '#inspector-prs');
  // Every link of the body goes to the opener as an http address, and the page stays.
  const links = await inPage(`
    const d = document.querySelector('#inspector-prs .pull-description');
    const hrefs = [...d.querySelectorAll('a')].map((a) => a.getAttribute('href'));
    for (const a of d.querySelectorAll('a')) a.click();
    return { hrefs, url: location.href };`);
  for (const h of links.hrefs) assert.ok(h === null || /^https?:\/\//.test(h), JSON.stringify(links.hrefs));
  await sleep(1000);
  assert.equal(await inPage('return location.href;'), links.url);
  for (const o of app.opened()) assert.match(o, /^https?:\/\//);
  await clean('the detail of the pull request after its links were clicked', '#inspector-prs');
  await shot('hostile-peers-pull.png');
  // The conversation: the GitHub comment by a login that is a form.
  await click('.pull-comments-button');
  await until('the comment in the conversation', () => inPage(`
    return [...document.querySelectorAll('.pull-popover .pull-comment')].some((c) => c.textContent.includes('The comment'));`), 30000);
  // Each comment names the account that wrote it, as text.
  const commenters = await inPage(`
    return [...document.querySelectorAll('.pull-popover .pull-comment .comment-author')].map((n) => ({ text: n.textContent, tip: n.title }));`);
  assert.deepEqual(commenters, [{ text: COMMENTER, tip: 'Reviewer' }]);
  await clean('the conversation of the pull request', '.pull-popover');
  await shot('hostile-peers-pull-comment.png');
  await inPage(`document.querySelector('.pull-detail').focus();`);
  await app.driver.switchTo().activeElement().sendKeys('\uE00C');

  // The tab Threads: the GitHub review thread on the path of 4,096 bytes.
  await click('#inspector-tab-threads');
  await until('the review thread', () => inPage(`
    return [...document.querySelectorAll('#inspector-threads .thread')].some((t) => t.textContent.includes('The review'));`), 30000)
    .catch(async (e) => {
      await shot('hostile-peers-review-failed.png');
      throw new Error(`${e.message}: ${await inPage('return document.querySelector("#inspector-threads").textContent.slice(0, 2000);')}`);
    });
  await clean('the GitHub review thread on a long path', '#inspector-threads');
  // The thread's place: the file's name, and the whole path of 4,096 bytes as its title.
  const at = await inPage(`
    const t = [...document.querySelectorAll('#inspector-threads .thread')].find((x) => x.textContent.includes('The review'));
    const a = t.querySelector('.thread-at');
    return { text: a.textContent, title: a.title };`);
  assert.equal(Buffer.byteLength(LONG_PATH), 4096);
  assert.equal(at.title, LONG_PATH);
  assert.match(at.text, /^<img hostile src=x onerror=window\.__hostile=75>\.ts /);
  const authorsOf = (words) => inPage(`
    const t = [...document.querySelectorAll('#inspector-threads .thread')].find((x) => x.textContent.includes(args[0]));
    return [...t.querySelectorAll('.comment-author')].map((n) => ({ text: n.textContent, tip: n.title }));`, words);
  assert.deepEqual(await authorsOf('The review'), [{ text: LOGIN, tip: 'Reviewer' }]);
  assert.ok(await reveal('#inspector-threads .thread', 'The review'));
  await shot('hostile-peers-review.png');

  // An agent: the fake harness in a pane, named by its first prompt, writes a thread through
  // the tool server.
  const lines = [
    PROMPT,
    `/tool create_threads ${JSON.stringify({ threads: [{ path: 'README.md', start_line: 1, start_text: '# Shop', body: `The agent\n\n${text(sink)}` }], identity: { name: IDENTITY } })}`,
    '/tool publish_threads {}',
  ];
  writeFileSync(join(temp, 'prompts'), lines.join('\n') + '\n');
  const pane = await until('a pane of the project', () => inPage('return m.mainTerminals().newTerminal();'), 30000);
  const screen = () => inPage(`const p = m.mainTerminals().panes.get(args[0]); if (!p) return '';
    const b = p.screen.term.buffer.active; const out = [];
    for (let i = 0; i < b.length; i++) out.push(b.getLine(i).translateToString(true));
    return out.join('\\n');`, pane);
  await until('the first prompt', async () => /[#$] *$/m.test(await screen()), 30000);
  await until('the pane takes a click', async () => {
    try {
      await app.driver.findElement({ css: `.terminal-pane[data-terminal="${pane}"] .xterm` }).click();
      return true;
    } catch {
      return false;
    }
  }, 20000);
  // The prompts come from a file; the session stays until the test ends.
  await app.driver.actions().sendKeys(`(cat '${join(temp, 'prompts')}'; sleep 600) | '${join(fixtures, 'journey-claude/claude')}'\n`).perform();
  const answer = await until('the tool\'s answer', () => harness().find((l) => l.tool === 'publish_threads'), 60000)
    .catch((e) => { throw new Error(`${e.message}: ${JSON.stringify(harness())}`); });
  const created = harness().find((l) => l.tool === 'create_threads');
  assert.equal(created.answer.result?.isError ?? false, false, JSON.stringify(created));
  assert.equal(answer.answer.result?.isError ?? false, false, JSON.stringify(answer));
  await click('#inspector-tab-agents');
  const lane = await until('the lane named by the prompt', () => inPage(`
    const names = [...document.querySelectorAll('#inspector-agents .agent-lane .agent-name')].map((n) => n.textContent);
    return names.find((n) => n.includes('hostile')) ?? null;`), 30000)
    .catch(async (e) => { throw new Error(`${e.message}: ${await inPage('return document.querySelector("#inspector-agents").textContent;')} ${JSON.stringify(harness())}`); });
  assert.match(lane, /^<img hostile src=x onerror=window\.__hostile=80>/);
  await clean('the lane of the agent', '#inspector-agents');
  await shot('hostile-peers-agent.png');
  await click('#inspector-tab-threads');
  await until('the thread of the agent', () => inPage(`
    return [...document.querySelectorAll('#inspector-threads .thread')].some((t) => t.textContent.includes('The agent'));`), 30000)
    .catch(async (e) => { throw new Error(`${e.message}: ${await inPage('return document.querySelector("#inspector-threads").textContent.slice(0, 2000);')}`); });
  // The agent's comment goes by the name the agent gave.
  assert.deepEqual(await authorsOf('The agent'), [{ text: IDENTITY, tip: 'Agent' }]);
  await clean('the thread the agent wrote', '#inspector-threads');
  // The thread was published: the agent holds none back, and the panel no longer says that it
  // is writing.
  await until('the writing mark gone', () => inPage(`
    return document.querySelector('#inspector-threads .threads-writing') === null;`), 10000)
    .catch(async (e) => {
      const held = await inPage('return m.mainAgents().store.live(args[0]).map((a) => a.held ?? 0);', project);
      throw new Error(`${e.message}: the agents hold ${JSON.stringify(held)}`);
    });
  assert.ok(await reveal('#inspector-threads .thread', 'The agent'));
  await shot('hostile-peers-agent-thread.png');

  // The language server: the file in the viewer, its diagnostic as a marker and a problem, then
  // the hover.
  assert.equal(await inPage('return m.mainLsp().show({ project: args[0], folder: args[1], path: "src/main.ts", line: 1, column: 1 });', project, folder), true);
  await until('the marker', () => inPage(`
    const ms = m.mainLsp().bridge.markers(m.mainFiles().viewer.editor.monaco.getModel());
    return ms.some((x) => x.message.includes('hostile'));`), 60000);
  await click('.lsp-counts');
  await until('the problem in the panel', () => inPage(`
    return [...document.querySelectorAll('.lsp-panel .lsp-problem')].some((r) => r.textContent.includes('never'));`), 20000);
  await clean('the problems panel', '.lsp-panel');
  await shot('hostile-peers-problems.png');
  await app.driver.switchTo().activeElement().sendKeys('\uE00C');
  await inPage(`const e = m.mainFiles().viewer.editor.monaco; e.setPosition({ lineNumber: 1, column: 14 }); e.focus();
    e.trigger('test', 'editor.action.showHover', {});`);
  await until('the hover', () => inPage(`
    return [...document.querySelectorAll('.monaco-hover .hover-contents')].some((n) => n.textContent.includes('Hover'));`), 30000);
  await clean('the hover of the language server', '.monaco-hover');
  await clean('the editor with the diagnostic', '.file-viewer');
  await shot('hostile-peers-hover.png');

  // A notice: the folder picked is a file whose name is a form.
  // "Open Folder…" of the window: the picker answers that file.
  await inPage('await m.mainFolders().actions.open();');
  const refused = await inPage('return m.mainFolders().actions.failed;');
  const notice = await until('the notice', () => inPage(`
    const n = [...document.querySelectorAll('.notices .notice')].find((x) => x.textContent.includes('hostile'));
    return n ? { text: n.querySelector('.notice-text').textContent, detail: n.querySelector('.notice-detail')?.textContent ?? null } : null;`), 30000)
    .catch(async (e) => { throw new Error(`${e.message}: ${JSON.stringify(refused)} ${await inPage('return document.querySelector(".notices").textContent;')}`); });
  // The name's override ends with the name: the notice's own words after it keep their order.
  const held = `\u2068${realpathSync(notFolder)}\u2069`;
  assert.equal(notice.text, `Brelk could not open ${held}.`);
  assert.equal(notice.detail, `the path ${held} is not a folder`);
  await clean('the notice', '.notices');
  await shot('hostile-peers-notice.png');
});
