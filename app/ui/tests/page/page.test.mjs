// Page tests of the real window: brelk-app of the test build, started by WebKitWebDriver (with
// its argument --automation) beside the scripted stand-in daemon in a temp HOME, under Xvfb with
// a session bus of its own. The page is read through WebDriver; what the shell did, through the
// test mode's mirror; the app's own lines, through its standard error.
//
// The environment names the parts (CMake sets them): BRELK_APP_BIN, BRELK_FAKE_DAEMON,
// BRELK_UI_DIST (the built UI, to compare what is served with it) and BRELK_PAGE_OUT (a folder
// of the build tree for the install, the logs and the screenshots).
import assert from 'node:assert/strict';
import { createHash } from 'node:crypto';
import { copyFileSync, chmodSync, existsSync, linkSync, mkdirSync, mkdtempSync, readdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { connect } from 'node:net';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, test } from 'node:test';
import { WebDriver } from 'selenium-webdriver';
import { Executor, HttpClient } from 'selenium-webdriver/http/index.js';
import { removeTemp, startDriver } from './app.mjs';

const need = (name) => {
  const value = process.env[name];
  if (!value) throw new Error(`the page tests need ${name}`);
  return value;
};
const out = need('BRELK_PAGE_OUT');
const dist = need('BRELK_UI_DIST');
const install = join(out, 'install');
const app = join(install, 'brelk-app');
const temp = mkdtempSync(join(tmpdir(), 'brelk-page-'));
const home = join(temp, 'home');
const mirror = join(temp, 'mirror.jsonl');
const driverLog = join(out, 'driver.log');
const control = join(temp, 'control.sock');
// The key file of the settings backend (the app's config folder under its HOME).
const keyfile = join(process.env.XDG_CONFIG_HOME ?? join(home, '.config'), 'glib-2.0', 'settings', 'keyfile');
function desktopScheme(scheme) {
  mkdirSync(join(keyfile, '..'), { recursive: true });
  writeFileSync(keyfile, `[org/gnome/desktop/interface]\ncolor-scheme='${scheme}'\n`);
}

let driver;
let webdriver;

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
async function until(what, ready, limit = 20000) {
  const end = Date.now() + limit;
  for (;;) {
    const value = await ready();
    if (value) return value;
    if (Date.now() > end) throw new Error(`waited ${limit} ms for ${what}`);
    await sleep(100);
  }
}
const mirrorLines = () => (existsSync(mirror) ? readFileSync(mirror, 'utf8') : '').split('\n').filter(Boolean)
  .flatMap((l) => { try { return [JSON.parse(l)]; } catch { return []; } });
const appErr = () => (existsSync(driverLog) ? readFileSync(driverLog, 'utf8') : '');

// One line to the test mode's control socket and its answer.
function controlLine(line) {
  return new Promise((resolve, reject) => {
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
  });
}

async function screenshot(name) {
  const png = await Promise.race([driver.takeScreenshot(), sleep(15000).then(() => { throw new Error('no screenshot in 15 s'); })]);
  writeFileSync(join(out, name), Buffer.from(png, 'base64'));
  return png;
}

before(async () => {
  rmSync(install, { recursive: true, force: true });
  mkdirSync(install, { recursive: true });
  mkdirSync(home, { recursive: true });
  // The desktop the app starts in states no preference, in a key file that is there from the
  // start: the appearance test changes it from there.
  desktopScheme('default');
  linkSync(need('BRELK_APP_BIN'), app);
  copyFileSync(need('BRELK_FAKE_DAEMON'), join(install, 'brelk-daemon'));
  chmodSync(join(install, 'brelk-daemon'), 0o700);
  // The driver starts the app with this environment; the app's standard error goes with the
  // driver's into driver.log.
  let url;
  ({ url, webdriver } = await startDriver(driverLog, {
    ...process.env,
    HOME: home,
    FAKE_DAEMON: 'serve',
    FAKE_LOG: join(temp, 'daemon.jsonl'),
    BRELK_TEST_MIRROR: mirror,
    BRELK_TEST_CONTROL: control,
    GDK_BACKEND: 'x11',
    NO_AT_BRIDGE: '1',
    // A key file the tests write: the desktop's colour scheme, switched in the test session.
    GSETTINGS_BACKEND: 'keyfile',
    LIBGL_ALWAYS_SOFTWARE: '1',
  }));
  driver = await WebDriver.createSession(new Executor(new HttpClient(url)), {
    browserName: 'brelk-app',
    'webkitgtk:browserOptions': { binary: app, args: ['--automation'] },
  });
});

