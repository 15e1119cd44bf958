// A journey: a person's day in the real window, step by step. It starts the real brelk-app through
// the page tests' app.mjs beside the real daemon (which the app starts itself) in a fresh HOME,
// takes a picture after every step under the build folder, and when a step fails, fails with the
// step's name, the last picture's path, the page's console and the daemon's log.
//
// The environment names the parts (CMake sets them): BRELK_APP_BIN, BRELK_DAEMON_BIN and
// BRELK_PAGE_OUT (here the journeys' folder of the build tree).
import assert from 'node:assert/strict';
import { existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { clicker, connected, pageRunner, removeTemp, startApp, until } from '../page/app.mjs';

const FIXTURES = join(dirname(fileURLToPath(import.meta.url)), '../../../../tests/fixtures');

const tail = (text, n = 6000) => (text.length > n ? `…${text.slice(-n)}` : text);

// Records what the page writes to its console, from the moment it is called in a page, into a
// list the failure report reads; a page started again needs it again.
const CONSOLE_HOOK = `
  if (!window.journeyConsole) {
    window.journeyConsole = [];
    for (const level of ['log', 'info', 'warn', 'error', 'debug']) {
      const was = console[level].bind(console);
      console[level] = (...a) => {
        window.journeyConsole.push(level + ': ' + a.map((x) => {
          if (x instanceof Error) return x.stack || String(x);
          try { return typeof x === 'string' ? x : JSON.stringify(x); } catch { return String(x); }
        }).join(' '));
        was(...a);
      };
    }
    window.addEventListener('error', (e) => window.journeyConsole.push('uncaught: ' + e.message));
    window.addEventListener('unhandledrejection', (e) => window.journeyConsole.push('unhandled: ' + String(e.reason && (e.reason.stack || e.reason))));
  }`;

// The page tests' repository maker: a git repository with one commit; answers its real path.
export { makeRepo } from '../page/app.mjs';

// The text of a terminal pane's buffer, its lines trimmed at the end; null without that pane.
export const screenText = (j, id) => j.inPage(`const p = m.mainTerminals().panes.get(args[0]); if (!p) return null;
  const b = p.screen.term.buffer.active; const out = [];
  for (let i = 0; i < b.length; i++) out.push(b.getLine(i).translateToString(true));
  return out.join('\\n');`, id);

// A line that ends in the shell's prompt sign.
export const prompted = (text) => /[#$] *$/m.test(text ?? '');

// Clicks the first node that `css` finds once it is there and enabled.
export const click = (j, css) => clicker(j.inPage)(css);

// The fake harness (tests/fixtures/journey-claude) on the login PATH of the journey's HOME, its
// log in the journey's temp folder; answers the log's lines as they are now.
export function fakeHarness(j) {
  process.env.SHELL = '/bin/bash';
  process.env.FAKE_CLAUDE_LOG = join(j.temp, 'claude.log');
  writeFileSync(join(j.home, '.bash_profile'), `export PATH='${join(FIXTURES, 'journey-claude')}':"$PATH"\n`);
  return () => (existsSync(process.env.FAKE_CLAUDE_LOG) ? readFileSync(process.env.FAKE_CLAUDE_LOG, 'utf8') : '')
    .split('\n').filter(Boolean).map((l) => JSON.parse(l));
}

// The claude harness set up in the Settings window's Harnesses section, as a person does: its
// hooks are in the harness's settings file once done; back in the main window.
export async function setUpClaude(j) {
  await until('the state of the main window', () => j.inPage('return !!m.mainState() && m.mainState().ready.value;').catch(() => false), 40000);
  const main = await j.app.driver.getWindowHandle();
  assert.deepEqual(await j.app.control({ menu: 'settings' }), { ok: null });
  await until('the Settings window', async () => {
    for (const h of await j.app.driver.getAllWindowHandles()) {
      if (h === main) continue;
      await j.app.driver.switchTo().window(h);
      if (await j.app.driver.executeScript('return window.brelk?.label === "settings"')) return h;
    }
    await j.app.driver.switchTo().window(main);
    return null;
  });
  const page = (script) => j.app.driver.executeScript(script);
  await until('the page frame', () => page('return document.getElementById("app").dataset.ready === "true"'));
  await j.app.driver.findElement({ css: '.tab[data-section="harnesses"]' }).click();
  await until('the claude row', () => page('const b = document.querySelector(\'.hn-row[data-harness="claude"] .hn-configure\'); return !!b && !b.disabled && !b.hidden;'), 30000);
  await j.app.driver.findElement({ css: '.hn-row[data-harness="claude"] .hn-configure' }).click();
  const settings = join(j.home, '.claude/settings.json');
  await until('the hooks in the harness\'s settings', () => existsSync(settings) && readFileSync(settings, 'utf8').includes('"hooks"'), 40000)
    .catch(async (e) => { throw new Error(`${e.message}: ${await page('return document.querySelector(\'.hn-row[data-harness="claude"]\').textContent')}`); });
  await j.app.driver.switchTo().window(main);
}

// A journey named `name`: `begin(options)` starts the window (startApp's options; the HOME is the
// journey's own unless given), `step(title, body)` runs one step, `end()` stops the window and the
// daemon and removes the temp folder.
export function journey(name) {
  const temp = mkdtempSync(join(tmpdir(), `brelk-journey-${name}-`));
  const home = join(temp, 'home');
  mkdirSync(home, { recursive: true });
  const out = join(process.env.BRELK_PAGE_OUT ?? temp, name);
  rmSync(out, { recursive: true, force: true });
  mkdirSync(out, { recursive: true });
  let app = null;
  let runs = 0;
  let steps = 0;
  let lastPicture = '(none yet)';
  let currentStep = '(starting)';
  const daemonLog = () => {
    const path = join(home, '.local/share/com.quenor.brelk/logs/daemon.log');
    return existsSync(path) ? readFileSync(path, 'utf8') : `(no daemon log at ${path})`;
  };

  const self = {
    temp,
    home,
    out,
    get app() { return app; },
    // Runs `body` in the main page with the main module (m) as its first argument.
    inPage: pageRunner(() => app),
    async begin(options = {}) {
      runs += 1;
      // Each start of the window has a folder of its own under the journey's, for its driver's log.
      app = await startApp(join(name, `run-${runs}`), { daemon: 'real', home, ...options });
      await until('the page', () => app.driver.executeScript('return document.readyState === "complete";').catch(() => false), 30000);
      await app.driver.executeScript(CONSOLE_HOOK);
      await connected(app);
      return app;
    },
    // The window's own end (its session closes it); the daemon keeps running.
    async close() {
      await app?.stop();
      app = null;
    },
    async step(title, body) {
      currentStep = title;
      steps += 1;
      try {
        const value = await body();
        if (app) {
          const file = `${String(steps).padStart(2, '0')}-${title.replace(/[^a-z0-9]+/gi, '-').replace(/^-|-$/g, '').toLowerCase()}.png`;
          await app.screenshot(join('..', file));
          lastPicture = join(out, file);
        }
        return value;
      } catch (error) {
        let pageConsole = '(no window)';
        if (app) {
          try {
            await app.screenshot(join('..', 'failed.png'));
            lastPicture = join(out, 'failed.png');
          } catch { /* the window may be gone */ }
          pageConsole = await app.driver.executeScript('return (window.journeyConsole || []).join("\\n");')
            .catch((e) => `(the console cannot be read: ${e.message})`);
        }
        const report = [
          `journey "${name}" failed at step ${steps} "${currentStep}": ${error.stack || error}`,
          `last picture: ${lastPicture}`,
          `page console:\n${tail(pageConsole || '(empty)')}`,
          `app output:\n${tail(app ? app.appErr() : '(no window)', 3000)}`,
          `daemon log:\n${tail(daemonLog())}`,
        ].join('\n\n');
        throw new Error(report);
      }
    },
    // The daemon of the journey's HOME, told to end, gone.
    async end() {
      await app?.stop();
      const lock = join(home, '.local/share/com.quenor.brelk/run/daemon.lock');
      const pid = existsSync(lock) ? Number.parseInt(readFileSync(lock, 'utf8').replace(/^\+/, ''), 10) : NaN;
      if (Number.isInteger(pid) && pid > 0) {
        try { process.kill(pid, 'SIGTERM'); } catch { /* gone already */ }
      }
      await removeTemp(temp).catch(() => {});
    },
  };
  return self;
}
