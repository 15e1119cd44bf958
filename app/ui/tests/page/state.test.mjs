// Page tests of the main window's state against the real daemon: the window starts from the
// state the daemon keeps, shows the notice of a store that was moved aside in its strip, writes
// a change of its layout once, and finds that layout again after the app starts again; the view
// choices, the recent files of Go to, the walkthrough's seen steps and the Inspector's width
// come back after a restart; the View menu's items run their actions. Escape and Ctrl+W in the
// Settings window save what a field holds before the window closes.
//
// The environment names the parts (CMake sets them): BRELK_APP_BIN, BRELK_DAEMON_BIN and
// BRELK_PAGE_OUT; BRELK_STATE_PICTURE, where the picture of the strip also goes.
import assert from 'node:assert/strict';
import { mkdirSync, mkdtempSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, test } from 'node:test';
import { Key } from 'selenium-webdriver';
import { connected, makeRepo, openFolder, pageRunner, removeTemp, startApp, until } from './app.mjs';

let app;
let temp;
let keptTemp;

// Runs `body` in the page with the main module (m) and its state (s); answers what it returns.
const inPage = pageRunner(() => app, ['m', 's:mainState']);

// Counts the calls of one of the client's methods from now on.
const countCalls = (method) => inPage(`
  const client = m.mainWindow().client;
  const call = client[${JSON.stringify(method)}];
  window.stateTest = { calls: [] };
  client[${JSON.stringify(method)}] = (args) => {
    window.stateTest.calls.push(args);
    return call(args);
  };`);
const calls = () => inPage('return window.stateTest.calls;');

const ready = () => until('the state of the main window', () => inPage('return !!s && s.ready.value;'), 40000);

after(async () => {
  app?.stopDaemon();
  await app?.stop();
  if (temp) await removeTemp(temp);
  if (keptTemp) await removeTemp(keptTemp);
});

test('the window starts from the kept state, shows a notice, and keeps a layout change across a restart', async () => {
  // A store that does not open: the daemon moves it aside and says so.
  temp = mkdtempSync(join(tmpdir(), 'brelk-state-'));
  const home = join(temp, 'home');
  const data = join(home, '.local/share/com.quenor.brelk');
  mkdirSync(data, { recursive: true, mode: 0o700 });
  writeFileSync(join(data, 'state.db'), 'z'.repeat(8192));
  app = await startApp('state', { daemon: 'real', home });
  await ready();

  const strip = () => inPage(`
    const node = document.querySelector('.notices .notice-strip');
    return node && !node.hidden ? { kind: node.dataset.kind, text: node.textContent } : null;`);
  const shown = await until('the notice in the strip', strip, 20000);
  assert.equal(shown.kind, 'movedAside');
  assert.match(shown.text, /^⚠Brelk could not read its saved state\. It moved the file to \S+ and opened the default layout\. The terminals from before do not come back\.✕$/);
  await app.screenshot('strip.png', ...(process.env.BRELK_STATE_PICTURE ? [process.env.BRELK_STATE_PICTURE] : []));

  // Closed, it stays closed for this window; the daemon, which still reports it, is told.
  await countCalls('noticeClose');
  await inPage('document.querySelector(".notice-strip-close").click();');
  assert.equal(await strip(), null);
  assert.deepEqual(await calls(), [{ notice: 'store-corrupt' }]);

  // A layout change is written once; the same layout again is not written.
  await countCalls('writeLayout');
  const layout = { folds: { sidebar: true }, widths: { sidebar: 300 } };
  assert.equal(await inPage('return s.putLayout(arguments[0]);', layout), true);
  assert.equal(await inPage('return s.putLayout({ widths: { sidebar: 300 }, folds: { sidebar: true } });'), true);
  const sent = await calls();
  assert.equal(sent.length, 1);
  assert.deepEqual(sent[0], { body: layout });

  // The app again, on the same store: the layout comes back and is not written again.
  await app.stop();
  app = await startApp('state-again', { daemon: 'real', home });
  await ready();
  assert.deepEqual(await inPage('return s.layout.value;'), layout);
  await countCalls('writeLayout');
  assert.equal(await inPage('return s.putLayout(arguments[0]);', layout), true);
  assert.deepEqual(await calls(), []);
});

// The window's record writes from now on, each once answered.
const followWrites = () => inPage(`
  const client = m.mainWindow().client;
  window.stateWrites = [];
  for (const method of ['recordWrite', 'writeLayout']) {
    const call = client[method];
    client[method] = (a) => call(a).then((v) => { window.stateWrites.push({ method, name: a.name ?? 'layout', body: a.body, v }); return v; });
  }`);
