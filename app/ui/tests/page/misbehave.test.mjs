// Page test of the main window beside a stand-in daemon that misbehaves, in one session: it sends
// a reply and an event that do not read, leaves a request unanswered, dies in the middle of a
// frame (half a length prefix, then half a body), floods the window with terminal output and
// project events, and dies right after its hello again and again. After each, the page still
// answers a click on a real control (an inspector tab) within the usual wait, the link connects
// again with one project row and one terminal pane as before, the notices say what happened, and
// the private memory of the window's UI and web processes is printed.
//
// BRELK_FLOOD_SECONDS sets how long the flood lasts (default 30, so that the whole run stays near
// a minute; 60 gives the minute of events), BRELK_CALM_SECONDS how long the memory is watched
// after it (default 30).
//
// The environment names the parts (CMake sets them): BRELK_APP_BIN, BRELK_FAKE_DAEMON and
// BRELK_PAGE_OUT.
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { appendFileSync, existsSync, mkdtempSync, readFileSync, readdirSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, test } from 'node:test';
import { removeTemp, sleep, startApp, until } from './app.mjs';

const temp = mkdtempSync(join(tmpdir(), 'brelk-misbehave-'));
const files = {
  script: join(temp, 'script.json'), push: join(temp, 'push'), pid: join(temp, 'pid'), cut: join(temp, 'cut'),
  die: join(temp, 'die'), flood: join(temp, 'flood.json'),
};
const FLOOD_SECONDS = Number(process.env.BRELK_FLOOD_SECONDS || 30);
const CALM_SECONDS = Number(process.env.BRELK_CALM_SECONDS || 30);
let app = null;

after(async () => {
  await app?.stop();
  await removeTemp(temp);
});

async function inPage(body, ...args) {
  const got = await app.driver.executeAsyncScript(`
    const done = arguments[arguments.length - 1];
    const args = Array.prototype.slice.call(arguments, 0, -1);
    import('./main.js').then((m) => (async (m, ...args) => { ${body} })(m, ...args))
      .then((v) => done({ ok: v === undefined ? null : v }), (e) => done({ error: String((e && e.stack) || e) }));`, ...args);
  if (got.error) throw new Error(got.error);
  return got.ok;
}
const shot = async (name) => {
  await inPage('await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));');
  await sleep(300);
  return app.screenshot(name);
};
const asked = (name) => app.daemonLines().filter((l) => l.req === name);
const states = () => app.mirrorLines().filter((l) => l.emit === 'brelk:connection').map((l) => l.payload.state);
const connected = () => states().at(-1) === 'connected';

const FOLDER = 'aa000000000000000000000000000000';
const TERMINAL = 'bb000000000000000000000000000001';
const PROJECT = {
  id: 7, name: 'Shop', kind: 'in-place', state: 'active', made_at: 1, active_at: 2, group: 'idle',
  folders: [{ id: FOLDER, role: 'home', path: '/home/u/src/shop', linked_at: 3,
    state: { kind: 'branch', name: 'main', unborn: false, repository: '/home/u/src/shop', workdir: '/home/u/src/shop' } }],
  agents: [], terminals: [TERMINAL], threads: 0, unsent: 0, pulls: [], offers: [], worktrees: [], collisions: [],
};
const AGENT = {
  id: 3, project: 7, terminal: null, harness: 'claude', name: 'Cy', renamed: false, state: 'ended', unseen: false,
  rested: false, folder: FOLDER, started_at: 100, active_at: 100, ended_at: 500, resume: { can: true }, fork: null,
  copy_id: false, archived: false, deleted: false,
};
const TERMINAL_INFO = {
  id: TERMINAL, folder: '/home/u/src/shop', running: true, cause: null, reason: null, path: null, opened_at: 1,
  next_offset: 0, project: 7, folder_id: FOLDER, shell: '/bin/bash', marks: false, command: null, status: null,
};
const SCRIPT = {
  'project.list': { ok: { projects: [PROJECT], count: 0, bands: [] } },
  'layout.get': { ok: { panes: {} } },
  'terminal.list': { ok: [TERMINAL_INFO] },
  'agent.list': { ok: { agents: [AGENT] } },
};
const script = (extra = {}) => writeFileSync(files.script, JSON.stringify({ ...SCRIPT, ...extra }));

