// Page test of the Specs tab and its documents in the real app beside the real daemon, in a temp
// HOME, on a project made of a git repository with one change folder and beside it a folder with
// a plain task list: both are attached through the folder picker (answered by the test mode),
// the list shows them with their states and bar words, a row opens its tasks.md in the file
// viewer through its "spec:" folder, an edit asks for the task lines after the pause and is
// saved to the disk through the task list commands, a proposal shows in its prose view, and the
// sheet of the stores lists the repository's change. The pointer rows of an initiative attach
// their target by name, beside the stand-in and beside the real daemon.
//
// The environment names the parts (CMake sets them): BRELK_APP_BIN, BRELK_DAEMON_BIN and
// BRELK_PAGE_OUT.
import assert from 'node:assert/strict';
import { existsSync, mkdirSync, mkdtempSync, readFileSync, realpathSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { after, test } from 'node:test';
import { clicker, connected, makeRepo, openFolder, pageRunner, removeTemp, startApp, until } from './app.mjs';

// The reason of the notice when a change or initiative cannot be attached by its name.
const NOT_IN_IT = 'Brelk started the project, but the spec is not in it. Attach the spec with Attach Spec from Folder….';

const temp = mkdtempSync(join(tmpdir(), 'brelk-specs-'));
const home = join(temp, 'home');
const repo = join(temp, 'shop');
const notes = join(temp, 'notes');
let app = null;
// The shell of the terminals: a recorder named bash that keeps the lines typed into it.
const RECORDER = join(dirname(fileURLToPath(import.meta.url)), '../../../tests/fixtures/bash');

after(async () => {
  await app?.stop();
  app?.stopDaemon();
  await removeTemp(temp);
});

function makeFixtures() {
  const change = join(repo, 'openspec/changes/add-login');
  mkdirSync(change, { recursive: true });
  mkdirSync(join(repo, 'openspec/specs/auth'), { recursive: true });
  writeFileSync(join(change, 'proposal.md'), '# Add login\n\nWhy: **users** sign in.\n');
  writeFileSync(join(change, 'tasks.md'), '## 1. Login\n- [x] 1.1 Show the form\n- [ ] 1.2 Check the password\n');
  writeFileSync(join(repo, 'openspec/specs/auth/spec.md'), '# Auth\n\n## Requirements\n');
  mkdirSync(notes, { recursive: true });
  writeFileSync(join(notes, 'tasks.md'), '- [ ] one\n- [ ] two\n- [ ] three\n');
  makeRepo(repo, home);
  return realpathSync(change);
}

const inPage = pageRunner(() => app, ['specs:mainSpecs', 'm']);

const click = clicker(inPage);

// The rows of the list: group, title, state and spoken name.
const rows = () => inPage(`
  return [...document.querySelectorAll('.spec-group')].flatMap((g) => [...g.querySelectorAll('.spec-row')].map((r) => ({
    group: g.dataset.group, spec: r.dataset.spec, title: r.querySelector('.spec-title').textContent,
    name: r.querySelector('.spec-open').getAttribute('aria-label'),
    chips: [...r.querySelectorAll('.spec-chip')].map((c) => c.textContent),
  })));`);

test('the Specs tab attaches, lists, opens, edits and saves task lists of the real daemon', async () => {
  mkdirSync(home, { recursive: true });
  const change = makeFixtures();
  process.env.SHELL = RECORDER;
  const work = realpathSync(repo);
  app = await startApp('specs', { daemon: 'real', home, answers: [{ pick: work }, { pick: change }, { pick: realpathSync(notes) }] });
  await connected(app);
  await until('the specs views of the page', () => inPage('return specs !== null;').catch(() => false));

  const opened = await openFolder(app);
  const project = opened.id;
  await click(`.project-item[data-project="${project}"]`);
  await click('#inspector-tab-specs');
  await until('the empty list of the project', () => inPage('return document.querySelector(".specs-none") !== null;'), 30000);

  // The change folder, then the folder with a plain task list.
  assert.equal(await inPage('return await specs.attachFromFolder();'), 'attached');
  await until('the change in the list', async () => (await rows()).length === 1, 30000);
  assert.equal(await inPage('return await specs.attachFromFolder();'), 'attached');
  const listed = await until('both task lists with their rows', async () => {
    const now = await rows();
    // Until the rows come, a row's bar counts by the list's own counts.
    return now.length === 2 && now.every((r) => / not started\.$/.test(r.name)) ? now : null;
  }, 30000).catch(async (e) => { throw new Error(`${e.message}: ${JSON.stringify(await rows())} ${JSON.stringify(await inPage('return specs.store.of(args[0]);', project))}`); });
  const login = listed.find((r) => /login/i.test(r.title));
  const plain = listed.find((r) => r !== login);
  assert.ok(login && plain, JSON.stringify(listed));
  assert.match(login.name, /^Spec: .+, (ready|nothing is ready)\. 1 of 2 tasks are done\. 1 not started\.$/);
  assert.match(plain.name, /^Spec: .+\. 0 of 3 tasks are done\. 3 not started\.$/);
  // Pin from the row's actions: the list shows it in the group "pinned".
  await click(`.spec-row[data-spec="${login.spec}"] .spec-more`);
  await until('the Pin item', () => inPage(`
    const item = [...document.querySelectorAll('.popup .popup-item')].find((b) => b.textContent.includes('Pin'));
    if (!item || item.disabled) return false;
    item.click();
    return true;`), 10000);
  await until('the pinned group', async () => (await rows()).some((r) => r.spec === login.spec && r.group === 'pinned'), 30000);
  // The notices of the attach: none.
  assert.equal(await inPage('return document.querySelectorAll(".notices .notice").length;'), 0);
  await app.screenshot('specs-list.png');

  // The row opens tasks.md of its "spec:" folder in the viewer, with its task lines drawn.
  await click(`.spec-row[data-spec="${login.spec}"] .spec-open`);
  const shown = await until('tasks.md in the viewer', () => inPage(`
    const v = m.mainFiles().viewer;
    return v.file?.folder === 'spec:' + args[0] && v.node.dataset.shows === 'text' && v.node.dataset.taskLines > 0
      ? { path: v.file.path, text: v.editor.text(), kind: v.node.dataset.specKind, lines: Number(v.node.dataset.taskLines) } : null;`, login.spec), 30000);
  assert.equal(shown.kind, 'tasks');
  assert.match(shown.text, /1\.2 Check the password/);
  assert.ok(shown.lines >= 2, JSON.stringify(shown));

  // Typing asks for the task lines once after the pause; the save goes to the disk.
  const typed = await inPage(`
    const client = m.mainWindow().client;
    const lines = client.specsLines;
    window.linesAsked = [];
    client.specsLines = (a) => { window.linesAsked.push(a.text); return lines(a); };
    const v = m.mainFiles().viewer;
    const model = v.editor.monaco.getModel();
    model.setValue(v.editor.text() + '- [ ] 1.3 Remember');
    model.setValue(v.editor.text() + ' me\\n');
    await new Promise((r) => setTimeout(r, 400));
    return { asked: window.linesAsked.length, last: window.linesAsked.at(-1) ?? null };`);
  assert.equal(typed.asked, 1, JSON.stringify(typed));
  assert.match(typed.last, /1\.3 Remember me\n$/);
  const lines = await until('the task lines of the edited text', () => inPage(`
    const rows = specs.documents.lines?.rows ?? [];
    return rows.some((r) => r.title === 'Remember me') ? rows.length : null;`), 10000);
  assert.equal(lines, 4);
  const saved = await inPage('const v = m.mainFiles().viewer; return { saved: await v.save(), dirty: v.dirty };');
  assert.deepEqual(saved, { saved: true, dirty: false });
  assert.match(readFileSync(join(change, 'tasks.md'), 'utf8'), /- \[ \] 1\.3 Remember me\n$/);
  // A second edit at once saves with the stamp of the first save (the read that the change event
  // of the first save starts does not replace it).
  const again = await inPage(`
    const v = m.mainFiles().viewer;
    v.editor.monaco.getModel().setValue(v.editor.text().replace('1.3 Remember me', '1.3 Remember me on this computer'));
    return await v.save();`);
  assert.equal(again, true);
  assert.match(readFileSync(join(change, 'tasks.md'), 'utf8'), /1\.3 Remember me on this computer\n$/);
  await until('the list after the save', async () => {
    const now = await rows();
    return now.find((r) => r.spec === login.spec)?.name.includes('of 3 tasks are done') ? now : null;
  }, 30000);
  await app.screenshot('specs-tasks.png');

  // The proposal shows in the prose view, rendered.
  await inPage('await specs.open(args[0], "proposal.md");', login.spec);
  const prose = await until('the prose view of the proposal', () => inPage(`
    const p = document.querySelector('.spec-document');
    return p && !p.hidden && p.dataset.view === 'prose' && p.querySelector('.markdown strong')
      ? { strong: p.querySelector('.markdown strong').textContent, kind: specs.documents.kind } : null;`), 30000);
  assert.deepEqual(prose, { strong: 'users', kind: 'proposal' });
  await app.screenshot('specs-proposal.png');

  // The sheet of the stores lists the project's repository with its change, attached already; it
  // keeps its snapshot once closed.
  await click('.specs-stores');
  const inSheet = await until('the repository in the sheet', () => inPage(`
    const s = specs.stores.sheet;
    const entry = document.querySelector('.stores-sheet .stores-entry[data-entry="add-login"] button');
    // The full read checks the program first: its answer is there once the read is done.
    return s.status === 'idle' && s.cli !== null && entry ? { label: entry.textContent, disabled: entry.disabled } : null;`), 30000);
  assert.deepEqual(inSheet, { label: 'Attached', disabled: true });
  await app.screenshot('specs-stores.png');
  await click('.stores-sheet .stores-buttons button:last-child');
  assert.deepEqual(await inPage('return [document.querySelector(".stores-sheet") === null, specs.stores.sheet.snapshot !== null];'), [true, true]);

  // A task's menu on the row starts an agent on it: the start line goes to the terminal's shell,
  // and the hold shows on the row with its holder.
  await until('the tasks of the row', () => inPage(`
    const row = document.querySelector('.spec-row[data-spec="' + args[0] + '"]');
    const tasks = row?.querySelector('.spec-tasks');
    if (!tasks || tasks.hidden) return false;
    tasks.open = true;
    return [...tasks.querySelectorAll('.task-row')].some((t) => t.textContent.includes('1.2'));`, login.spec), 30000);
  await app.screenshot('specs-row-tasks.png');
  await until('the menu of task 1.2', () => inPage(`
    const button = document.querySelector('.spec-row[data-spec="' + args[0] + '"] .task-more[aria-label="Task menu of 1.2"]');
    if (!button || button.disabled) return false;
    button.click();
    return document.querySelector('.popup .popup-item') !== null;`, login.spec), 20000);
  const chosen = await until('a start item', () => inPage(`
    const items = () => [...document.querySelectorAll('.popup .popup-item')];
    const start = items().find((b) => b.textContent.startsWith('Start Agent') && !b.disabled);
    if (!start) return null;
    if (start.getAttribute('aria-haspopup') !== 'menu') { start.click(); return 'one'; }
    start.click();
    const sub = start.parentElement.querySelector(':scope > .popup-menu .popup-item:not([disabled])');
    if (!sub) return null;
    const label = sub.textContent;
    sub.click();
    return label;`), 20000);
  assert.ok(chosen, 'a harness to start with');
  const typedFile = join(home, 'typed-lines');
  const line = await until('the start line in the shell', () => {
    const text = existsSync(typedFile) ? readFileSync(typedFile, 'utf8') : '';
    return /Check the password/.test(text) ? text : null;
  }, 30000).catch(async (e) => {
    await app.screenshot('specs-start-failed.png');
    const notices = await inPage('return [...document.querySelectorAll(".notice")].map((n) => n.textContent);');
    throw new Error(`${e.message} (started with ${chosen}; notices ${JSON.stringify(notices)})`);
  });
  assert.match(line, /1\.2/);
  const holder = await until('the hold on the row', () => inPage(`
    const row = document.querySelector('.spec-row[data-spec="' + args[0] + '"]');
    const task = [...row.querySelectorAll('.task-row')].find((t) => t.textContent.includes('1.2'));
    const own = task?.querySelector('.task-holder');
    const onRow = row.querySelector('.spec-holders:not([hidden]) .spec-holder');
    return own && onRow ? { task: own.textContent, row: onRow.textContent } : null;`, login.spec), 30000);
  assert.ok(holder.task !== '' && holder.task === holder.row, JSON.stringify(holder));
  const held = await inPage('return m.mainTasks().holds.of(args[0]).holds.filter((h) => h.spec === args[1]).map((h) => h.number);', project, login.spec);
  assert.deepEqual(held, ['1.2']);
  // The tasks opened stay open over the redraws the hold brings.
  assert.equal(await inPage('return document.querySelector(`.spec-row[data-spec="${args[0]}"] .spec-tasks`).open;', login.spec), true);
  await app.screenshot('specs-held.png');
});

// The stand-in's answers for a project with one initiative whose tasks point at a change that
// the project's repository holds and at one that no home holds; the stand-in also answers the start
// of a new worktree project for a pointer, which the real background process would make on disk.
const FOLDER = 'aa000000000000000000000000000000';
const PLAN = {
  id: 7, name: 'Plan', kind: 'in-place', state: 'active', made_at: 1, active_at: 2, group: 'idle',
  folders: [{ id: FOLDER, role: 'home', path: '/home/u/src/plan', shown: '~/src/plan', linked_at: 3,
    state: { kind: 'branch', name: 'main', unborn: false, repository: '/home/u/src/plan', workdir: '/home/u/src/plan' } }],
  agents: [], terminals: [], threads: 0, unsent: 0, pulls: [], offers: [], worktrees: [], collisions: [],
};
const head = (id, name, format, title, counts) => ({
  id, name, format, title, folder: FOLDER, path: `${format === 'initiative' ? 'openspec-initiative' : 'openspec'}/changes/${name}`,
  base: `${format === 'initiative' ? 'openspec-initiative' : 'openspec'}/changes/${name}`, how: 'you', end: 'open', counts,
  documents: [{ kind: 'proposal', path: 'proposal.md' }, { kind: 'tasks', path: 'tasks.md' }], activity: 1,
});
const Q3 = head('1', 'q3', 'initiative', 'Q3', { total: 2, done: 0 });
const PAY = head('2', 'add-pay', 'openspec', 'Add pay', { total: 2, done: 1 });
const pointerRow = (id, line, title, target, owners) => ({
  id, title, number: `1.${line - 1}`, line, depth: 1, parent: '1', marker: 'todo', shown: 'todo', owners: [],
  pointer: { kind: 'spec', id: target, end: owners.length ? 'open' : 'text', ...(owners.length ? { owners } : {}) },
});
const q3Rows = (payOwned) => ({ rows: [
  { id: '1', title: 'Work', number: '1', line: 1, depth: 0, marker: 'todo', shown: 'todo', group: true, heading: true, owners: [] },
  pointerRow('2', 2, 'Payments', 'add-pay', payOwned ? [{ project: 7, name: 'Plan', spec: '2', end: 'open', counts: { total: 2, done: 1 } }] : []),
  pointerRow('3', 3, 'Elsewhere', 'nowhere-held', []),
], total: 3 });
const specsScript = (attached) => ({
  'project.list': { ok: { projects: [PLAN], count: 0, bands: [] } },
  'layout.get': { ok: { panes: {} } },
  'terminal.list': { ok: [] },
  'specs.list': { ok: { specs: attached ? [Q3, PAY] : [Q3] } },
  'spec.rows': { ok: q3Rows(attached) },
  'specs.stores': { ok: { ticket: 't1', homes: [
    { id: 'h1', kind: 'repo', name: 'plan', entries: [{ name: 'q3', format: 'initiative', held: true }, { name: 'add-pay', format: 'openspec' }] },
  ] } },
  'spec.attach': { ok: { results: ['ok'] } },
  'project.worktree-preview': { ok: { branch: 'nowhere-held', candidates: [{ image: 'plan', name: 'plan', kind: 'repository', checked: true }] } },
  'project.worktree-start': { ok: { ...PLAN, id: 8, name: 'nowhere-held', kind: 'worktree' } },
});

test('the pointer rows of an initiative attach their target by name, and say so when no home holds it', async () => {
  await app?.stop();
  app?.stopDaemon();
  app = null;
  const scriptFile = join(temp, 'script.json');
  writeFileSync(scriptFile, JSON.stringify(specsScript(false)));
  process.env.FAKE_SCRIPT = scriptFile;
  try {
    app = await startApp('specs-pointers');
    await until('the connection', () => app.mirrorLines().some((l) => l.emit === 'brelk:connection' && l.payload?.state === 'connected'), 60000);
    await until('the specs views of the page', () => inPage('return specs !== null;').catch(() => false), 30000);
    assert.deepEqual(await app.control({ invoke: 'project_list' }), { ok: 'ok' });
    await until('the project', () => inPage('return m.mainProjects().list.length > 0;'));
    await inPage('m.mainProjects().select(7);');
    await click('#inspector-tab-specs');

    // The initiative's two pointer rows: this project holds neither target.
    const pointerRows = () => inPage(`
      return [...document.querySelectorAll('.spec-row[data-spec="1"] .task-row')].map((t) => ({
        title: t.querySelector('.task-title').textContent,
        buttons: [...t.querySelectorAll('button[name="attach-pointer"], button[name="start-pointer"]')].map((b) => b.textContent),
      }));`);
    const before = await until('the pointer rows with their actions', async () => {
      const now = await pointerRows();
      return now.length === 2 && now.every((r) => r.buttons.length === 2) ? now : null;
    }, 30000).catch(async (e) => { throw new Error(`${e.message}: ${JSON.stringify(await pointerRows())}; asked ${app.daemonLines().map((l) => l.req).join(' ')}`); });
    assert.deepEqual(before, [
      { title: '1.1 Payments', buttons: ['Attach Spec add-pay', 'Start a Project for add-pay…'] },
      { title: '1.2 Elsewhere', buttons: ['Attach Spec nowhere-held', 'Start a Project for nowhere-held…'] },
    ]);
    await inPage('for (const d of document.querySelectorAll(".spec-tasks")) d.open = true;');
    await app.screenshot('specs-pointers.png');

    // "Attach Spec add-pay": the sheet's home that holds it is picked by its name; the list is
    // read again and shows the change with its state, and the pointer row no longer offers it.
    writeFileSync(scriptFile, JSON.stringify(specsScript(true)));
    await click('.task-row[data-task="2"] button[name="attach-pointer"]');
    const attach = await until('the attach', () => app.daemonLines().find((l) => l.req === 'spec.attach'), 20000);
    assert.deepEqual([attach.ticket, attach.picks], ['t1', [{ home: 'h1', name: 'add-pay', format: 'openspec' }]]);
    const listed = await until('the pointed change in the list', async () => {
      const now = await rows();
      const left = await pointerRows();
      return now.some((r) => r.spec === '2') && left.find((r) => r.title === '1.1 Payments')?.buttons.length === 0 ? { now, left } : null;
    }, 30000).catch(async (e) => { throw new Error(`${e.message}: ${JSON.stringify(await rows())} ${JSON.stringify(await pointerRows())}`); });
    assert.match(listed.now.find((r) => r.spec === '2').name, /Add pay/);
    assert.equal(await inPage('return document.querySelectorAll(".notices .notice").length;'), 0);

    // "Attach Spec nowhere-held": no home holds it, the notice says so and why; nothing is sent.
    const attaches = app.daemonLines().filter((l) => l.req === 'spec.attach').length;
    await click('.task-row[data-task="3"] button[name="attach-pointer"]');
    const notice = await until('the notice', () => inPage(`
      const n = document.querySelector('.notices .notice');
      return n && { text: n.querySelector('.notice-text').textContent, detail: n.querySelector('.notice-detail')?.textContent };`), 30000);
    assert.deepEqual(notice, {
      text: 'Brelk could not change the holders of the task.',
      detail: NOT_IN_IT,
    });
    assert.equal(app.daemonLines().filter((l) => l.req === 'spec.attach').length, attaches);
    await app.screenshot('specs-pointer-notice.png');

    // "Start a Project for nowhere-held…": the new worktree project dialog, named after it.
    await click('.task-row[data-task="3"] button[name="start-pointer"]');
    const named = await until('the dialog on the name', () => inPage(`
      const d = document.querySelector('[data-dialog="new-worktree-project"]');
      return d && d.querySelector('textarea').value;`), 20000);
    assert.equal(named, 'nowhere-held');
    const preview = await until('the preview of the name', () => app.daemonLines().find((l) => l.req === 'project.worktree-preview' && l.name === 'nowhere-held'), 20000);
    assert.equal(preview.project, 7);
    // Once the project started, the pointer's target is looked for in its homes: none holds it,
    // and the notice says the project started without it.
    await inPage('for (const n of document.querySelectorAll(".notices .notice-close")) n.click();');
    await click('[data-dialog="new-worktree-project"] button[name="start-project"]');
    await until('the dialog closed', () => inPage('return !document.querySelector(\'[data-dialog="new-worktree-project"]\');'), 20000);
    const started = app.daemonLines().find((l) => l.req === 'project.worktree-start');
    assert.equal(started.name, 'nowhere-held');
    await until('the homes of the new project asked', () => app.daemonLines().some((l) => l.req === 'specs.stores' && l.project === 8), 20000);
    const after = await until('the notice of the new project', () => inPage(`
      const n = document.querySelector('.notices .notice');
      return n && { selected: m.mainProjects().selected?.id, text: n.querySelector('.notice-text').textContent, detail: n.querySelector('.notice-detail')?.textContent };`), 20000);
    assert.deepEqual(after, {
      selected: 8, text: 'Brelk could not change the holders of the task.',
      detail: NOT_IN_IT,
    });
  } finally {
    delete process.env.FAKE_SCRIPT;
  }
});

// The same pointer rows beside the real daemon: an initiative of the repository points at a change
// of the same repository that the project does not hold yet, and at one that no home holds.
test('beside the real daemon, a pointer row attaches its change by name and says so when no home holds it', async () => {
  await app?.stop();
  app?.stopDaemon();
  app = null;
  delete process.env.FAKE_SCRIPT;
  const planHome = join(temp, 'home-plan');
  const planRepo = join(temp, 'plan');
  mkdirSync(planHome, { recursive: true });
  const work = makeRepo(planRepo, planHome, {
    'openspec-initiative/changes/q3/proposal.md': '# Q3\n',
    'openspec-initiative/changes/q3/tasks.md': '## 1. Work\n- [ ] 1.1 Payments\n  - spec: add-pay\n- [ ] 1.2 Elsewhere\n  - spec: nowhere-held\n',
    'openspec/changes/add-pay/proposal.md': '# Add pay\n',
    'openspec/changes/add-pay/tasks.md': '- [x] 1 Take the card\n- [ ] 2 Send the receipt\n',
  });
  app = await startApp('specs-pointers-real', { daemon: 'real', home: planHome,
    answers: [{ pick: work }, { pick: join(work, 'openspec-initiative/changes/q3') }] });
  await connected(app);
  await until('the specs views of the page', () => inPage('return specs !== null;').catch(() => false));
  const opened = await openFolder(app);
  await click(`.project-item[data-project="${opened.id}"]`);
  await click('#inspector-tab-specs');
  await until('the empty list of the project', () => inPage('return document.querySelector(".specs-none") !== null;'), 30000);
  assert.equal(await inPage('return await specs.attachFromFolder();'), 'attached');
  const initiative = await until('the initiative in the list', async () => (await rows()).find((r) => r.title === 'Q3'), 30000)
    .catch(async (e) => { throw new Error(`${e.message}: ${JSON.stringify(await rows())}`); });
  await inPage('for (const d of document.querySelectorAll(".spec-tasks")) d.open = true;');

  const pointerRows = () => inPage(`
    return [...document.querySelectorAll('.spec-row[data-spec="' + args[0] + '"] .task-row')].map((t) => ({
      task: t.dataset.task, title: t.querySelector('.task-title').textContent,
      buttons: [...t.querySelectorAll('button[name="attach-pointer"], button[name="start-pointer"]')].map((b) => b.textContent),
    }));`, initiative.spec);
  const before = await until('the pointer rows with their actions', async () => {
    const now = await pointerRows();
    return now.length === 2 && now.every((r) => r.buttons.length === 2) ? now : null;
  }, 30000).catch(async (e) => { throw new Error(`${e.message}: ${JSON.stringify(await pointerRows())}`); });
  assert.deepEqual(before.map((r) => [r.title, r.buttons]), [
    ['1.1 Payments', ['Attach Spec add-pay', 'Start a Project for add-pay…']],
    ['1.2 Elsewhere', ['Attach Spec nowhere-held', 'Start a Project for nowhere-held…']],
  ]);
  const [pay, elsewhere] = before;
  // Neither target is held, so the initiative counts both as not attached.
  assert.deepEqual((await rows()).find((r) => r.spec === initiative.spec).chips, ['2 not attached']);
  await app.screenshot('specs-pointers-real.png');

  // "Attach Spec add-pay": the repository's home holds it; the list shows the change with its
  // state and counts, and the pointer row, whose target this project now holds, offers nothing.
  await click(`.spec-row[data-spec="${initiative.spec}"] .task-row[data-task="${pay.task}"] button[name="attach-pointer"]`);
  const listed = await until('the pointed change in the list', async () => {
    const now = await rows();
    const left = await pointerRows();
    const change = now.find((r) => r.title === 'Add pay' || /add-pay/.test(r.title));
    return change && / 1 of 2 tasks are done\./.test(change.name) && left.find((r) => r.task === pay.task)?.buttons.length === 0
      ? { change, left } : null;
  }, 30000).catch(async (e) => { throw new Error(`${e.message}: ${JSON.stringify(await rows())} ${JSON.stringify(await pointerRows())}`); });
  assert.match(listed.change.name, /^Spec: .+, (ready|nothing is ready)\. 1 of 2 tasks are done\. 1 not started\.$/);
  assert.deepEqual(listed.left.find((r) => r.task === elsewhere.task).buttons.length, 2);
  // The initiative now counts its held target by that spec's state.
  await until('the initiative counting the held target', async () =>
    (await rows()).find((r) => r.spec === initiative.spec)?.chips.includes('1 not attached'), 30000)
    .catch(async (e) => { throw new Error(`${e.message}: ${JSON.stringify(await rows())}`); });
  assert.equal(await inPage('return document.querySelectorAll(".notices .notice").length;'), 0);

  // "Attach Spec nowhere-held": no home of the project holds it; the notice says so and why.
  await click(`.spec-row[data-spec="${initiative.spec}"] .task-row[data-task="${elsewhere.task}"] button[name="attach-pointer"]`);
  const notice = await until('the notice', () => inPage(`
    const n = document.querySelector('.notices .notice');
    return n && { text: n.querySelector('.notice-text').textContent, detail: n.querySelector('.notice-detail')?.textContent };`), 30000);
  assert.deepEqual(notice, {
    text: 'Brelk could not change the holders of the task.',
    detail: NOT_IN_IT,
  });
  assert.equal((await rows()).length, 2);
  await app.screenshot('specs-pointer-notice-real.png');
});
