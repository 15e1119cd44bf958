// The real window for page tests: brelk-app of the test build, started by WebKitWebDriver (with
// its argument --automation) beside the scripted stand-in daemon in a temp HOME, under Xvfb with
// a session bus of its own, and a recorder as the desktop's handler of web and mail addresses.
// The page is read through WebDriver; what the shell did, through the test mode's mirror; the
// app's own lines, through its standard error; what the desktop was asked to open, through the
// recorder's file.
//
// The environment names the parts (CMake sets them): BRELK_APP_BIN, BRELK_FAKE_DAEMON (or, for a
// session with the real daemon, BRELK_DAEMON_BIN) and BRELK_PAGE_OUT (a folder of the build tree
// for the install, the logs and the screenshots).
import { execFileSync, spawn, spawnSync } from 'node:child_process';
import { chmodSync, closeSync, copyFileSync, existsSync, linkSync, mkdirSync, mkdtempSync, openSync, readFileSync, readdirSync, readlinkSync, realpathSync, rmSync, writeFileSync } from 'node:fs';
import { connect, createServer } from 'node:net';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { WebDriver } from 'selenium-webdriver';
import { Executor, HttpClient } from 'selenium-webdriver/http/index.js';

export const need = (name) => {
  const value = process.env[name];
  if (!value) throw new Error(`the page tests need ${name}`);
  return value;
};

export const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

export async function until(what, ready, limit = 20000) {
  const end = Date.now() + limit;
  for (;;) {
    const value = await ready();
    if (value) return value;
    if (Date.now() > end) throw new Error(`waited ${limit} ms for ${what}`);
    await sleep(100);
  }
}

// Git's settings for a test repository: `home` as HOME, no system settings, a fixed author.
export const gitEnv = (home) => ({
  ...process.env, HOME: home, GIT_CONFIG_NOSYSTEM: '1', GIT_AUTHOR_NAME: 'T', GIT_AUTHOR_EMAIL: 't@example.com',
  GIT_COMMITTER_NAME: 'T', GIT_COMMITTER_EMAIL: 't@example.com',
});

// Runs git in `cwd` with the settings of gitEnv(home); answers its output as text.
export const gitIn = (cwd, home, ...args) => execFileSync('git', args, { cwd, encoding: 'utf8', env: gitEnv(home) });

// Makes a git repository in `folder`: writes `files` ({path: text or bytes}, folders made as
// needed), adds `add` (all by default) and commits it as "start" on `branch`; answers its real
// path. `options` may be a branch name alone.
export function makeRepo(folder, home, files = {}, options = {}) {
  const { branch = 'main', add = ['.'] } = typeof options === 'string' ? { branch: options } : options;
  mkdirSync(folder, { recursive: true });
  gitIn(folder, home, 'init', '-q', '-b', branch);
  for (const [name, text] of Object.entries(files)) {
    const path = join(folder, name);
    mkdirSync(join(path, '..'), { recursive: true });
    writeFileSync(path, text);
  }
  gitIn(folder, home, 'add', ...add);
  gitIn(folder, home, 'commit', '-q', '-m', 'start');
  return realpathSync(folder);
}

// A runner of scripts in the main page: `run(body, ...args)` runs `body` as the body of an async
// function and answers its value, or throws the page's error. `names` are its parameters before
// `args`: "m" is the page's module (main.js), "name:getter" the view `m.getter()` answers.
// `getApp` answers the running app (tests start it again).
export function pageRunner(getApp, names = ['m']) {
  const params = names.map((n) => n.split(':')[0]).join(', ');
  const values = names.map((n) => (n.includes(':') ? `m.${n.split(':')[1]}()` : 'm')).join(', ');
  return async (body, ...args) => {
    const got = await getApp().driver.executeAsyncScript(`
      const done = arguments[arguments.length - 1];
      const args = Array.prototype.slice.call(arguments, 0, -1);
      // By the page's own address: a <base> that got into the page would move a relative one.
      import(new URL('./main.js', location.href).href).then((m) => (async (${params}, ...args) => { ${body} })(${values}, ...args))
        .then((v) => done({ ok: v === undefined ? null : v }), (e) => done({ error: String((e && e.stack) || e) }));`, ...args);
    if (got.error) throw new Error(got.error);
    return got.ok;
  };
}

