// Journey of the review loop: the fake harness (tests/fixtures/journey-claude) set up in the
// Settings window and started in a terminal pane of the project, where it takes its first turn;
// a file opened in the viewer from the Files tab, lines of it selected by the keys, a thread made
// on them from the Comment button, sent to the agent from the Threads tab; the agent reads it and
// answers through the tool server, its answer shows in the thread's card beside the lines, and the
// card's Resolve resolves it.
import assert from 'node:assert/strict';
import { join } from 'node:path';
import { after, test } from 'node:test';
import { Key } from 'selenium-webdriver';
import { until } from '../page/app.mjs';
import { click as clickOn, fakeHarness, journey, makeRepo, prompted, screenText, setUpClaude } from './journey.mjs';

const j = journey('review');
after(() => j.end());

const click = (css) => clickOn(j, css);
let harnessLog = () => [];
const lanes = () => j.inPage(`return [...document.querySelectorAll('#inspector-agents .agent-lane')].map((l) =>
  l.querySelector('.agent-name').textContent + ' | ' + l.querySelector('.agent-meta').textContent);`);
// The cards of the margin beside the open file: name, state words, last comment and the thread's buttons.
const cards = () => j.inPage(`return [...document.querySelectorAll('.thread-margin .thread-card:not(.draft)')].filter((n) => !n.hidden).map((n) => ({
  name: n.getAttribute('aria-label'), state: n.querySelector('.thread-card-state').textContent,
  body: [...n.querySelectorAll('.thread-card-body')].pop()?.textContent.trim() ?? '',
  actions: [...n.querySelectorAll('.thread-card-actions button')].map((b) => b.textContent) }));`);
const PARSER = 'def parse(text):\n    return text.split()\n\n\ndef report(words):\n    print(len(words))\n';
const ANSWER = 'An empty text now gives an empty list.';

// Makes the agent call the tool `name` with `args`: the line goes into its pane as input (the
// viewer is on the stage, and it is the agent's doing, not the person's); answers the text of the
// tool's answer from the harness's log.
async function tool(pane, name, args) {
  const before = harnessLog().filter((l) => l.tool === name).length;
  await j.inPage('m.mainTerminals().panes.get(args[0]).screen.term.input(args[1], false);', pane, `/tool ${name} ${JSON.stringify(args)}\r`);
  const answer = await until(`the answer of ${name}`, () => harnessLog().filter((l) => l.tool === name)[before], 30000)
    .catch((e) => { throw new Error(`${e.message}: ${JSON.stringify(harnessLog())}`); });
  assert.equal(answer.answer.result?.isError ?? false, false, JSON.stringify(answer));
  return answer.answer.result.content.map((c) => c.text).join('');
}

