// Page test of a terminal pane as a Linux user drives it, in the real app beside the real daemon:
// Ctrl+Shift+V pastes the clipboard and a middle click the primary selection (both set with
// xclip), Ctrl+V reaches the program as the byte 0x16, a paste holding ESC loses it while the
// program asked for bracketed paste, a selection made in the pane is the primary selection,
// Ctrl+Shift+F opens the pane's find bar, and a click on a link of the output (OSC 8, or an
// address in the text) reaches the desktop's opener (the recorder of app.mjs) only when the
// window's checks let it.
//
// The environment names the parts (CMake sets them): BRELK_APP_BIN, BRELK_DAEMON_BIN and
// BRELK_PAGE_OUT.
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { mkdirSync, mkdtempSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, test } from 'node:test';
import { Key } from 'selenium-webdriver';
import { connected, openFolder, pageRunner, removeTemp, sleep, startApp, until } from './app.mjs';

const temp = mkdtempSync(join(tmpdir(), 'brelk-terminal-keys-'));
const home = join(temp, 'home');
const work = join(home, 'work');
mkdirSync(work, { recursive: true });
process.env.SHELL = '/bin/bash';
let app = null;
const inPage = pageRunner(() => app, ['m', 'g:mainTerminals']);

after(async () => {
  await app?.stop();
  app?.stopDaemon();
  await sleep(500);
  await removeTemp(temp);
});

const screenText = (id) => inPage(`const p = g.panes.get(args[0]); if (!p) return '';
  const b = p.screen.term.buffer.active; const out = [];
  for (let i = 0; i < b.length; i++) out.push(b.getLine(i).translateToString(true));
  return out.join('\\n');`, id);
const count = (text, word) => text.split(word).length - 1;
const setSelection = (which, text) => {
  // (xclip stays to serve the selection: it holds none of this process's pipes.)
  const done = spawnSync('xclip', ['-selection', which], { input: text, stdio: ['pipe', 'ignore', 'ignore'] });
  assert.equal(done.status, 0, `xclip -selection ${which}`);
};
const readSelection = (which) => spawnSync('xclip', ['-o', '-selection', which], { encoding: 'utf8' }).stdout;

// The offsets from the centre of the pane's screen to the middle of a cell (its row in the
// buffer), for a pointer move there.
const cellOffset = (id, row, col) => inPage(`const p = g.panes.get(args[0]); const t = p.screen.term;
  const r = p.node.querySelector('.xterm-screen').getBoundingClientRect();
  const w = r.width / t.cols; const h = r.height / t.rows;
  const y = (args[1] - t.buffer.active.viewportY + 0.5) * h;
  return { x: Math.round((args[2] + 0.5) * w - r.width / 2), y: Math.round(y - r.height / 2) };`, id, row, col);
// The buffer row and column where `word` starts, or null.
const findWord = (id, word) => inPage(`const b = g.panes.get(args[0]).screen.term.buffer.active;
  for (let i = b.length - 1; i >= 0; i--) { const at = b.getLine(i).translateToString(true).indexOf(args[1]);
    if (at >= 0) return { row: i, col: at }; }
  return null;`, id, word);