// A click on the first element of `css` once it is there and enabled, through the page runner.
export const clicker = (run) => (css) => until(`a click on ${css}`, () => run(`
  const node = document.querySelector(args[0]);
  if (!node || node.disabled) return false;
  node.click();
  return true;`, css), 20000);

// Removes a test's temp folder, trying again while the processes that ended with the session
// still hold files in it.
export const removeTemp = (folder) => until('the temp folder removed', () => {
  try {
    rmSync(folder, { recursive: true, force: true });
    return true;
  } catch {
    return false;
  }
}, 20000);

// Waits for the app's link to the daemon to say it is connected.
export const connected = (app, limit = 60000) => until('the connection to the real daemon', () => app.mirrorLines().some((l) =>
  l.emit === 'brelk:connection' && l.payload?.state === 'connected'), limit);

// Opens the picker's next answer as a project through "open_folder" (in a window of its own when
// the folder is held: "open_folder_new"); answers the opened project.
export async function openFolder(app) {
  let opened = await app.control({ invoke: 'open_folder' });
  if (!opened.ok) throw new Error(`open_folder: ${JSON.stringify(opened)}`);
  if (opened.ok.held) opened = await app.control({ invoke: 'open_folder_new' });
  if (!opened.ok?.opened) throw new Error(`open_folder_new: ${JSON.stringify(opened)}`);
  return opened.ok.opened;
}

function freePort() {
  return new Promise((resolve, reject) => {
    const server = createServer();
    server.listen(0, '127.0.0.1', () => {
      const { port } = server.address();
      server.close(() => resolve(port));
    });
    server.on('error', reject);
  });
}

// The sockets (their inodes) that listen on a TCP port of this machine.
function listeners(port) {
  const found = new Set();
  for (const table of ['/proc/net/tcp', '/proc/net/tcp6']) {
    for (const line of readText(table).split('\n').slice(1)) {
      const f = line.trim().split(/\s+/);
      if (f.length > 9 && f[3] === '0A' && Number.parseInt(f[1].split(':')[1], 16) === port) found.add(f[9]);
    }
  }
  return found;
}

// Whether process `pid` holds one of `sockets`.
function holdsOne(pid, sockets) {
  try {
    return readdirSync(`/proc/${pid}/fd`).some((fd) => {
      try { return sockets.has(/^socket:\[(\d+)\]$/.exec(readlinkSync(`/proc/${pid}/fd/${fd}`))?.[1]); } catch { return false; }
    });
  } catch {
    return false;
  }
}

// Starts WebKitWebDriver with `env` on a free port; answers its URL and its process. The port is
// free when picked, but another test's driver (or anything) can take it before this one listens:
// then this one ends and the port answers for the other, so the driver is tried again on another
// port until the port's listener is its own.
export async function startDriver(logPath, env) {
  for (let attempt = 1; ; attempt += 1) {
    const port = await freePort();
    const log = openSync(logPath, 'w');
    const webdriver = spawn('WebKitWebDriver', [`--port=${port}`], { stdio: ['ignore', log, log], env });
    closeSync(log);
    const url = `http://127.0.0.1:${port}`;
    const up = await until('WebKitWebDriver', async () => {
      if (webdriver.exitCode !== null || webdriver.signalCode !== null) return 'ended';
      try {
        if (!(await fetch(`${url}/status`)).ok) return false;
      } catch {
        return false;
      }
      return holdsOne(webdriver.pid, listeners(port)) ? 'ours' : false;
    });
    if (up === 'ours') return { url, webdriver };
    if (attempt === 5) throw new Error(`WebKitWebDriver did not start on a free port in 5 tries: ${readText(logPath)}`);
  }
}