test('the review loop: a thread on selected lines, sent to the agent, answered through the tool server, resolved', async () => {
  const repo = makeRepo(join(j.temp, 'app'), j.home, { 'README.md': 'app\n', 'parser.py': PARSER });
  harnessLog = fakeHarness(j);
  await j.begin({ answers: [{ pick: repo }] });
  // A window wide enough for the cards beside the file's text.
  await j.app.driver.manage().window().setRect({ x: 0, y: 0, width: 1580, height: 980 }).catch(() => {});

  await j.step('the harness set up in the Settings window', () => setUpClaude(j));

  const project = await j.step('the repository opened as a project', async () => {
    await until('the window able to act', () => j.inPage('return m.mainFolders()?.canAct() ?? false;').catch(() => false), 30000);
    await click('.open-folder-here');
    return until('the project selected in the sidebar', () => j.inPage(`
      const pr = m.mainProjects();
      const p = pr.list.find((p) => Array.isArray(p.folders) && p.folders.some((f) => f.path === args[0]));
      return p && pr.selected && pr.selected.id === p.id ? p.id : null;`, repo), 30000);
  });

  const pane = await j.step('the agent\'s first turn in a terminal pane', async () => {
    const id = await until('a pane of the project', () => j.inPage('return m.mainTerminals().newTerminal();'), 30000);
    await until('the first prompt', async () => prompted(await screenText(j, id)), 30000);
    await j.app.driver.findElement({ css: `.terminal-pane[data-terminal="${id}"] .xterm` }).click();
    await j.app.driver.actions().sendKeys('claude \'Write the parser\'\n').perform();
    await click('#inspector-tab-agents');
    // Done with its turn, and seen at once: its terminal's pane shows, which marks it seen (Idle).
    await until('the agent done with its turn', async () => (await lanes()).includes('Write the parser | Claude Code · Idle'), 30000)
      .catch(async (e) => { throw new Error(`${e.message}: ${JSON.stringify(await lanes())} ${JSON.stringify(harnessLog())}`); });
    return id;
  });

  await j.step('the file opened in the viewer from the Files tab', async () => {
    await click('#inspector-tab-files');
    await click('.files-tree .file-row[data-path="parser.py"]');
    await until('the file as text', () => j.inPage(`const v = m.mainFiles().viewer;
      return v.file?.path === 'parser.py' && v.node.dataset.shows === 'text' && v.editor.text() === args[0];`, PARSER), 20000);
  });

  await j.step('two lines selected by the keys', async () => {
    await j.app.driver.findElement({ css: '.file-viewer .monaco-editor .view-lines' }).click();
    await j.app.driver.actions().keyDown(Key.CONTROL).sendKeys(Key.HOME).keyUp(Key.CONTROL)
      .keyDown(Key.SHIFT).sendKeys(Key.ARROW_DOWN, Key.ARROW_DOWN).keyUp(Key.SHIFT).perform();
    const selected = await j.inPage(`const s = m.mainFiles().viewer.editor.monaco.getSelection();
      return [s.startLineNumber, s.startColumn, s.endLineNumber, s.endColumn];`);
    assert.deepEqual(selected, [1, 1, 3, 1]);
    await until('the Comment button', () => j.inPage(`const b = document.querySelector('.thread-comment-button');
      return !!b && !b.hidden;`), 20000);
  });

  await j.step('a thread made on the lines', async () => {
    await click('.thread-comment-button');
    await until('the draft box has the focus', () => j.inPage('return document.activeElement?.classList.contains("thread-draft-text");'), 20000);
    await j.app.driver.actions().sendKeys('Handle empty input').perform();
    await click('.thread-card.draft .button.primary');
    const made = await until('the thread\'s card', async () => {
      const now = await cards();
      return now.length === 1 && !(await j.inPage('return !!document.querySelector(".thread-card.draft");')) ? now : null;
    }, 20000).catch(async (e) => { throw new Error(`${e.message}: ${JSON.stringify(await cards())}`); });
    assert.deepEqual(made, [{ name: 'Thread on parser.py lines 1 to 2 not sent', state: 'not sent', body: 'Handle empty input', actions: [] }]);
  });

  await j.step('the thread sent to the agent from the Threads tab', async () => {
    await click('#inspector-tab-threads');
    await click('.threads-panel .threads-send');
    await until('the message typed into the agent', () => harnessLog().some((l) => l.prompt !== undefined && l.prompt !== 'Write the parser'), 30000)
      .catch((e) => { throw new Error(`${e.message}: ${JSON.stringify(harnessLog())}`); });
    await until('the card sent, the agent\'s turn', async () => (await cards())[0]?.state === 'agent\'s turn', 20000)
      .catch(async (e) => { throw new Error(`${e.message}: ${JSON.stringify(await cards())}`); });
  });

  await j.step('the agent\'s answer through the tool server in the card', async () => {
    const listed = await tool(pane, 'list_threads', {});
    const ref = listed.match(/t_[a-z_]+/)?.[0];
    assert.ok(ref, listed);
    assert.match(await tool(pane, 'get_threads', { ids: [ref] }), /Handle empty input/);
    await tool(pane, 'create_comments', { comments: [{ thread_id: ref, body: ANSWER }] });
    const shown = await until('the answer in the card', async () => {
      const now = await cards();
      return now[0]?.body === ANSWER ? now : null;
    }, 20000).catch(async (e) => { throw new Error(`${e.message}: ${JSON.stringify(await cards())}`); });
    assert.deepEqual(shown, [{ name: shown[0].name, state: 'your turn', body: ANSWER, actions: ['Quick Response', 'Reply', 'Resolve'] }]);
    // The panel shows both comments, the person's and the agent's.
    assert.deepEqual(await j.inPage('return [...document.querySelectorAll(".threads-panel .thread")].map((t) => t.textContent.includes(args[0]) && t.textContent.includes("Handle empty input"));', ANSWER),
      [true]);
  });

  await j.step('the thread resolved from its card', async () => {
    await click('.thread-margin .thread-card-actions .thread-resolve');
    const resolved = await until('the thread resolved', () => j.inPage(`
      const t = m.mainThreads().store.threads(args[0]);
      return t.length === 1 && t[0].state === 'resolved' ? t[0].comments.map((c) => c.body) : null;`, project), 20000);
    assert.deepEqual(resolved, ['Handle empty input', ANSWER]);
    // A resolved thread leaves the margin; the panel folds it under "Resolved".
    await until('the card gone from the margin', async () => (await cards()).length === 0, 20000);
    assert.equal(await j.inPage('return document.querySelector(\'.threads-group[data-group="resolved"] .threads-group-toggle\')?.textContent ?? null;'), 'Resolved 1');
    // The daemon keeps it resolved.
    const listed = await j.app.control({ invoke: 'thread_list', args: { project } });
    assert.deepEqual(listed.ok?.threads?.map((t) => t.state), ['resolved'], JSON.stringify(listed));
  });
});