const written = (name) => until(`the write of ${name}`, () => inPage(
  'return window.stateWrites.filter((w) => w.name === args[0]).at(-1) ?? null;', name), 20000);

// Opens a file of the project's home folder in the viewer and waits for its text.
const openInViewer = (project, folder, path) => until(`${path} in the viewer`, () => inPage(`
  const viewer = m.mainFiles().viewer;
  if (viewer.file?.path !== args[2]) viewer.open({ project: args[0], folder: args[1], path: args[2], folderShown: 'shop', missing: false });
  return viewer.file?.path === args[2] && m.mainEditor().getModel()?.getValue().startsWith(args[2]);`, project, folder, path), 30000);

test('the view choices, the recent files, the walkthrough and the Inspector\'s width come back after a restart', async () => {
  // One app at a time: the one before (and its daemon) ends first.
  app?.stopDaemon();
  await app?.stop();
  keptTemp = mkdtempSync(join(tmpdir(), 'brelk-state-kept-'));
  const home = join(keptTemp, 'home');
  mkdirSync(home, { recursive: true });
  const repo = makeRepo(join(keptTemp, 'shop'), home, { 'a.txt': `a.txt ${'word '.repeat(200)}\n`, 'b.txt': 'b.txt\n' });
  app = await startApp('state-kept', { daemon: 'real', home, answers: [{ pick: repo }] });
  await connected(app);
  await ready();
  const opened = await openFolder(app);
  const folder = String(opened.folders[0].id);
  await until('the project in the list', () => inPage('return m.mainProjects().list.some((p) => p.id === args[0]);', opened.id), 30000);
  await inPage('m.mainProjects().select(args[0]);', opened.id);
  // The terminal list is loaded: the view choices and the walkthrough may be written.
  await until('the terminal list', () => inPage('return m.mainTerminals().list.actionable;'), 30000);
  await followWrites();

  // b.txt, then a.txt: a.txt is the newest of the recent files.
  await openInViewer(opened.id, folder, 'b.txt');
  await openInViewer(opened.id, folder, 'a.txt');
  const recent = await until('the recent files written', () => inPage(`
    const w = window.stateWrites.filter((w) => w.name === args[0]).at(-1);
    return w && w.body.files.length === 2 ? w : null;`, `recent-items:${opened.id}`), 20000);
  assert.deepEqual(recent.body.files.map((f) => f.path), ['a.txt', 'b.txt']);

  // Alt+Z in the editor wraps its lines; the choice is written.
  assert.equal(await inPage('return m.mainEditor().getRawOptions().wordWrap;'), 'off');
  await inPage('m.mainEditor().focus();');
  await app.driver.actions().keyDown(Key.ALT).sendKeys('z').keyUp(Key.ALT).perform();
  await until('the lines wrapped', () => inPage('return m.mainEditor().getRawOptions().wordWrap === "on";'));
  assert.deepEqual((await written('view')).body, { wrap: true, side_by_side: true });
  // The key of Diff: Side by Side in the diff view turns its layout inline; the choice is written.
  await inPage(`
    const diff = m.mainGit().diff;
    diff.node.hidden = false;
    diff.editor.show('a\\n', 'b\\n', true);
    diff.editor.monaco.getModifiedEditor().focus();`);
  await app.driver.actions().keyDown(Key.CONTROL).keyDown(Key.ALT).sendKeys('s').keyUp(Key.ALT).keyUp(Key.CONTROL).perform();
  await until('the inline diff written', () => inPage(
    'return window.stateWrites.some((w) => w.name === "view" && w.body.side_by_side === false && w.body.wrap === true);'));
  await inPage('m.mainGit().diff.close();');

  // The Inspector two steps wider by its edge's keys; the layout keeps the widths.
  await app.driver.executeScript('document.querySelector(".edge.end").focus()');
  await app.driver.actions().sendKeys(Key.ARROW_LEFT, Key.ARROW_LEFT).perform();
  await until('the wider Inspector', () => inPage('return m.mainFrame().widths().inspector === 372;'));
  assert.deepEqual((await until('the layout with the widths', () => inPage(
    'return window.stateWrites.filter((w) => w.method === "writeLayout" && w.body.widths?.inspector === 372).at(-1) ?? null;'))).body.widths,
  { sidebar: 248, inspector: 372 });
  await app.screenshot('kept-before.png');

  // Help › What's New… opens the card on its first step, which is seen.
  assert.deepEqual(await app.control({ menu: 'whats-new' }), { ok: null });
  const card = await until('the What\'s New card', () => inPage(`
    const card = document.querySelector('[data-sheet="whats-new"]');
    return card && { step: card.dataset.step, count: card.querySelector('.whats-new-count').textContent,
      title: card.querySelector('.whats-new-step').textContent, text: card.querySelector('.whats-new-text').textContent,
      pill: !document.querySelector('.whats-new-pill').hidden };`));
  assert.deepEqual({ ...card, text: undefined }, { step: 'open-folder', count: 'Step 1 of 5', title: 'Open a folder of your work', text: undefined, pill: true });
  assert.match(card.text, /^Open Folder… \(Ctrl\+Alt\+Shift\+O\) makes a project of a folder\./);
  await app.screenshot('whats-new.png');
  assert.deepEqual((await written('walkthrough')).body, { initialized: true, seen: ['open-folder'] });
  await inPage('document.querySelector(\'[data-sheet="whats-new"]\').closest("dialog").dispatchEvent(new Event("cancel", { cancelable: true }));');
  await until('the card closed', () => inPage('return !document.querySelector(\'[data-sheet="whats-new"]\');'));

  // The View item Toggle Sidebar, as a click of the menu: the Sidebar hides, then shows again.
  const sidebarShown = () => inPage('return m.mainFrame().shown("sidebar") && getComputedStyle(document.querySelector(".sidebar")).display !== "none";');
  assert.equal(await sidebarShown(), true);
  assert.deepEqual(await app.control({ menu: 'toggle-sidebar' }), { ok: null });
  await until('the Sidebar hidden', async () => !(await sidebarShown()));
  await app.screenshot('no-sidebar.png');
  assert.deepEqual(await app.control({ menu: 'toggle-sidebar' }), { ok: null });
  await until('the Sidebar shown', sidebarShown);
  // The other places likewise, and Focus Main Stage puts the focus in the stage.
  for (const [item, side, css] of [['toggle-inspector', 'inspector', '.inspector'], ['toggle-main', 'stage', '.stage']]) {
    const shown = () => inPage('return m.mainFrame().shown(args[0]) && getComputedStyle(document.querySelector(args[1])).display !== "none";', side, css);
    assert.deepEqual(await app.control({ menu: item }), { ok: null });
    await until(`${side} hidden`, async () => !(await shown()));
    assert.deepEqual(await app.control({ menu: item }), { ok: null });
    await until(`${side} shown`, shown);
  }
  assert.deepEqual(await app.control({ menu: 'focus-stage' }), { ok: null });
  await until('the focus in the Main Stage', () => inPage('return !!document.activeElement?.closest(".stage");'));

  // The app again on the same daemon.
  await app.stop();
  app = await startApp('state-kept-again', { daemon: 'real', home });
  await connected(app);
  await ready();
  await until('the project in the list', () => inPage('return m.mainProjects().list.some((p) => p.id === args[0]);', opened.id), 30000);
  await inPage('m.mainProjects().select(args[0]);', opened.id);
  assert.equal(await inPage('return m.mainFrame().widths().inspector;'), 372);
  assert.deepEqual(await inPage('return m.mainSearch().recent.list.map((r) => r.path);'), ['a.txt', 'b.txt']);
  await openInViewer(opened.id, folder, 'b.txt');
  await until('the lines wrapped again', () => inPage('return m.mainEditor().getRawOptions().wordWrap === "on";'));
  // The diff view wraps and shows its sides inline again: its left editor keeps next to no width
  // (side by side, the two halve the view).
  const inline = await until('the diff view inline', () => inPage(`
    const diff = m.mainGit().diff;
    diff.node.hidden = false;
    diff.editor.show('a\\n', 'b\\n', true);
    diff.editor.monaco.layout();
    const wrap = diff.editor.monaco.getModifiedEditor().getRawOptions().wordWrap;
    const left = diff.editor.monaco.getOriginalEditor().getLayoutInfo().width;
    const right = diff.editor.monaco.getModifiedEditor().getLayoutInfo().width;
    return right > 0 ? { wrap, left, right } : null;`));
  assert.equal(inline.wrap, 'on');
  assert.ok(inline.left * 4 < inline.right, JSON.stringify(inline));
  await app.screenshot('kept-after.png');
  // The seen step stays seen: the card opens on the next one, and the pill still shows.
  assert.equal(await inPage('return !document.querySelector(".whats-new-pill").hidden;'), true);
  await inPage('document.querySelector(".whats-new-pill").click();');
  assert.equal(await until('the card again', () => inPage('return document.querySelector(\'[data-sheet="whats-new"]\')?.dataset.step;')), 'terminals');
});