const readText = (path) => (existsSync(path) ? readFileSync(path, 'utf8') : '');

// The pid of the daemon that runs for a HOME, from its lock file; null when there is none.
function daemonPid(home) {
  const text = readText(join(home, '.local/share/com.quenor.brelk/run/daemon.lock'));
  const pid = Number.parseInt(text.replace(/^\+/, ''), 10);
  return Number.isInteger(pid) && pid > 0 ? pid : null;
}

// The private memory (clean and dirty) of a session's web process, in KiB (to print, never to
// assert: it is the engine's).
export function webProcessKib(session) {
  const binary = join(session.out, 'install', 'brelk-app');
  const ui = spawnSync('pgrep', ['-f', '-x', `${binary} --automation.*`], { encoding: 'utf8' }).stdout.trim().split('\n')[0];
  if (!ui) return null;
  const children = readdirSync(`/proc/${ui}/task`).flatMap((t) => readText(`/proc/${ui}/task/${t}/children`).trim().split(/\s+/).filter(Boolean));
  const web = children.find((pid) => readText(`/proc/${pid}/comm`).startsWith('WebKitWebProces'));
  if (!web) return null;
  let kib = 0;
  for (const m of readText(`/proc/${web}/smaps_rollup`).matchAll(/^Private_(?:Clean|Dirty):\s+(\d+) kB$/gm)) kib += Number(m[1]);
  return kib;
}

