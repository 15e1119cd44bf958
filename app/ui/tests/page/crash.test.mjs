// Page test of a main page whose web process dies, in the real app beside the real daemon: while
// a pane prints, the page's web process is killed with SIGKILL; the app loads the page again from
// its start, and its standard error says so in a line or two, not a line for every message it
// could not send. After three losses within a minute the app shows a notice instead, whose Reload
// loads the page again. Pictures of the display go to the run's folder.
//
// The environment names the parts (CMake sets them): BRELK_APP_BIN, BRELK_DAEMON_BIN and
// BRELK_PAGE_OUT.
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { mkdirSync, mkdtempSync, readFileSync, readdirSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, test } from 'node:test';
import { connected, removeTemp, sleep, startApp, until } from './app.mjs';

const temp = mkdtempSync(join(tmpdir(), 'brelk-crash-'));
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

async function inPage(body, ...args) {
  const got = await app.driver.executeAsyncScript(`
    const done = arguments[arguments.length - 1];
    const args = Array.prototype.slice.call(arguments, 0, -1);
    import('./main.js').then((m) => (async (w, g, ...args) => { ${body} })(m.mainWindow(), m.mainTerminals(), ...args))
      .then((v) => done({ ok: v === undefined ? null : v }), (e) => done({ error: String(e) }));`, ...args);
  if (got.error) throw new Error(got.error);
  return got.ok;
}

// The text of the first pane of the grid, with its id.
const firstPane = () => inPage(`const [id, p] = [...g.panes.entries()][0] ?? [];
  if (!p) return null;
  const b = p.screen.term.buffer.active; const out = [];
  for (let i = 0; i < b.length; i++) out.push(b.getLine(i).translateToString(true));
  return { id, text: out.join('\\n') };`);
const lastTick = (text) => Math.max(0, ...[...(text ?? '').matchAll(/^tick-(\d+)$/gm)].map((m) => Number(m[1])));

// The processes of this session's app (found by its HOME), and the web process of its main page:
// the app's largest web process, as the main page with its terminal outweighs the others.
function readOr(path, fallback = '') {
  try { return readFileSync(path, 'utf8'); } catch { return fallback; }
}
function mainWebProcess() {
  const pids = readdirSync('/proc').filter((n) => /^\d+$/.test(n));
  const app = pids.find((p) => readOr(`/proc/${p}/cmdline`).includes('brelk-app') &&
    readOr(`/proc/${p}/environ`).split('\0').includes(`HOME=${home}`));
  if (!app) return null;
  const rss = (p) => Number(/VmRSS:\s+(\d+)/.exec(readOr(`/proc/${p}/status`))?.[1] ?? 0);
  const web = pids.filter((p) => readOr(`/proc/${p}/stat`).split(') ')[1]?.split(' ')[1] === app &&
    readOr(`/proc/${p}/comm`).startsWith('WebKitWebProces'));
  web.sort((a, b) => rss(b) - rss(a));
  return web.length ? Number(web[0]) : null;
}

test('a main page whose web process is killed comes back with its project and pane', async () => {
  app = await startApp('crash', { daemon: 'real', home });
  await connected(app);
  await until('the grid', () => inPage('return g !== null;').catch(() => false));
  const opened = await inPage('return await w.client.openFolder();');
  assert.ok(opened !== null, 'the picker answered');
  if (opened.held) await inPage('await w.client.openFolderNew();');
  const pane = await until('a pane of the project', () => inPage('return g.newTerminal();'), 30000);
  await until('the first prompt', async () => /[#$] *$/m.test((await firstPane())?.text ?? ''), 30000);
  await inPage(`g.panes.get(arguments[0]).core.send('for i in $(seq 1 100000); do echo tick-$i; sleep 0.1; done\\r');`, pane)
    .catch(async () => {
      await app.driver.findElement({ css: `.terminal-pane[data-terminal="${pane}"] .xterm` }).click();
      await app.driver.actions().sendKeys('for i in $(seq 1 100000); do echo tick-$i; sleep 0.1; done\n').perform();
    });
  await until('the pane prints', async () => lastTick((await firstPane())?.text) >= 5, 30000);

  const web = mainWebProcess();
  assert.ok(web, 'the web process of the main page');
  process.kill(web, 'SIGKILL');

  // The web driver's session ends with the page's process; what follows is read from the app's
  // mirror (the pages' assets it serves), its standard error and the X display.
  const loads = () => app.mirrorLines().filter((l) => l.window === 'main' && /(^|\/)index\.html$/.test(l.served ?? '')).length;
  const first = loads();
  process.kill(web, 'SIGKILL');
  await until('the main page loaded again from its start', () => loads() > first && mainWebProcess() !== null, 30000);
  const again = mainWebProcess();
  assert.notEqual(again, web, 'another web process');
  // A picture of the new page with its pane, looked at by hand: the web driver can no longer
  // read the page.
  await sleep(3000);
  spawnSync('import', ['-window', 'root', join(app.out, 'crash-back.png')]);

  const lines = app.appErr().split('\n').filter((l) => l.startsWith('brelk: '));
  const told = lines.filter((l) => /ended \(|cannot send|loaded again/.test(l));
  assert.ok(told.includes('brelk: the page of the window main ended (crash), so Brelk loads it again'), told.join('\n'));
  assert.ok(told.length <= 3, told.join('\n'));

  // Two more losses within the minute: no loop, a notice whose Reload loads the page again.
  process.kill(again, 'SIGKILL');
  await until('the second load', () => loads() > first + 1 && mainWebProcess() !== null && mainWebProcess() !== again, 30000);
  const third = mainWebProcess();
  const beforeNotice = loads();
  process.kill(third, 'SIGKILL');
  await until('the notice', () => spawnSync('xdotool', ['search', '--onlyvisible', '--name', '^The page ended$']).status === 0, 30000);
  assert.ok(app.appErr().includes('brelk: the page of the window main ended (crash) for the third time within a minute'));
  assert.equal(loads(), beforeNotice, 'not loaded again before Reload');
  spawnSync('import', ['-window', 'root', join(app.out, 'crash-notice.png')]);
  const notice = spawnSync('xdotool', ['search', '--onlyvisible', '--name', '^The page ended$'], { encoding: 'utf8' }).stdout.trim().split('\n')[0];
  // A click on its one button, at the middle of the dialog's foot.
  const size = Object.fromEntries(spawnSync('xdotool', ['getwindowgeometry', '--shell', notice], { encoding: 'utf8' })
    .stdout.trim().split('\n').map((l) => l.split('=')));
  spawnSync('xdotool', ['mousemove', '--window', notice, String(Math.floor(Number(size.WIDTH) / 2)),
    String(Number(size.HEIGHT) - 24), 'click', '1']);
  await until('the page loaded again after Reload', () => loads() > beforeNotice, 30000);
});
