// Journey of the settings: the Settings window opened from the app menu; a dark theme picked in its
// Appearance section and a new key for "Go to File" recorded in its Keyboard section (on a copy of
// the built-in keymap); the main window follows each at once; the app started again keeps both.
import assert from 'node:assert/strict';
import { after, test } from 'node:test';
import { Key } from 'selenium-webdriver';
import { until } from '../page/app.mjs';
import { journey } from './journey.mjs';

const j = journey('settings');
after(() => j.end());

let main = null;
const page = (script, ...args) => j.app.driver.executeScript(script, ...args);
const kept = () => j.app.driver.executeAsyncScript(`
  const done = arguments[arguments.length - 1];
  window.brelk.invoke('settings_read', {}).then((a) => done(a), (e) => done({ failed: String(e) }));`);
const mainKey = () => j.inPage(`const k = m.mainWindow().keymaps.state.active;
  return { builtIn: !!k.builtIn, keys: (k.bindings.get('go-to-files') ?? []).map((b) => b.key) };`);
const mainTheme = () => page('return document.documentElement.dataset.theme');

async function ready() {
  await until('the state of the main window', () => j.inPage('return !!m.mainState() && m.mainState().ready.value;').catch(() => false), 40000);
  main = await j.app.driver.getWindowHandle();
}

async function openSettings() {
  assert.deepEqual(await j.app.control({ menu: 'settings' }), { ok: null });
  await until('the Settings window', async () => {
    for (const h of await j.app.driver.getAllWindowHandles()) {
      if (h === main) continue;
      await j.app.driver.switchTo().window(h);
      if (await page('return window.brelk?.label === "settings"')) return h;
    }
    await j.app.driver.switchTo().window(main);
    return null;
  });
  await until('the page frame', () => page('return document.getElementById("app").dataset.ready === "true"'));
}

test('settings: a theme and a key changed in the Settings window, followed by the main window, kept', async () => {
  await j.begin();

  await j.step('the main window in the light theme', async () => {
    await ready();
    assert.equal(await mainTheme(), 'light');
    assert.deepEqual(await mainKey(), { builtIn: true, keys: ['shift+cmd+KeyO'] });
  });

  await j.step('the Settings window opened from the menu', async () => {
    await openSettings();
  });

  await j.step('a dark theme picked in Appearance', async () => {
    await j.app.driver.findElement({ css: '.tab[data-section="appearance"]' }).click();
    await until('the Appearance rows', () => page('return !!document.querySelector(".section[data-section=appearance] .sg-tile")'));
    await j.app.driver.findElement({ css: '.sg-tile[data-theme="nord"]' }).click();
    await until('the dark theme kept', async () => {
      const now = await kept();
      return now.settings?.dark_theme === 'nord' && now.choice === 'dark';
    }, 20000);
    assert.equal(await page('return document.documentElement.dataset.theme'), 'dark');
  });

  await j.step('the main window follows the theme', async () => {
    await j.app.driver.switchTo().window(main);
    await until('the main window dark', async () => (await mainTheme()) === 'dark', 20000);
  });

  await j.step('a new key recorded in Keyboard', async () => {
    await openSettings();
    await j.app.driver.findElement({ css: '.tab[data-section="keyboard"]' }).click();
    await until('the Keyboard section', () => page(`return !!document.querySelector('.section[data-section="keyboard"]:not([hidden]) .kb-row')`));
    const chips = () => page(`return [...document.querySelectorAll('.kb-row[data-action="go-to-files"] .kb-chip')].map((c) => c.textContent)`);
    assert.deepEqual(await chips(), ['Ctrl+Shift+O']);
    // A built-in keymap's chip offers a copy, which then records the keys pressed.
    await j.app.driver.findElement({ css: '.kb-row[data-action="go-to-files"] .kb-chip' }).click();
    await j.app.driver.findElement({ css: '.kb-row-notice .kb-yes' }).click();
    await until('the recording chip', () => page(`return document.activeElement?.classList.contains('recording')`));
    await j.app.driver.actions().keyDown(Key.CONTROL).keyDown(Key.ALT).sendKeys('y').keyUp(Key.ALT).keyUp(Key.CONTROL).perform();
    await until('the new key', async () => JSON.stringify(await chips()) === '["Ctrl+Alt+Y"]', 20000)
      .catch(async (e) => { throw new Error(`${e.message}: ${JSON.stringify(await chips())}`); });
  });

  await j.step('the main window follows the key', async () => {
    await j.app.driver.switchTo().window(main);
    await until('the main window\'s keymap', async () => {
      const now = await mainKey();
      return !now.builtIn && JSON.stringify(now.keys) === '["alt+cmd+KeyY"]';
    }, 20000)
      .catch(async (e) => { throw new Error(`${e.message}: ${JSON.stringify(await mainKey())}`); });
  });

  await j.step('the app again: both kept', async () => {
    await j.close();
    await j.begin();
    await ready();
    assert.equal(await mainTheme(), 'dark');
    assert.deepEqual(await mainKey(), { builtIn: false, keys: ['alt+cmd+KeyY'] });
  });
});
