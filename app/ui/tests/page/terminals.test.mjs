// Page test of the terminal panes in the real app beside the real daemon, in a temp HOME: a
// folder opened as a project (the picker answered by BRELK_TEST_ANSWERS), a pane that opens a
// shell, text typed through WebDriver coming back on its screen, the pane's size reaching the
// shell (`stty size`) and following a second pane, binary input as its bytes, a clear of the scrollback, and the close of a pane that runs a command,
// which asks first (the alert answered by BRELK_TEST_ANSWERS), and a launch line typed at the
// first prompt of a new pane. A picture of the two panes goes
// to the run's folder (and to BRELK_TERMINALS_PICTURE, when set).
//
// The environment names the parts (CMake sets them): BRELK_APP_BIN, BRELK_DAEMON_BIN and
// BRELK_PAGE_OUT.
import assert from 'node:assert/strict';
import { mkdirSync, mkdtempSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, test } from 'node:test';
import { Key } from 'selenium-webdriver';
import { connected, removeTemp, sleep, startApp, until } from './app.mjs';

const temp = mkdtempSync(join(tmpdir(), 'brelk-terminals-'));
const home = join(temp, 'home');
const work = join(home, 'work');
mkdirSync(work, { recursive: true });
writeFileSync(join(temp, 'answers'), `${JSON.stringify({ pick: work })}\n${JSON.stringify({ alert: true })}\n`);
process.env.BRELK_TEST_ANSWERS = join(temp, 'answers');
process.env.SHELL = '/bin/bash';
let app = null;

after(async () => {
  await app?.stop();
  app?.stopDaemon();
  // The daemon may still write its last files while it ends.
  await sleep(500);
  await removeTemp(temp);
});

// Runs `body` in the main page with the main window (w) and the terminal grid (g).
async function inPage(body, ...args) {
  const got = await app.driver.executeAsyncScript(`
    const done = arguments[arguments.length - 1];
    const args = Array.prototype.slice.call(arguments, 0, -1);
    import('./main.js').then((m) => (async (w, g, ...args) => { ${body} })(m.mainWindow(), m.mainTerminals(), ...args))
      .then((v) => done({ ok: v === undefined ? null : v }), (e) => done({ error: String(e) + " " + ((e && e.stack) || "") + " " + JSON.stringify(e) }));`, ...args);
  if (got.error) throw new Error(got.error);
  return got.ok;
}

// The text of a pane's buffer, its lines trimmed at the end.
const screenText = (id) => inPage(`const p = g.panes.get(arguments[0]); if (!p) return null;
  const b = p.screen.term.buffer.active; const out = [];
  for (let i = 0; i < b.length; i++) out.push(b.getLine(i).translateToString(true));
  return out.join('\\n');`, id);