// What the window shows of the lists: the sidebar's project rows and the terminal panes.
const shown = () => inPage(`return {
  rows: [...document.querySelectorAll('.project-list .project-item')].map((b) => b.textContent),
  panes: [...document.querySelectorAll('.terminal-pane')].map((p) => p.dataset.terminal),
};`);
// The text of the pane's buffer.
const screenText = () => inPage(`const p = m.mainTerminals().panes.get(arguments[0]); if (!p) return '';
  const b = p.screen.term.buffer.active; const out = [];
  for (let i = 0; i < b.length; i++) out.push(b.getLine(i).translateToString(true));
  return out.join('\\n');`, TERMINAL);
const ONE = { rows: ['Shop'], panes: [TERMINAL] };

// The notices the page shows: the connection notice (null when hidden) and the others.
const notices = () => inPage(`
  const c = document.querySelector('.notices .connection-notice');
  return {
    connection: c && !c.hidden ? { row: c.dataset.row, lead: c.querySelector('strong').textContent,
      text: c.querySelector('.connection-notice-text').textContent,
      buttons: [...c.querySelectorAll('button')].map((b) => b.textContent) } : null,
    others: [...document.querySelectorAll('.notices .notice:not(.connection-notice)')].map((n) => ({
      text: n.querySelector('.notice-text')?.textContent ?? '', detail: n.querySelector('.notice-detail')?.textContent ?? null })),
  };`);
const closeNotices = () => inPage(`for (const b of document.querySelectorAll('.notices .notice:not(.connection-notice) .notice-close')) b.click();`);

// A click on an inspector tab through WebDriver: answered, and the tab shown, within the usual
// wait of a command (5 s); how long it took.
let tabTurn = 0;
async function clickAnswered(what) {
  const tab = ['agents', 'threads'][tabTurn++ % 2];
  const start = Date.now();
  let limit;
  await Promise.race([
    click(`#inspector-tab-${tab}`, what),
    new Promise((_, reject) => { limit = setTimeout(() => reject(new Error(`a click ${what} got no answer in 5 s`)), 5000); }),
  ]).finally(() => clearTimeout(limit));
  await until(`the tab ${tab} shown ${what}`, () => inPage(`return document.querySelector('#inspector-tab-${tab}').getAttribute('aria-selected') === 'true';`), 5000);
  const ms = Date.now() - start;
  console.log(`click ${what}: answered in ${ms} ms`);
  return ms;
}

// Private memory (clean and dirty) of the window's UI process and of its web process, in KiB.
function privateKib(pid) {
  const text = readFileSync(`/proc/${pid}/smaps_rollup`, 'utf8');
  let kib = 0;
  for (const m of text.matchAll(/^Private_(?:Clean|Dirty):\s+(\d+) kB$/gm)) kib += Number(m[1]);
  return kib;
}
function windowPids() {
  const binary = join(app.out, 'install', 'brelk-app');
  const found = spawnSync('pgrep', ['-f', '-x', `${binary} --automation.*`], { encoding: 'utf8' }).stdout.trim().split('\n').filter(Boolean);
  assert.equal(found.length, 1, `one app process: ${found}`);
  const ui = Number(found[0]);
  const children = readdirSync(`/proc/${ui}/task`).flatMap((t) => readFileSync(`/proc/${ui}/task/${t}/children`, 'utf8').trim().split(/\s+/).filter(Boolean));
  const web = children.map(Number).find((pid) => existsSync(`/proc/${pid}/comm`) && readFileSync(`/proc/${pid}/comm`, 'utf8').startsWith('WebKitWebProces'));
  assert.ok(web, 'the web process of the window');
  return { ui, web };
}
const memory = () => {
  const { ui, web } = windowPids();
  return { ui: privateKib(ui), web: privateKib(web) };
};
const mib = (kib) => `${(kib / 1024).toFixed(1)} MiB`;
function printMemory(what, before, now) {
  console.log(`memory ${what}: UI process ${mib(before.ui)} -> ${mib(now.ui)} (${now.ui >= before.ui ? '+' : ''}${mib(now.ui - before.ui)}), `
    + `web process ${mib(before.web)} -> ${mib(now.web)} (${now.web >= before.web ? '+' : ''}${mib(now.web - before.web)})`);
}

