// Page test of the Git panel in the real app beside the real daemon, in a temp HOME, on a git
// repository made in a temp folder with a modified file, a new one, a renamed one (not staged
// yet: a deleted and a new path) and a modified one that goes through a git filter: "Stage All"
// stages all but the filtered one, which the notice names; git's index shows them; unstaging the
// rename takes both of its paths out again. A staged file's diff shows its two sides read-only
// (its picture is taken), and the file viewer marks the lines changed against HEAD. In a second
// project, a folder that holds a repository without being one stages into that repository.
//
// The environment names the parts (CMake sets them): BRELK_APP_BIN, BRELK_DAEMON_BIN and
// BRELK_PAGE_OUT; BRELK_GIT_PICTURE, where the picture of the diff view goes as well.
import assert from 'node:assert/strict';
import { mkdirSync, mkdtempSync, readFileSync, realpathSync, renameSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, test } from 'node:test';
import { clicker, connected, gitIn, makeRepo, pageRunner, removeTemp, startApp, until } from './app.mjs';

const temp = mkdtempSync(join(tmpdir(), 'brelk-git-'));
const home = join(temp, 'home');
const repo = join(temp, 'shop');
let app = null;

after(async () => {
  await app?.stop();
  app?.stopDaemon();
  await removeTemp(temp);
});

const outer = join(temp, 'work');
const git = (...args) => gitIn(repo, home, ...args);

function makeRepos() {
  makeRepo(repo, home, {
    'app.txt': 'one\ntwo\nthree\nfour\n',
    'old.txt': 'kept across the rename\nsecond line\n',
    'secret.txt': 'hidden\n',
    '.gitattributes': 'secret.txt filter=crypt\n',
  });
  writeFileSync(join(repo, 'app.txt'), 'one\nTWO\nthree\nfour\nfive\n');
  writeFileSync(join(repo, 'new.txt'), 'new\n');
  renameSync(join(repo, 'old.txt'), join(repo, 'renamed.txt'));
  writeFileSync(join(repo, 'secret.txt'), 'changed\n');
  // The second folder: no repository itself, one inside it.
  const lib = join(outer, 'lib');
  makeRepo(lib, home, { 'a.txt': 'a\n' });
  writeFileSync(join(lib, 'a.txt'), 'b\n');
  writeFileSync(join(lib, 'n.txt'), 'n\n');
}

const inPage = pageRunner(() => app, ['g:mainGit', 'pr:mainProjects', 'm']);

const click = clicker(inPage);

// The rows of the panel as "list path" lines, busy rows marked.
const rows = () => inPage(`return [...document.querySelectorAll('.git-panel .git-row')]
  .map((r) => r.dataset.list + ' ' + r.dataset.path + (r.getAttribute('aria-busy') ? ' busy' : ''));`);
// Types the text into the Files tab's filter box and gives the rows it shows, changed ones marked.
const filtered = async (text) => {
  await inPage(`const box = document.querySelector('.files-filter');
    box.value = args[0];
    box.dispatchEvent(new Event('input'));`, text);
  return inPage(`return [...document.querySelectorAll('.files-tree .file-row')]
    .map((r) => r.dataset.path + (r.classList.contains('changed') ? ' (changed)' : ''));`);
};
const index = () => git('diff', '--cached', '--name-status').trim().split('\n').filter(Boolean).map((l) => l.replace(/\t/g, ' '));