// A line that ends in the shell's prompt sign.
const prompted = (text) => /[#$] *$/m.test(text ?? '');
const paneSize = (id) => inPage('const t = g.panes.get(arguments[0]).screen.term; return [t.rows, t.cols];', id);
const typeInto = async (id, keys) => {
  await app.driver.findElement({ css: `.terminal-pane[data-terminal="${id}"] .xterm` }).click();
  await app.driver.actions().sendKeys(keys).perform();
};

test('panes open shells, echo what is typed, pass their size, and ask before closing a running command', async () => {
  app = await startApp('terminals', { daemon: 'real', home });
  await connected(app);
  await until('the grid', () => inPage('return g !== null;').catch(() => false));

  // The folder becomes a project through the picker's answer.
  // (A folder that is no repository may open as a project at once, or wait for a new project.)
  const opened = await inPage('return await w.client.openFolder();');
  assert.ok(opened !== null, 'the picker answered');
  if (opened.held) await inPage('await w.client.openFolderNew();');
  const first = await until('a pane of the project', () => inPage('return g.newTerminal();'), 30000).catch(async (e) => {
    throw new Error(`${e.message}: ${JSON.stringify(await inPage(`return { project: g.project, status: g.list.status, listed: g.list.listed,
      failures: g.list.failures, connection: g.connection, opened: arguments[0] };`, opened))}`);
  });
  await until('the first prompt', async () => prompted(await screenText(first)), 30000).catch(async (e) => {
    throw new Error(`${e.message}: ${JSON.stringify(await inPage(`const p = g.panes.get(arguments[0]);
      return { phase: p.core.phase, reader: { ...p.core.reader, parts: undefined }, record: g.list.records.get(arguments[0]),
        input: p.core.inputState };`, first))} ${JSON.stringify(await screenText(first))}`);
  });

  // The shell integration's prompt mark reached the pane's screen.
  assert.equal(await inPage('return await g.panes.get(arguments[0]).core.firstPrompt(5000);', first), true);

  // Typed text reaches the shell and its output comes back.
  await typeInto(first, 'echo hello-$((6*7))\n');
  await until('the echo', async () => (await screenText(first)).includes('hello-42'));

  // The shell has the pane's size.
  const [rows, cols] = await paneSize(first);
  await typeInto(first, 'stty size\n');
  await until('the size of one pane', async () => (await screenText(first)).includes(`${rows} ${cols}`));

  // Bytes the emulator gives as binary (old mouse reports) reach the shell as those very bytes.
  await typeInto(first, 'od -An -tx1\n');
  await sleep(500);
  await inPage('g.panes.get(arguments[0]).screen.term._core.coreService.triggerBinaryEvent("\\xff\\xe9\\x80\\n");', first);
  await app.driver.actions().keyDown(Key.CONTROL).sendKeys('d').keyUp(Key.CONTROL).perform();
  await until('the bytes as od shows them', async () => (await screenText(first)).includes('ff e9 80 0a'));

  // Clear Scrollback: the daemon forgets the output, and the screen keeps only the prompt's line.
  await inPage('g.panes.get(arguments[0]).core.clear();', first);
  await until('the cleared screen', async () => {
    const t = await screenText(first);
    return !t.includes('hello-42') && prompted(t);
  });

  // A second pane: both share the width, and the first one's shell hears of it.
  const second = await inPage('return g.newTerminal();');
  assert.ok(second && second !== first);
  await until('the second prompt', async () => prompted(await screenText(second)), 30000);
  const [rows2, cols2] = await until('the narrower first pane', async () => {
    const size = await paneSize(first);
    return size[1] < cols ? size : null;
  });
  await typeInto(first, 'clear; stty size\n');
  await until('the size after the split', async () => (await screenText(first)).includes(`${rows2} ${cols2}`));
  await typeInto(second, 'echo second pane\n');
  await until('the second echo', async () => (await screenText(second)).includes('second pane'));
  await sleep(300);
  await app.screenshot('two-panes.png', ...(process.env.BRELK_TERMINALS_PICTURE ? [process.env.BRELK_TERMINALS_PICTURE] : []));

  // A running command: the close asks, and the answer (Close) closes the pane.
  await typeInto(second, 'sleep 60\n');
  await until('the running command in the record', () => inPage(
    'const r = g.list.records.get(arguments[0]); return !!(r && r.command);', second), 20000);
  await inPage('await g.close(arguments[0]);', second);
  const asked = app.mirrorLines().filter((l) => JSON.stringify(l).includes('Close the terminal that runs'));
  assert.equal(asked.length, 1, app.appErr().slice(-2000));
  assert.ok(JSON.stringify(asked[0]).includes('sleep 60'));
  assert.deepEqual(await inPage('return [...g.panes.keys()];'), [first]);
  await until('the closed terminal gone from the list', () => inPage('return !g.list.records.has(arguments[0]);', second));

  // A launch: a new pane whose line is typed once its shell shows its first prompt.
  const launched = await inPage('return g.launch(g.project.folders[0].id, "echo launched-$((2+3))");');
  assert.ok(launched);
  await until('the launched line', async () => (await screenText(launched)).split('\n').includes('launched-5'));
});
