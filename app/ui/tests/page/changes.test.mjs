// Page test of the Changed Files list of the Files tab in the real app beside the real daemon, in
// a temp HOME, on a repository with a file saved from the window (the user's) and one written by
// a shell (no writer known): the list shows both with their authors; Viewed set on a row holds
// until the file changes on disk; Hide Viewed Files hides the viewed row; Stage All of the folder
// puts both in git's index; a row opens its diff against HEAD, and marking the file it shows moves
// the diff to the next file not viewed. The Git panel's row menu copies a
// file's full path (read back with xclip), and without a file manager its reveal says that it failed.
//
// The environment names the parts (CMake sets them): BRELK_APP_BIN, BRELK_DAEMON_BIN and
// BRELK_PAGE_OUT.
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { mkdirSync, mkdtempSync, realpathSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, test } from 'node:test';
import { Key } from 'selenium-webdriver';
import { clicker, connected, gitIn, makeRepo, pageRunner, removeTemp, startApp, until } from './app.mjs';

const temp = mkdtempSync(join(tmpdir(), 'brelk-changes-'));
const home = join(temp, 'home');
const repo = join(temp, 'shop');
let app = null;

after(async () => {
  await app?.stop();
  app?.stopDaemon();
  await removeTemp(temp);
});

const inPage = pageRunner(() => app, ['f:mainFiles', 'g:mainGit', 'pr:mainProjects', 'm']);
const click = clicker(inPage);
const clipboard = () => spawnSync('xclip', ['-o', '-selection', 'clipboard'], { encoding: 'utf8', env: process.env, timeout: 5000 }).stdout;
const index = () => gitIn(repo, home, 'diff', '--cached', '--name-status').trim().split('\n').filter(Boolean).map((l) => l.replace(/\t/g, ' '));

// The rows of the list as "path | author | viewed label" lines.
const rows = () => inPage(`return [...document.querySelectorAll('.changes-list .changes-row')].map((r) =>
  r.dataset.path + ' | ' + r.querySelector('.changes-author').textContent + ' | ' + r.querySelector('.changes-viewed span').textContent);`);
const waitRows = (what, want) => until(what, async () => JSON.stringify(await rows()) === JSON.stringify(want), 30000)
  .catch(async (e) => { throw new Error(`${e.message}: ${JSON.stringify(await rows())}`); });

