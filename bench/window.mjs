// The window's start and memory, each beside a bare WebKitGTK window of our own (bench/window_bare.c,
// an empty page, the size of the main window), both started the same way by WebKitWebDriver under
// the same Xvfb and session bus:
//
// - start: from the process started (a wrapper notes the wall clock, then execs it) to "painted":
//   the second animation frame after the content is in the document, so the first frame showing
//   it has been made. The content is, for the app, every project of the list in the Sidebar (the
//   daemon already runs with three projects; an observer set in the page as soon as the session is
//   there waits for the rows) and, for the bare window, its empty page loaded (its own script). In
//   both the page notes Date.now() then. The median of several starts of each, taken in turn.
// - memory: the private memory (Private_Clean + Private_Dirty of smaps_rollup) and the resident
//   size of the UI process and its web process, for the app with ten terminal panes of 5,000 lines
//   each and for the bare window with its empty page.
//
//   node bench/window.mjs   with BRELK_APP_BIN, BRELK_DAEMON_BIN, BRELK_BARE_BIN and
//                           BRELK_PAGE_OUT set (bench/run sets them through brelk_bench_window)
import { execFileSync } from 'node:child_process';
import { createRequire } from 'node:module';
import { existsSync, linkSync, mkdirSync, mkdtempSync, readFileSync, readdirSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { need, sleep, startDriver, until } from '../app/ui/tests/page/app.mjs';

// The WebDriver client of the web UI's packages.
const require = createRequire(join(dirname(fileURLToPath(import.meta.url)), '../app/ui/package.json'));
const { WebDriver } = require('selenium-webdriver');
const { Executor, HttpClient } = require('selenium-webdriver/http');

const STARTS = 7;
const START_TARGET = 2.0;
const PANES = 10;
const LINES = 5000;
const PROJECTS = ['shop', 'ledger', 'atlas'];

const readText = (path) => (existsSync(path) ? readFileSync(path, 'utf8') : '');

const out = join(need('BRELK_PAGE_OUT'), 'window');
const temp = mkdtempSync(join(tmpdir(), 'brelk-window-bench-'));
const home = join(temp, 'home');
const work = join(home, 'work');
const install = join(temp, 'install');
mkdirSync(out, { recursive: true });
mkdirSync(install, { recursive: true });
mkdirSync(work, { recursive: true });
// The app finds its daemon beside itself.
linkSync(need('BRELK_APP_BIN'), join(install, 'brelk-app'));
linkSync(need('BRELK_DAEMON_BIN'), join(install, 'brelk-daemon'));
const bare = need('BRELK_BARE_BIN');

for (const name of PROJECTS) {
  const repo = join(work, name);
  mkdirSync(repo, { recursive: true });
  writeFileSync(join(repo, 'README.md'), `${name}\n`);
  const git = (...args) => execFileSync('git', args, {
    cwd: repo, env: { ...process.env, HOME: home, GIT_CONFIG_NOSYSTEM: '1', GIT_AUTHOR_NAME: 'B', GIT_AUTHOR_EMAIL: 'b@example.com', GIT_COMMITTER_NAME: 'B', GIT_COMMITTER_EMAIL: 'b@example.com' },
  });
  git('init', '-q', '-b', 'main');
  git('add', '.');
  git('commit', '-q', '-m', 'start');
}
const answers = join(temp, 'answers');
writeFileSync(answers, PROJECTS.map((name) => `${JSON.stringify({ pick: join(work, name) })}\n`).join(''));

// The pid of a process, or null once it has ended (a zombie has ended).
const alive = (pid) => {
  const stat = readText(`/proc/${pid}/stat`);
  return stat !== '' && stat.slice(stat.lastIndexOf(')') + 2, stat.lastIndexOf(')') + 3) !== 'Z';
};

let launches = 0;
// Starts `binary` (the app or the bare window) through a WebDriver session. A wrapper notes the
// wall clock in nanoseconds and its pid, then execs the binary (the pid stays).
async function launch(kind) {
  launches += 1;
  const binary = kind === 'app' ? join(install, 'brelk-app') : bare;
  const stamp = join(temp, `stamp-${launches}`);
  const wrapper = join(temp, `start-${launches}`);
  writeFileSync(wrapper, `#!/bin/sh\necho "$(date +%s%N) $$" > '${stamp}'\nexec '${binary}' "$@"\n`, { mode: 0o700 });
  const { url, webdriver } = await startDriver(join(out, `driver-${kind}.log`), {
    ...process.env,
    HOME: home,
    XDG_CONFIG_HOME: join(temp, 'config'),
    XDG_DATA_HOME: join(temp, 'data'),
    BRELK_TEST_ANSWERS: answers,
    GDK_BACKEND: 'x11',
    NO_AT_BRIDGE: '1',
    GSETTINGS_BACKEND: 'memory',
    LIBGL_ALWAYS_SOFTWARE: '1',
  });
  let limit;
  const driver = await Promise.race([
    WebDriver.createSession(new Executor(new HttpClient(url)), {
      browserName: kind === 'app' ? 'brelk-app' : 'brelk-bench-bare',
      // The first script runs as soon as the session is there, not after the page's load.
      pageLoadStrategy: 'none',
      'webkitgtk:browserOptions': { binary: wrapper, args: ['--automation'] },
    }),
    new Promise((_, reject) => {
      limit = setTimeout(() => reject(new Error(`no session of the ${kind} in 60 s`)), 60000);
    }),
  ]).finally(() => clearTimeout(limit));
  // The session can be there before the process: its note comes once it has started.
  const [ns, pid] = await until('the start note', () => {
    const note = readText(stamp).trim().split(' ');
    return note.length === 2 ? note : null;
  }, 60000);
  return {
    driver,
    pid: Number(pid),
    startedMs: Number(BigInt(ns) / 1000n) / 1000,
    async stop() {
      try { await Promise.race([driver.quit(), sleep(10000)]); } catch { /* the window may have gone */ }
      webdriver.kill();
      for (let i = 0; i < 200 && alive(this.pid); i += 1) {
        if (i === 100) try { process.kill(this.pid, 'SIGKILL'); } catch { /* gone */ }
        await sleep(50);
      }
    },
  };
}

// The app's page: waits for every project row in the Sidebar, then marks the same "painted" as
// the bare page. The observer is set as soon as the app's document is there; rows already there
// by then are reported (the figure would be late).
const WATCH_PROJECTS = `
  if (location.protocol !== 'brelk:') return 'not yet';
  if (window.paintedWatch) return 'set';
  window.paintedWatch = true;
  const want = arguments[0];
  const ready = () => document.querySelectorAll('.project-list .project-item').length >= want;
  const mark = () => requestAnimationFrame(() => requestAnimationFrame(() => {
    window.paintedAt = Date.now(); performance.mark('painted'); }));
  if (ready()) { mark(); return 'late'; }
  // Where the time goes: the views built (the main module has run), then the rows there.
  const watch = new MutationObserver(() => {
    if (!window.viewsAt && document.querySelector('.view')) window.viewsAt = performance.now();
    if (ready()) { watch.disconnect(); window.rowsAt = performance.now(); mark(); }
  });
  watch.observe(document, { subtree: true, childList: true });
  return 'set';`;

const phases = { app: [], bare: [] };
// One start: ms from the process started to painted.
async function startOnce(kind) {
  const w = await launch(kind);
  try {
    if (kind === 'app') {
      const set = await until('the app page', async () => {
        const got = await w.driver.executeScript(WATCH_PROJECTS, PROJECTS.length);
        return got === 'not yet' ? null : got;
      }, 60000);
      if (set === 'late') throw new Error('the project list was there before the observer was set');
    }
    const at = await until('painted', () => w.driver.executeScript('return window.paintedAt || null;'), 60000);
    // Where the time went: the page begun (its navigation started), its load event, and in the app the
    // views built and the rows there.
    const page = await w.driver.executeScript(`const n = performance.getEntriesByType('navigation')[0] || {};
      return { origin: performance.timeOrigin, load: n.loadEventEnd || 0, views: window.viewsAt || 0, rows: window.rowsAt || 0 };`);
    const origin = page.origin - w.startedMs;
    phases[kind].push({ origin, load: origin + page.load, views: origin + page.views, rows: origin + page.rows, painted: at - w.startedMs });
    // What a start shows once painted (taken after the figure).
    writeFileSync(join(out, `start-${kind}.png`), Buffer.from(await w.driver.takeScreenshot(), 'base64'));
    return at - w.startedMs;
  } finally {
    await w.stop();
  }
}

const inPage = async (driver, body, ...args) => {
  const got = await driver.executeAsyncScript(`
    const done = arguments[arguments.length - 1];
    const args = Array.prototype.slice.call(arguments, 0, -1);
    import('./main.js').then((m) => (async (w, g, ...args) => { ${body} })(m.mainWindow(), m.mainTerminals(), ...args))
      .then((v) => done({ ok: v === undefined ? null : v }), (e) => done({ error: String(e) }));`, ...args);
  if (got.error) throw new Error(got.error);
  return got.ok;
};

// The private memory and resident size in KiB of a process (smaps_rollup).
function memory(pid) {
  const text = readText(`/proc/${pid}/smaps_rollup`);
  const field = (name) => Number((text.match(new RegExp(`^${name}:\\s+(\\d+) kB`, 'm')) ?? [0, 0])[1]);
  return { priv: field('Private_Clean') + field('Private_Dirty'), rss: field('Rss') };
}
// The children of a process whose name starts with `name`.
function children(pid, name) {
  return readdirSync('/proc').filter((d) => /^\d+$/.test(d)).filter((d) => {
    const stat = readText(`/proc/${d}/stat`);
    const close = stat.lastIndexOf(')');
    if (close < 0) return false;
    const comm = stat.slice(stat.indexOf('(') + 1, close);
    return comm.startsWith(name) && Number(stat.slice(close + 2).split(' ')[1]) === pid;
  }).map(Number);
}
// The UI process and its web process.
function windowMemory(pid) {
  const web = children(pid, 'WebKitWebProces');
  if (web.length !== 1) throw new Error(`the window ${pid} has ${web.length} web processes`);
  const ui = memory(pid);
  const page = memory(web[0]);
  return { ui, web: page, priv: ui.priv + page.priv, rss: ui.rss + page.rss };
}

const mb = (kib) => kib / 1024;
const row = (name, ours, unit, ref) => `${name.padEnd(46)} ours ${ours.toFixed(2).padStart(10)} ${unit.padEnd(5)} ` +
  `bare  ${ref.toFixed(2).padStart(10)} ${unit.padEnd(5)} ratio ${(ours / ref).toFixed(2).padStart(5)}`;
const median = (list) => { const s = [...list].sort((a, b) => a - b); return s[Math.floor(s.length / 2)]; };
const daemonPid = () => {
  const pid = Number.parseInt(readText(join(home, '.local/share/com.quenor.brelk/run/daemon.lock')).replace(/^\+/, ''), 10);
  return Number.isInteger(pid) && pid > 0 ? pid : null;
};

let code = 1;
try {
  // The daemon starts with the first window and keeps running; the three projects are opened in it.
  {
    const w = await launch('app');
    try {
      await w.driver.manage().setTimeouts({ script: 120_000 });
      await until('the connection', () => inPage(w.driver, 'return g !== null && g.list.isConnected;').catch(() => false), 60000);
      for (const name of PROJECTS) {
        const opened = await inPage(w.driver, 'return await w.client.openFolder();');
        if (opened?.held) await inPage(w.driver, 'await w.client.openFolderNew();');
        await until(`the project ${name}`, () => w.driver.executeScript(`return [...document.querySelectorAll('.project-list .project-item')]
          .some((b) => b.textContent === arguments[0]);`, name), 30000);
      }
      writeFileSync(join(out, 'projects.png'), Buffer.from(await w.driver.takeScreenshot(), 'base64'));
    } finally {
      await w.stop();
    }
  }
  if (daemonPid() === null || !alive(daemonPid())) throw new Error('the daemon did not keep running');

  // One start of each first, not counted (the files read once), then the starts in turn.
  await startOnce('app');
  await startOnce('bare');
  const ours = [];
  const ref = [];
  for (let i = 0; i < STARTS; i += 1) {
    ours.push(await startOnce('app'));
    ref.push(await startOnce('bare'));
  }
  const a = median(ours);
  const b = median(ref);
  const met = a / b <= START_TARGET;
  console.log(`${row(`window start: to the project list painted (median of ${STARTS})`, a, 'ms', b)}  ` +
    `target <= ${START_TARGET.toFixed(2)}: ${met ? 'met' : 'MISSED'}`);
  // (The first start of each, not counted, is left out.)
  const phase = (kind, key) => median(phases[kind].slice(1).map((p) => p[key])).toFixed(0);
  for (const kind of ['app', 'bare']) {
    const app = kind === 'app' ? `, views built ${phase(kind, 'views')}, rows in the document ${phase(kind, 'rows')}` : '';
    console.log(`  ${kind} (ms from the start, medians): page begun ${phase(kind, 'origin')}, loaded ${phase(kind, 'load')}${app}, ` +
      `painted ${phase(kind, 'painted')}`);
  }
  console.log(`  starts (ms): app ${ours.map((v) => v.toFixed(0)).join(' ')}; bare ${ref.map((v) => v.toFixed(0)).join(' ')}`);

  // Memory: the bare window, then the app with its panes.
  const bareWindow = await launch('bare');
  let bareMemory;
  try {
    await until('painted', () => bareWindow.driver.executeScript('return window.paintedAt || null;'), 60000);
    await sleep(2000);
    bareMemory = windowMemory(bareWindow.pid);
  } finally {
    await bareWindow.stop();
  }
  const w = await launch('app');
  let appMemory;
  let appBefore;
  try {
    await w.driver.manage().setTimeouts({ script: 120_000 });
    await until('the connection', () => inPage(w.driver, 'return g !== null && g.list.isConnected;').catch(() => false), 60000);
    await until('the project list', () => w.driver.executeScript(`const b = document.querySelector('.project-list .project-item');
      if (b) b.click(); return b !== null;`), 30000);
    // The app's own share, before any pane.
    await sleep(3000);
    appBefore = windowMemory(w.pid);
    for (let i = 0; i < PANES; i += 1) {
      const id = await until('a pane', () => inPage(w.driver, 'return g.newTerminal();'), 30000);
      await until('the prompt', () => inPage(w.driver, `const p = g.panes.get(args[0]);
        return p.core.reader.next > 0 && p.core.inputState === 'live';`, id), 30000);
      await inPage(w.driver, `await w.client.terminalInput({ terminal: args[0],
        data: "seq -f 'pane line %05g' ${LINES}; echo PANE-$((1+1))END\\r" });`, id);
      await until('the lines drawn', () => inPage(w.driver, `const p = g.panes.get(args[0]);
        const b = p.screen.term.buffer.active;
        for (let i = b.length - 1; i >= Math.max(0, b.length - 5); i--) if (b.getLine(i).translateToString(true).startsWith('PANE-2END')) return b.length >= args[1];
        return false;`, id, LINES), 60000);
    }
    const shown = await inPage(w.driver, 'return g.panes.size;');
    if (shown !== PANES) throw new Error(`the window shows ${shown} panes`);
    await sleep(3000);
    writeFileSync(join(out, 'memory.png'), Buffer.from(await w.driver.takeScreenshot(), 'base64'));
    appMemory = windowMemory(w.pid);
  } finally {
    await w.stop();
  }
  const label = `window memory: ${PANES} panes of ${LINES} lines`;
  console.log(row(`${label}, private`, mb(appMemory.priv), 'MB', mb(bareMemory.priv)));
  console.log(row(`${label}, resident`, mb(appMemory.rss), 'MB', mb(bareMemory.rss)));
  console.log(`  private (MB): app UI ${mb(appMemory.ui.priv).toFixed(1)}, web ${mb(appMemory.web.priv).toFixed(1)}; ` +
    `bare UI ${mb(bareMemory.ui.priv).toFixed(1)}, web ${mb(bareMemory.web.priv).toFixed(1)}; ` +
    `app before the panes UI ${mb(appBefore.ui.priv).toFixed(1)}, web ${mb(appBefore.web.priv).toFixed(1)}`);
  code = 0;
} catch (e) {
  console.log(`window: the run failed: ${e.message}`);
} finally {
  // The daemon of the HOME ends with the run (a failed first start may note it a little late).
  const pid = launches > 0 ? await until('the daemon', daemonPid, 3000).catch(() => null) : null;
  if (pid !== null) try { process.kill(pid, 'SIGTERM'); } catch { /* gone already */ }
  await sleep(500);
  rmSync(temp, { recursive: true, force: true, maxRetries: 10, retryDelay: 200 });
}
process.exit(code);