test('paste, Ctrl+V, the primary selection, the find bar and links in a pane', async () => {
  app = await startApp('terminal-keys', { daemon: 'real', home, answers: [{ pick: work }] });
  await connected(app);
  await until('the grid', () => inPage('return g !== null;').catch(() => false));
  await openFolder(app);
  const pane = await until('a pane of the project', () => inPage('return g.newTerminal();'), 30000);
  await until('the first prompt', async () => /[#$] *$/m.test(await screenText(pane)), 30000);
  const xterm = () => app.driver.findElement({ css: `.terminal-pane[data-terminal="${pane}"] .xterm` });
  const type = async (keys) => {
    await xterm().click();
    await app.driver.actions().sendKeys(keys).perform();
  };
  const chord = (...keys) => {
    let a = app.driver.actions();
    for (const k of keys.slice(0, -1)) a = a.keyDown(k);
    a = a.sendKeys(keys.at(-1));
    for (const k of keys.slice(0, -1).reverse()) a = a.keyUp(k);
    return a.perform();
  };

  // Ctrl+Shift+V pastes the clipboard into `cat`: both lines come back (echoed, then written).
  setSelection('clipboard', 'clip-one\nclip-two\n');
  await type('cat\n');
  await sleep(300);
  await chord(Key.CONTROL, Key.SHIFT, 'v');
  await until('the pasted lines', async () => count(await screenText(pane), 'clip-two') >= 2)
    .catch(async (e) => { throw new Error(`${e.message}: ${await screenText(pane)}`); });
  assert.ok(count(await screenText(pane), 'clip-one') >= 2);

  // A middle click pastes the primary selection.
  setSelection('primary', 'prim-one\nprim-two\n');
  // A real button of the X server (the desktop's paste is the web view's, not the page's): the
  // middle of the window, where the one pane is.
  const window = spawnSync('xdotool', ['search', '--onlyvisible', '--name', '^Brelk$'], { encoding: 'utf8' }).stdout.split('\n')[0];
  const geometry = Object.fromEntries(spawnSync('xdotool', ['getwindowgeometry', '--shell', window], { encoding: 'utf8' }).stdout
    .split('\n').filter(Boolean).map((l) => l.split('=')));
  assert.equal(spawnSync('xdotool', ['mousemove', '--window', window, String(Math.round(geometry.WIDTH / 2)),
    String(Math.round(geometry.HEIGHT / 2)), 'click', '2']).status, 0, 'the middle click');
  await until('the primary selection pasted', async () => count(await screenText(pane), 'prim-two') >= 2)
    .catch(async (e) => { throw new Error(`${e.message}: ${await screenText(pane)}`); });
  await chord(Key.CONTROL, 'd');

  // Ctrl+V is the program's: the byte 0x16.
  await type('stty raw; od -An -tx1 -N1; stty sane\n');
  await sleep(500);
  await chord(Key.CONTROL, 'v');
  // (The terminal echoes it as ^V before od's line.)
  await until('0x16 read by od', async () => /^(?:\^V)?\s*16\s*$/m.test(await screenText(pane)))
    .catch(async (e) => { throw new Error(`${e.message}: ${await screenText(pane)}`); });

  // While the program asked for bracketed paste, ESC leaves the pasted text: the paste cannot
  // end the bracket early.
  setSelection('clipboard', 'x\x1b[201~y\n');
  await type(`printf '\\e[?2004h'; stty raw -echo; timeout 3 cat > pasted; stty sane; printf '\\e[?2004l'; cat -v pasted; echo; echo DONE-PASTE\n`);
  await sleep(500);
  await chord(Key.CONTROL, Key.SHIFT, 'v');
  await until('the pasted bytes', async () => /^DONE-PASTE/m.test(await screenText(pane)), 30000);
  const pasted = await screenText(pane);
  assert.match(pasted, /\^\[\[200~x\[201~y\^M\^\[\[201~/, pasted);

  // A selection made in the pane with the mouse is the primary selection.
  await type('clear; echo selectme-$((1+1))\n');
  const word = await until('the word to select', () => findWord(pane, 'selectme-2'));
  const from = await cellOffset(pane, word.row, word.col);
  const to = await cellOffset(pane, word.row, word.col + 10);
  await app.driver.actions().move({ origin: app.driver.findElement({ css: `.terminal-pane[data-terminal="${pane}"] .xterm-screen` }), ...from })
    .press().move({ origin: app.driver.findElement({ css: `.terminal-pane[data-terminal="${pane}"] .xterm-screen` }), ...to }).release().perform();
  await until('the selection as the primary selection', () => readSelection('primary').trim() === 'selectme-2')
    .catch((e) => { throw new Error(`${e.message}: ${JSON.stringify(readSelection('primary'))}`); });

  // Ctrl+Shift+F opens the pane's find bar on the selection; Escape closes it.
  await chord(Key.CONTROL, Key.SHIFT, 'f');
  await until('the find bar', () => inPage(`const bar = g.panes.get(args[0]).node.querySelector('.terminal-find');
    return !bar.hidden && document.activeElement === bar.querySelector('input') && bar.querySelector('input').value.trim() === 'selectme-2';`, pane));
  await app.screenshot('terminal-find.png');
  await app.driver.actions().sendKeys(Key.ESCAPE).perform();
  await until('the find bar closed', () => inPage('return g.panes.get(args[0]).node.querySelector(".terminal-find").hidden;', pane));

  // Links: an address with a user name opens nothing; an OSC 8 link and an address in the text
  // reach the desktop's opener, with no question in the page.
  await type(`clear; echo https://user@example.com/c; printf '\\e]8;;https://example.com/a\\e\\\\here\\e]8;;\\e\\\\ and https://example.com/b\\n'\n`);
  const click = async (text, at = 1) => {
    const cell = await until(`the text ${text}`, () => findWord(pane, text));
    const offset = await cellOffset(pane, cell.row, cell.col + at);
    const screenNode = app.driver.findElement({ css: `.terminal-pane[data-terminal="${pane}"] .xterm-screen` });
    await app.driver.actions().move({ origin: screenNode, ...offset }).perform();
    await sleep(300);
    await app.driver.actions().move({ origin: screenNode, ...offset }).click().perform();
  };
  await until('the links printed', async () => /^here and https:\/\/example\.com\/b/m.test(await screenText(pane)));
  await click('https://user@');
  await click('here');
  await click('https://example.com/b', 10);
  await until('both addresses opened', () => app.opened().length >= 2, 20000)
    .catch((e) => { throw new Error(`${e.message}: ${JSON.stringify(app.opened())}`); });
  await sleep(500);
  assert.deepEqual(app.opened(), ['https://example.com/a', 'https://example.com/b']);
  await app.screenshot('terminal-links.png');
});
