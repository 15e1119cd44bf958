// Page test of the keys in the real app beside the real daemon, in a temp HOME: keys sent through
// WebDriver reach the main window's key handler. Ctrl+T opens a terminal pane; Ctrl+S with a
// dirty editor runs the menu's Save, whose "brelk:save" the editor saves on; in a terminal pane
// Ctrl+C interrupts a running `sleep` and Ctrl+Shift+C copies the selection to the clipboard
// (read with xclip). Then Ctrl+, opens the Settings window, whose Keyboard section: Duplicate makes a copy, a chip
// records (a picture is taken while it does), a refused key, and a new key written to the
// keymaps, which the main window's store follows.
//
// The environment names the parts (CMake sets them): BRELK_APP_BIN, BRELK_DAEMON_BIN and
// BRELK_PAGE_OUT; BRELK_KEYS_PICTURE, where the picture of the recording goes as well.
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { mkdirSync, mkdtempSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, test } from 'node:test';
import { Key } from 'selenium-webdriver';
import { connected, pageRunner, removeTemp, sleep, startApp, until } from './app.mjs';

const temp = mkdtempSync(join(tmpdir(), 'brelk-keys-'));
const home = join(temp, 'home');
const work = join(home, 'work');
mkdirSync(work, { recursive: true });
writeFileSync(join(temp, 'answers'), `${JSON.stringify({ pick: work })}\n`);
process.env.BRELK_TEST_ANSWERS = join(temp, 'answers');
process.env.SHELL = '/bin/bash';
let app = null;

after(async () => {
  await app?.stop();
  app?.stopDaemon();
  await sleep(500);
  await removeTemp(temp);
});

// Runs `body` in the main page with the main window (w) and the terminal grid (g).
const inPage = pageRunner(() => app, ['w:mainWindow', 'g:mainTerminals']);
const screenText = (id) => inPage(`const p = g.panes.get(arguments[0]); if (!p) return null;
  const b = p.screen.term.buffer.active; const out = [];
  for (let i = 0; i < b.length; i++) out.push(b.getLine(i).translateToString(true));
  return out.join('\\n');`, id);
