// Page test of the window under hostile text, in the real app beside the real daemon in a temp
// HOME: the forms of tests/hostile/corpus.mjs go into the places where outside text reaches the
// page, and in each place the test checks that the text was shown as text: the canary the forms
// try to set stays unset, no element the forms bring is in the DOM, no address the forms try is
// loaded (a recorder on a local port counts every request; the page's content-security policy
// reports each load it blocks, and none may be reported at all, neither a form's nor one of our
// own code's), and a link shown in a rendered text keeps only an http or https address.
//
// The places: the Files tab (file names), the file viewer (file content: the forms, bytes that
// are not UTF-8, a line of 1 MB), the Markdown preview, the Specs tab (a task list's folder name
// and its tasks.md titles, the task lines of the document), a review thread in the tab Threads
// (a comment written in the page, an answer from another caller), a terminal pane (the forms as
// its output, titles set by escape sequences).
//
// The environment names the parts (CMake sets them): BRELK_APP_BIN, BRELK_DAEMON_BIN and
// BRELK_PAGE_OUT.
import assert from 'node:assert/strict';
import { mkdirSync, mkdtempSync, realpathSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, test } from 'node:test';
import { clicker, connected, makeRepo, openFolder, pageRunner, removeTemp, startApp, until } from './app.mjs';
import { hostileChecks } from '../hostile/checks.mjs';
import { forms, INVALID_UTF8, LONG_LINE, markup, names } from '../hostile/corpus.mjs';

const temp = mkdtempSync(join(tmpdir(), 'brelk-hostile-'));
const home = join(temp, 'home');
const repo = join(temp, 'shop');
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

// The folder of the task list: its name is a form.
// A branch name git takes that is markup as well: the repository is on it throughout, so each
// place's check of the whole page covers every view that shows it.
const BRANCH = '<svg/hostile/onload=window.__hostile=61>';

// The forms without NUL (which makes a file not text).
const text = (at) => markup(at).replace(/\u0000/g, '');

const listFolder = () => join(temp, '<img hostile src=x onerror=window.__hostile=40>\u202Eevil');

function makeFixtures() {
  mkdirSync(join(repo, 'names'), { recursive: true });
  writeFileSync(join(repo, 'README.md'), `# Hostile\n\n${text(sink)}\n`);
  writeFileSync(join(repo, 'forms.txt'), text(sink));
  writeFileSync(join(repo, 'bytes.txt'), Buffer.concat([INVALID_UTF8, Buffer.from(markup(sink))]));
  writeFileSync(join(repo, 'long.txt'), LONG_LINE);
  for (const name of names(sink)) writeFileSync(join(repo, 'names', name), `${name}\n`);
  const list = listFolder();
  mkdirSync(list, { recursive: true });
  writeFileSync(join(list, 'tasks.md'), forms(sink).map((f) => `- [ ] ${f.text.replace(/\n/g, ' ').replace(/\u0000/g, '')}`).join('\n') + '\n');
  makeRepo(repo, home, {}, { branch: BRANCH, add: ['README.md'] });
}