const daemonPid = () => Number(readFileSync(files.pid, 'utf8'));

// The window is connected again to a daemon other than `old`, and shows the lists once.
async function backWithLists(what, old) {
  await until(`a new daemon ${what}`, () => existsSync(files.pid) && daemonPid() !== old, 30000)
    .catch((e) => { throw new Error(`${e.message}: ${states().slice(-10).join(' ')}; ${app.appErr().split('\n').filter((l) => l.startsWith('brelk')).slice(-10).join('\n')}`); });
  await until(`the connection ${what}`, connected, 30000);
  await until(`the lists ${what}`, async () => JSON.stringify(await shown()) === JSON.stringify(ONE), 20000)
    .catch(async (e) => { throw new Error(`${e.message}: ${JSON.stringify(await shown())}`); });
  // Nothing more comes in a while: the lists are not doubled by a late answer.
  await sleep(1000);
  assert.deepEqual(await shown(), ONE, what);
}

test('the window beside a daemon that misbehaves stays responsive, connects again and says what happened', async () => {
  script();
  writeFileSync(files.push, '');
  Object.assign(process.env, {
    FAKE_SCRIPT: files.script, FAKE_PUSH: files.push, FAKE_PID: files.pid, FAKE_CUT: files.cut,
    FAKE_DIE_AFTER_HELLO: files.die, FAKE_FLOOD: files.flood,
  });
  writeFileSync(files.die, '0');
  app = await startApp('misbehave');
  await until('the connection', connected, 60000);
  await until('the lists', async () => JSON.stringify(await shown()) === JSON.stringify(ONE), 30000)
    .catch(async (e) => { throw new Error(`${e.message}: ${JSON.stringify(await shown())}; ${app.appErr().split('\n').slice(-15).join('\n')}`); });
  await clickAnswered('at the start');
  const start = memory();
  console.log(`memory at the start: UI process ${mib(start.ui)}, web process ${mib(start.web)}`);
  await shot('start.png');

  // --- A reply and an event that do not read. The reply names its request: the archive fails
  // at once with the reader's text; the event is dropped with a line in the app's log.
  script({ 'agent.archive': { raw: '{"re":{re},"okay":true}' } });
  await click('.project-item[data-project="7"]');
  await click('#inspector-tab-agents');
  await until('the agent lane', () => inPage(`return !!document.querySelector('.agent-lane[data-agent="3"] .agent-menu-button');`), 10000);
  const unread = await archive();
  const note = await until('the note of the archive', async () => (await notices()).others.at(-1) ?? null, 10000);
  console.log(`a reply that does not read: the note came in ${Date.now() - unread} ms`);
  assert.equal(note.text, 'Brelk could not archive the conversation.');
  assert.ok(Date.now() - unread < 4500, 'the unread reply failed the request before its wait ran out');
  assert.match(note.detail, /neither ok nor err/, JSON.stringify(note));
  appendFileSync(files.push, '{"ev":"project.changed","projects":"not a list"}\n{"ev":"no.such.event"}\nnot json at all\n');
  await until('the events refused in the log', () => (app.appErr().match(/brelk: a control frame does not read/g) ?? []).length >= 4, 10000)
    .catch((e) => { throw new Error(`${e.message}: ${app.appErr().split('\n').filter((l) => /does not read/.test(l)).join('\n')}`); });
  assert.ok(connected(), 'still connected after bodies that do not read');
  // (A new daemon would send these lines again.)
  writeFileSync(files.push, '');
  assert.deepEqual(await shown(), ONE);
  assert.equal((await notices()).connection, null);
  await clickAnswered('after bodies that do not read');
  await shot('unread.png');
  await closeNotices();

  // --- A request never answered: the archive waits its 5 s, then says so; the link stays up.
  script({ 'agent.archive': { delay: 3600, ok: null } });
  await click('#inspector-tab-agents');
  const silent = await archive();
  // While it waits, the page answers.
  await clickAnswered('while a request waits');
  await click('#inspector-tab-agents');
  const waited = await until('the note of the unanswered archive', async () => (await notices()).others.at(-1) ?? null, 15000);
  const waitedMs = Date.now() - silent;
  console.log(`a request never answered: the note came after ${waitedMs} ms`);
  assert.ok(waitedMs >= 4500, `the note waited the command's wait: ${waitedMs} ms`);
  assert.deepEqual(waited, { text: 'Brelk could not archive the conversation.', detail: 'the background process did not answer' });
  assert.ok(connected(), 'still connected after a request without an answer');
  assert.deepEqual(await shown(), ONE);
  await shot('unanswered.png');
  await closeNotices();
  script();

  // --- It restarts in a loop: killed, then two daemons in a row die right after their hello.
  // The third loss in a minute stops the starts, and the notice offers Retry, which connects.
  const looped = daemonPid();
  writeFileSync(files.die, '2');
  process.kill(looped, 'SIGKILL');
  const limit = await until('the notice of the crash limit', async () => {
    const n = (await notices()).connection;
    return n?.row === 'crashLimit' ? n : null;
  }, 30000).catch((e) => { throw new Error(`${e.message}: ${states().slice(-12).join(' ')}`); });
  const log = (await app.control({ invoke: 'connection_get' })).ok.log;
  assert.deepEqual(limit, {
    row: 'crashLimit', lead: 'The background process stopped 3 times in a minute.',
    text: `The background process stopped 3 times in a minute. Brelk does not start it again on its own. Its log is at ${log}.`,
    buttons: ['Retry'],
  });
  // The kill and the two daemons that died after their hello are the three losses (a dying
  // daemon's listener can take one more connection, lost before its hello: the same loss).
  const left = readFileSync(files.die, 'utf8');
  console.log(`the crash limit after the kill and ${2 - Number(left)} daemons that died after their hello; states: `
    + states().slice(-10).join(' '));
  assert.equal(left, '0', 'daemons left to die');
  // The status line says it in words too.
  assert.equal(await inPage(`return document.querySelector('p.connection').textContent;`), limit.lead);
  // The link stays down: no daemon is started while the notice shows.
  const stopped = daemonPid();
  await sleep(2000);
  assert.equal(daemonPid(), stopped, 'no start after the crash limit');
  await clickAnswered('at the crash limit');
  await shot('crash-limit.png');
  assert.deepEqual((await shown()).rows, ONE.rows, 'the rows stay while the link is down');
  // (A daemon left to die would be a loss after Retry.)
  writeFileSync(files.die, '0');
  await click('.connection-notice button');
  await backWithLists('after Retry', stopped);
  assert.equal((await notices()).connection, null);
  await clickAnswered('after Retry');
  await shot('retried.png');

  // --- The daemon dies in the middle of a frame: half a length prefix, then half a body.
  for (const where of ['prefix', 'body']) {
    const old = daemonPid();
    const listed = asked('project.list').length;
    const seen = states().length;
    writeFileSync(files.cut, where);
    await until(`the cut (${where})`, () => states().slice(seen).includes('reconnecting'), 10000);
    await backWithLists(`after a cut in the ${where}`, old);
    assert.ok(asked('project.list').length > listed, 'the list asked again on the new connection');
    await clickAnswered(`after a cut in the ${where}`);
    assert.equal((await notices()).connection, null);
  }
  await shot('cut.png');
  const afterCuts = memory();
  printMemory('after two cuts', start, afterCuts);

  // --- A flood of terminal output and project events.
  const events = [];
  for (let i = 0; i < 20; i += 1) {
    events.push({ ev: 'project.changed', projects: [{ ...PROJECT, group: i % 2 ? 'working' : 'idle', active_at: 10 + i }], count: 0, bands: [] });
    events.push({ ev: 'terminal.changed', terminal: { ...TERMINAL_INFO, unseen: i % 2 === 1, status: i % 3 } });
  }
  writeFileSync(files.flood, JSON.stringify({ seconds: FLOOD_SECONDS, rate: 200, events, terminal: TERMINAL, bytes: 2048 }));
  const floodStart = Date.now();
  const clicks = [];
  await until('the flood in the pane', async () => (await screenText()).includes('flood '), 15000)
    .catch(async (e) => { throw new Error(`${e.message}: ${app.appErr().split('\n').slice(-10).join('\n')}`); });
  let peak = afterCuts;
  while (existsSync(files.flood)) {
    clicks.push(await clickAnswered(`during the flood (${Math.round((Date.now() - floodStart) / 1000)} s)`));
    const now = memory();
    console.log(`  memory: UI process ${mib(now.ui)}, web process ${mib(now.web)}`);
    peak = { ui: Math.max(peak.ui, now.ui), web: Math.max(peak.web, now.web) };
    await sleep(4000);
  }
  const floodMs = Date.now() - floodStart;
  await shot('flood.png');
  await sleep(2000);
  const afterFlood = memory();
  console.log(`flood of ${Math.round(floodMs / 1000)} s at 200 sends a second (2 KiB of output and one event each): `
    + `${clicks.length} clicks, slowest ${Math.max(...clicks)} ms`);
  printMemory('over the flood (peak)', afterCuts, peak);
  printMemory('over the flood (after)', afterCuts, afterFlood);
  assert.ok(connected(), 'still connected after the flood');
  assert.deepEqual(await shown(), ONE);
  assert.equal((await notices()).connection, null);
  await clickAnswered('after the flood');
  // The memory the flood took is given back (or held) once the output stops: sampled over a
  // calm of BRELK_CALM_SECONDS (default 30).
  const calmStart = Date.now();
  while (Date.now() - calmStart < CALM_SECONDS * 1000) {
    await sleep(Math.min(10000, CALM_SECONDS * 1000 - (Date.now() - calmStart)));
    const now = memory();
    console.log(`  memory after ${Math.round((Date.now() - calmStart) / 1000)} s of calm: UI process ${mib(now.ui)}, web process ${mib(now.web)}`);
  }
  printMemory(`over the flood (after ${CALM_SECONDS} s of calm)`, afterCuts, memory());

  printMemory('over the whole run', start, memory());
});

