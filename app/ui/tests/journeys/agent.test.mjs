// Journey of an agent's work: a repository opened as a project; the new worktree project dialog
// starts the fake harness (tests/fixtures/journey-claude, on the login PATH) in a new worktree; the
// agent's lane in the Agents tab follows its hooks: named after the prompt and done once it stops.
// The harness is set up first in the Settings window's Harnesses section, as a person does. The
// worktree's task list is attached from the Specs tab through the folder picker; the agent claims
// a task of it through the tool server, and the hold shows on the task's row with the agent's name.
import assert from 'node:assert/strict';
import { dirname, join } from 'node:path';
import { after, test } from 'node:test';
import { until } from '../page/app.mjs';
import { click as clickOn, fakeHarness, journey, makeRepo, setUpClaude } from './journey.mjs';

const j = journey('agent');
after(() => j.end());

const click = (css) => clickOn(j, css);
let harnessLog = () => [];
const lanes = () => j.inPage(`return [...document.querySelectorAll('#inspector-agents .agent-lane')].map((l) =>
  l.querySelector('.agent-name').textContent + ' | ' + l.querySelector('.agent-meta').textContent);`);

// The task rows of the one list, opened, and the holders on each.
const openTasks = () => until('the tasks of the row', () => j.inPage(`
  const tasks = document.querySelector('.spec-row .spec-tasks');
  if (!tasks || tasks.hidden) return false;
  tasks.open = true;
  return tasks.querySelectorAll('.task-row').length > 0;`), 30000);
const taskRows = () => j.inPage(`return [...document.querySelectorAll('.spec-row .task-row')].map((t) => ({
  text: t.querySelector('.task-title').textContent,
  holders: [...t.querySelectorAll('.task-holder')].map((h) => h.textContent) }));`);