test('staging from the Git panel, its notice, the diff view and the change marks', async () => {
  mkdirSync(home, { recursive: true });
  makeRepos();
  const work = realpathSync(repo);
  app = await startApp('git', { daemon: 'real', home, answers: [{ pick: work }, { pick: realpathSync(outer) }] });
  await connected(app);
  await until('the window able to act', () => inPage('return m.mainFolders()?.canAct() ?? false;').catch(() => false), 30000);
  await click('button.open-folder');
  await until('the project selected', () => inPage('return pr.selected !== null;'), 30000);
  await click('#inspector-tab-files');

  // The not-staged list: the modified, the new, both sides of the rename and the filtered file.
  const before = ['unstaged app.txt', 'unstaged new.txt', 'unstaged old.txt', 'unstaged renamed.txt', 'unstaged secret.txt'];
  await until('the changes in the Git panel', async () => JSON.stringify((await rows()).sort()) === JSON.stringify(before), 30000).catch(async (e) => { throw new Error(`${e.message}: ${JSON.stringify(await rows())}`); });

  // The filter box: the listed files that match, then the changed ones that no level lists (the
  // rename's old side is gone from the disk).
  const wantFiltered = ['app.txt', 'new.txt', 'renamed.txt', 'secret.txt', 'old.txt (changed)'];
  await until('the filter with the changed files', async () => JSON.stringify(await filtered('TXT')) === JSON.stringify(wantFiltered), 30000)
    .catch(async (e) => { throw new Error(`${e.message}: ${JSON.stringify(await filtered('TXT'))}`); });
  await app.screenshot('git-filter.png');
  assert.deepEqual(await filtered('old'), ['old.txt (changed)']);
  await filtered('');

  // Stage All: everything but the filtered file lands in the index; the notice names it.
  await click('.git-list[data-list="unstaged"] .git-all');
  const notice = await until('the notice', () => inPage(`
    const n = document.querySelector('[data-notice="git"]');
    return n ? [n.querySelector('.notice-text').textContent, n.querySelector('.notice-detail')?.textContent ?? null] : null;`), 30000);
  assert.deepEqual(notice, ['Brelk cannot stage secret.txt.', 'The file uses a filter. Stage it in a terminal.']);
  assert.deepEqual(index(), ['M app.txt', 'A new.txt', 'R100 old.txt renamed.txt']);
  // The status that follows shows them staged; the filtered one stays where it was.
  await until('the staged list', async () => {
    const now = await rows();
    return ['staged app.txt', 'staged new.txt', 'staged renamed.txt', 'unstaged secret.txt'].every((r) => now.includes(r)) &&
      !now.some((r) => r.includes('old.txt') || r.endsWith(' busy'));
  }, 30000).catch(async (e) => { throw new Error(`${e.message}: ${JSON.stringify(await rows())}`); });

  // Unstaging the rename takes both of its paths out of the index in one call.
  await click('.git-row[data-list="staged"][data-path="renamed.txt"] .git-row-stage');
  await until('the rename unstaged', () => JSON.stringify(index()) === JSON.stringify(['M app.txt', 'A new.txt']), 30000)
    .catch((e) => { throw new Error(`${e.message}: ${JSON.stringify(index())}`); });

  // The diff of a staged file: HEAD against the index, the right side read-only.
  await click('.git-row[data-list="staged"][data-path="app.txt"]');
  const shown = await until('the diff view', () => inPage(`
    const v = document.querySelector('.diff-view');
    if (!v || v.hidden || v.dataset.shows !== 'sides') return null;
    return { name: v.querySelector('.diff-name').textContent, label: v.querySelector('.diff-label').textContent,
      editable: v.dataset.editable, left: g.diff.answer.head.text, right: g.diff.answer.work.text };`), 30000);
  assert.deepEqual(shown, {
    name: 'app.txt', label: 'HEAD ↔ Index', editable: 'false', left: 'one\ntwo\nthree\nfour\n', right: 'one\nTWO\nthree\nfour\nfive\n',
  });
  // Give the diff editor a moment to compare the sides, then look.
  await until('the sides compared', () => inPage(`return document.querySelectorAll('.diff-view .line-insert, .diff-view .char-insert, .diff-view .line-delete').length > 0;`), 20000)
    .catch(() => null);
  const extra = process.env.BRELK_GIT_PICTURE ? [process.env.BRELK_GIT_PICTURE] : [];
  await app.screenshot('git-diff.png', ...extra);

  // A file not staged: HEAD against the working file, whose side is saved as edited.
  await click('.git-row[data-list="unstaged"][data-path="secret.txt"]');
  const working = await until('the diff of the working file', () => inPage(`
    const v = document.querySelector('.diff-view');
    if (v.dataset.shows !== 'sides' || g.diff.tab.path !== 'secret.txt' || !g.diff.answer) return null;
    return { label: v.querySelector('.diff-label').textContent, editable: v.dataset.editable,
      save: !v.querySelector('.diff-save').hidden };`), 30000);
  assert.deepEqual(working, { label: 'HEAD ↔ Working Tree', editable: 'true', save: true });
  await inPage('g.diff.editor.monaco.getModifiedEditor().setValue(args[0]);', 'edited in the diff\n');
  // Another file of the folder changes meanwhile (an agent at work): the diff, read again for the
  // folder's new state, keeps the edits.
  writeFileSync(join(repo, 'later.txt'), 'later\n');
  await until('the new file in the Git panel', async () => (await rows()).includes('unstaged later.txt'), 30000)
    .catch(async (e) => { throw new Error(`${e.message}: ${JSON.stringify(await rows())}`); });
  await new Promise((r) => setTimeout(r, 1000));
  assert.deepEqual(await inPage('return { right: g.diff.editor.right(), dirty: g.diff.dirty };'), { right: 'edited in the diff\n', dirty: true });
  await click('.diff-view .diff-save');
  await until('the edit on disk', () => readFileSync(join(repo, 'secret.txt'), 'utf8') === 'edited in the diff\n', 20000);

  // The file in the viewer: one line modified and one added against HEAD.
  await inPage(`const f = pr.selected.folders[0];
    await m.mainFiles().viewer.openAsked({ project: pr.selected.id, folder: String(f.id), path: 'app.txt', folderShown: 'shop', missing: false });`);
  const marks = await until('the change marks', () => inPage(`
    const s = document.querySelector('.change-marks');
    return s && !s.hidden ? s.textContent : null;`), 30000);
  assert.equal(marks, '1 added line and 1 modified line against HEAD');
  assert.equal(await inPage('return document.querySelector(".diff-view").hidden;'), true, 'the file comes to the front');
  await app.screenshot('git-marks.png');

  // A folder that is no repository, with one found inside it: its rows stage into that
  // repository, their paths named from the folder.
  const other = realpathSync(outer);
  await click('button.open-folder');
  await until('the second project selected', () => inPage('return pr.selected?.name === "work";'), 30000);
  await until('the found repository\'s rows', async () => JSON.stringify(await rows()) === JSON.stringify(['unstaged a.txt', 'unstaged n.txt']), 30000)
    .catch(async (e) => { throw new Error(`${e.message}: ${JSON.stringify(await rows())}`); });
  assert.equal(await inPage('return document.querySelector(".git-folder").dataset.repo;'), 'lib');
  // The found repository's changed files, in a level the tree has not listed, named from the folder.
  await until('the filter with the found repository\'s files', async () =>
    JSON.stringify(await filtered('.txt')) === JSON.stringify(['lib/a.txt (changed)', 'lib/n.txt (changed)']), 30000)
    .catch(async (e) => { throw new Error(`${e.message}: ${JSON.stringify(await filtered('.txt'))}`); });
  await filtered('');
  await click('.git-list[data-list="unstaged"] .git-all');
  await until('the found repository\'s index', () => gitIn(join(other, 'lib'), home, 'diff', '--cached', '--name-status').trim() === 'M\ta.txt\nA\tn.txt', 30000);
});