// A WebDriver click on the element. Under load the driver's own reads of the element (whether it
// takes a file, its place) have come back unread (its "file upload information", its "element
// info"), on any click of the run; such a failure of the driver is printed and the click tried
// once more.
const click = (css, what = css) => app.driver.findElement({ css }).click().catch((e) => {
  if (!/file upload information|element info/.test(String(e?.message))) throw e;
  console.log(`click ${what}: the driver failed (${e.message}), tried again`);
  return app.driver.findElement({ css }).click();
});

// Archive Conversation from the lane's menu; the time of the click on the menu's item.
async function archive() {
  await click('.agent-lane[data-agent="3"] .agent-menu-button');
  await until('the menu', () => inPage(`return [...document.querySelectorAll('.popup button')].some((b) => b.textContent.trim() === 'Archive Conversation');`), 5000);
  const at = Date.now();
  await inPage(`[...document.querySelectorAll('.popup button')].find((b) => b.textContent.trim() === 'Archive Conversation').click();`);
  return at;
}

// A daemon that ends with status 0 right after its hello, without saying it stops, has crashed
// as much as one that ends with 1: the losses count, and the starts end at the crash limit
// rather than going on without a pause.
test('a daemon that exits 0 right after its hello, again and again, meets the crash limit', async () => {
  await app?.stop();
  app = null;
  script();
  writeFileSync(files.die, '50');
  rmSync(files.pid, { force: true });
  process.env.FAKE_DIE_CODE = '0';
  try {
    app = await startApp('misbehave-exit0');
    const limit = await until('the notice of the crash limit', async () => {
      const n = (await notices().catch(() => null))?.connection;
      return n?.row === 'crashLimit' ? n : null;
    }, 30000).catch((e) => { throw new Error(`${e.message}: ${50 - Number(readFileSync(files.die, 'utf8'))} daemons started; `
      + `${states().slice(-8).join(' ')}`); });
    const started = 50 - Number(readFileSync(files.die, 'utf8'));
    console.log(`daemons started before the crash limit: ${started}`);
    assert.equal(limit.lead, 'The background process stopped 3 times in a minute.');
    assert.ok(started <= 4, `${started} daemons started`);
    await sleep(2000);
    assert.equal(50 - Number(readFileSync(files.die, 'utf8')), started, 'no start after the crash limit');
    await clickAnswered('at the crash limit of daemons that exit 0');
    await shot('exit0-crash-limit.png');
  } finally {
    delete process.env.FAKE_DIE_CODE;
  }
});
