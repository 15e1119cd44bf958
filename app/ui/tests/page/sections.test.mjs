// Page test of the General and Appearance sections of the Settings window in the real app beside
// the real daemon, in a temp HOME. General: the tracker address refuses a text with a space and
// saves a good one; a preset over a limit stays on screen unsaved. Appearance: the code size field
// rounds a typed size and puts back garbage with no write; a dark tile while the light theme shows
// writes its slot and switches the appearance. The app starts again on the same daemon, which
// kept running: both changes are kept. A picture of each section is taken.
//
// The environment names the parts (CMake sets them): BRELK_APP_BIN, BRELK_DAEMON_BIN and
// BRELK_PAGE_OUT; BRELK_SECTIONS_PICTURES, a folder where the pictures go as well.
import assert from 'node:assert/strict';
import { mkdirSync, mkdtempSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, test } from 'node:test';
import { Key } from 'selenium-webdriver';
import { connected, removeTemp, sleep, startApp, until } from './app.mjs';

const temp = mkdtempSync(join(tmpdir(), 'brelk-sections-'));
const home = join(temp, 'home');
for (const folder of ['ideas', 'trees']) mkdirSync(join(home, folder), { recursive: true });
let app = null;

after(async () => {
  await app?.stop();
  app?.stopDaemon();
  await sleep(500);
  await removeTemp(temp);
});

const pictures = process.env.BRELK_SECTIONS_PICTURES;
const picture = (name) => app.screenshot(name, ...(pictures ? [join(pictures, name)] : []));

// The Settings window of a started app, opened from the app menu's item.
async function openSettings() {
  await connected(app);
  const main = await app.driver.getWindowHandle();
  // The main window has read its state (the kept records among it), as it has when a person
  // opens Settings.
  await until('the state of the main window', () => app.driver.executeAsyncScript(`
    const done = arguments[arguments.length - 1];
    import('./main.js').then((m) => done(!!m.mainState() && m.mainState().ready.value), () => done(false));`), 40000);
  assert.deepEqual(await app.control({ menu: 'settings' }), { ok: null });
  await until('the Settings page', async () => {
    for (const h of await app.driver.getAllWindowHandles()) {
      if (h === main) continue;
      await app.driver.switchTo().window(h);
      if (await app.driver.executeScript('return window.brelk?.label === "settings"')) return h;
    }
    await app.driver.switchTo().window(main);
    return null;
  });
  await until('the page frame', () => page('return document.getElementById("app").dataset.ready === "true"'));
}

const page = (script, ...args) => app.driver.executeScript(script, ...args);
// The settings as the native side keeps them, and the choice of the appearance.
const kept = () => app.driver.executeAsyncScript(`
  const done = arguments[arguments.length - 1];
  window.brelk.invoke('settings_read', {}).then((a) => done(a), (e) => done({ failed: String(e) }));`);
const writes = () => app.mirrorLines().filter((l) => l.emit === 'brelk:settings' && l.window === 'settings').length;
const field = (css) => app.driver.findElement({ css });
// Types over the text of a field, as a person who selects it all first (a WebDriver clear would
// also leave the field, which reads it).
async function typeInto(css, text, ...keys) {
  const input = await field(css);
  await page('arguments[0].focus(); arguments[0].select();', input);
  await input.sendKeys(text, ...keys);
}