// Starts the app in a session; `name` is the folder under BRELK_PAGE_OUT for this run. Options:
// `daemon: 'real'` puts the real daemon beside the app in place of the stand-in; `home` starts
// in that HOME (of an earlier session), which the session's end leaves in place; `answers`, the
// lines of the test mode's answers (the folder picker's among them).
export async function startApp(name, options = {}) {
  const out = join(need('BRELK_PAGE_OUT'), name);
  const install = join(out, 'install');
  const app = join(install, 'brelk-app');
  const temp = mkdtempSync(join(tmpdir(), 'brelk-page-'));
  const home = options.home ?? join(temp, 'home');
  const mirror = join(temp, 'mirror.jsonl');
  const opened = join(temp, 'opened');
  const control = join(temp, 'control.sock');
  const driverLog = join(out, 'driver.log');
  const answers = join(temp, 'answers');
  if (options.answers) writeFileSync(answers, options.answers.map((a) => JSON.stringify(a) + '\n').join(''));
  rmSync(install, { recursive: true, force: true });
  mkdirSync(install, { recursive: true });
  mkdirSync(home, { recursive: true });
  linkSync(need('BRELK_APP_BIN'), app);
  if (options.daemon === 'real') {
    linkSync(need('BRELK_DAEMON_BIN'), join(install, 'brelk-daemon'));
    // The daemon installs the `brelk` beside it for the harnesses' hooks and tool server.
    if (process.env.BRELK_CLI_BIN) linkSync(process.env.BRELK_CLI_BIN, join(install, 'brelk'));
  } else {
    copyFileSync(need('BRELK_FAKE_DAEMON'), join(install, 'brelk-daemon'));
    chmodSync(join(install, 'brelk-daemon'), 0o700);
  }
  // The recorder the desktop opens links with.
  mkdirSync(join(temp, 'data/applications'), { recursive: true });
  mkdirSync(join(temp, 'config'), { recursive: true });
  writeFileSync(join(temp, 'record'), `#!/bin/sh\nprintf '%s\\n' "$1" >> '${opened}'\n`, { mode: 0o700 });
  writeFileSync(join(temp, 'data/applications/brelk-test-open.desktop'),
    `[Desktop Entry]\nType=Application\nName=Recorder\nExec=${join(temp, 'record')} %u\n` +
    'MimeType=x-scheme-handler/http;x-scheme-handler/https;x-scheme-handler/mailto;\n');
  writeFileSync(join(temp, 'config/mimeapps.list'), '[Default Applications]\n' +
    ['http', 'https', 'mailto'].map((s) => `x-scheme-handler/${s}=brelk-test-open.desktop\n`).join(''));

  // The driver starts the app with this environment; the app's standard error goes with the
  // driver's into driver.log.
  const { url, webdriver } = await startDriver(driverLog, {
    ...process.env,
    HOME: home,
    XDG_CONFIG_HOME: join(temp, 'config'),
    XDG_DATA_HOME: join(temp, 'data'),
    FAKE_DAEMON: 'serve',
    FAKE_LOG: join(temp, 'daemon.jsonl'),
    BRELK_TEST_MIRROR: mirror,
    BRELK_TEST_CONTROL: control,
    ...(options.answers ? { BRELK_TEST_ANSWERS: answers } : {}),
    GDK_BACKEND: 'x11',
    NO_AT_BRIDGE: '1',
    GSETTINGS_BACKEND: 'memory',
    LIBGL_ALWAYS_SOFTWARE: '1',
  });
  // A session that does not start in a minute is a failure with the driver's log, not a hang.
  // (The timer goes once the session is there: a pending one would keep the test's process a minute.)
  let limit;
  const driver = await Promise.race([
    WebDriver.createSession(new Executor(new HttpClient(url)), {
      browserName: 'brelk-app',
      'webkitgtk:browserOptions': { binary: app, args: ['--automation'] },
    }),
    new Promise((_, reject) => {
      limit = setTimeout(() => reject(new Error(`no session of the app in 60 s: ${readText(driverLog)}`)), 60000);
    }),
  ]).finally(() => clearTimeout(limit));

  return {
    driver,
    out,
    home,
    mirrorLines: () => readText(mirror).split('\n').filter(Boolean)
      .flatMap((l) => { try { return [JSON.parse(l)]; } catch { return []; } }),
    // The requests the stand-in daemon got.
    daemonLines: () => readText(join(temp, 'daemon.jsonl')).split('\n').filter(Boolean)
      .flatMap((l) => { try { return [JSON.parse(l)]; } catch { return []; } }),
    appErr: () => readText(driverLog),
    opened: () => readText(opened).split('\n').filter(Boolean),
    // One line to the test mode's control socket and its answer.
    control: (line) => new Promise((resolve, reject) => {
      const socket = connect(control, () => socket.write(JSON.stringify(line) + '\n'));
      let text = '';
      socket.on('data', (d) => {
        text += d;
        if (text.includes('\n')) {
          socket.end();
          resolve(JSON.parse(text.slice(0, text.indexOf('\n'))));
        }
      });
      socket.on('error', reject);
    }),
    // A PNG of the window, under the run's folder and at each of `also`.
    async screenshot(file, ...also) {
      let limit;
      const png = await Promise.race([driver.takeScreenshot(), new Promise((_, reject) => {
        limit = setTimeout(() => reject(new Error('no screenshot in 15 s')), 15000);
      })]).finally(() => clearTimeout(limit));
      for (const path of [join(out, file), ...also]) writeFileSync(path, Buffer.from(png, 'base64'));
      return png;
    },
    async stop() {
      // The session's end closes the app's window; the app, then the driver, end.
      try { await Promise.race([driver.quit(), sleep(10000)]); } catch { /* the app may have gone */ }
      webdriver.kill();
      // The app is gone before this returns: a second app of the same id started while the first
      // still runs hands itself over to it and ends, and its session would never start.
      const running = () => spawnSync('pgrep', ['-f', '-x', `${app} --automation.*`]).status === 0;
      for (let i = 0; i < 200 && running(); i += 1) {
        if (i === 100) spawnSync('pkill', ['-KILL', '-f', '-x', `${app} --automation.*`]);
        await sleep(100);
      }
      await removeTemp(temp);
    },
    // The real daemon of the session's HOME ends (it outlives the app, as it does for a user).
    stopDaemon() {
      const pid = daemonPid(home);
      if (pid === null) return;
      try { process.kill(pid, 'SIGTERM'); } catch { /* gone already */ }
    },
  };
}
