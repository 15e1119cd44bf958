// Page test of what a terminal pane shows and takes when things go against it: beside the real
// daemon, output that asks the emulator for two billion repeats (`A`, then ESC [2000000000b)
// leaves the pane showing what comes after it, echoing what is typed next, and replaying both
// after a restart of the window (the web process's memory is printed before and after); beside
// a stand-in daemon that answers the attach of a pane seconds late, keys typed into the pane of
// a project just shown reach the terminal whole and in order.
//
// The environment names the parts (CMake sets them): BRELK_APP_BIN, BRELK_DAEMON_BIN,
// BRELK_FAKE_DAEMON and BRELK_PAGE_OUT.
import assert from 'node:assert/strict';
import { mkdirSync, mkdtempSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, test } from 'node:test';
import { connected, openFolder, pageRunner, removeTemp, sleep, startApp, until, webProcessKib } from './app.mjs';

const temp = mkdtempSync(join(tmpdir(), 'brelk-terminal-output-'));
process.env.SHELL = '/bin/bash';
let app = null;
const inPage = pageRunner(() => app, ['m', 'g:mainTerminals']);

after(async () => {
  await app?.stop();
  app?.stopDaemon();
  await sleep(500);
  await removeTemp(temp);
});

// The text of a pane's buffer, its lines trimmed at the end.
const screenText = (id) => inPage(`const p = g.panes.get(args[0]); if (!p) return null;
  const b = p.screen.term.buffer.active; const out = [];
  for (let i = 0; i < b.length; i++) out.push(b.getLine(i).translateToString(true));
  return out.join('\\n');`, id);
const lines = async (id) => (await screenText(id) ?? '').split('\n');
const typeInto = async (id, keys) => {
  await app.driver.findElement({ css: `.terminal-pane[data-terminal="${id}"] .xterm` }).click();
  await app.driver.actions().sendKeys(keys).perform();
};
const shot = async (name) => {
  await inPage('await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));');
  await app.screenshot(name);
};
const mib = (kib) => (kib === null ? 'unknown' : `${(kib / 1024).toFixed(1)} MiB`);

test('output the emulator cannot show stops nothing: what follows shows, typing echoes, and a restart replays both', async () => {
  const home = join(temp, 'home');
  const work = join(home, 'work');
  mkdirSync(work, { recursive: true });
  writeFileSync(join(work, 'rep.txt'), 'A\x1b[2000000000b\nEND-42\n');
  app = await startApp('terminal-output', { daemon: 'real', home, answers: [{ pick: work }] });
  await connected(app);
  await until('the grid', () => inPage('return g !== null;').catch(() => false));
  await openFolder(app);
  const pane = await until('a pane of the project', () => inPage('return g.newTerminal();'), 30000);
  await until('the first prompt', async () => /[#$] *$/m.test(await screenText(pane) ?? ''), 30000);

  const before = webProcessKib(app);
  await typeInto(pane, 'cat rep.txt\n');
  await until('END-42 after the repeat', async () => (await lines(pane)).includes('END-42'), 30000);
  console.log(`memory of the web process: ${mib(before)} before the repeat, ${mib(webProcessKib(app))} after`);
  // The repeat filled the rest of its line and no more.
  const shown = await lines(pane);
  assert.ok(shown.some((l) => /^A+$/.test(l) && l.length <= 400), shown.join('\n'));
  await typeInto(pane, 'echo after-$((40+2))\n');
  await until('the echo typed next', async () => (await lines(pane)).includes('after-42'), 30000);
  await shot('terminal-output.png');

  // A restart of the window: the daemon keeps the terminal, and the pane replays its scrollback.
  await app.stop();
  app = await startApp('terminal-output-again', { daemon: 'real', home });
  await connected(app);
  await until('the replay with both lines', async () => {
    const text = await inPage('return g === null ? null : [...g.panes.keys()];').catch(() => null);
    if (!text?.includes(pane)) return false;
    const now = await lines(pane);
    return now.includes('END-42') && now.includes('after-42');
  }, 60000).catch(async (e) => {
    throw new Error(`${e.message}: ${JSON.stringify(await screenText(pane).catch(() => null))}`);
  });
  await typeInto(pane, 'echo again-$((40+3))\n');
  await until('an echo after the replay', async () => (await lines(pane)).includes('again-43'), 30000);
  await shot('terminal-output-again.png');
  await app.stop();
  app.stopDaemon();
  app = null;
});

// The stand-in's projects: two, each with one running terminal.
const folderId = (n) => `${n}`.repeat(32);
const terminalId = (n) => `c${n}`.padEnd(32, '0');
const project = (n, name) => ({
  id: n, name, kind: 'in-place', state: 'active', made_at: 1, active_at: 2, group: 'idle',
  folders: [{ id: folderId(n), role: 'home', path: `/home/u/src/${name}`, linked_at: 3,
    state: { kind: 'branch', name: 'main', unborn: false, repository: `/home/u/src/${name}`, workdir: `/home/u/src/${name}` } }],
  agents: [], terminals: [terminalId(n)], threads: 0, unsent: 0, pulls: [], offers: [], worktrees: [], collisions: [],
});
const terminal = (n, name) => ({
  id: terminalId(n), folder: `/home/u/src/${name}`, running: true, cause: null, reason: null, path: null, opened_at: 1,
  next_offset: 0, project: n, folder_id: folderId(n), shell: '/bin/bash', marks: false, command: null, status: null,
});

test('keys typed at once into the pane of a project just shown reach the terminal whole and in order', async () => {
  const script = join(temp, 'script.json');
  writeFileSync(script, JSON.stringify({
    'project.list': { ok: { projects: [project(1, 'shop'), project(2, 'mill')], count: 0, bands: [] } },
    'layout.get': { ok: { panes: {} } },
    'terminal.list': { ok: [terminal(1, 'shop'), terminal(2, 'mill')] },
    'agent.list': { ok: { agents: [] } },
    // The attach of a pane is answered late: long enough that the typing below falls inside
    // the wait on a loaded machine too (the test checks that it did).
    'terminal.attach': { ok: null, delay: 3 },
  }));
  process.env.FAKE_SCRIPT = script;
  app = await startApp('terminal-typed-early');
  await until('the pane of the first project', () => inPage('return g !== null && g.panes.has(args[0]);', terminalId(1)).catch(() => false), 60000);
  await until('the first pane attached', () => inPage('return g.panes.get(args[0]).core.phase === "attached";', terminalId(1)), 20000);

  // The second project is shown; its pane is new, and typing starts at once.
  await app.driver.findElement({ xpath: '//*[contains(@class, "project-item")][contains(., "mill")]' }).click();
  const typed = 'clear; echo seven-eight\r';
  await until('the pane of the second project', () => inPage('return g.panes.has(args[0]);', terminalId(2)), 20000);
  await app.driver.findElement({ css: `.terminal-pane[data-terminal="${terminalId(2)}"] .xterm` }).click();
  await app.driver.actions().sendKeys(typed).perform();
  assert.equal(await inPage('return g.panes.get(args[0]).core.phase;', terminalId(2)), 'attaching', 'typed before the attach answered');
  const sent = () => app.daemonLines().filter((l) => l.input === terminalId(2)).map((l) => Buffer.from(l.data, 'hex').toString()).join('');
  await until('every typed byte at the stand-in', () => sent().length >= typed.length, 20000)
    .catch((e) => { throw new Error(`${e.message}: ${JSON.stringify(sent())}`); });
  assert.equal(sent(), typed);
  await sleep(500);
  assert.equal(sent(), typed);
});