test('the General section: a refused tracker address and a preset over a limit are not saved', async () => {
  app = await startApp('sections', { daemon: 'real', home, answers: [{ pick: join(home, 'ideas') }, { pick: join(home, 'trees') }] });
  await openSettings();
  await until('the General rows', () => page('return !!document.querySelector(".section[data-section=general] .sg-tracker")'));
  assert.equal(await page('return document.querySelector(".sg-choose-idea").disabled'), false);
  assert.equal(await page('return document.querySelector(".sg-row[data-row=\'Folder for new ideas\'] .sg-pill").textContent'), '~/Brelk');
  assert.equal(await page('return document.querySelector(".sg-quick-count").textContent'), '6 of 12');
  assert.equal(await page('return document.querySelector(".sg-cli-note").textContent'), 'Not checked yet. Tasks › All Projects checks it too.');
  await picture('general.png');

  // The folder choosers: the idea folder shows with "~"; the parent folder until Use Default.
  const pill = (label) => page(`return document.querySelector('.sg-row[data-row="' + arguments[0] + '"] .sg-pill').textContent`, label);
  await field('.sg-choose-idea').click();
  await until('the chosen idea folder', async () => (await pill('Folder for new ideas')) === '~/ideas');
  assert.equal(await page('return document.querySelector(".sg-default").hidden'), true);
  assert.equal((await kept()).settings.idea_folder, join(home, 'ideas'));
  assert.equal(await page('return document.querySelector(".sg-parent-default").hidden'), true);
  await field('.sg-choose-parent').click();
  await until('the chosen parent', async () => (await pill('Parent folder')) === join(home, 'trees'));
  await field('.sg-parent-default').click();
  await until('the default parent', async () => (await pill('Parent folder')) === 'Next to each project');
  assert.equal((await kept()).settings.session_parent, null);
  assert.equal(await page('return document.querySelector(".sg-parent-default").hidden'), true);

  // Check asks the daemon for the command line of the task lists.
  await field('.sg-cli-check').click();
  const checked = await until('the checked CLI', () => page(`const n = document.querySelector('.sg-cli-note').textContent;
    return n === 'Checking…' || n.startsWith('Not checked') ? null : n;`), 30000);
  assert.match(checked, /^(Not found on the PATH of your login shell\.|\/\S+ · .* · checked \d\d:\d\d)$/);

  // A space in the address: the page text, and nothing saved.
  const before = writes();
  await typeInto('.sg-tracker', 'https://tracker.example.com/ {id}', Key.ENTER);
  assert.equal(await page('return document.querySelector(".sg-tracker-note").textContent'),
    'The address needs {id} and must start with http:// or https://.');
  assert.equal(await page('return document.querySelector(".sg-tracker-note").getAttribute("role")'), 'alert');
  await sleep(300);
  assert.equal(writes(), before);
  assert.equal((await kept()).settings.tracker_address, null);
  // A good one saves.
  await typeInto('.sg-tracker', 'https://tracker.example.com/browse/{id}', Key.ENTER);
  await until('the saved address', async () => (await kept()).settings.tracker_address === 'https://tracker.example.com/browse/{id}');
  assert.equal(await page('return document.querySelector(".sg-tracker-note").textContent'), 'A ticket id in a task file links here. Empty: plain text.');

  // A new preset with a label over 40 bytes stays on screen, unsaved, and the foot says why.
  await field('.sg-quick-add').click();
  await until('the new row', () => page('return document.querySelectorAll(".sg-quick-row").length === 7'));
  assert.equal(await page('return document.activeElement.classList.contains("emoji")'), true);
  await app.driver.actions().sendKeys('🚀').perform();
  await typeInto('.sg-quick-row:last-child .sg-quick-field.label', 'é'.repeat(21));
  await typeInto('.sg-quick-row:last-child .sg-quick-field.text', 'Ship it.');
  assert.equal(await page('return document.querySelector(".sg-quick-note").textContent'),
    'The label is longer than 40 bytes. The row is not saved, and the pill shows only the saved presets.');
  assert.equal(await page('return document.querySelector(".sg-quick-count").textContent'), '7 of 12');
  await sleep(300);
  assert.equal((await kept()).settings.quick_responses.length, 6);
});

