// Page tests of the main window's window-state relays in the real app beside the real daemon, in
// a temp HOME that two sessions share: the menu's keys of a keymaps record written while the app
// runs, and of the one the next start reads; Open Settings on a section; the key binding of Save
// through the menu's item; the quit sheet over the dirty editors, with Cancel, a failing Save,
// Save and Don't Save. The quit comes through the
// control socket's run event "exit-requested"; the menu, the windows and the editors' saves are
// read from the mirror.
//
// The environment names the parts (CMake sets them): BRELK_APP_BIN, BRELK_DAEMON_BIN and
// BRELK_PAGE_OUT; BRELK_QUIT_PICTURE, where the picture of the quit sheet goes as well.
import assert from 'node:assert/strict';
import { mkdtempSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, test } from 'node:test';
import { removeTemp, sleep, startApp, until } from './app.mjs';

const home = mkdtempSync(join(tmpdir(), 'brelk-relays-'));
let app = null;

after(async () => {
  await app?.stop();
  app?.stopDaemon();
  await removeTemp(home);
});

// Runs `body` in the main page with the main window (w) and the test's record (t).
async function inPage(body, ...args) {
  const got = await app.driver.executeAsyncScript(`
    const done = arguments[arguments.length - 1];
    const args = Array.prototype.slice.call(arguments, 0, -1);
    import('./main.js').then((m) => {
      const t = window.relaysTest || (window.relaysTest = { log: [] });
      return (async (w, t, ...args) => { ${body} })(m.mainWindow(), t, ...args);
    }).then((v) => done({ ok: v === undefined ? null : v }), (e) => done({ error: String((e && e.stack) || e) }));`, ...args);
  if (got.error) throw new Error(got.error);
  return got.ok;
}

// The accelerator of each custom item as the menu was last built.
function accels() {
  const out = {};
  for (const line of app.mirrorLines()) if ('menu' in line && 'accel' in line) out[line.menu] = line.accel;
  return out;
}
const builds = () => app.mirrorLines().filter((l) => l.menu === 'save' && 'accel' in l).length;

// Editors in the page: each save is reported to the mirror (test_report) and answers as told.
const openEditors = (editors) => inPage(`
  t.closes = (t.closes || []).concat(arguments[0].map((e) => w.editors.add({
    name: e.name, dirty: e.dirty, canSave: true,
    save: async () => {
      await window.brelk.invoke('test_report', { what: 'save', name: e.name });
      return e.saves;
    },
  })));`, editors);
const saves = () => app.mirrorLines().filter((l) => l.report?.what === 'save').map((l) => l.report.name);
const sheet = () => inPage(`const d = document.querySelector('dialog.sheet[open]');
  return d && { role: d.getAttribute('role'), message: d.querySelector('.ask-message').textContent,
    detail: d.querySelector('.ask-detail').textContent, buttons: [...d.querySelectorAll('button')].map((b) => b.textContent),
    focus: document.activeElement.textContent };`);
const choose = (choice) => app.driver.findElement({ css: `dialog.sheet button[data-choice="${choice}"]` }).click();
// A choice that ends the app: the click's own answer may not come back.
const chooseLast = (choice) => choose(choice).catch(() => {});
const quit = () => app.control({ run: 'exit-requested' });
const asked = () => app.mirrorLines().filter((l) => l.emit === 'brelk:quit-asked').length;

// The app has ended once its control socket takes no connection.
const ended = () => until('the end of the app', () => app.control({ invoke: 'connection_get' }).then(() => false, () => true), 30000);

async function started() {
  await until('the connection to the real daemon', () => app.mirrorLines().some((l) =>
    l.emit === 'brelk:connection' && l.payload?.state === 'connected'), 60000);
  // Until the page has started, the main window is not there yet.
  await until('the keymaps of the page', () => inPage('return w.keymaps.state.loaded;').catch(() => false));
}

// A copy of the Brelk keymap that moves ⌘T from New Terminal to Toggle Main Stage.
const MOVED = { v: 1, active: 'mv000001', copies: [{ id: 'mv000001', name: 'Moved', parent: 'brelk', keys: { 'toggle-main': ['cmd+KeyT'] } }] };

