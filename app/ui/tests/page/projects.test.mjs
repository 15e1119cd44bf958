// Page test of the main window's new worktree project dialog in the real app beside the real
// daemon, in a temp HOME, on a project made of a git repository in a temp folder: the dialog
// opened from the project actions menu previews, starts a worktree project with the agent
// "claude" (a stand-in on the login PATH that prints its arguments one per line and writes them to
// a file), and the agent gets the prompt as one argument with its quotes and its $ intact, as
// the file and the agent's terminal pane show. Then, on a first start: the welcome is plain
// text until the project that the Sidebar's Open Folder… opens is selected; a folder row's menu
// holds the folder's items, and Copy the Path copies the folder's path; Show Brief shows the
// brief's sections or says there is nothing to tell.
//
// The environment names the parts (CMake sets them): BRELK_APP_BIN, BRELK_DAEMON_BIN and
// BRELK_PAGE_OUT; BRELK_PROJECTS_PICTURE, where the picture of the dialog goes as well.
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { existsSync, mkdirSync, mkdtempSync, readFileSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { after, test } from 'node:test';
import { fileURLToPath } from 'node:url';
import { Key } from 'selenium-webdriver';
import { clicker, connected, makeRepo, openFolder, pageRunner, removeTemp, startApp, until } from './app.mjs';

const fixtures = join(dirname(fileURLToPath(import.meta.url)), '../fixtures');
const temp = mkdtempSync(join(tmpdir(), 'brelk-projects-'));
const home = join(temp, 'home');
const repo = join(temp, 'shop');
const argvFile = join(temp, 'claude-argv');
let app = null;
let shop = null;

after(async () => {
  await app?.stop();
  app?.stopDaemon();
  // The daemon and the agent's shell may still write there for a moment after they were told to stop.
  await removeTemp(temp);
});

const inPage = pageRunner(() => app, ['pr:mainProjects', 'm']);

const PROMPT = `Say "hi" and don't expand $HOME or \`id\`; keep a\\b`;

test('a worktree project started from the dialog runs the agent with the prompt as one argument', async () => {
  mkdirSync(home, { recursive: true });
  const work = makeRepo(repo, home, { 'README.md': 'shop\n' });
  // The stand-in agent is on the login PATH the way a user puts it there: in their profile.
  process.env.SHELL = '/bin/bash';
  process.env.FAKE_CLAUDE_ARGV = argvFile;
  writeFileSync(join(home, '.bash_profile'), `export PATH='${join(fixtures, 'argv-claude')}':"$PATH"\n`);
  app = await startApp('projects', { daemon: 'real', home, answers: [{ pick: work }] });
  await connected(app);
  await until('the project views of the page', () => inPage('return pr !== null;').catch(() => false));

  const opened = await openFolder(app);
  const project = opened.id;
  shop = project;

  // The project shows in the sidebar; a click selects it and the actions menu opens the dialog.
  await until('the project in the list', () => inPage('return pr.list.some((p) => p.id === args[0]);', project), 30000);
  // (Clicked in the page: the views draw again as answers come, so a found element can go.)
  const click = (css) => until(`a click on ${css}`, () => inPage(`
    const node = document.querySelector(args[0]);
    if (!node || node.disabled) return false;
    node.click();
    return true;`, css), 20000);
  await inPage(`
    const client = m.mainWindow().client;
    const call = client.projectWorktreePreview;
    window.previews = [];
    client.projectWorktreePreview = (a) => call(a).then((v) => { window.previews.push({ a, v }); return v; }, (e) => { window.previews.push({ a, e }); throw e; });`);
  await click(`.project-item[data-project="${project}"]`);
  await click('.project-actions');
  await click('.menu-item[data-item="new-worktree-project"]');
  const dialog = await app.driver.findElement({ css: '[data-dialog="new-worktree-project"]' });
  // The name line is typed; the new line and the prompt go in as the text area's input.
  await dialog.findElement({ css: 'textarea' }).sendKeys('Fix the login');
  await inPage(`
    const text = document.querySelector('[data-dialog="new-worktree-project"] textarea');
    text.value += '\\n' + args[0];
    text.dispatchEvent(new Event('input'));`, PROMPT);
  await dialog.findElement({ css: 'select[name="agent"] option[value="claude"]' }).click();

  // The preview of the current fields answers; then "Start Project" is on.
  const shown = await until('the preview of the fields', () => inPage(`
    const d = document.querySelector('[data-dialog="new-worktree-project"]');
    const start = d.querySelector('button[name="start-project"]');
    if (start.disabled) return null;
    return { branch: d.querySelector('input[name="branch"]').value,
      candidates: [...d.querySelectorAll('.candidate-image')].map((c) => c.textContent) };`), 30000)
    .catch(async (e) => {
      const now = await inPage('return document.querySelector(\'[data-dialog="new-worktree-project"]\')?.innerText;');
      const previews = await inPage('return window.previews;');
      throw new Error(`${e.message}; the dialog shows: ${now}; previews: ${JSON.stringify(previews)}`);
    });
  assert.deepEqual(shown, { branch: 'fix-the-login', candidates: ['shop'] });
  const extra = process.env.BRELK_PROJECTS_PICTURE ? [process.env.BRELK_PROJECTS_PICTURE] : [];
  await app.screenshot('projects-dialog.png', ...extra);

  await dialog.findElement({ css: 'button[name="start-project"]' }).click();
  await until('the dialog closes', () => inPage('return !document.querySelector(\'[data-dialog="new-worktree-project"]\');'), 30000);
  const made = await inPage('return pr.selected && { name: pr.selected.name, kind: pr.selected.kind, listed: pr.list.some((p) => p.id === pr.selected.id) };');
  assert.deepEqual(made, { name: 'Fix the login', kind: 'worktree', listed: true });

  // The agent got "--" and the prompt as one argument, quotes and all.
  await until('the agent runs', () => existsSync(argvFile), 60000);
  assert.equal(readFileSync(argvFile, 'utf8'), `--\n${PROMPT}\nargc=2\n`);
  // Its terminal shows in the Main Stage of the new project: the prompt on a line of its own.
  const screen = await until('the prompt in the agent\'s pane', () => inPage(`
    const g = m.mainTerminals();
    for (const pane of g.panes.values()) {
      const b = pane.screen.term.buffer.active;
      const lines = [];
      for (let i = 0; i < b.length; i += 1) lines.push(b.getLine(i).translateToString(true));
      const at = lines.indexOf(args[0]);
      if (at > 0 && lines[at - 1] === '--') return lines.slice(at - 1, at + 1);
    }
    return null;`, PROMPT), 30000).catch(async (e) => {
    const all = await inPage(`return [...m.mainTerminals().panes.values()].map((p) => { const b = p.screen.term.buffer.active;
      const l = []; for (let i = 0; i < b.length; i += 1) l.push(b.getLine(i).translateToString(true)); return l.join('\\n'); });`);
    throw new Error(`${e.message}: ${JSON.stringify(all)}`);
  });
  assert.deepEqual(screen, ['--', PROMPT]);
});

test('the project commands of the commands palette and the row menu snooze and unsnooze the selected project', async () => {
  assert.ok(shop !== null, 'the first test opened the project');
  const { driver } = app;
  const click = clicker(inPage);
  await click(`.project-item[data-project="${shop}"]`);
  await until('the project selected', () => inPage('return pr.selected?.id === args[0];', shop));
  const group = () => inPage(`return { record: pr.list.find((p) => p.id === args[0])?.group,
    row: document.querySelector('.project-item[data-project="' + args[0] + '"]')?.dataset.group };`, shop);
  const both = async (wanted) => { const g = await group(); return (wanted(g.record) && g.record === g.row) ? g : null; };
  assert.notEqual((await group()).record, 'snoozed');

  // "Go to… on the commands" (Ctrl+Shift+A) lists the command by its name; Enter runs it.
  const command = async (typed, title) => {
    await driver.executeScript('document.activeElement?.blur();');
    await driver.actions().keyDown(Key.CONTROL).keyDown(Key.SHIFT).sendKeys('a').keyUp(Key.SHIFT).keyUp(Key.CONTROL).perform();
    await until('the palette', () => inPage('return m.mainFrame().palette.open;'));
    await driver.switchTo().activeElement().sendKeys(typed);
    await until(`the row ${title}`, () => inPage(`return document.querySelector('.palette-entry[aria-selected="true"] .palette-title')?.textContent === args[0];`, title));
    await driver.switchTo().activeElement().sendKeys(Key.ENTER);
    await until('the palette closes', () => inPage('return !m.mainFrame().palette.open;'));
  };
  await command('snooze project for 1', 'Snooze Project for 1 Hour');
  await until('the project in the snoozed group', () => both((g) => g === 'snoozed'), 20000);
  const until1h = await inPage('return pr.list.find((p) => p.id === args[0]).snoozed_until;', shop);
  const now = Math.floor(Date.now() / 1000);
  assert.ok(Math.abs(until1h - (now + 3600)) < 120, `snoozed until ${until1h}, now ${now}`);
  await command('unsnooze', 'Unsnooze Project');
  await until('the project out of the snoozed group', () => both((g) => g !== undefined && g !== 'snoozed'), 20000);

  // "Snooze Project…" (its key, on the focused row) opens the row's snooze menu.
  await inPage(`document.querySelector('.project-item[data-project="' + args[0] + '"]').focus();`, shop);
  await driver.actions().keyDown(Key.CONTROL).keyDown(Key.ALT).keyDown(Key.SHIFT).sendKeys('z')
    .keyUp(Key.SHIFT).keyUp(Key.ALT).keyUp(Key.CONTROL).perform();
  const items = await until('the row\'s snooze menu', () => inPage(`
    const menu = document.querySelector('.project-row-menu');
    return menu && [...menu.querySelectorAll('.menu-item')].map((b) => b.textContent);`));
  assert.deepEqual(items, ['For 1 Hour', 'Until Tomorrow', 'Indefinitely']);
  await app.screenshot('projects-row-snooze.png');
  await click('.project-row-menu .menu-item[data-item="snooze-indefinite"]');
  await until('the project snoozed with no end', () => both((g) => g === 'snoozed'), 20000);
  assert.equal(await inPage('return document.querySelector(".project-row-menu");'), null);
  // Snoozed, the row's menu offers to unsnooze it.
  await inPage(`document.querySelector('.project-item[data-project="' + args[0] + '"]').focus();`, shop);
  await driver.actions().keyDown(Key.CONTROL).keyDown(Key.ALT).keyDown(Key.SHIFT).sendKeys('z')
    .keyUp(Key.SHIFT).keyUp(Key.ALT).keyUp(Key.CONTROL).perform();
  await until('the unsnooze item', () => inPage(`return [...document.querySelectorAll('.project-row-menu .menu-item')].map((b) => b.textContent).join() === 'Unsnooze Project';`));
  await click('.project-row-menu .menu-item[data-item="unsnooze"]');
  await until('the project awake again', () => both((g) => g !== undefined && g !== 'snoozed'), 20000);
});

test('a first start: the welcome leaves once the opened folder\'s project is selected; the folder menu and the brief', async () => {
  app?.stopDaemon();
  await app?.stop();
  const home2 = join(temp, 'home2');
  mkdirSync(home2, { recursive: true });
  const work = makeRepo(join(temp, 'cafe'), home2, { 'README.md': 'cafe\n' });
  app = await startApp('projects-first', { daemon: 'real', home: home2, answers: [{ pick: work }] });
  await connected(app);
  await until('the project views of the page', () => inPage('return pr !== null;').catch(() => false));
  // The welcome: plain text, no editor.
  const welcome = () => inPage(`
    const host = document.querySelector('.stage .editor');
    return { text: host.textContent, editor: !!host.querySelector('.monaco-editor, .line-numbers'), shown: getComputedStyle(host).display !== 'none' };`);
  assert.deepEqual(await welcome(), {
    text: 'BrelkOpen a folder to start: its projects, terminals and agents show here.', editor: false, shown: true,
  });
  // Pictured once the window is shown and at its size.
  await until('the show of the main window', () => app.mirrorLines().some((l) => l.window === 'main' && l.op === 'show'));
  await until('the window\'s size', () => inPage('return innerWidth >= 960 && innerHeight >= 600;'));
  await app.screenshot('projects-welcome.png');

  // The Sidebar's Open Folder… opens the picked folder as a project and selects it.
  const click = (css) => until(`a click on ${css}`, () => inPage(`
    const node = document.querySelector(args[0]);
    if (!node || node.disabled) return false;
    node.click();
    return true;`, css), 30000);
  await click('.projects button[name="open-folder"]');
  const project = await until('the opened project selected', () => inPage('return pr.selected?.name === "cafe" ? pr.selected.id : null;'), 30000);
  assert.equal((await welcome()).shown, false);

  // The home folder's menu: its path copied or revealed, and no unlink.
  await click(`.folder-row .folder-actions`);
  assert.deepEqual(await inPage('return [...document.querySelectorAll(".folder-menu .menu-item")].map((b) => [b.dataset.item, b.textContent]);'), [
    ['copy-folder-path', 'Copy the Path'], ['reveal-folder', 'Reveal in the File Manager'],
  ]);
  await app.screenshot('projects-folder-menu.png');
  await click('.folder-menu .menu-item[data-item="copy-folder-path"]');
  const clipboard = () => spawnSync('xclip', ['-o', '-selection', 'clipboard'], { encoding: 'utf8', env: process.env, timeout: 5000 }).stdout;
  await until('the folder\'s path on the clipboard', () => clipboard() === work, 20000);

  // Show Brief: the brief's sections under their headings, or the line that there is nothing to tell.
  await click('.brief-toggle');
  const brief = await until('the unfolded brief', () => inPage(`
    const b = document.querySelector('.project-header .brief');
    if (!b || b.querySelector('.brief-toggle').textContent !== 'Hide Brief') return null;
    return { titles: [...b.querySelectorAll('.brief-title')].map((n) => n.textContent),
      lines: [...b.querySelectorAll('.brief-lines li')].map((n) => n.textContent),
      empty: b.querySelector('.brief-empty')?.textContent ?? null };`), 30000);
  await app.screenshot('projects-brief.png');
  if (brief.titles.length === 0) assert.equal(brief.empty, 'Nothing to tell yet: no agent, change, spec or task of this project has news.');
  else {
    assert.equal(brief.empty, null);
    assert.ok(brief.lines.length > 0 && !brief.titles.some((t) => /^(what-it-is|now|left|since|next)$/.test(t)), JSON.stringify(brief));
  }
  assert.ok(project > 0);
});
