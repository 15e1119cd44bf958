// Page test of the main window's folder actions in the real app beside the real daemon, in a
// temp HOME, on a git repository made in a temp folder: "Open Folder…" in the Sidebar opens it
// through the folder picker (the test mode's answers), the project shows in the list; opening
// it again shows the held-folder sheet (its picture is taken), which Cancel closes; the File
// menu's "Remove Project…" follows the selection; and the project, which has a review thread,
// is removed through the confirmation alert.
//
// The environment names the parts (CMake sets them): BRELK_APP_BIN, BRELK_DAEMON_BIN and
// BRELK_PAGE_OUT; BRELK_FOLDERS_PICTURE, where the picture of the held sheet goes as well.
import assert from 'node:assert/strict';
import { mkdirSync, mkdtempSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, test } from 'node:test';
import { clicker, connected, makeRepo, pageRunner, removeTemp, startApp, until } from './app.mjs';

const temp = mkdtempSync(join(tmpdir(), 'brelk-folders-'));
const home = join(temp, 'home');
const repo = join(temp, 'shop');
let app = null;

after(async () => {
  await app?.stop();
  app?.stopDaemon();
  await removeTemp(temp);
});

const inPage = pageRunner(() => app, ['fo:mainFolders', 'pr:mainProjects', 'm']);

const click = clicker(inPage);

// The last enabled state of a menu item in the shell's mirror.
const menuState = (id) => {
  let last = null;
  for (const line of app.mirrorLines()) if (line.menu === id && 'enabled' in line) last = line.enabled;
  return last;
};

test('a folder opened through the picker, held when opened again, and removed through the alert', async () => {
  mkdirSync(home, { recursive: true });
  const work = makeRepo(repo, home, { 'README.md': 'shop\n' });
  app = await startApp('folders', { daemon: 'real', home, answers: [{ pick: work }, { pick: work }, { alert: true }] });
  await connected(app);
  await until('the window able to act', () => inPage('return fo !== null && fo.canAct();').catch(() => false), 30000);
  // Nothing selected: the File menu's item is off (sent at start).
  assert.equal(menuState('remove-project'), false);

  // With no project, the terminals area offers to open a folder too.
  assert.equal(await inPage('return document.querySelector(".open-folder-here").hidden;'), false);
  // Open Folder… in the Sidebar: the picker's folder becomes a project, listed and selected.
  await click('button.open-folder');
  const project = await until('the project in the list', () => inPage(`
    const item = document.querySelector('.project-item[aria-current="true"]');
    return item ? { id: Number(item.dataset.project), name: item.textContent } : null;`), 30000);
  assert.equal(project.name, 'shop');
  const folders = await inPage('return [...document.querySelectorAll(".folder-row .folder-name")].map((n) => n.textContent);');
  assert.deepEqual(folders, ['shop']);
  // A redraw that changes nothing keeps the list's nodes, so that a click whose press and release
  // fall on either side of it is not lost.
  assert.equal(await inPage(`
    const item = document.querySelector('.project-item[aria-current="true"]');
    const row = document.querySelector('.folder-row');
    pr.redraw();
    return item.isConnected && row.isConnected && document.querySelector('.folder-row') === row;`), true);
  assert.equal(await inPage('return document.querySelector(".open-folder-here").hidden;'), true);
  await until('the File menu item on for the selected project', () => menuState('remove-project') === true, 10000);

  // The same folder again: the held sheet names the project that holds it.
  await click('button.open-folder');
  const sheet = await until('the held sheet', () => inPage(`
    const s = document.querySelector('[data-sheet="held-folder"]');
    if (!s) return null;
    return { message: s.querySelector('.held-message').textContent, text: s.querySelector('.held-text').textContent,
      buttons: [...s.querySelectorAll('button')].map((b) => [b.textContent, b.disabled]),
      focused: document.activeElement?.textContent ?? null };`), 30000);
  const shown = work.startsWith(home) ? `~${work.slice(home.length)}` : work;
  assert.deepEqual(sheet, {
    message: `${shown} is in the project shop`, text: 'Go to that project, or open the folder as a new project.',
    buttons: [['Cancel', false], ['Open a New Project', false], ['Go to shop', false]], focused: 'Go to shop',
  });
  const extra = process.env.BRELK_FOLDERS_PICTURE ? [process.env.BRELK_FOLDERS_PICTURE] : [];
  await app.screenshot('folders-held.png', ...extra);
  // While it is up, no other open starts; Cancel closes it.
  assert.equal(await inPage('await fo.actions.open(); return fo.actions.heldShown;'), true);
  await click('[data-sheet="held-folder"] button[name="cancel"]');
  await until('the held sheet closed', () => inPage('return document.querySelector(\'[data-sheet="held-folder"]\') === null && !fo.actions.heldShown;'));
  const picks = app.mirrorLines().filter((l) => 'pick' in l);
  assert.equal(picks.length, 2, JSON.stringify(picks));

  // A review thread on the project, so that its removal asks first.
  const folder = await inPage('return pr.selected.folders[0].id;');
  const made = await app.control({ invoke: 'thread_create', args: {
    project: project.id, folder, path: 'README.md', line: 1, span: 1, text: 'shop', body: 'Why?', token: 'ab'.repeat(16),
  } });
  assert.ok(made.ok, JSON.stringify(made));
  await click('.project-actions');
  await click('.menu-item[data-item="remove-project"]');
  await until('the project out of the list', () => inPage('return !pr.list.some((p) => p.id === args[0]);', project.id), 30000);
  const alerts = app.mirrorLines().filter((l) => 'alert' in l);
  assert.equal(alerts.length, 1, JSON.stringify(alerts));
  assert.equal(alerts[0].alert.title, 'Remove shop?');
  assert.match(alerts[0].alert.text, /^This deletes:\n1 comment not sent\n1 thread not resolved\nBrelk deletes /);
  assert.equal(alerts[0].answer, true);
  assert.equal(await inPage('return document.querySelectorAll(".project-item").length;'), 0);
  await until('the File menu item off again', () => menuState('remove-project') === false, 10000);
  // The background process has no project left either.
  const listed = await app.control({ invoke: 'project_list' });
  assert.deepEqual(listed, { ok: 'ok' });
  assert.equal(await inPage('return document.querySelector(\'[data-notice="folder-action"]\');'), null);
});