test('the Changed Files list: authors, Viewed, Hide Viewed Files, Stage All, the row menu', async () => {
  mkdirSync(home, { recursive: true });
  makeRepo(repo, home, { 'app.txt': 'one\n' });
  writeFileSync(join(repo, 'shell.txt'), 'written by a shell\n');
  const work = realpathSync(repo);
  app = await startApp('changes', { daemon: 'real', home, answers: [{ pick: work }] });
  await connected(app);
  await until('the window able to act', () => inPage('return m.mainFolders()?.canAct() ?? false;').catch(() => false), 30000);
  await click('button.open-folder');
  await until('the project selected', () => inPage('return pr.selected !== null;'), 30000);
  await click('#inspector-tab-files');
  const [project, folder] = await inPage('return [pr.selected.id, String(pr.selected.folders[0].id)];');

  // A file saved from the window is the user's.
  const saved = await app.control({ invoke: 'file_write', args: { project, folder, path: 'mine.txt', text: 'saved by the user\n', stamp: null } });
  assert.ok(saved.ok, JSON.stringify(saved));
  await waitRows('both files with their authors', ['mine.txt | you | Mark as viewed', 'shell.txt |  | Mark as viewed']);
  await app.screenshot('changes-list.png');

  // Viewed: the box asks the daemon, the answer sets it.
  await click('.changes-row[data-path="shell.txt"] .changes-viewed-box');
  await waitRows('shell.txt viewed', ['mine.txt | you | Mark as viewed', 'shell.txt |  | Viewed']);
  assert.deepEqual(await inPage('return [...f.viewed.marks(args[0], args[1]).keys()];', project, folder), ['shell.txt']);
  // A change on disk clears the mark.
  writeFileSync(join(repo, 'shell.txt'), 'written again, longer than before\n');
  await waitRows('the mark gone with the change', ['mine.txt | you | Mark as viewed', 'shell.txt |  | Mark as viewed']);

  // Hide Viewed Files, from the list's options menu.
  await click('.changes-row[data-path="mine.txt"] .changes-viewed-box');
  await waitRows('mine.txt viewed', ['mine.txt | you | Viewed', 'shell.txt |  | Mark as viewed']);
  await click('.changes-options');
  await click('.popup-menu [aria-label="Hide Viewed Files"]');
  await waitRows('the viewed row hidden', ['shell.txt |  | Mark as viewed']);
  await app.screenshot('changes-hidden.png');
  await click('.changes-options');
  assert.equal(await inPage('return document.querySelector(\'.popup-menu [aria-label="Hide Viewed Files"]\').getAttribute("aria-checked");'), 'true');
  await click('.popup-menu [aria-label="Hide Viewed Files"]');
  await waitRows('every row again', ['mine.txt | you | Viewed', 'shell.txt |  | Mark as viewed']);

  // A row opens its diff against HEAD.
  await click('.changes-row[data-path="shell.txt"]');
  const diff = await until('the diff of the row', () => inPage(`
    const v = document.querySelector('.diff-view');
    if (!v || v.hidden || !g.diff.tab || g.diff.tab.path !== 'shell.txt') return null;
    return { label: v.querySelector('.diff-label').textContent, against: g.diff.tab.against ?? 'head' };`), 30000);
  assert.deepEqual(diff, { label: 'HEAD ↔ Working Tree', against: 'head' });
  // Marking the file that the diff shows moves the diff to the next file not viewed (around the
  // end of the list); clearing a mark moves nothing.
  await click('.changes-row[data-path="mine.txt"] .changes-viewed-box');
  await waitRows('mine.txt no longer viewed', ['mine.txt | you | Mark as viewed', 'shell.txt |  | Mark as viewed']);
  assert.equal(await inPage('return g.diff.tab.path;'), 'shell.txt');
  await click('.changes-row[data-path="shell.txt"] .changes-viewed-box');
  await waitRows('shell.txt viewed from its diff', ['mine.txt | you | Mark as viewed', 'shell.txt |  | Viewed']);
  await until('the diff moved to mine.txt', () => inPage('return g.diff.tab?.path === "mine.txt";'), 20000);

  // From the keyboard: Space on a focused row sets its mark, Ctrl+D shows its diff.
  await until('the marks settled', () => inPage('return document.querySelector(".changes-row[data-marking]") === null;'), 20000);
  await inPage('document.querySelector(\'.changes-row[data-path="shell.txt"]\').focus();');
  await app.driver.actions().sendKeys(' ').perform();
  await waitRows('shell.txt cleared by Space', ['mine.txt | you | Mark as viewed', 'shell.txt |  | Mark as viewed']);
  await app.driver.actions().keyDown(Key.CONTROL).sendKeys('d').keyUp(Key.CONTROL).perform();
  await until('the diff of the focused row', () => inPage('return g.diff.tab?.path === "shell.txt";'), 20000);

  // Stage All of the folder: one call, both files in the index.
  await click('.changes-folder .changes-stage-all');
  await until('both files staged', () => JSON.stringify(index()) === JSON.stringify(['A mine.txt', 'A shell.txt']), 30000)
    .catch((e) => { throw new Error(`${e.message}: ${JSON.stringify(index())}`); });
  await until('the list after staging', () => inPage(`
    const b = document.querySelector('.changes-folder .changes-unstage-all');
    return b !== null && document.querySelector('.changes-folder .changes-stage-all') === null;`), 30000);

  // The Git panel's row menu: the full path of the file on the clipboard.
  await click('.git-row[data-path="mine.txt"] .git-row-more');
  const items = await inPage('return [...document.querySelectorAll(".popup-menu .popup-label")].map((n) => n.textContent);');
  assert.deepEqual(items, ['Copy the Path', 'Reveal in the File Manager']);
  await app.screenshot('changes-row-menu.png');
  await click('.popup-menu [aria-label="Copy the Path"]');
  await until('the path on the clipboard', () => clipboard() === join(work, 'mine.txt'), 20000)
    .catch((e) => { throw new Error(`${e.message}: ${JSON.stringify(clipboard())}`); });

  // The test's own session bus has no file manager; on a desktop with no app for folders either,
  // Reveal in the File Manager says that it failed.
  const folders = spawnSync('sh', ['-c', 'gio mime inode/directory 2>/dev/null; ls /usr/share/dbus-1/services 2>/dev/null'], { encoding: 'utf8' }).stdout;
  if (/Default application|FileManager1/.test(folders)) return;
  await click('.git-row[data-path="mine.txt"] .git-row-more');
  await click('.popup-menu [aria-label="Reveal in the File Manager"]');
  const told = await until('the notice of the reveal', () => inPage(`
    const n = document.querySelector('[data-notice="git"]');
    return n ? [n.querySelector('.notice-text').textContent, n.querySelector('.notice-detail')?.textContent ?? ''] : null;`), 20000);
  assert.equal(told[0], 'Brelk cannot reveal a file in the file manager.');
  assert.match(told[1], /^the desktop has no file manager and no app that opens folders/);
  await app.screenshot('changes-reveal-failed.png');
});