test('hostile text shows as text in the files views, the Specs tab, a thread and a terminal', async () => {
  mkdirSync(home, { recursive: true });
  makeFixtures();
  const work = realpathSync(repo);
  app = await startApp('hostile', { daemon: 'real', home, answers: [{ pick: work }, { pick: realpathSync(listFolder()) }] });
  await connected(app);
  await until('the views of the page', () => inPage('return m.mainFiles() !== null && m.mainSpecs() !== null;').catch(() => false));
  // The policy's reports, from now on.
  await checks.watchPolicy();

  const opened = await openFolder(app);
  const project = opened.id;
  await click(`.project-item[data-project="${project}"]`);

  // The Files tab: the names of the folder, each as its own text.
  await click('#inspector-tab-files');
  await until('the root level', () => inPage('return document.querySelectorAll(".files-tree .file-row.entry").length >= 5;'), 30000);
  await click('.files-tree .file-row[data-path="names"]');
  const expected = names(sink).map((n) => `names/${n}`).sort();
  const shown = await until('the hostile names', () => inPage(`
    const rows = [...document.querySelectorAll('.files-tree .file-row.entry')].filter((r) => r.dataset.path.startsWith('names/'));
    return rows.length === args[0] ? rows.map((r) => ({ path: r.dataset.path, name: r.querySelector('.name').textContent })) : null;`, expected.length), 30000);
  assert.deepEqual(shown.map((s) => s.path).sort(), expected);
  for (const s of shown) assert.equal(s.name, s.path.slice('names/'.length));
  await clean('the Files tab', '.files-tree');
  await app.screenshot('hostile-files.png');

  // The viewer: the forms as the file's text.
  const viewer = async (path, check) => {
    await click(`.files-tree .file-row[data-path="${path}"]`);
    return until(`${path} in the viewer`, () => inPage(`
      const v = m.mainFiles().viewer;
      // (Until the read answers, the editor is empty and the view still shows 'text'.)
      const read = v.node.dataset.shows !== undefined && !(v.node.dataset.shows === 'text' && v.editor.text() === '');
      return v.file?.path === args[0] && read
        ? { shows: v.node.dataset.shows, text: v.node.dataset.shows === 'text' ? v.editor.text() : null, note: v.node.textContent.slice(0, 300) } : null;`, path), 60000);
  };
  const plain = await viewer('forms.txt');
  assert.equal(plain.shows, 'text', JSON.stringify(plain));
  assert.equal(plain.text, text(sink));
  await clean('the viewer with the forms', '.file-viewer');
  await app.screenshot('hostile-viewer.png');

  // Bytes that are not UTF-8: shown as a file that is not text, or as text with replacement
  // characters; never as markup.
  const bytes = await viewer('bytes.txt');
  assert.ok(bytes.shows === 'text' || (bytes.shows === 'line' && /is a binary file/.test(bytes.note)), JSON.stringify(bytes));
  await clean('the viewer with invalid UTF-8', '.file-viewer');
  await app.screenshot('hostile-bytes.png');

  // A line of 1 MB: the viewer shows it (or says why not) and the page still answers a click.
  const long = await viewer('long.txt');
  assert.ok(long.shows, JSON.stringify({ ...long, text: long.text?.slice(0, 40) }));
  if (long.shows === 'text') assert.equal(long.text.length, LONG_LINE.length);
  await clean('the viewer with a line of 1 MB', '.file-viewer');
  await app.screenshot('hostile-long.png');

  // The Markdown preview of the forms.
  assert.equal((await viewer('README.md')).shows, 'text');
  await click('.file-viewer .viewer-preview');
  await until('the preview', () => inPage(`
    const p = document.querySelector('.file-viewer .viewer-markdown');
    return p && !p.hidden && p.textContent.includes('Hostile');`), 30000).catch(async (e) => {
    await app.screenshot('hostile-preview-failed.png');
    throw new Error(`${e.message}: ${await inPage('return document.querySelector(".file-viewer").outerHTML.slice(0, 3000);')}`);
  });
  await clean('the Markdown preview', '.file-viewer .viewer-markdown');
  // Every link left in the preview goes to the opener as an http address, and the page stays.
  const links = await inPage(`
    const p = document.querySelector('.file-viewer .viewer-markdown');
    const hrefs = [...p.querySelectorAll('a')].map((a) => a.getAttribute('href'));
    for (const a of p.querySelectorAll('a')) a.click();
    return { hrefs, url: location.href };`);
  for (const h of links.hrefs) assert.ok(h === null || /^https?:\/\//.test(h), JSON.stringify(links.hrefs));
  // A link with a user name and password before a look-alike host is shown as its text.
  assert.ok(await inPage(`return document.querySelector('.file-viewer .viewer-markdown').textContent.includes('[bank](https://bank.example:pw@');`));
  await new Promise((r) => setTimeout(r, 1000));
  assert.equal(await inPage('return location.href;'), links.url);
  await clean('the Markdown preview after its links were clicked', '.file-viewer .viewer-markdown');
  await app.screenshot('hostile-preview.png');
  // Back to the text, so that the next file opens as text.
  await click('.file-viewer .viewer-preview');
  await until('the text again', () => inPage('return m.mainFiles().viewer.node.dataset.shows === "text";'), 10000);

  // The Specs tab: a task list whose folder's name and tasks.md titles are forms.
  await click('#inspector-tab-specs');
  await until('the empty list of the project', () => inPage('return document.querySelector(".specs-none") !== null;'), 30000);
  assert.equal(await inPage('return await m.mainSpecs().attachFromFolder();'), 'attached');
  const row = await until('the task list in the list', () => inPage(`
    const r = document.querySelector('.spec-row');
    return r && / not started\\.$/.test(r.querySelector('.spec-open').getAttribute('aria-label'))
      ? { spec: r.dataset.spec, title: r.querySelector('.spec-title').textContent } : null;`), 30000);
  assert.match(row.title, /<img hostile src=x onerror=window\.__hostile=40>|tasks/);
  await clean('the Specs tab list', '.spec-group');
  await app.screenshot('hostile-specs.png');
  // The row opens the list's tasks.md in the viewer, as text.
  await click(`.spec-row[data-spec="${row.spec}"] .spec-open`);
  await until('tasks.md in the viewer', () => inPage(`
    const v = m.mainFiles().viewer;
    return v.file?.folder === 'spec:' + args[0] && v.node.dataset.shows === 'text';`, row.spec), 30000);
  await clean('the task list in the viewer', '.file-viewer');
  await clean('the document panel', '.spec-document');
  await app.screenshot('hostile-tasks.png');

  // A review thread: its first comment written in the page, an answer from another caller.
  const folder = opened.folders[0].id;
  await until('the threads of the project', () => inPage('return m.mainThreads().store.status(args[0]) === "ready";', project), 30000);
  const made = await inPage(`
    const [project, folder, body, first] = args;
    const th = m.mainThreads();
    const id = th.drafts.add({ kind: 'new', workspace: project, item: folder + ':forms.txt', folder, path: 'forms.txt',
      line: 1, span: 0, kept: [first] });
    th.drafts.patch(id, { text: body });
    await th.controller.send(id);
    return { left: th.drafts.get(id) ?? null, ids: th.store.threads(project).map((t) => t.id) };`, project, folder, text(sink).replace(/[\u0001-\u0008\u000b-\u001f]/g, ''), text(sink).split('\n')[0]);
  assert.equal(made.left, null, JSON.stringify(made));
  assert.equal(made.ids.length, 1, JSON.stringify(made));
  // A comment's body holds no control characters (the daemon refuses them): the rest of the forms.
  const bodyText = text(sink).replace(/[\u0001-\u0008\u000b-\u001f]/g, '');
  const answer = await app.control({ invoke: 'comment_create', args: { project, thread: made.ids[0], body: bodyText, token: 'cd'.repeat(16) } });
  assert.ok(answer.ok, JSON.stringify(answer));
  await click('#inspector-tab-threads');
  await until('the thread with its two comments', () => inPage(`
    const item = document.querySelector('#inspector-threads .thread');
    return item !== null && item.querySelectorAll('.thread-comment').length === 2;`), 30000);
  await clean('the thread in the tab Threads', '#inspector-threads');
  await app.screenshot('hostile-threads.png');

  // A terminal: the forms as output, and a title set by an escape sequence. The viewer goes first,
  // so that the pane is what the centre shows.
  await click('.file-viewer .viewer-close');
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
  }, 20000).catch(async (e) => {
    await app.screenshot('hostile-terminal-failed.png');
    throw e;
  });
  await app.driver.actions().sendKeys(`printf '\\033]0;<img hostile src=x onerror=window.__hostile=50>\\007\\033]2;<svg hostile onload=window.__hostile=51>\\007'; cat '${join(work, 'forms.txt')}'; echo; echo END-OF-FORMS\n`).perform();
  await until('the forms on the screen', async () => /^END-OF-FORMS/m.test(await screen()), 30000);
  await clean('the terminal pane', `.terminal-pane[data-terminal="${pane}"]`);
  assert.doesNotMatch(await inPage('return document.title;'), /hostile/);
  await app.screenshot('hostile-terminal.png');
});