// Escape and Ctrl+W close the Settings window with what a field holds uncommitted saved first (no
// Enter, the field never left); a text that cannot be saved keeps the window open.
test('Escape and Ctrl+W in the Settings window keep the text typed in a field', async () => {
  app?.stopDaemon();
  await app?.stop();
  app = await startApp('state-settings', { daemon: 'real' });
  const d = app.driver;
  await connected(app);
  await ready();
  const main = await d.getWindowHandle();
  const settings = async () => {
    for (const h of await d.getAllWindowHandles()) {
      if (h === main) continue;
      await d.switchTo().window(h);
      if (await d.executeScript('return window.brelk?.label === "settings" && document.getElementById("app").dataset.ready === "true"')) return h;
    }
    await d.switchTo().window(main);
    return null;
  };
  const open = async () => {
    assert.deepEqual(await app.control({ menu: 'settings' }), { ok: null });
    return until('the Settings page', settings, 30000);
  };
  // The window can close between the key's press and its release, which then has no window.
  const gone = (e) => { if (e.name !== 'NoSuchWindowError') throw e; };
  const press = (...keys) => d.actions().sendKeys(...keys).perform().catch(gone);
  const closed = async (handle) => {
    await until('the Settings window closed', async () => !(await d.getAllWindowHandles()).includes(handle), 20000);
    await d.switchTo().window(main);
  };
  // The saved settings, read by the Settings window opened again (left open).
  const saved = async () => {
    await open();
    const got = await d.executeAsyncScript(`const done = arguments[arguments.length - 1];
      window.brelk.invoke('settings_read', {}).then((a) => done(a), (e) => done({ failed: String(e) }));`);
    return got.settings;
  };
  const typeIn = async (css, text) => {
    const input = await until(`the field ${css}`, async () => (await d.findElements({ css }))[0]);
    await d.executeScript('arguments[0].focus(); arguments[0].select();', input);
    await input.sendKeys(text);
    // The keys reach the page after the call returns.
    await until(`${text} in ${css}`, () => d.executeScript('return arguments[0].value === arguments[1];', input, text));
  };
  const cases = [
    { field: '.sg-tracker', text: 'https://t.example.com/escape/{id}', press: () => press(Key.ESCAPE),
      kept: (s) => s.tracker_address === 'https://t.example.com/escape/{id}' },
    { field: '.sg-tracker', text: 'https://t.example.com/ctrl-w/{id}',
      press: () => d.actions().keyDown(Key.CONTROL).sendKeys('w').keyUp(Key.CONTROL).perform().catch(gone),
      kept: (s) => s.tracker_address === 'https://t.example.com/ctrl-w/{id}' },
    { field: '.sg-quick-row .sg-quick-field.label', text: 'Kept on close', press: () => press(Key.ESCAPE),
      kept: (s) => Array.isArray(s.quick_responses) && s.quick_responses.some((r) => r.label === 'Kept on close') },
  ];
  let handle = await open();
  for (const c of cases) {
    await typeIn(c.field, c.text);
    await c.press();
    await closed(handle);
    const now = await saved();
    assert.ok(c.kept(now), `${c.text}: ${JSON.stringify(now)}`);
    handle = await settings();
  }
  // An address that cannot be saved keeps the window open under Escape (the field says why);
  // mended, Escape saves it and closes.
  await typeIn('.sg-tracker', 'https://t.example.com/ {id}');
  await press(Key.ESCAPE);
  await until('the refusal of the address', () => d.executeScript(
    'return document.querySelector(".sg-tracker-note").textContent.startsWith("The address needs {id}");'));
  await app.screenshot('settings-refused.png');
  await typeIn('.sg-tracker', 'https://t.example.com/mended/{id}');
  assert.ok((await d.getAllWindowHandles()).includes(handle));
  await press(Key.ESCAPE);
  await closed(handle);
  assert.equal((await saved()).tracker_address, 'https://t.example.com/mended/{id}');
  handle = await settings();
  await press(Key.ESCAPE);
  await closed(handle);
});
