// Page tests of the main window's state against the real daemon: the window starts from the
// state the daemon keeps, shows the notice of a store that was moved aside in its strip, writes
// a change of its layout once, and finds that layout again after the app starts again.
//
// The environment names the parts (CMake sets them): BRELK_APP_BIN, BRELK_DAEMON_BIN and
// BRELK_PAGE_OUT; BRELK_STATE_PICTURE, where the picture of the strip also goes.
import assert from 'node:assert/strict';
import { mkdirSync, mkdtempSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, test } from 'node:test';
import { pageRunner, removeTemp, startApp, until } from './app.mjs';

let app;
let temp;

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