test('an agent\'s work: the fake harness started in a new worktree, its lane following its hooks', async () => {
  const repo = makeRepo(join(j.temp, 'app'), j.home, { 'README.md': 'app\n', 'notes/tasks.md': '# Tasks\n- [ ] 1 Parse the input\n- [ ] 2 Print the report\n' });
  harnessLog = fakeHarness(j);
  // The worktree is made beside the repository, named after the project; its notes folder is the
  // picker's second answer.
  const notes = join(dirname(repo), 'app-Fix-login', 'notes');
  await j.begin({ answers: [{ pick: repo }, { pick: notes }] });

  await j.step('the harness set up in the Settings window', () => setUpClaude(j));

  const project = await j.step('the repository opened as a project', async () => {
    await until('the window able to act', () => j.inPage('return m.mainFolders()?.canAct() ?? false;').catch(() => false), 30000);
    const opened = await j.app.control({ invoke: 'open_folder' });
    assert.ok(opened.ok?.opened?.id, JSON.stringify(opened));
    await until('the project in the list', () => j.inPage('return m.mainProjects().list.some((p) => p.id === args[0]);', opened.ok.opened.id), 30000);
    return opened.ok.opened.id;
  });

  await j.step('the new worktree dialog with the agent and the prompt', async () => {
    await click(`.project-item[data-project="${project}"]`);
    await click('.project-actions');
    await click('.menu-item[data-item="new-worktree-project"]');
    const dialog = await j.app.driver.findElement({ css: '[data-dialog="new-worktree-project"]' });
    // The first line names the project, the rest is the agent's prompt.
    await dialog.findElement({ css: 'textarea' }).sendKeys('Fix login');
    await j.inPage(`const text = document.querySelector('[data-dialog="new-worktree-project"] textarea');
      text.value += '\\nFix the login bug'; text.dispatchEvent(new Event('input'));`);
    await dialog.findElement({ css: 'select[name="agent"] option[value="claude"]' }).click();
    await until('Start Project on', () => j.inPage(`
      const b = document.querySelector('[data-dialog="new-worktree-project"] button[name="start-project"]');
      return b && !b.disabled;`), 30000);
  });

  await j.step('the agent started in the new worktree', async () => {
    await click('[data-dialog="new-worktree-project"] button[name="start-project"]');
    await until('the dialog closes', () => j.inPage('return !document.querySelector(\'[data-dialog="new-worktree-project"]\');'), 30000);
    const started = await until('the harness started', () => harnessLog().find((l) => l.started), 60000)
      .catch((e) => { throw new Error(`${e.message}: ${JSON.stringify(harnessLog())}`); });
    // The worktree beside the repository, named after the project.
    assert.equal(dirname(started.cwd), dirname(repo));
    assert.match(started.cwd, /\/app-fix-login$/i);
    assert.equal(started.source, 'startup');
  });

  await j.step('the agent\'s lane follows its hooks', async () => {
    await click('#inspector-tab-agents');
    // Done with its turn, and seen at once: its terminal's pane shows, which marks it seen (Idle).
    await until('the named lane of the agent', async () => (await lanes()).includes('Fix the login bug | Claude Code · Idle'), 30000)
      .catch(async (e) => { throw new Error(`${e.message}: ${JSON.stringify(await lanes())} ${JSON.stringify(harnessLog())}`); });
    for (const hook of harnessLog().filter((l) => l.hook)) assert.equal(hook.status, 0, JSON.stringify(hook));
  });

  await j.step('the task list attached in the Specs tab', async () => {
    await click('#inspector-tab-specs');
    await until('the empty list of the project', () => j.inPage('return document.querySelector(".specs-none") !== null;'), 30000);
    await click('.specs-attach');
    const row = await until('the task list\'s row', () => j.inPage(`
      const rows = [...document.querySelectorAll('.spec-row')];
      return rows.length === 1 ? { spec: rows[0].dataset.spec, name: rows[0].querySelector('.spec-open').getAttribute('aria-label') } : null;`), 30000);
    assert.match(row.name, /\. 0 of 2 tasks are done\. 2 not started\.$/);
    assert.equal(await j.inPage('return document.querySelectorAll(".notices .notice").length;'), 0);
    await openTasks();
    assert.deepEqual(await taskRows(), [{ text: '1 Parse the input', holders: [] }, { text: '2 Print the report', holders: [] }]);
  });

  await j.step('the agent claims a task through the tool server', async () => {
    const terminal = await j.inPage('return [...m.mainTerminals().panes.keys()][0] ?? null;');
    await j.app.driver.findElement({ css: `.terminal-pane[data-terminal="${terminal}"] .xterm` }).click();
    await j.app.driver.actions().sendKeys('/tool claim_tasks {"tasks":[{"plan":"notes/tasks.md","task":"1"}]}\n').perform();
    const answer = await until('the tool\'s answer', () => harnessLog().find((l) => l.tool === 'claim_tasks'), 30000)
      .catch((e) => { throw new Error(`${e.message}: ${JSON.stringify(harnessLog())}`); });
    assert.equal(answer.answer.result?.isError ?? false, false, JSON.stringify(answer));
    assert.match(JSON.stringify(answer.answer.result), /\\"ok\\":true/);
    const held = await until('the hold in the window', () => j.inPage(`
      const p = m.mainProjects().selected; const h = p && m.mainTasks().holds.of(p.id);
      return h && h.holds.find((x) => x.number === '1') || null;`), 20000)
      .catch(async (e) => { throw new Error(`${e.message}: ${JSON.stringify(await j.inPage('const p = m.mainProjects().selected; return p && m.mainTasks().holds.of(p.id);'))}`); });
    assert.equal(held.number, '1');
  });

  await j.step('the hold shown in the Specs tab', async () => {
    await openTasks();
    const rows = await until('the holder on the task\'s row', async () => {
      const now = await taskRows();
      return now.some((r) => r.holders.length) ? now : null;
    }, 20000).catch(async (e) => { throw new Error(`${e.message}: ${JSON.stringify(await taskRows())}`); });
    assert.deepEqual(rows, [{ text: '1 Parse the input', holders: ['Fix the login bug'] }, { text: '2 Print the report', holders: [] }]);
    // The list's row names its holders too.
    assert.deepEqual(await j.inPage('return [...document.querySelectorAll(".spec-row .spec-holders:not([hidden]) .spec-holder")].map((n) => n.textContent);'),
      ['Fix the login bug']);
  });
});
