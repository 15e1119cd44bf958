// Page test of the agents and the task start in the real app. Beside the scripted stand-in
// daemon: the tab Agents with its groups, numbers and archived section, the agent menu, the
// delete question, a rename in a lane and in the dialog (an unchanged or blank name sends
// nothing), the question of a conversation live outside the window, and a record changed by the
// agents event. Beside the real daemon in a temp HOME whose SHELL is a recorder named bash: a
// start on a task of an attached task list opens a terminal, holds the task, and types its
// start line into that terminal.
//
// The environment names the parts (CMake sets them): BRELK_APP_BIN, BRELK_FAKE_DAEMON,
// BRELK_DAEMON_BIN and BRELK_PAGE_OUT.
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { appendFileSync, existsSync, mkdirSync, mkdtempSync, readFileSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { after, test } from 'node:test';
import { Key } from 'selenium-webdriver';
import { connected, removeTemp, sleep, startApp, until } from './app.mjs';

const RECORDER = join(dirname(fileURLToPath(import.meta.url)), '../../../tests/fixtures/bash');
const temp = mkdtempSync(join(tmpdir(), 'brelk-agents-'));
const scriptFile = join(temp, 'script.json');
const pushFile = join(temp, 'push');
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
    import('./main.js').then((m) => (async (m, ...args) => { ${body} })(m, ...args))
      .then((v) => done({ ok: v === undefined ? null : v }), (e) => done({ error: String((e && e.stack) || e) + ' ' + JSON.stringify(e) }));`, ...args);
  if (got.error) throw new Error(got.error);
  return got.ok;
}
const shot = async (name) => {
  await inPage('await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));');
  await sleep(300);
  return app.screenshot(name);
};
const asked = (name) => app.daemonLines().filter((l) => l.req === name);
const click = (css) => app.driver.findElement({ css }).click();

const FOLDER = 'aa000000000000000000000000000000';
const PROJECT = {
  id: 7, name: 'Shop', kind: 'in-place', state: 'active', made_at: 1, active_at: 2, group: 'idle',
  folders: [{ id: FOLDER, role: 'home', path: '/home/u/src/shop', linked_at: 3,
    state: { kind: 'branch', name: 'main', unborn: false, repository: '/home/u/src/shop', workdir: '/home/u/src/shop' } }],
  agents: [], terminals: [], threads: 0, unsent: 0, pulls: [], offers: [], worktrees: [], collisions: [],
};
const agent = (id, fields = {}) => ({
  id, project: 7, terminal: null, harness: 'claude', name: `agent ${id}`, renamed: false, state: 'idle', unseen: false,
  rested: false, folder: FOLDER, started_at: 100 + id, active_at: 100 + id, ended_at: null, resume: { can: true }, fork: null,
  copy_id: false, archived: false, deleted: false, ...fields,
});
const AGENTS = [
  agent(1, { name: 'Ada', state: 'working', outside: true }),
  agent(2, { name: 'Bob', state: 'waits', outside: true }),
  agent(3, { name: 'Cy', harness: 'codex', state: 'ended', ended_at: 500, copy_id: true, fork: { can: false, reason: 'The agent is in a turn.' } }),
  agent(4, { name: 'Dee', state: 'ended', ended_at: 400, archived: true }),
  agent(5, { name: 'Eve', state: 'ended', ended_at: 300, resume: { can: false, reason: 'Brelk does not resume this harness.' } }),
];

const lanes = () => inPage(`
  return [...document.querySelectorAll('#inspector-agents .agents-group')].map((g) => ({
    title: g.querySelector('.agents-group-title').textContent,
    lanes: [...g.querySelectorAll(':scope > .agents-lanes > .agent-lane')].map((l) => l.querySelector('.agent-name').textContent + ' | ' +
      l.querySelector('.agent-meta').textContent + (l.querySelector('.agent-reason') ? ' | ' + l.querySelector('.agent-reason').textContent : '') +
      (l.querySelector('.agent-resume') ? ' | ' + l.querySelector('.agent-resume').getAttribute('aria-label') : '')),
    archived: g.querySelector('.agents-archived-title')?.textContent ?? null }));`);
const menuItems = () => inPage(`return [...document.querySelectorAll('.popup > .popup-menu > li')].map((li) =>
  li.getAttribute('role') === 'separator' ? '—' : li.querySelector('button').textContent.trim() + (li.querySelector('button').disabled ? ' (off' +
  (li.querySelector('button').title ? ': ' + li.querySelector('button').title : '') + ')' : ''));`);
const pickItem = (label) => inPage(`[...document.querySelectorAll('.popup button')].find((b) => b.textContent.trim() === arguments[0]).click();`, label);
const dialog = () => inPage(`const d = document.querySelector('dialog.sheet[open]'); return d ? { role: d.getAttribute('role'),
  title: d.querySelector('h2')?.textContent, detail: d.querySelector('.ask-detail')?.textContent ?? null,
  buttons: [...d.querySelectorAll('button')].map((b) => b.textContent), focused: document.activeElement?.textContent || document.activeElement?.value } : null;`);
const dialogButton = (text) => inPage(`[...document.querySelectorAll('dialog.sheet[open] button')].find((b) => b.textContent === arguments[0]).click();`, text);

test('the tab Agents: groups, menu, delete, rename, a conversation live outside, and the agents event', async () => {
  try {
    await agentsTab();
  } finally {
    // The next session's app would hand itself over to this one.
    await app?.stop();
    app = null;
  }
});

async function agentsTab() {
  writeFileSync(scriptFile, JSON.stringify({
    'project.list': { ok: { projects: [PROJECT], count: 0, bands: [] } },
    'layout.get': { ok: { panes: {} } },
    'terminal.list': { ok: [] },
    'agent.list': { ok: { agents: AGENTS } },
    'agent.delete': { ok: {} },
    'agent.rename': { ok: null },
    'conversation.open': [{ ok: { action: 'confirm' } }, { ok: { action: 'delivered' } }],
  }));
  writeFileSync(pushFile, '');
  process.env.FAKE_SCRIPT = scriptFile;
  process.env.FAKE_PUSH = pushFile;
  app = await startApp('agents');
  await until('the connection', () => app.mirrorLines().some((l) => l.emit === 'brelk:connection' && l.payload?.state === 'connected'), 60000);
  await until('the agents', () => inPage('return m.mainAgents() !== null;').catch(() => false), 30000);
  assert.deepEqual(await app.control({ invoke: 'project_list' }), { ok: 'ok' });
  await until('the project', () => inPage('return m.mainProjects().list.length > 0;'));
  await inPage('m.mainProjects().select(7);');
  await click('#inspector-tab-agents');
  const shown = await until('the lanes', async () => { const l = await lanes(); return l.length >= 3 ? l : null; })
    .catch((e) => { throw new Error(`${e.message}; asked ${app.daemonLines().map((l) => l.req).join(' ')}; ${app.appErr().split('\n').filter((l) => /Brelk/.test(l)).slice(-8).join('\n')}`); });
  const short = await inPage(`return [...document.querySelectorAll('.agent-meta')].map((m) => m.textContent);`);
  // The harness short names come from the app's harness list; two live agents of one harness are numbered.
  const claude = short[0].split(' · ')[0].replace(/ \d+$/, '');
  const codex = short.find((t) => !t.startsWith(claude))?.split(' · ')[0] ?? 'codex';
  assert.deepEqual(shown, [
    { title: 'Needs you 1', lanes: [`Bob | ${claude} 2 · Needs you`], archived: null },
    { title: 'Working 1', lanes: [`Ada | ${claude} 1 · Working`], archived: null },
    { title: 'Ended 2', lanes: [`Cy | ${codex} · Ended | Resume Conversation Cy`, `Eve | ${claude} 3 · Ended | Brelk does not resume this harness.`], archived: 'Archived 1' },
  ]);
  await shot('lanes.png');

  // The menu of an ended agent: fork off with its reason, copy, archive, delete.
  const allowed = await until('actions allowed', () => inPage('return m.mainAgents().allowed();'), 15000)
    .catch(async (e) => { throw new Error(`${e.message}: ${JSON.stringify(await inPage('const g = m.mainTerminals(); return { status: g.list.status, listed: g.list.listed, stale: g.list.stale };'))}`); });
  assert.equal(allowed, true);
  await click('.agent-lane[data-agent="3"] .agent-menu-button');
  assert.equal(await inPage(`return document.querySelector('.agent-lane[data-agent="3"] .agent-menu-button').getAttribute('aria-label');`), 'Actions of Cy');
  assert.deepEqual(await menuItems(), ['Rename Agent…', '—', 'Fork Conversation (off: The agent is in a turn.)', 'Copy Conversation ID',
    '—', 'Archive Conversation', '—', 'Delete Conversation…']);
  await shot('menu.png');
  await pickItem('Delete Conversation…');
  const question = await until('the delete question', dialog);
  assert.deepEqual(question, {
    role: 'alertdialog', title: 'Delete the conversation “Cy”?',
    detail: `Brelk forgets Cy. The transcript of ${codex} and the scrollback of its terminal stay on your disk.`,
    buttons: ['Cancel', 'Delete'], focused: 'Cancel',
  });
  await shot('delete.png');
  await dialogButton('Delete');
  await until('agent.delete', () => asked('agent.delete').length === 1);
  assert.deepEqual(asked('agent.delete').map((l) => l.agent), [3]);

  // Rename in the lane: an unchanged name sends nothing; a new one is sent trimmed.
  await click('.agent-lane[data-agent="1"] .agent-menu-button');
  await pickItem('Rename Agent…');
  await until('the lane field', () => inPage(`return document.activeElement?.classList.contains('agent-lane-rename');`));
  await app.driver.switchTo().activeElement().sendKeys(Key.ENTER);
  await sleep(300);
  assert.equal(asked('agent.rename').length, 0);
  await click('.agent-lane[data-agent="1"] .agent-menu-button');
  await pickItem('Rename Agent…');
  await until('the lane field', () => inPage(`return document.activeElement?.classList.contains('agent-lane-rename');`));
  await app.driver.switchTo().activeElement().sendKeys('  Ada two  ', Key.ENTER);
  await until('agent.rename', () => asked('agent.rename').length === 1);
  assert.deepEqual(asked('agent.rename').map((l) => [l.agent, l.name]), [[1, 'Ada two']]);

  // The dialog: its field holds the name; blanks send nothing.
  await inPage('const s = m.mainAgents(); s.actions.rename(s.store.byId(2));');
  const rename = await until('the rename dialog', dialog);
  assert.deepEqual([rename.title, rename.focused], ['Rename Agent…', 'Bob']);
  await shot('rename.png');
  await app.driver.switchTo().activeElement().sendKeys('   ', Key.ENTER);
  await until('the dialog closed', async () => (await dialog()) === null);
  await sleep(300);
  assert.equal(asked('agent.rename').length, 1);

  // A live agent outside the window: the question, then the confirmed open.
  await click('.agent-lane[data-agent="2"]');
  const ask = await until('the ask question', dialog);
  assert.deepEqual([ask.title, ask.detail, ask.buttons], ['Conversation currently live outside Brelk. Continue here?',
    'Brelk opens a new terminal and resumes the conversation there. Two processes on one conversation can write over each other.', ['Cancel', 'Continue']]);
  await dialogButton('Continue');
  await until('the confirmed open', () => asked('conversation.open').length === 2);
  assert.deepEqual(asked('conversation.open').map((l) => [l.agent, l.confirmed, l.deliver]), [[2, false, false], [2, true, false]]);

  // The agents event: one record of the project replaces its own.
  appendFileSync(pushFile, JSON.stringify({ ev: 'agents.changed', project: 7, agents: [agent(1, { name: 'Ada two', state: 'working', outside: true })] }) + '\n');
  await until('the renamed lane', () => inPage(`return document.querySelector('.agent-lane[data-agent="1"] .agent-name')?.textContent === 'Ada two';`));
  // The archived section unfolds.
  await click('.agents-archived-title');
  await until('the archived lane', () => inPage(`return !!document.querySelector('.agents-archived .agent-lane[data-agent="4"] .agent-unarchive');`));
  await shot('archived.png');
}

function git(cwd, ...args) {
  const done = spawnSync('git', ['-c', 'user.name=Test', '-c', 'user.email=test@example.com', ...args], { cwd });
  if (done.status !== 0) throw new Error(`git ${args.join(' ')}: ${done.stderr}`);
}

test('a start on a task types its start line into the new terminal, whose shell is the recorder', async () => {
  const home = join(temp, 'home');
  const work = join(home, 'work');
  mkdirSync(join(work, 'openspec/changes/add-x'), { recursive: true });
  writeFileSync(join(work, 'openspec/changes/add-x/tasks.md'), "- [ ] 1. one's first\n- [ ] 2. two\n");
  git(work, 'init', '-q', '-b', 'main');
  git(work, 'add', '.');
  git(work, 'commit', '-q', '-m', 'tasks');
  writeFileSync(join(temp, 'answers'), `${JSON.stringify({ pick: work })}\n`);
  process.env.BRELK_TEST_ANSWERS = join(temp, 'answers');
  process.env.SHELL = RECORDER;
  delete process.env.FAKE_SCRIPT;
  app = await startApp('agents-start', { daemon: 'real', home });
  await connected(app);
  await until('the tasks', () => inPage('return m.mainTasks() !== null;').catch(() => false), 30000);
  let opened = await inPage('return await m.mainWindow().client.openFolder();');
  assert.ok(opened !== null, 'the picker answered');
  if (opened.held) opened = await inPage('return await m.mainWindow().client.openFolderNew();');
  const project = opened.opened.id;
  await until('the project in the list', () => inPage('return m.mainProjects().list.some((p) => p.id === arguments[0]);', project), 30000);
  await inPage('m.mainProjects().select(arguments[0]);', project);
  await until('the terminal list', () => inPage('return m.mainAgents().allowed();'), 30000);

  // The task list of the repository, attached to the project.
  const stores = await inPage('return await m.mainWindow().client.specsStores({ project: arguments[0], fresh: true });', project);
  const home_ = stores.repos.find((r) => JSON.stringify(r).includes('add-x'));
  assert.ok(home_, `a home with the change: ${JSON.stringify(stores)}`);
  const attached = await inPage(`return await m.mainWindow().client.specAttach({ project: arguments[0], ticket: arguments[1],
    picks: [{ home: arguments[2], name: 'add-x', format: 'openspec' }] });`, project, stores.ticket, home_.id);
  assert.equal(attached.results[0].result, 'ok', JSON.stringify(attached));
  const specs = await inPage('return await m.mainWindow().client.specsList({ project: arguments[0] });', project);
  const spec = specs.specs[0].id;

  const started = await inPage(`return await m.mainTasks().start({ project: arguments[0], spec: arguments[1],
    task: { number: '1', text: "one's first" }, harness: 'claude' });`, project, spec);
  assert.equal(typeof started, 'object', JSON.stringify(started));
  assert.equal(started.passed, true);
  assert.match(started.line, /^claude -- '/);
  const typed = join(home, 'typed-lines');
  const lines = await until('the typed line', () => {
    const text = existsSync(typed) ? readFileSync(typed, 'utf8') : '';
    return text.includes("claude -- '") && text.trimEnd().endsWith("'") ? text : null;
  }, 20000);
  // What the shell got is the line as built, the task's quote escaped for a POSIX shell.
  assert.equal(lines.trimEnd(), started.line);
  assert.match(started.line, /one'\\''s first/);
  // The task is held for the start.
  const held = await until('the hold', () => inPage(`const h = m.mainTasks().holds.of(arguments[0]);
    return h && h.holds.find((x) => x.number === '1' && x.terminal === arguments[1]) || null;`, project, started.terminal), 15000);
  assert.equal(held.waiting, true);
  await shot('started.png');
});