after(async () => {
  // The session's end closes the app's window; the app, then the driver, end.
  try { await Promise.race([driver?.quit(), sleep(10000)]); } catch { /* the app may have gone */ }
  webdriver?.kill();
  await removeTemp(temp);
});

test('the page knows its label and shows its own window', async () => {
  assert.equal(await driver.executeScript('return window.brelk.label'), 'main');
  // The page shows its window after its first render. The timers show it 2 s after the app's
  // start if it is still hidden, saying so: on a loaded machine the first render can come later
  // than that, so the page's own show then follows the timers' one.
  const shows = () => mirrorLines().filter((l) => l.window === 'main' && l.op === 'show').length;
  const fallback = () => /the UI did not show the window/.test(appErr());
  await until('the page\'s show of the main window', () => shows() >= (fallback() ? 2 : 1));
  await sleep(2500);  // past the timers' 2 s fallback: a window the page showed stays as it is
  assert.equal(shows(), fallback() ? 2 : 1, appErr());
  assert.equal(await driver.executeScript('return document.title'), 'Brelk');
  await until('the viewer', async () => (await showEditor()) === true);
  await until('the editor', () => driver.executeScript('return !!document.querySelector(".monaco-editor .view-lines")'));
  await screenshot('main-window-light.png');
});

// The file viewer's code editor, shown with a text: the window's one editor (its start shows
// none, only the welcome text).
const showEditor = () => driver.executeAsyncScript(`
  const done = arguments[arguments.length - 1];
  import('./main.js').then((m) => {
    const viewer = m.mainFiles()?.viewer;
    if (!viewer) return done(false);
    viewer.node.hidden = false;
    if (!viewer.editor.monaco.getModel()?.getValue()) viewer.editor.show('Brelk', 'welcome.txt', true);
    done(true);
  }, (e) => done(String(e)));`);

test('an event that the native side emits reaches the page\'s subscriber', async () => {
  await until('the page', () => driver.executeScript('return !!document.querySelector(".connection")'));
  // The choice "system" at first: the theme of the system's scheme.
  const theme = () => driver.executeScript('return document.documentElement.dataset.theme ?? null');
  const system = () => driver.executeScript('return matchMedia("(prefers-color-scheme: dark)").matches ? "dark" : "light"');
  assert.equal(await theme(), await system());
  // View › Appearance › Dark: the native side emits "brelk:appearance" to the page.
  assert.deepEqual(await controlLine({ menu: 'appearance-dark' }), { ok: null });
  await until('the dark appearance on the page', async () => (await theme()) === 'dark');
  assert.ok(mirrorLines().some((l) => l.emit === 'brelk:appearance' && l.to === 'main'));
  await until('the dark editor', () => driver.executeScript('return !!document.querySelector(".monaco-editor.vs-dark")'));
});

test('the page reads the state of the link', async () => {
  const state = await until('a connected line', async () => {
    const s = await driver.executeScript('return document.querySelector(".connection")?.dataset.state');
    return s === 'connected' ? s : null;
  });
  assert.equal(state, 'connected');
  assert.match(await driver.executeScript('return document.querySelector(".connection").textContent'), /Connected/);
});