const prompted = (text) => /[#$] *$/m.test(text ?? '');
const chord = (...keys) => app.driver.actions().keyDown(Key.CONTROL).sendKeys(...keys).keyUp(Key.CONTROL).perform();
const saves = () => app.mirrorLines().filter((l) => l.report?.what === 'save').map((l) => l.report.name);
const clipboard = () => spawnSync('xclip', ['-o', '-selection', 'clipboard'], { encoding: 'utf8', env: process.env, timeout: 5000 }).stdout;

test('keys in the main window: New Terminal, Save, and the keys of a terminal pane', async () => {
  app = await startApp('keys', { daemon: 'real', home });
  await connected(app);
  await until('the keymaps of the page', () => inPage('return w.keymaps.state.loaded && g !== null;').catch(() => false));
  const opened = await inPage('return await w.client.openFolder();');
  assert.ok(opened !== null, 'the picker answered');
  if (opened.held) await inPage('await w.client.openFolderNew();');
  await until('the project in the grid', () => inPage('return !!g.project;'), 30000);

  // Ctrl+T on the page: the key of New Terminal opens a pane.
  await app.driver.findElement({ css: 'body' }).click();
  await chord('t');
  const pane = await until('a pane from the key', () => inPage('return [...g.panes.keys()][0] ?? null;'), 30000);
  await until('the first prompt', async () => prompted(await screenText(pane)), 30000);

  // A dirty editor: Ctrl+S runs the menu's Save, which tells the page to save.
  await inPage(`w.editors.add({ name: 'notes.md', dirty: true, canSave: true, save: async () => {
    await window.brelk.invoke('test_report', { what: 'save', name: 'notes.md' }); return true; } });`);
  await until('the state of the editors', () => app.mirrorLines().some((l) => l.menu === 'save' && l.enabled === true));
  await app.driver.findElement({ css: '.stage' }).click().catch(() => {});
  await inPage('document.activeElement?.blur();');
  await chord('s');
  await until('the save', () => saves().length === 1);
  assert.equal(app.mirrorLines().filter((l) => l.emit === 'brelk:save').length, 1);

  // In the pane Ctrl+C goes to the shell: it interrupts a running sleep.
  const typeInto = async (keys) => {
    await app.driver.findElement({ css: `.terminal-pane[data-terminal="${pane}"] .xterm` }).click();
    await app.driver.actions().sendKeys(keys).perform();
  };
  await typeInto('sleep 60; echo after-$((40+2))\n');
  await until('the running sleep', () => inPage('const r = g.list.records.get(arguments[0]); return !!(r && r.command);', pane), 20000);
  await chord('c');
  await until('the interrupted sleep', async () => {
    const t = await screenText(pane);
    return t.includes('^C') && prompted(t) ? t : null;
  }, 10000);
  assert.ok(!(await screenText(pane)).includes('after-42'), 'the line after the sleep did not run');

  // Ctrl+Shift+C copies the selection of the screen.
  await typeInto('echo copy-$((6*7))-me\n');
  await until('the echo', async () => (await screenText(pane)).includes('copy-42-me'));
  await inPage(`const t = g.panes.get(arguments[0]).screen.term; const b = t.buffer.active;
    for (let i = b.length - 1; i >= 0; i--) { const line = b.getLine(i).translateToString(true);
      const at = line.indexOf('copy-42-me'); if (at >= 0 && !line.includes('echo')) { t.select(at, i, 10); break; } }`, pane);
  assert.equal(await inPage('return g.panes.get(arguments[0]).screen.term.getSelection();', pane), 'copy-42-me');
  await app.driver.actions().keyDown(Key.CONTROL).keyDown(Key.SHIFT).sendKeys('c').keyUp(Key.SHIFT).keyUp(Key.CONTROL).perform();
  await until('the copied text', () => clipboard().includes('copy-42-me'), 10000);
  // The shell did not get an interrupt for it.
  assert.equal((await screenText(pane)).split('^C').length, 2);
});

test('the Keyboard section: Duplicate, recording a key, a refusal and the written key', async () => {
  const main = await app.driver.getWindowHandle();
  // Ctrl+, opens the Settings window (on General), whose Keyboard tab is picked.
  await app.driver.findElement({ css: '.sidebar' }).click().catch(() => {});
  await inPage('document.activeElement?.blur();');
  await chord(',');
  await until('the Settings page', async () => {
    for (const h of await app.driver.getAllWindowHandles()) {
      if (h === main) continue;
      await app.driver.switchTo().window(h);
      if (await app.driver.executeScript('return window.brelk?.label === "settings"')) return h;
    }
    await app.driver.switchTo().window(main);
    return null;
  });
  const page = (script, ...args) => app.driver.executeScript(script, ...args);
  await until('the page frame', () => page('return document.getElementById("app").dataset.ready === "true"'));
  await app.driver.findElement({ css: '.tab[data-section="keyboard"]' }).click();
  await until('the Keyboard section', () => page(`return !!document.querySelector('.section[data-section="keyboard"]:not([hidden]) .kb-row')`));
  assert.equal(await page(`return document.querySelector('.kb-foot').textContent`),
    "Brelk is built from IntelliJ's keymap, with Ctrl in place of Cmd. Duplicate it to change keys.");
  const chipOf = (action) => page(`return [...document.querySelectorAll('.kb-row[data-action="' + arguments[0] + '"] .kb-chip')].map((c) => c.textContent)`, action);
  assert.deepEqual(await chipOf('save'), ['Ctrl+S']);

  // A chip of a built-in keymap offers a copy.
  await app.driver.findElement({ css: '.kb-row[data-action="go-to-files"] .kb-chip' }).click();
  assert.equal(await page(`return document.querySelector('.kb-row-notice span').textContent`),
    'Brelk is a built-in keymap. Make a copy to change this key.');
  await app.driver.findElement({ css: '.kb-row-notice .kb-yes' }).click();
  await until('the copy', () => page(`return document.querySelector('.kb-picker').selectedOptions[0]?.textContent === 'Brelk (copy)'`));
  await until('the recording chip', () => page(`return document.activeElement?.classList.contains('recording') && document.activeElement.textContent`));
  assert.equal(await page(`return document.querySelector('.kb-row[data-action="go-to-files"] .kb-sub').textContent`), 'Press the new keys');
  await sleep(300);
  await app.screenshot('keyboard-recording.png', ...(process.env.BRELK_KEYS_PICTURE ? [process.env.BRELK_KEYS_PICTURE] : []));

  // Ctrl+Q is Quit's: refused, and the chip still records.
  await chord('q');
  await until('the refusal', () => page(`return document.querySelector('.kb-row-notice span')?.textContent`));
  assert.equal(await page(`return document.querySelector('.kb-row-notice span').textContent`), 'Ctrl+Q belongs to Quit. Press other keys.');
  assert.equal(await page(`return document.activeElement.classList.contains('recording')`), true);

  // Ctrl+Alt+Y: the new key, written; the main window's store follows.
  await app.driver.actions().keyDown(Key.CONTROL).keyDown(Key.ALT).sendKeys('y').keyUp(Key.ALT).keyUp(Key.CONTROL).perform();
  await until('the new key', async () => JSON.stringify(await chipOf('go-to-files')) === '["Ctrl+Alt+Y"]').catch(async (e) => {
    throw new Error(`${e.message}: ${JSON.stringify(await page(`return [document.activeElement.outerHTML,
      document.querySelector('.kb-row-notice')?.textContent, document.querySelector('.kb-notice').textContent]`))}`);
  });
  await app.driver.switchTo().window(main);
  await until('the main window\'s keymap', () => inPage(`const k = w.keymaps.state.active;
    return !k.builtIn && JSON.stringify(k.bindings.get('go-to-files').map((b) => b.key)) === '["alt+cmd+KeyY"]';`));
});