test('the Appearance section: the code size rounds, garbage writes nothing, a dark tile switches the appearance', async () => {
  await field('.tab[data-section="appearance"]').click();
  await until('the Appearance rows', () => page('return !!document.querySelector(".section[data-section=appearance] .sg-tile")'));
  await until('the fonts read', () => page('return ![...document.querySelectorAll(".sg-menu option")].some((o) => o.textContent === "Loading fonts…")'));
  assert.equal(await page('return document.querySelector(".sg-menu[aria-label=\'Code font\']").selectedOptions[0].textContent'), 'Monospace (Default)');
  const size = '.sg-number[aria-label="Code font size, points"]';
  await typeInto(size, '12.74', Key.ENTER);
  await until('the rounded size', async () => (await kept()).settings.code_size === 12.5);
  assert.equal(await page(`return document.querySelector('${size}').value`), '12.5');
  // Garbage, then Escape after a typed size: the field shows the current value, nothing is written.
  const before = writes();
  await typeInto(size, 'twelve', Key.ENTER);
  assert.equal(await page(`return document.querySelector('${size}').value`), '12.5');
  await typeInto(size, '20', Key.ESCAPE);
  assert.equal(await page(`return document.querySelector('${size}').value`), '12.5');
  await sleep(300);
  assert.equal(writes(), before);
  assert.equal((await kept()).settings.code_size, 12.5);

  // The light theme shows: the dark tile Nord writes the dark slot and switches to dark.
  assert.equal(await page('return document.documentElement.dataset.theme'), 'light');
  assert.equal(await page('return document.querySelector(".sg-run[data-kind=light]").previousElementSibling.textContent'), 'Light · showing now');
  await field('.sg-tile[data-theme="nord"]').click();
  await until('the dark theme', async () => {
    const now = await kept();
    return now.settings.dark_theme === 'nord' && now.choice === 'dark';
  });
  assert.equal(await page('return document.documentElement.dataset.theme'), 'dark');
  assert.equal(await page('return document.querySelector(".sg-tile[data-theme=nord]").getAttribute("aria-pressed")'), 'true');
  assert.equal(await page('return document.querySelector(".sg-run[data-kind=dark]").previousElementSibling.textContent'), 'Dark · showing now');
  assert.ok(app.mirrorLines().some((l) => l.emit === 'brelk:appearance' && l.payload?.choice === 'dark'), 'the appearance was set');
  assert.equal(await page('return document.querySelector(".sg-restore").disabled'), false);
  await page('document.querySelector(".scroll").scrollTop = 0; document.activeElement?.blur();');
  await sleep(300);
  await picture('appearance.png');
  // Every write was saved.
  assert.equal(await page('return document.querySelector(".callout.not-saved").hidden'), true);
});

test('the app started again on the running daemon keeps the code size and the theme', async () => {
  await app.stop();
  app = await startApp('sections-again', { daemon: 'real', home });
  await openSettings();
  const now = await kept();
  assert.equal(now.settings.dark_theme, 'nord');
  assert.equal(now.choice, 'dark');
  assert.equal(now.settings.tracker_address, 'https://tracker.example.com/browse/{id}');
  await field('.tab[data-section="appearance"]').click();
  await until('the Appearance rows', () => page('return !!document.querySelector(".section[data-section=appearance] .sg-tile")'));
  assert.equal(await page('return document.querySelector(\'.sg-number[aria-label="Code font size, points"]\').value'), '12.5');
  assert.equal(await page('return document.querySelector(".sg-tile[data-theme=nord]").getAttribute("aria-pressed")'), 'true');
  assert.equal(await page('return document.documentElement.dataset.theme'), 'dark');
});

test('while the settings are unread the sections show the defaults with every control off', async () => {
  // Both sections mounted on a window whose settings are unread, in the Settings page itself.
  const got = await app.driver.executeAsyncScript(`
    const done = arguments[arguments.length - 1];
    import('./settings.js').then((m) => {
      const real = m.settingsWindow();
      const unread = { ...real, settings: () => null, change: () => Promise.reject(new Error('no change while unread')),
        listen: () => () => {}, now: () => ({ choice: 'system', appearance: 'light' }), setChoice: () => Promise.reject(new Error('no')) };
      const out = {};
      for (const [name, mount] of [['general', m.mountGeneral], ['appearance', m.mountAppearance]]) {
        const place = document.createElement('section');
        place.hidden = true;
        document.body.append(place);
        mount(place, unread);
        const controls = [...place.querySelectorAll('input, button, select')];
        out[name] = { count: controls.length, on: controls.filter((c) => !c.disabled).map((c) => c.className || c.getAttribute('aria-label')) };
        if (name === 'general') {
          out.recap = place.querySelector('.sg-switch-input[aria-label^="Ask agents"]').checked;
          out.indicator = place.querySelector('.sg-switch-input[aria-label^="Show the"]').checked;
          out.cli = place.querySelector('.sg-cli-note').textContent;
          out.count = place.querySelector('.sg-quick-count').textContent;
          out.pill = place.querySelector('.sg-pill').textContent;
        } else {
          out.size = place.querySelector('.sg-number[aria-label="Code font size, points"]').value;
        }
        place.remove();
      }
      done(out);
    }, (e) => done(String(e)));`);
  assert.ok(got.general.count > 20 && got.appearance.count > 20, JSON.stringify(got));
  assert.deepEqual(got.general.on, []);
  assert.deepEqual(got.appearance.on, []);
  assert.equal(got.recap, false);
  assert.equal(got.indicator, true);
  assert.equal(got.cli, 'Brelk cannot read the settings, so it cannot check the CLI.');
  assert.equal(got.count, '6 of 12');
  assert.equal(got.pill, '~/Brelk');
  assert.equal(got.size, '13');
});