test('the code editor runs inside the app with its worker', async () => {
  await until('the viewer', async () => (await showEditor()) === true);
  await until('the editor', () => driver.executeScript('return !!document.querySelector(".monaco-editor .view-lines")'));
  const worker = await until('the editor worker', async () => {
    const w = await driver.executeScript('return document.getElementById("app").dataset.editorWorker');
    return w === 'running' || w === 'failed' ? w : null;
  });
  assert.equal(worker, 'running');
});

test('the embedded assets are served as built, with their content types, and source maps are not', async () => {
  const files = await driver.executeScript(`
    return [...document.querySelectorAll('script[src], link[href]')].map((e) => e.getAttribute('src') || e.getAttribute('href'));`);
  const css = readFileSync(join(dist, 'main.css'), 'utf8');
  const font = /url\(["']?\.?\/?(assets\/codicon-[^)"']+\.ttf)/.exec(css)?.[1];
  assert.ok(font, 'the stylesheet names the codicon font');
  const want = { 'index.html': 'text/html', 'entry.js': 'text/javascript', 'main.js': 'text/javascript',
    'shared.js': 'text/javascript', 'entry.css': 'text/css', 'main.css': 'text/css',
    'editor.worker.js': 'text/javascript', [font]: 'font/ttf' };
  for (const f of files) assert.ok(f in want, `${f} is checked`);
  for (const [path, type] of Object.entries(want)) {
    const got = await driver.executeAsyncScript(`
      const done = arguments[arguments.length - 1];
      fetch(arguments[0]).then(async (r) => {
        const bytes = new Uint8Array(await r.arrayBuffer());
        let hex = '';
        const digest = new Uint8Array(await crypto.subtle.digest('SHA-256', bytes));
        for (const b of digest) hex += b.toString(16).padStart(2, '0');
        done({ status: r.status, type: r.headers.get('content-type'), sha: hex });
      }, (e) => done({ error: String(e) }));`, path);
    const built = createHash('sha256').update(readFileSync(join(dist, path))).digest('hex');
    assert.equal(got.status, 200, `${path}: ${JSON.stringify(got)}`);
    assert.ok(got.type?.startsWith(type), `${path}: ${JSON.stringify(got)}`);
    assert.equal(got.sha, built, `${path} is served as built`);
  }
  const map = await driver.executeAsyncScript(`
    const done = arguments[arguments.length - 1];
    fetch('main.js.map').then((r) => done('status ' + r.status), () => done('refused'));`);
  assert.equal(map, 'refused');
});

// The assets that a window's page asked the shell for, as the mirror saw them.
const fetched = (label) => mirrorLines().filter((l) => l.served !== undefined && l.window === label).map((l) => l.served);

test('the main window loads its own module and the shared one, never the Settings module', async () => {
  const names = fetched('main');
  for (const f of ['entry.js', 'shared.js', 'main.js', 'main.css']) assert.ok(names.includes(f), `${f} in ${names}`);
  for (const f of ['settings.js', 'settings.css']) assert.ok(!names.includes(f), `${f} in ${names}`);
  assert.equal(await driver.executeScript('return document.body.firstElementChild.id'), 'app');
  assert.equal(await driver.executeScript('return document.querySelector("#app > main.view").dataset.window'), 'main');
});

test('the entry read the list of harnesses for the page', async () => {
  const got = await driver.executeAsyncScript(`
    const done = arguments[arguments.length - 1];
    Promise.all([import('./shared.js'), window.brelk.invoke('harness_list', {})])
      .then(([shared, asked]) => done({ kept: shared.harnesses(), asked }), (e) => done({ error: String(e) }));`);
  assert.ok(Array.isArray(got.asked) && got.asked.length > 0, JSON.stringify(got));
  assert.deepEqual(got.kept, got.asked);
});

test('the page runs no inline script, and its policy is the one the shell sends', async () => {
  const got = await driver.executeAsyncScript(`
    const done = arguments[arguments.length - 1];
    const violations = [];
    document.addEventListener('securitypolicyviolation', (e) => violations.push(e.violatedDirective));
    const script = document.createElement('script');
    script.textContent = 'window.__brelkInline = true;';
    document.body.append(script);
    const handler = document.createElement('img');
    handler.setAttribute('onerror', 'window.__brelkHandler = true;');
    handler.src = 'data:,nothing';
    document.body.append(handler);
    setTimeout(async () => {
      const header = (await fetch('index.html')).headers.get('content-security-policy');
      const meta = document.querySelector('meta[http-equiv="Content-Security-Policy"]').content;
      script.remove();
      handler.remove();
      done({ inline: window.__brelkInline ?? null, handler: window.__brelkHandler ?? null, violations, header, meta });
    }, 500);`);
  assert.equal(got.inline, null);
  assert.equal(got.handler, null);
  assert.ok(got.violations.some((v) => v.startsWith('script-src')), JSON.stringify(got.violations));
  assert.equal(got.header, got.meta);
  assert.equal(got.meta, "default-src 'self'; script-src 'self'; worker-src 'self' blob:; style-src 'self' 'unsafe-inline'; " +
    "img-src 'self' data:; font-src 'self' data:; connect-src 'self'");
});

test('a scrolled element carries the class "scrolling" until about 800 ms after its last scroll', async () => {
  const got = await driver.executeAsyncScript(`
    const done = arguments[arguments.length - 1];
    const box = document.createElement('div');
    box.style.cssText = 'position:fixed;left:0;top:0;width:100px;height:50px;overflow:auto';
    const tall = document.createElement('div');
    tall.style.height = '5000px';
    box.append(tall);
    document.body.append(box);
    const marked = [];
    let last = 0;
    box.addEventListener('scroll', () => { last = performance.now(); });
    let n = 0;
    const tick = setInterval(() => {
      // Under load a tick can come late; only a tick within 700 ms of the last scroll must see the mark.
      if (n > 0 && performance.now() - last < 700) marked.push(box.classList.contains('scrolling'));
      if (n === 20) {
        clearInterval(tick);
        const watch = setInterval(() => {
          if (box.classList.contains('scrolling')) return;
          clearInterval(watch);
          const after = performance.now() - last;
          box.remove();
          done({ marked, after });
        }, 10);
        return;
      }
      box.scrollTop += 10;
      n += 1;
    }, 100);`);
  assert.ok(got.marked.length > 0);
  assert.deepEqual(got.marked, new Array(got.marked.length).fill(true));
  assert.ok(got.after >= 780 && got.after < 3000, `the mark went ${got.after} ms after the last scroll`);
});

test('the root follows View › Appearance: its own choice, then the system again', async () => {
  const theme = () => driver.executeScript('return document.documentElement.dataset.theme ?? null');
  const system = () => driver.executeScript('return matchMedia("(prefers-color-scheme: dark)").matches ? "dark" : "light"');
  // The page's scheme and theme become `scheme`; what they were when the wait ran out.
  const untilBoth = async (what, scheme) => {
    let seen = null;
    await until(what, async () => {
      seen = { system: await system(), theme: await theme() };
      return seen.system === scheme && seen.theme === scheme;
    }, 30000).catch((e) => { throw new Error(`${e.message}: the page's system ${seen?.system}, its theme ${seen?.theme}; the key file: ${readFileSync(keyfile, 'utf8')}`); });
  };
  // The test session states no preference: its system is light, so the way back is a change.
  assert.equal(await theme(), 'dark');
  assert.deepEqual(await controlLine({ menu: 'appearance-system' }), { ok: null });
  await until('the theme of the system', async () => (await theme()) === 'light' && (await system()) === 'light');
  assert.deepEqual(await controlLine({ menu: 'appearance-dark' }), { ok: null });
  await until('the dark theme', async () => (await theme()) === 'dark');
  assert.deepEqual(await controlLine({ menu: 'appearance-light' }), { ok: null });
  await until('the light theme', async () => (await theme()) === 'light');
  // Following the system, the page goes with the desktop's switch to dark, no choice made.
  assert.deepEqual(await controlLine({ menu: 'appearance-system' }), { ok: null });
  await untilBoth('the light scheme of the system', 'light');
  desktopScheme('prefer-dark');
  await untilBoth('the dark scheme of the system, followed', 'dark');
  // With its own choice "dark" the page stays so while the desktop goes light; the choice
  // "system" then takes the desktop's light.
  assert.deepEqual(await controlLine({ menu: 'appearance-dark' }), { ok: null });
  desktopScheme('prefer-light');
  await sleep(1500);
  assert.equal(await theme(), 'dark', 'the choice dark holds against the desktop');
  assert.deepEqual(await controlLine({ menu: 'appearance-system' }), { ok: null });
  await untilBoth('the light scheme of the system', 'light');
  desktopScheme('default');
  assert.deepEqual(await controlLine({ menu: 'appearance-dark' }), { ok: null });
  await until('the dark theme again', async () => (await theme()) === 'dark');
});

test('a screenshot of the main window in the dark appearance', async () => {
  assert.ok((await screenshot('main-window-dark.png')).length > 1000);
});

test('the Settings window loads its own module from the same page and shows itself', async () => {
  const main = await driver.getWindowHandle();
  assert.deepEqual(await controlLine({ open: 'about' }), { err: 'the window table has no window about' });
  assert.deepEqual(await controlLine({ open: 'settings' }), { ok: null });
  await until('the show of the Settings window', () => mirrorLines().some((l) => l.window === 'settings' && l.op === 'show'));
  const handle = await until('the Settings window in the session', async () => {
    const all = await driver.getAllWindowHandles();
    return all.find((h) => h !== main) ?? null;
  });
  await driver.switchTo().window(handle);
  assert.equal(await driver.executeScript('return window.brelk.label'), 'settings');
  assert.equal(await driver.executeScript('return new URL(location.href).pathname'), '/index.html');
  await until('the Settings view', () => driver.executeScript('return document.querySelector("#app > main.view")?.dataset.window === "settings"'));
  const names = fetched('settings');
  for (const f of ['entry.js', 'shared.js', 'settings.js', 'settings.css']) assert.ok(names.includes(f), `${f} in ${names}`);
  for (const f of ['main.js', 'main.css']) assert.ok(!names.includes(f), `${f} in ${names}`);
  assert.equal(await driver.executeScript('return document.documentElement.dataset.theme'), 'dark');
  const kept = await driver.executeAsyncScript(`
    const done = arguments[arguments.length - 1];
    import('./shared.js').then((shared) => done(shared.harnesses().length), (e) => done(String(e)));`);
  assert.ok(kept > 0, `the Settings window keeps ${kept} harnesses`);
  await screenshot('settings-window-dark.png');
  await driver.switchTo().window(main);
});

// Last, since the main window then asks for every module, the Settings window's too.
test('no served script or stylesheet names a source map', async () => {
  // The web view would ask for a map a script names and log a failed load, since the maps are
  // not packed. Every one of them, the chunks and the worker included.
  const scripts = readdirSync(dist, { recursive: true }).map(String).filter((f) => /\.(js|css)$/.test(f));
  assert.ok(scripts.some((f) => f.startsWith('chunks/')), `the chunks are among ${scripts}`);
  const tails = await driver.executeAsyncScript(`
    const done = arguments[arguments.length - 1];
    Promise.all(arguments[0].map((f) => fetch(f).then(async (r) => [f, r.status, (await r.text()).slice(-300)])))
      .then(done, (e) => done(String(e)));`, scripts);
  assert.ok(Array.isArray(tails), String(tails));
  const MAP_COMMENT = /[#@]\s*sourceMappingURL=[^\s]*\s*(\*\/)?\s*$/;
  for (const [f, status, tail] of tails) {
    assert.equal(status, 200, `${f} is served`);
    assert.doesNotMatch(tail, MAP_COMMENT, `${f} ends with a source map comment`);
  }
});