test('the first session: menu keys of a changed keymap, Open Settings, and a quit saved first', async () => {
  app = await startApp('relays', { daemon: 'real', home });
  await started();
  // The Brelk keymap: the menu keeps its keys (in the form the menu was first built with, or as
  // the page sent them).
  await sleep(500);
  assert.ok(['CmdOrCtrl+T', 'CmdOrCtrl+KeyT'].includes(accels()['new-terminal']), JSON.stringify(accels()));
  assert.equal(await inPage('return w.keymaps.state.active.id;'), 'brelk');

  // Another window writes the keymaps: the page takes the record in and the menu follows.
  const before = builds();
  assert.deepEqual(await app.control({ invoke: 'keymaps_write', window: 'settings', args: { body: MOVED } }), { ok: 'ok' });
  await until('the moved key in the menu', () => accels()['toggle-main'] === 'CmdOrCtrl+KeyT');
  assert.equal(accels()['new-terminal'], '');
  assert.equal(await inPage('return w.keymaps.state.active.name;'), 'Moved');
  // One build for the one change; a record that changes no menu key sends nothing.
  await sleep(500);
  assert.equal(builds(), before + 1);
  await app.control({ invoke: 'keymaps_write', window: 'settings', args: { body: { ...MOVED, note: 'same keys' } } });
  await until('the second record', () => inPage('return w.keymaps.state.body.note === "same keys";'));
  await sleep(500);
  assert.equal(builds(), before + 1);

  // Open Settings on a section: the Settings window opens there.
  const main = await app.driver.getWindowHandle();
  assert.equal(await inPage(`return w.openSettings('keyboard');`), true);
  await until('the Settings window', () => app.mirrorLines().some((l) => l.window === 'settings' && l.op === 'create'));
  const settings = await until('the Settings page', async () => {
    for (const h of await app.driver.getAllWindowHandles()) {
      if (h === main) continue;
      await app.driver.switchTo().window(h);
      if (await app.driver.executeScript('return window.brelk?.label === "settings"')) return h;
    }
    await app.driver.switchTo().window(main);
    return null;
  });
  const current = () => app.driver.executeScript(`return document.getElementById('app').dataset.ready === 'true' &&
    [...document.querySelectorAll('.tabs .tab.current')].map((t) => t.dataset.section)`);
  assert.deepEqual(await until('the shown section', current), ['keyboard']);
  // The Settings window keeps a store of its own, loaded with the same record.
  assert.equal(await app.driver.executeAsyncScript(`const done = arguments[0];
    import('./settings.js').then((m) => done(m.settingsWindow().keymaps.state.active.id));`), 'mv000001');
  await app.driver.switchTo().window(main);
  assert.equal(await inPage(`return w.openSettings('harnesses');`), true);
  await app.driver.switchTo().window(settings);
  await until('the Harnesses section', async () => (await current())?.[0] === 'harnesses');
  await app.driver.switchTo().window(main);

  // Three editors, two with unsaved edits: the quit is held and the sheet asks about two files.
  await openEditors([{ name: 'clean.ts', dirty: false, saves: true }, { name: 'a.ts', dirty: true, saves: true },
    { name: 'b.ts', dirty: true, saves: false }]);
  await until('the state of the editors', () => app.mirrorLines().some((l) => l.menu === 'save' && l.enabled === true));
  assert.deepEqual(await quit(), { ok: null });
  const question = await until('the quit sheet', sheet);
  assert.deepEqual(question, {
    role: 'alertdialog', message: 'Save the changes to 2 files?', detail: 'Unsaved edits are lost if the computer restarts.',
    buttons: ['Cancel', "Don't Save", 'Save'], focus: 'Save',
  });
  await app.screenshot('quit-sheet.png', ...(process.env.BRELK_QUIT_PICTURE ? [process.env.BRELK_QUIT_PICTURE] : []));

  // Cancel: the quit stays held, the app goes on.
  await choose('cancel');
  await until('the sheet to close', async () => (await sheet()) === null);
  assert.equal((await app.control({ invoke: 'connection_get' })).ok.state.state, 'connected');

  // Save with a save that fails: the first editor saved, the app still runs.
  assert.deepEqual(await quit(), { ok: null });
  await until('the second question', async () => asked() === 2 && (await sheet()) !== null);
  await choose('save');
  await until('the saves', () => saves().length === 2);
  await sleep(500);
  assert.deepEqual(saves(), ['a.ts', 'b.ts']);
  assert.equal((await app.control({ invoke: 'connection_get' })).ok.state.state, 'connected');

  // The failed editor saves now: Save saves it before the app quits.
  await inPage(`const b = w.editors.all.find((e) => e.name === 'b.ts'); b.save = async () => {
    await window.brelk.invoke('test_report', { what: 'save', name: 'b.ts' }); return true; };`);
  await inPage(`w.editors.all.find((e) => e.name === 'a.ts').dirty = false; w.editors.changed();`);
  assert.deepEqual(await quit(), { ok: null });
  await until('the sheet for one file', async () => (await sheet())?.message === 'Save the changes to b.ts?');
  await chooseLast('save');
  await ended();
  assert.deepEqual(saves(), ['a.ts', 'b.ts', 'b.ts']);
  await app.stop();
  app = null;
});

test('the next session: the keys read at start reach the menu, and Don\'t Save quits without saving', async () => {
  await app?.stop();
  app = await startApp('relays-again', { daemon: 'real', home });
  await started();
  assert.equal(await inPage('return w.keymaps.state.active.id;'), 'mv000001');
  await until('the moved key in the menu', () => accels()['toggle-main'] === 'CmdOrCtrl+KeyT');
  assert.equal(accels()['new-terminal'], '');

  await openEditors([{ name: 'notes.md', dirty: true, saves: true }]);
  await until('the state of the editors', () => app.mirrorLines().some((l) => l.menu === 'save' && l.enabled === true));
  // The key binding of Save runs the menu's item, whose "brelk:save" the editor in front saves
  // on; a held key runs nothing.
  const run = (repeat) => inPage(`const detail = { id: 'save', repeat: arguments[0], stroke: 'cmd+KeyS', taken: false };
    document.body.dispatchEvent(new CustomEvent('brelk-action', { bubbles: true, detail }));
    return detail.taken;`.replace('arguments[0]', String(repeat)));
  assert.equal(await run(true), true);
  assert.equal(await run(false), true);
  await until('the save', () => saves().length === 1);
  await sleep(500);
  assert.deepEqual(saves(), ['notes.md']);
  assert.equal(app.mirrorLines().filter((l) => l.emit === 'brelk:save').length, 1);

  assert.deepEqual(await quit(), { ok: null });
  assert.equal((await until('the quit sheet', sheet)).message, 'Save the changes to notes.md?');
  await chooseLast('discard');
  await ended();
  assert.deepEqual(saves(), ['notes.md']);
});
