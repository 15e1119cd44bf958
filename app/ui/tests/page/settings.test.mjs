// Page tests of the Settings window: the real app of the test build started by WebKitWebDriver
// (its argument --automation) beside the scripted stand-in daemon, under Xvfb with a session
// bus of its own. The Settings window opens from the app menu's item through the test mode's
// control socket; WebDriver then drives its page; what the shell did is read from the mirror.
//
// The environment names the parts (CMake sets them): BRELK_APP_BIN, BRELK_FAKE_DAEMON and
// BRELK_PAGE_OUT (a folder of the build tree for the install, the logs and the screenshots).
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { join } from 'node:path';
import { after, before, test } from 'node:test';
import { sleep, startApp, until } from './app.mjs';

let session;
let driver;
let mainHandle;
let settingsHandle;

const mirrorLines = () => session.mirrorLines();
const controlLine = (line) => session.control(line);

// The tabs as the page shows them: label, whether current, whether its section shows.
const tabs = () => driver.executeScript(`
  return [...document.querySelectorAll('.tabs .tab')].map((t) => {
    const place = document.querySelector('.section[data-section="' + t.dataset.section + '"]');
    return [t.textContent, t.classList.contains('current'), !!place && !place.hidden];
  });`);
const current = async () => (await tabs()).filter((t) => t[1]).map((t) => t[0]);

before(async () => {
  // The stand-in daemon holds no records: an empty layout, which a settings change needs as
  // its base (the stored settings, here none).
  process.env.FAKE_REPLIES = JSON.stringify({ 'layout.get': { ok: {} } });
  session = await startApp('settings');
  driver = session.driver;
  mainHandle = await driver.getWindowHandle();
  await until('the show of the main window', () => mirrorLines().some((l) => l.window === 'main' && l.op === 'show'));
});

after(async () => {
  await session?.stop();
});

test('the main window makes the initials of the user from the git name', async () => {
  // The temp home has no git config: the answer is null, the initials "Y".
  await until('the initials', () => driver.executeScript('return document.getElementById("app").dataset.initials'));
  assert.equal(await driver.executeScript('return document.getElementById("app").dataset.initials'), 'Y');
});

test('the app menu\'s Settings item opens the Settings window with its four tabs on General', async () => {
  assert.deepEqual(await controlLine({ menu: 'settings' }), { ok: null });
  settingsHandle = await until('the Settings page', async () => {
    for (const h of await driver.getAllWindowHandles()) {
      if (h === mainHandle) continue;
      await driver.switchTo().window(h);
      if (await driver.executeScript('return window.brelk?.label === "settings"')) return h;
    }
    await driver.switchTo().window(mainHandle);
    return null;
  });
  await until('the page frame', () => driver.executeScript('return document.getElementById("app").dataset.ready === "true"'));
  assert.deepEqual(await tabs(), [['⚙General', true, true], ['◐Appearance', false, false], ['⌨Keyboard', false, false], ['▦Harnesses', false, false]]);
  // The settings were read: no callout, and the content takes input.
  assert.equal(await driver.executeScript('return document.querySelector(".callout").hidden'), true);
  assert.equal(await driver.executeScript('return document.querySelector(".places").inert'), false);
  assert.equal(await driver.executeAsyncScript(`
    const done = arguments[arguments.length - 1];
    import('./settings.js').then((m) => done(m.settingsWindow().settings() !== null), (e) => done(String(e)));`), true);
  // Unread settings: the callout heads the content, which takes no input until they are read.
  assert.equal(await driver.executeAsyncScript(`
    const done = arguments[arguments.length - 1];
    import('./settings.js').then((m) => { m.settingsWindow().frame.setUnread(true); done('ok'); }, (e) => done(String(e)));`), 'ok');
  assert.equal(await driver.executeScript('return document.querySelector(".callout").hidden'), false);
  assert.equal(await driver.executeScript('return document.querySelector(".callout").textContent'),
    '⚠Brelk cannot read its settings file. It changes nothing until it can. Close Settings and open it again.');
  assert.equal(await driver.executeScript('return document.querySelector(".places").inert'), true);
  assert.equal(await driver.executeAsyncScript(`
    const done = arguments[arguments.length - 1];
    import('./settings.js').then((m) => { m.settingsWindow().frame.setUnread(false); done('ok'); }, (e) => done(String(e)));`), 'ok');
});

