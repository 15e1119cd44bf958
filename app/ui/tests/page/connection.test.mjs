// Page test of the main window's connection notice in the real app beside the real daemon, in a
// temp HOME that two sessions share: the first starts the daemon, which outlives it and is then
// stopped with SIGSTOP; the second connects to it, gets no hello, and its notice offers Stop It.
// The button runs the command, whose alert is answered through the test mode's answers; the
// stopped daemon is killed and the app connects to a new one, and the notice goes. The states
// are read from the mirror, the notice from the page.
//
// The environment names the parts (CMake sets them): BRELK_APP_BIN, BRELK_DAEMON_BIN and
// BRELK_PAGE_OUT.
import assert from 'node:assert/strict';
import { mkdtempSync, readFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, test } from 'node:test';
import { removeTemp, startApp, until } from './app.mjs';

const home = mkdtempSync(join(tmpdir(), 'brelk-connection-'));
let app = null;
const stopped = [];

after(async () => {
  for (const pid of stopped) {
    try { process.kill(pid, 'SIGKILL'); } catch { /* gone */ }
  }
  await app?.stop();
  app?.stopDaemon();
  await removeTemp(home);
});

function lockPid(home) {
  try {
    const pid = Number.parseInt(readFileSync(join(home, '.local/share/com.quenor.brelk/run/daemon.lock'), 'utf8').replace(/^\+/, ''), 10);
    return Number.isInteger(pid) && pid > 0 ? pid : null;
  } catch {
    return null;
  }
}

const states = () => app.mirrorLines().filter((l) => l.emit === 'brelk:connection').map((l) => l.payload);

// The notice as the page shows it: its row, role, texts and buttons; null while hidden.
const notice = () => app.driver.executeScript(`
  const n = document.querySelector('.notices .connection-notice');
  if (!n || n.hidden) return null;
  return {
    row: n.dataset.row, role: n.getAttribute('role'), lead: n.querySelector('strong').textContent,
    text: n.querySelector('.connection-notice-text').textContent,
    paths: [...n.querySelectorAll('code')].map((c) => c.textContent),
    buttons: [...n.querySelectorAll('button')].map((b) => [b.textContent, b.getAttribute('aria-label')]),
  };`);

test('a daemon that does not answer is offered Stop It, which replaces it with a new one', async () => {
  app = await startApp('connection-first', { daemon: 'real', home });
  await until('the connection to the real daemon', () => states().some((s) => s.state === 'connected'), 60000);
  const first = await until('the daemon of the HOME', () => lockPid(home), 20000);
  await app.stop();
  // The daemon outlives the window, and now answers nothing.
  process.kill(first, 'SIGSTOP');
  stopped.push(first);

  app = await startApp('connection', { daemon: 'real', home, answers: [{ alert: true }] });
  const log = await until('the log path', async () => {
    const now = await app.control({ invoke: 'connection_get' }).catch(() => null);
    return now?.ok?.log;
  });
  const hung = await until('the notice of a daemon that does not answer', async () => {
    const n = await notice();
    return n?.row === 'hung' ? n : null;
  }, 30000);
  assert.deepEqual(states().filter((s) => s.state === 'hung').at(-1), { state: 'hung', pid: first });
  assert.deepEqual(hung, {
    row: 'hung', role: 'alert', lead: 'The background process does not answer.',
    text: 'The background process does not answer. It runs, but it sent nothing to this window in 5 seconds. Its terminals '
      + `can still run, out of view. Its log is at ${log}. Stop it, and Brelk starts a new one. Stopping it ends every terminal.`,
    paths: [log],
    buttons: [['Stop It…', 'Stop the background process that does not answer']],
  });
  await app.screenshot('hung-notice.png');

  await app.driver.findElement({ css: '.connection-notice button[data-action="stopHung"]' }).click();
  // SIGTERM waits while the process is stopped; the KILL after 3 s ends it.
  await until('the stop of the hung daemon', () => app.appErr().includes(`brelk: Stop It on process ${first}: Ended`), 30000);
  const after = states().slice(states().findIndex((s) => s.state === 'hung'));
  assert.ok(after.some((s) => s.state === 'stopping' && s.stop === 'hung'), JSON.stringify(after));
  await until('a new daemon', () => {
    const pid = lockPid(home);
    return pid !== null && pid !== first && states().at(-1)?.state === 'connected';
  }, 60000);
  await until('the page without a notice again', async () => (await notice()) === null);
  // The one alert asked, confirmed through the answers.
  assert.deepEqual(app.mirrorLines().filter((l) => 'alert' in l), [{
    alert: {
      title: 'Stop the background process that does not answer?',
      text: 'Every terminal ends, with the commands that run in it. The scrollback stays. Then Brelk starts a new background process.',
      button: 'Stop',
    },
    answer: true,
  }]);
});