test('the page fits its window to the shown section, within the bounds of the screen', async () => {
  // General is taller than the screen allows: the window takes the tallest height (the screen's
  // 1000 less 120) and keeps its corner.
  const fit = await until('the fit of General', () => mirrorLines().find((l) => l.window === 'settings' && l.op === 'frame' && !('x' in l) && l.height === 880));
  assert.equal(fit.width, 880);
  const created = mirrorLines().find((l) => l.window === 'settings' && l.op === 'create');
  const kept = mirrorLines().find((l) => l.window === 'settings' && l.op === 'frame' && 'x' in l);
  assert.deepEqual([kept.x, kept.y], [created.x, created.y]);
  await until('the fitted page', () => driver.executeScript('return window.innerHeight === 880'));
});

test('clicks and arrow keys pick the tabs, stopping at the ends', async () => {
  await driver.findElement({ css: '.tab[data-section="keyboard"]' }).click();
  assert.deepEqual(await current(), ['⌨Keyboard']);
  assert.deepEqual((await tabs()).map((t) => t[2]), [false, false, true, false]);
  await driver.executeScript(`document.querySelector('.tab[data-section="keyboard"]').focus()`);
  const key = (k) => driver.executeScript(
    `document.activeElement.dispatchEvent(new KeyboardEvent('keydown', { key: arguments[0], bubbles: true }))`, k);
  await key('ArrowDown');
  assert.deepEqual(await current(), ['▦Harnesses']);
  await key('ArrowRight');  // the last tab: it stays
  assert.deepEqual(await current(), ['▦Harnesses']);
  await key('ArrowUp');
  await key('ArrowLeft');
  assert.deepEqual(await current(), ['◐Appearance']);
  assert.equal(await driver.executeScript('return document.activeElement.dataset.section'), 'appearance');
  // Each section was built once and is kept.
  assert.equal(await driver.executeScript('return document.querySelectorAll(".section").length'), 4);
  // The tab picked is kept natively: a read of the settings gives it back.
  const read = await until('the kept section', async () => {
    const got = await driver.executeAsyncScript(`
      const done = arguments[arguments.length - 1];
      window.brelk.invoke('settings_read', {}).then((a) => done(a), (e) => done({ failed: String(e) }));`);
    return got.section === 'appearance' ? got : null;
  });
  assert.equal(read.section, 'appearance');
});

test('Open Settings from the main window switches the open window to its section', async () => {
  await driver.switchTo().window(mainHandle);
  assert.deepEqual(await driver.executeAsyncScript(`
    const done = arguments[arguments.length - 1];
    window.brelk.invoke('open_settings', { section: 'harnesses' }).then(() => done('ok'), (e) => done(String(e)));`), 'ok');
  await driver.switchTo().window(settingsHandle);
  await until('the Harnesses tab', async () => (await current())[0] === '▦Harnesses');
});

test('a picture of the Settings window beside the main window', async () => {
  const id = (name) => spawnSync('xdotool', ['search', '--onlyvisible', '--name', `^${name}$`], { encoding: 'utf8' }).stdout.split('\n')[0];
  const main = id('Brelk');
  const settings = id('Settings');
  assert.ok(main && settings, `windows ${main} ${settings}`);
  spawnSync('xdotool', ['windowsize', main, '700', '640', 'windowmove', main, '10', '10']);
  spawnSync('xdotool', ['windowmove', settings, '720', '10']);
  await sleep(1500);
  // Where the picture goes (looked at by a person, not compared).
  const picture = process.env.BRELK_SETTINGS_PICTURE ?? join(session.out, 'settings-beside-main.png');
  const shot = spawnSync('import', ['-window', 'root', picture]);
  assert.equal(shot.status, 0, String(shot.stderr));
});

test('a change applies at once, and one the daemon does not confirm shows the not-saved callout', async () => {
  await driver.switchTo().window(settingsHandle);
  const callout = () => driver.executeScript(`
    const c = document.querySelector('.callout.not-saved');
    return { hidden: c.hidden, text: c.textContent };`);
  assert.deepEqual(await callout(), {
    hidden: true, text: '⚠Brelk cannot save your settings. They apply until you quit Brelk. Brelk tries again with each change.',
  });
  // The stand-in daemon answers the record write with null, which is no write answer: the
  // settings apply in this run but are not saved.
  const got = await driver.executeAsyncScript(`
    const done = arguments[arguments.length - 1];
    import('./settings.js').then(async (m) => {
      const w = m.settingsWindow();
      const written = w.change({ terminal_scrollback: 2000 });
      const atOnce = w.settings().settings.terminal_scrollback;
      await written;
      done({ atOnce, after: w.settings().settings.terminal_scrollback });
    }, (e) => done(String(e)));`);
  assert.deepEqual(got, { atOnce: 2000, after: 2000 });
  assert.equal((await callout()).hidden, false);
  const write = session.daemonLines().filter((r) => r.req === 'record.write' && r.name === 'settings').at(-1);
  assert.ok(write, 'a write of the settings');
  assert.equal(JSON.parse(write.body).terminal_scrollback, 2000);
});
