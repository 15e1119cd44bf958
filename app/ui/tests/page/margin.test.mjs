// Page test of the review threads in the file viewer and of the threads panel, in the real app
// beside the real daemon in a temp HOME, on a project made of a git repository in a temp folder:
// threads beside the lines of a file that became shorter (a thread past the end on the last
// line, a run of unsent threads), a new thread from a selection by the key and its create
// request, unsaved edits that block the key and the button, the margin step and its
// announcement, then the panel: the send tip, two agents and the agent dialog, Resolve All and
// Clear Resolved, and the empty panel. Then the cards' own writes: a reply typed in a card, an
// edit and a delete of the user's pending comment, a comment's menu and its Copy text, Escape
// dropping a draft, the composer of a narrow view's card panel keeping its text over a change on
// disk, and the card of a thread whose agent ended. Last, an open card's quick responses (its
// menu, a pick, the keys), a comment of an agent with its Open the agent, and the switch of a
// GitHub thread's reply between a private note and a reply on GitHub.
//
// The environment names the parts (CMake sets them): BRELK_APP_BIN, BRELK_DAEMON_BIN and
// BRELK_PAGE_OUT.
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { mkdtempSync, realpathSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, test } from 'node:test';
import { Key } from 'selenium-webdriver';
import { connected, makeRepo, openFolder, pageRunner, removeTemp, startApp, until } from './app.mjs';

const temp = mkdtempSync(join(tmpdir(), 'brelk-margin-'));
const home = join(temp, 'home');
const repo = join(temp, 'shop');
let app = null;
let project = null;
let folder = null;

after(async () => {
  await app?.stop();
  app?.stopDaemon();
  await removeTemp(temp);
});

const lines = (n) => Array.from({ length: n }, (_, i) => `export const v${i + 1} = ${i + 1};`);

// Runs `body` in the main page with the window's threads (th), the module (m) and the arguments.
const inPage = pageRunner(() => app, ['th:mainThreads', 'm']);

const chord = async (key) => app.driver.actions().keyDown(Key.CONTROL).keyDown(Key.META).sendKeys(key)
  .keyUp(Key.META).keyUp(Key.CONTROL).perform();

// The cards of the margin: key, name, class and box.
const cards = () => inPage(`return [...document.querySelectorAll('.thread-margin .thread-cards > *')].filter((n) => !n.hidden).map((n) => {
  const r = n.getBoundingClientRect();
  return { key: n.dataset.card, name: n.getAttribute('aria-label'), joins: n.classList.contains('joins'), top: Math.round(r.top), bottom: Math.round(r.bottom) };
});`);

test('threads beside a file, a new thread from a selection, and the threads panel', async () => {
  makeRepo(repo, home, { 'src/a.ts': lines(30).join('\n') + '\n' });
  const work = realpathSync(repo);
  app = await startApp('margin', { daemon: 'real', home, answers: [{ pick: work }] });
  await connected(app);
  await until('the threads of the page', () => inPage('return th !== null && th.margin !== null;').catch(() => false));

  const opened = await openFolder(app);
  project = opened.id;
  folder = opened.folders[0].id;
  await until('the first list', () => inPage('return th.store.status(arguments[0]) === "ready";', project), 30000);

  // Threads made by another caller: one on line 28, two on line 5 and one on line 6; the file
  // then shrinks to 20 lines.
  const made = [];
  for (const [line, n] of [[28, 1], [5, 2], [5, 3], [6, 4]]) {
    const got = await app.control({ invoke: 'thread_create', args: {
      project, folder, path: 'src/a.ts', line, span: 0, text: `export const v${line} = ${line};`, body: `Remark ${n}`, token: String(n).repeat(32),
    } });
    assert.ok(got.ok, JSON.stringify(got));
    made.push(got.ok.id);
  }
  writeFileSync(join(repo, 'src/a.ts'), lines(20).join('\n') + '\n');
  await until('the threads in the store', () => inPage('return th.store.threads(arguments[0]).length === 4;', project));

  // A window wide enough for the cards beside the text.
  await app.driver.manage().window().setRect({ x: 0, y: 0, width: 1580, height: 980 }).catch(() => {});
  await inPage(`const [project, folder] = args;
    m.mainFiles().viewer.open({ project, folder, path: 'src/a.ts', folderShown: 'shop', missing: false });`, project, folder);
  await until('the file as text', () => inPage(`return document.querySelector('.file-viewer').dataset.shows === 'text'
    && m.mainFiles().viewer.editor.monaco.getModel().getLineCount() === 21;`), 20000);
  const width = await inPage(`return Math.round(document.querySelector('.file-viewer').getBoundingClientRect().width);`);
  assert.ok(width >= 760, `the viewer is ${width} pixels wide`);
  // Four cards whose places have settled (a card's height is known once its text is drawn).
  const shown = await until('four cards in their places', async () => {
    const now = await cards();
    if (now.length !== 4) return null;
    await new Promise((r) => setTimeout(r, 300));
    return JSON.stringify(await cards()) === JSON.stringify(now) ? now : null;
  });
  // By line: the two on line 5 form a run (the second joins and touches), the one on line 6
  // starts anew, and the one past the end shows on the last line.
  assert.deepEqual(shown.map((c) => [c.key, c.name, c.joins]), [
    [`thread:${made[1]}`, 'Thread on a.ts line 5 not sent', false],
    [`thread:${made[2]}`, 'Thread on a.ts line 5 not sent', true],
    [`thread:${made[3]}`, 'Thread on a.ts line 6 not sent', false],
    [`thread:${made[0]}`, 'Thread on a.ts line 21 not sent', false],
  ]);
  assert.equal(shown[1].top, shown[0].bottom, 'the cards of a run touch');
  assert.ok(shown[2].top >= shown[1].bottom + 8, 'a new run keeps its gap');
  const margin = await until('the ranges over the lines', () => inPage(`const n = document.querySelector('.thread-margin');
    const ranges = document.querySelectorAll('.file-viewer .view-overlays .thread-range').length;
    return ranges >= 3 ? { width: Math.round(n.getBoundingClientRect().width), layout: n.dataset.layout } : null;`));
  assert.deepEqual([margin.width, margin.layout], [288, 'wide']);
  await app.screenshot('margin-wide.png');

  // Lines 3 to 7 selected, ending at column 1 of line 7: the button shows, and the key starts a
  // thread on lines 3 to 6.
  await inPage(`const ed = m.mainFiles().viewer.editor.monaco;
    ed.setSelection({ startLineNumber: 3, startColumn: 1, endLineNumber: 7, endColumn: 1 }); ed.focus();`);
  const button = await until('the Comment button', () => inPage(`const b = document.querySelector('.thread-comment-button');
    return b && !b.hidden ? { left: Math.round(b.getBoundingClientRect().right), margin: Math.round(document.querySelector('.thread-margin').getBoundingClientRect().left) } : null;`));
  assert.ok(button.left <= button.margin - 10, JSON.stringify(button));
  await chord('c');
  const draft = await until('the new draft', () => inPage(`const d = th.drafts.all().find((x) => x.kind === 'new');
    return d ? { line: d.line, span: d.span, kept: d.kept, focus: document.activeElement?.className ?? '' } : null;`));
  assert.deepEqual([draft.line, draft.span, draft.kept], [3, 3, lines(20).slice(2, 6)]);
  await until('the draft box has the focus', () => inPage(`return document.activeElement?.classList.contains('thread-draft-text');`));
  await app.screenshot('margin-draft.png');
  await app.driver.actions().sendKeys('Why these four?').perform();
  await app.driver.actions().keyDown(Key.CONTROL).sendKeys(Key.ENTER).keyUp(Key.CONTROL).perform();
  const created = await until('the new thread in the store', () => inPage(`const t = th.store.threads(arguments[0]).find((x) => x.comments[0]?.body === 'Why these four?');
    return t && th.drafts.all().length === 0 ? { line: t.line, span: t.span, path: t.path, folder: t.folder } : null;`, project));
  assert.deepEqual(created, { line: 3, span: 3, path: 'src/a.ts', folder });
  // The create request the window sent carried the range and the kept lines.
  const sent = await app.control({ invoke: 'thread_list', args: { project } });
  assert.ok(sent.ok, JSON.stringify(sent));
  const record = sent.ok.threads.find((t) => t.comments?.[0]?.body === 'Why these four?');
  assert.deepEqual([record.line, record.span], [3, 3]);

  // The cursor moved by hand onto a line where threads start is announced; the step key goes
  // from the cursor's line to the next thread and gives its card the focus.
  await inPage(`const ed = m.mainFiles().viewer.editor.monaco; ed.setPosition({ lineNumber: 4, column: 1 }); ed.focus();`);
  await app.driver.actions().sendKeys(Key.ARROW_DOWN).perform();
  await until('the announcement', () => inPage(`return th.announcer.textContent === 'Thread, not sent. Ctrl+Super+. goes to it.' || th.announcer.textContent;`)
    .then((v) => v === true));
  await chord('.');
  const stepped = await until('the card of the next thread focused', () => inPage(`return document.activeElement?.dataset?.card ?? null;`));
  // From line 5 the first thread starting at or after it: the first of the two on line 5.
  assert.equal(stepped, `thread:${made[1]}`);

  // Unsaved changes: no button and no new thread from the key.
  await inPage(`const ed = m.mainFiles().viewer.editor.monaco;
    ed.executeEdits('test', [{ range: { startLineNumber: 1, startColumn: 1, endLineNumber: 1, endColumn: 1 }, text: '// x\\n' }]);
    ed.setSelection({ startLineNumber: 3, startColumn: 1, endLineNumber: 4, endColumn: 5 }); ed.focus();`);
  await until('the viewer holds unsaved changes', () => inPage('return m.mainFiles().viewer.dirty;'));
  await new Promise((r) => setTimeout(r, 300));
  assert.equal(await inPage(`return document.querySelector('.thread-comment-button').hidden;`), true);
  await chord('c');
  await new Promise((r) => setTimeout(r, 300));
  assert.equal(await inPage('return th.drafts.all().length;'), 0);
  await inPage(`const ed = m.mainFiles().viewer.editor.monaco; ed.trigger('test', 'undo', null); ed.focus();`);
  await until('the edit undone', () => inPage('return !m.mainFiles().viewer.dirty;'));

  // The margin step: no resolved thread in the file, so "open" goes to "hidden" and back.
  await chord('[');
  await until('the margin hidden', () => inPage(`return th.controller.margin.mode === 'hidden' && document.querySelector('.thread-margin').hidden
    && th.announcer.textContent === 'Comments are hidden.';`));
  await chord('[');
  await until('the margin shown', () => inPage(`return th.controller.margin.mode === 'open' && th.announcer.textContent === 'Comments are shown.';`));

  // A narrow view: icons in a 28-pixel strip; a click opens the card beside it.
  await inPage(`document.querySelector('.file-viewer').style.right = 'auto'; document.querySelector('.file-viewer').style.width = '600px';`);
  await until('the narrow margin', () => inPage(`const n = document.querySelector('.thread-margin');
    return n.dataset.layout === 'narrow' && Math.round(n.getBoundingClientRect().width) === 28 && n.querySelectorAll('.thread-icon').length === 5;`));
  // The strip drawn again with nothing changed keeps its icons: a click whose press and release
  // fall on either side of the draw is not lost.
  await inPage(`window.keptIcon = document.querySelector('.thread-icon'); window.drawn = false; th.margin.later(true);
    requestAnimationFrame(() => requestAnimationFrame(() => { window.drawn = true; }));`);
  await until('the strip drawn again', () => inPage('return window.drawn;'));
  assert.equal(await inPage(`return window.keptIcon.isConnected && document.querySelector('.thread-icon') === window.keptIcon;`), true);
  // The strip is drawn again while the view settles into its new width: click the icon shown now.
  await until('the icon clicked', async () => {
    try {
      await app.driver.findElement({ css: '.thread-icon' }).click();
      return true;
    } catch (e) {
      if (e.name === 'StaleElementReferenceError') return null;
      throw e;
    }
  });
  await until('the card panel', () => inPage(`const p = document.querySelector('.thread-card-panel'); return !p.hidden && p.querySelector('.thread-card') !== null;`));
  await app.screenshot('margin-narrow.png');
  await inPage(`document.querySelector('.file-viewer').style.removeProperty('right'); document.querySelector('.file-viewer').style.removeProperty('width');`);

  // The panel: five pending comments of the user's, none for GitHub.
  await app.driver.findElement({ css: '#inspector-tab-threads' }).click();
  const send = await until('the send button', () => inPage(`const b = document.querySelector('.threads-panel .threads-send');
    return b ? { text: b.textContent, tip: b.title, disabled: b.disabled } : null;`));
  assert.deepEqual(send, { text: 'Send 5', tip: 'Send the 5 comments that you did not send to the agent', disabled: false });

  // Two agents in the project: the button opens the agent dialog; "Send" with the first choice
  // sends with no agent.
  await inPage(`const [project] = args;
    const agent = (id, name) => ({ id, project, terminal: null, harness: 'claude', name, state: 'idle', started_at: 1, ended_at: null,
      archived: false, deleted: false, resume: { can: false }, copy_id: false, rested: false });
    m.mainAgents().store.event(project, [agent(901, 'First'), agent(902, 'Second')]);`, project);
  await clickOn('.threads-panel .threads-send');
  const dialog = await until('the agent dialog', () => inPage(`const d = document.querySelector('.threads-dialog');
    return d ? { heading: d.querySelector('h2').textContent, text: d.querySelector('.ask-detail').textContent,
      choices: [...d.querySelectorAll('.threads-choice')].map((l) => [l.textContent, l.querySelector('input').checked]),
      chooser: d.querySelector('.threads-agent-row').hidden } : null;`));
  assert.deepEqual(dialog, {
    heading: 'Choose an agent for this round Waits to Send',
    text: 'The threads span files that two agents wrote. Choose how to deliver them.',
    choices: [["Route each file's threads to its last author", true], ['Send all threads to one agent', false]],
    chooser: true,
  });
  await app.screenshot('panel-dialog.png');
  await app.driver.findElement({ css: '.threads-dialog .button.primary' }).click();
  await until('the comments sent', () => inPage(`return th.store.threads(arguments[0]).every((t) => t.state !== 'pending'
    && t.comments.every((c) => !c.pending)) && !document.querySelector('.threads-send');`, project), 20000);

  // The panel's key resolves the selected row.
  await clickOn('.threads-group[data-group="agent"] .thread');
  await chord('r');
  await until('the row resolved by the key', () => inPage(`return th.store.threads(arguments[0]).filter((t) => t.state === 'resolved').length === 1;`, project));

  // Resolve All resolves the open threads; the "Resolved" group starts folded, and unfolded it
  // offers Clear Resolved, which leaves the panel empty.
  // (The panel draws its head again as the threads change: the button is found at each try.)
  await clickOn('.threads-panel-head .button:enabled');
  const folded = await until('all resolved', () => inPage(`const g = document.querySelector('.threads-group[data-group="resolved"]');
    return th.store.threads(arguments[0]).every((t) => t.state === 'resolved') && g
      ? { toggle: g.querySelector('.threads-group-toggle').textContent, rows: g.querySelectorAll('.thread').length, clear: g.querySelector('.button') !== null } : null;`, project), 20000);
  assert.deepEqual(folded, { toggle: 'Resolved 5', rows: 0, clear: false });
  await clickOn('.threads-group[data-group="resolved"] .threads-group-toggle');
  assert.equal(await until('Clear Resolved', () => inPage(`return document.querySelector('.threads-group[data-group="resolved"] .button')?.textContent ?? null;`)),
    'Clear Resolved');
  await app.screenshot('panel-resolved.png');
  await clickOn('.threads-group[data-group="resolved"] .button');
  const empty = await until('the empty panel', () => inPage(`const e = document.querySelector('.threads-panel .threads-empty');
    return e ? e.textContent : null;`), 20000);
  assert.equal(empty, 'No threadsComment on a line of a file or a diff: Ctrl+Super+C, or the ＋ in the gutter.');

  // A file that is gone lists the threads that were on it.
  const last = await app.control({ invoke: 'thread_create', args: {
    project, folder, path: 'src/a.ts', line: 2, span: 0, text: 'export const v2 = 2;', body: 'Keep this\nsecond line', token: '7'.repeat(32),
  } });
  assert.ok(last.ok, JSON.stringify(last));
  rmSync(join(repo, 'src/a.ts'));
  await inPage(`m.mainFiles().viewer.reread();`);
  const gone = await until('the list of a file that is gone', () => inPage(`const g = document.querySelector('.thread-gone');
    return g && !g.hidden ? { label: g.getAttribute('aria-label'), rows: [...g.querySelectorAll('.thread-gone-row')].map((r) => r.textContent) } : null;`), 20000);
  assert.deepEqual(gone, { label: 'Threads on src/a.ts, 1', rows: ['line 2Keep thisnot sent'] });
  await app.screenshot('margin-gone.png');
});

// The thread card of `id` as a person reads it: its comments (author, body, their buttons), its
// buttons, and the composer shown in it.
const card = (id) => inPage(`const n = document.querySelector('.thread-margin [data-card="thread:' + args[0] + '"]');
  if (!n) return null;
  const box = n.querySelector('textarea.thread-draft-text');
  return {
    comments: [...n.querySelectorAll('.thread-comment')].map((c) => [c.querySelector('.comment-author').textContent,
      c.querySelector('.thread-card-body')?.textContent.trim() ?? null,
      [...c.querySelectorAll('.thread-comment-actions > button')].map((b) => b.textContent || b.getAttribute('aria-label'))]),
    actions: [...n.querySelectorAll('.thread-card-actions button')].map((b) => b.textContent),
    box: box ? { value: box.value, placeholder: box.placeholder, label: box.getAttribute('aria-label'), focused: document.activeElement === box,
      hint: document.getElementById(box.getAttribute('aria-describedby'))?.textContent ?? null } : null,
  };`, id);

// The daemon's record of a thread.
const listed = async (id) => {
  const got = await app.control({ invoke: 'thread_list', args: { project } });
  assert.ok(got.ok, JSON.stringify(got));
  return got.ok.threads.find((t) => t.id === id) ?? null;
};

// A click on the first element of `css` once it can take one (cards move while they settle).
const clickOn = (css) => until(`a click on ${css}`, async () => {
  try {
    const [node] = await app.driver.findElements({ css });
    if (!node) return false;
    await node.click();
    return true;
  } catch (e) {
    if (['ElementNotInteractableError', 'StaleElementReferenceError', 'ElementClickInterceptedError'].includes(e.name)) return false;
    throw e;
  }
});
const ctrlEnter = () => app.driver.actions().keyDown(Key.CONTROL).sendKeys(Key.ENTER).keyUp(Key.CONTROL).perform();

test('a reply, an edit and a delete in the margin cards, Escape, and the narrow panel\'s composer over a change on disk', async () => {
  assert.ok(project !== null, 'the first test opened the project');
  writeFileSync(join(repo, 'src/b.ts'), lines(12).join('\n') + '\n');
  const made = await app.control({ invoke: 'thread_create', args: {
    project, folder, path: 'src/b.ts', line: 4, span: 0, text: 'export const v4 = 4;', body: 'First remark', token: '8'.repeat(32),
  } });
  assert.ok(made.ok, JSON.stringify(made));
  const id = made.ok.id;
  // Sent to the agent, the thread is open and takes replies.
  const sent = await app.control({ invoke: 'thread_send', args: { project } });
  assert.ok(sent.ok !== undefined, JSON.stringify(sent));
  await inPage(`const [project, folder] = args;
    m.mainFiles().viewer.open({ project, folder, path: 'src/b.ts', folderShown: 'shop', missing: false });`, project, folder);
  await until('the file as text', () => inPage(`return document.querySelector('.file-viewer').dataset.shows === 'text'
    && m.mainFiles().viewer.file?.path === 'src/b.ts' && m.mainFiles().viewer.editor.monaco.getModel().getLineCount() === 13;`), 20000);
  assert.deepEqual(await until('the open thread\'s card', async () => {
    const c = await card(id);
    return c && c.actions.length > 0 ? c : null;
  }), { comments: [['You', 'First remark', ['Comment actions']]], actions: ['Quick Response', 'Reply', 'Resolve'], box: null });

  // The comment's menu: what applies to a sent comment of the user's without a GitHub address;
  // Copy text puts its text on the clipboard.
  await clickOn(`[data-card="thread:${id}"] .thread-comment-more`);
  assert.deepEqual(await until('the comment menu', () => inPage(`const menu = document.querySelector('[data-card="thread:' + args[0] + '"] [role="menu"]');
    return menu && menu.contains(document.activeElement) ? [...menu.querySelectorAll('[role="menuitem"]')].map((b) => b.textContent) : null;`, id)),
  ['Go to the Line', 'Copy text']);
  await app.screenshot('margin-comment-menu.png');
  await clickOn(`[data-card="thread:${id}"] [role="menu"] [data-item="copy-text"]`);
  await until('the text on the clipboard', () => spawnSync('xclip', ['-o', '-selection', 'clipboard'], { encoding: 'utf8', timeout: 5000 }).stdout === 'First remark');
  assert.equal(await inPage(`return document.querySelector('[data-card="thread:' + args[0] + '"] [role="menu"]');`, id), null);

  // Reply: the composer opens in the card with the focus; the send key adds the comment.
  await clickOn(`[data-card="thread:${id}"] .thread-reply`);
  const reply = await until('the reply box focused', async () => ((await card(id))?.box?.focused ? (await card(id)).box : null));
  assert.deepEqual(reply, { value: '', placeholder: 'Reply', label: 'Reply on b.ts line 4', focused: true, hint: 'Ctrl+Enter adds. ⎋ cancels. Markdown.' });
  await app.driver.actions().sendKeys('A reply from the margin').perform();
  await app.screenshot('margin-reply.png');
  await ctrlEnter();
  const replied = await until('the reply in the daemon\'s list', async () => {
    const t = await listed(id);
    return t?.comments.some((c) => c.body === 'A reply from the margin') ? t : null;
  });
  const mine = replied.comments.find((c) => c.body === 'A reply from the margin');
  assert.deepEqual([mine.author, mine.pending], ['you', true]);
  // The card lists both comments; the user's pending one offers Edit and Delete.
  assert.deepEqual((await until('the reply in the card', async () => {
    const c = await card(id);
    return c?.comments.length === 2 && c.box === null ? c : null;
  })).comments, [['You', 'First remark', ['Comment actions']], ['You', 'A reply from the margin', ['Edit', 'Delete', 'Comment actions']]]);

  // Edit: the composer takes the comment's place with its text; the send key saves the change.
  await clickOn(`[data-card="thread:${id}"] [data-comment="${mine.id}"] .thread-edit`);
  const edit = await until('the edit box focused', async () => ((await card(id))?.box?.focused ? (await card(id)).box : null));
  assert.deepEqual(edit, { value: 'A reply from the margin', placeholder: 'Edit', label: 'Edit your comment on b.ts line 4', focused: true,
    hint: 'Ctrl+Enter saves. ⎋ cancels. Markdown.' });
  await app.driver.actions().sendKeys(' (edited)').perform();
  await app.screenshot('margin-edit.png');
  await ctrlEnter();
  await until('the edited body in the daemon\'s list', async () => (await listed(id))?.comments.find((c) => c.id === mine.id)?.body === 'A reply from the margin (edited)');
  await until('the edited body in the card', async () => (await card(id))?.comments[1]?.[1] === 'A reply from the margin (edited)');

  // Escape drops a draft: the reply's box goes, and with it the draft.
  await clickOn(`[data-card="thread:${id}"] .thread-reply`);
  await until('the reply box focused again', async () => (await card(id))?.box?.focused);
  await app.driver.actions().sendKeys('not this', Key.ESCAPE).perform();
  await until('the draft dropped', async () => (await card(id))?.box === null
    && (await inPage('return th.drafts.ofThread(args[0], args[1]).length;', project, id)) === 0);

  // Delete asks in the card first, then removes the comment.
  await clickOn(`[data-card="thread:${id}"] [data-comment="${mine.id}"] .thread-delete`);
  assert.deepEqual(await until('the question', () => inPage(`const r = document.querySelector('[data-card="thread:' + args[0] + '"] [data-comment="' + args[1] + '"] .thread-comment-actions');
    return r?.querySelector('.thread-delete-ask') ? r.textContent : null;`, id, mine.id)), 'Delete this comment?CancelDelete');
  await clickOn(`[data-card="thread:${id}"] .thread-delete-sure`);
  await until('the comment gone from the daemon\'s list', async () => (await listed(id))?.comments.map((c) => c.body).join('|') === 'First remark');
  await until('the comment gone from the card', async () => (await card(id))?.comments.length === 1);

  // A narrow view: the card opens in the panel beside its icon, and its composer lives there.
  await inPage(`document.querySelector('.file-viewer').style.right = 'auto'; document.querySelector('.file-viewer').style.width = '600px';`);
  await until('the narrow margin', () => inPage(`return document.querySelector('.thread-margin').dataset.layout === 'narrow'
    && document.querySelector('.thread-icon[data-card="thread:' + args[0] + '"]') !== null;`, id));
  await clickOn(`.thread-icon[data-card="thread:${id}"]`);
  await clickOn('.thread-card-panel .thread-reply');
  const panelBox = () => inPage(`const b = document.querySelector('.thread-card-panel textarea.thread-draft-text');
    return b ? { value: b.value, focused: document.activeElement === b } : null;`);
  await until('the panel\'s reply box focused', async () => (await panelBox())?.focused);
  await app.driver.actions().sendKeys('Typed in the panel').perform();
  // Two lines come in above the thread on disk: the viewer reads the file again, the cards are
  // drawn again, and the box keeps its text and its focus.
  await inPage(`window.panelCard = document.querySelector('.thread-card-panel .thread-card');`);
  writeFileSync(join(repo, 'src/b.ts'), '// one\n// two\n' + lines(12).join('\n') + '\n');
  await until('the change read', () => inPage(`return m.mainFiles().viewer.editor.text().startsWith('// one\\n');`), 20000);
  await until('the panel\'s card drawn again', () => inPage('return window.panelCard !== null && !window.panelCard.isConnected;'));
  assert.deepEqual(await panelBox(), { value: 'Typed in the panel', focused: true });
  await app.driver.actions().sendKeys(', still').perform();
  assert.deepEqual(await panelBox(), { value: 'Typed in the panel, still', focused: true });
  await app.screenshot('margin-narrow-reply.png');
  await ctrlEnter();
  await until('the panel\'s reply in the daemon\'s list', async () => (await listed(id))?.comments.some((c) => c.body === 'Typed in the panel, still'));
  await inPage(`document.querySelector('.file-viewer').style.removeProperty('right'); document.querySelector('.file-viewer').style.removeProperty('width');`);

  // The thread's agent ended (the store is told so here, as the agents' and threads' events
  // would; the two live agents of the first test stay): the card says who, offers Resume, and a
  // Reassign to one of the live agents.
  await until('the reply in the store', () => inPage(`return th.store.thread(args[0], args[1])?.comments.some((c) => c.body === 'Typed in the panel, still');`, project, id));
  await inPage(`const [project, id] = args;
    const agent = (id, name, state, can) => ({ id, project, terminal: null, harness: 'claude', name, state, started_at: 1, ended_at: state === 'ended' ? 2 : null,
      archived: false, deleted: false, resume: { can }, copy_id: false, rested: false });
    m.mainAgents().store.event(project, [agent(901, 'First', 'idle', false), agent(903, 'Ada', 'ended', true)]);
    th.store.patch(project, id, (t) => ({ ...t, delivery: 'ended', agent: 903 }));`, project, id);
  const ended = await until('the ended note', () => inPage(`const n = document.querySelector('.thread-margin [data-card="thread:' + args[0] + '"] .thread-card-ended');
    return n ? { text: n.querySelector('p').textContent, buttons: [...n.querySelectorAll('button')].map((b) => [b.textContent, b.title]),
      chooser: n.querySelector('select')?.getAttribute('aria-label') ?? null, agents: [...n.querySelectorAll('option')].map((o) => o.textContent) } : null;`, id));
  assert.deepEqual(ended, { text: 'Ada ended.', buttons: [['Resume', 'Resume it, and it gets the threads'], ['Reassign', '']],
    chooser: 'Another agent', agents: ['First', 'Second'] });
  await app.screenshot('margin-ended.png');
});

test('quick responses, Open the agent, and where a reply goes', async () => {
  assert.ok(project !== null, 'the first test opened the project');
  writeFileSync(join(repo, 'src/c.ts'), lines(8).join('\n') + '\n');
  const made = await app.control({ invoke: 'thread_create', args: {
    project, folder, path: 'src/c.ts', line: 2, span: 0, text: 'export const v2 = 2;', body: 'Check this', token: '9'.repeat(32),
  } });
  assert.ok(made.ok, JSON.stringify(made));
  const id = made.ok.id;
  assert.ok((await app.control({ invoke: 'thread_send', args: { project } })).ok !== undefined);
  await inPage(`const [project, folder] = args;
    m.mainFiles().viewer.open({ project, folder, path: 'src/c.ts', folderShown: 'shop', missing: false });`, project, folder);
  await until('the open card', async () => (await card(id))?.actions.includes('Quick Response'), 20000);

  // The pill's menu lists the saved presets (the six defaults), each with its key.
  const menuOf = () => inPage(`const menu = document.querySelector('[data-card="thread:' + args[0] + '"] .thread-quick [role="menu"]');
    return menu && menu.contains(document.activeElement) ? [...menu.querySelectorAll('[role="menuitem"]')].map((b) =>
      [b.querySelector('span').textContent, b.querySelector('kbd')?.textContent ?? null]) : null;`, id);
  // A menu lives in its card, which is drawn again as the thread changes: open it again until
  // it shows. The card's comments scroll within it, so its button is scrolled to first.
  const opened = (css, read) => until(`the menu of ${css}`, async () => {
    const now = await read();
    if (now) return now;
    await inPage('document.querySelector(args[0])?.scrollIntoView({ block: "nearest" });', css);
    const [b] = await app.driver.findElements({ css });
    await b?.click().catch(() => {});
    return null;
  });
  const items = await opened(`[data-card="thread:${id}"] .thread-quick-open`, menuOf);
  assert.deepEqual(items.map(([label]) => label), ['\u{1F527} Fix as suggested', '\u{1F44D} Looks good', '\u{2753} Explain', '\u{1F9EA} Add a test',
    '\u{1F440} Double-check', '\u{1F44E} Leave as-is']);
  items.forEach(([, key], i) => assert.match(key ?? '', new RegExp(`^Alt\\+${i + 1}$`), `the key of ${i + 1}`));
  await app.screenshot('margin-quick.png');
  // A pick adds its emoji, a space and its text as a comment that is not sent, and says so.
  await clickOn(`[data-card="thread:${id}"] .thread-quick [data-item="quick-approve"]`);
  // The card is drawn again with each new comment: the keys go to the card once it shows it.
  const shows = (n) => until(`${n} comments in the card`, async () => (await card(id))?.comments.length === n);
  const bodies = async () => (await listed(id))?.comments.filter((c) => c.author === 'you' && c.pending).map((c) => c.body) ?? [];
  await until('the quick response in the daemon\'s list', async () => (await bodies()).includes('\u{1F44D} Looks good, proceed.'));
  await until('the announcement', () => inPage(`return th.announcer.textContent === 'Added: \u{1F44D} Looks good, proceed.';`));
  // On the card's keys: Alt+3 adds the third; Q opens the menu, Escape closes it again.
  const focusCard = () => until('the card focused', () => inPage(`const n = document.querySelector('.thread-margin [data-card="thread:' + args[0] + '"]');
    n?.focus(); return n !== null && document.activeElement === n;`, id));
  await shows(2);
  await focusCard();
  await app.driver.actions().keyDown(Key.ALT).sendKeys('3').keyUp(Key.ALT).perform();
  await until('the third quick response in the daemon\'s list', async () => (await bodies()).includes('\u{2753} Explain this further.'));
  await shows(3);
  await focusCard();
  await app.driver.actions().sendKeys('q').perform();
  await until('the menu opened by its key', menuOf);
  await app.driver.actions().sendKeys(Key.ESCAPE).perform();
  await until('the menu closed', async () => (await menuOf()) === null
    && (await inPage(`return document.activeElement?.classList.contains('thread-quick-open');`)));

  // A comment of an agent that runs in a terminal: its menu offers Open the agent, which shows
  // that terminal. (The agents' store and the thread are told here, as their events would.)
  await inPage(`const [project, id] = args;
    const agent = (id, name, terminal) => ({ id, project, terminal, harness: 'claude', name, state: 'working', started_at: 1, ended_at: null,
      archived: false, deleted: false, resume: { can: false }, copy_id: false, rested: false });
    m.mainAgents().store.event(project, [agent(905, 'Bo', 'term-bo')]);
    window.wentTo = null;
    m.mainAgents().goTo = (p, t) => { window.wentTo = [p, t]; };
    th.store.patch(project, id, (t) => ({ ...t, comments: [...t.comments, { id: 990000, rev: 1, author: 'agent', body: 'Done.', pending: false,
      token: null, created_at: 1, agent_id: 905, identity: { name: 'Bo' } }] }));`, project, id);
  assert.deepEqual(await opened(`[data-card="thread:${id}"] [data-comment="990000"] .thread-comment-more`, () => inPage(`const menu = document.querySelector('[data-comment="990000"] [role="menu"]');
    return menu ? [...menu.querySelectorAll('[role="menuitem"]')].map((b) => b.textContent) : null;`)), ['Open the agent', 'Go to the Line', 'Copy text']);
  await clickOn(`[data-comment="990000"] [data-item="open-agent"]`);
  assert.deepEqual(await until('the agent\'s terminal shown', () => inPage('return window.wentTo;')), [project, 'term-bo']);

  // A thread of a pull request's review on GitHub: the reply's composer asks where it goes. A
  // reply on GitHub reaches the daemon as one (which refuses it here: this thread is not on
  // GitHub), a private note goes as a local comment.
  await inPage(`const [project, id] = args; th.store.patch(project, id, (t) => ({ ...t, origin: 'github', kind: 'file', pull: 7 }));`, project, id);
  await clickOn(`[data-card="thread:${id}"] .thread-reply`);
  const switcher = () => inPage(`const c = document.querySelector('[data-card="thread:' + args[0] + '"] .thread-composer');
    const s = c?.querySelector('select.thread-draft-visibility');
    return s ? { label: c.querySelector('.thread-draft-choice span').textContent, named: s.getAttribute('aria-label'),
      choices: [...s.options].map((o) => o.textContent), value: s.value, placeholder: c.querySelector('textarea').placeholder } : null;`, id);
  assert.deepEqual(await until('the visibility switch', switcher), { label: 'The reply goes to', named: 'The reply goes to',
    // Pull request 7 is the window's id of it; the tab PRs does not list it, so its number on
    // GitHub is not known and the choice names none (never the id).
    choices: ['Private note for the agent', 'Reply on GitHub'], value: 'local', placeholder: 'Reply' });
  // The card is drawn again as its draft changes: a choice clicked on a select just replaced is
  // clicked again until it holds.
  const choose = (value, what, placeholder) => until(what, async () => {
    await clickOn(`[data-card="thread:${id}"] select.thread-draft-visibility option[value="${value}"]`);
    return (await switcher())?.placeholder === placeholder;
  });
  await choose('github', 'the reply goes to GitHub', 'Reply on GitHub');
  assert.equal(await inPage('return th.drafts.ofThread(args[0], args[1])[0].visibility;', project, id), 'github');
  await clickOn(`[data-card="thread:${id}"] .thread-composer textarea`);
  await app.driver.actions().sendKeys('Where does this go?').perform();
  await app.screenshot('margin-visibility.png');
  await ctrlEnter();
  const notice = await until('the refusal', () => inPage(`const n = [...document.querySelectorAll('.notices .notice')].find((x) =>
    x.querySelector('.notice-text').textContent.startsWith('Brelk could not save this comment.'));
    return n ? n.querySelector('.notice-detail')?.textContent ?? '' : null;`));
  assert.equal(notice, 'This thread changed. Look at it again.');
  assert.equal(await inPage('return th.drafts.ofThread(args[0], args[1])[0].phase;', project, id), 'failed');
  await choose('local', 'the reply goes to the agent', 'Reply');
  await clickOn(`[data-card="thread:${id}"] .thread-composer textarea`);
  await ctrlEnter();
  const note = await until('the private note in the daemon\'s list', async () => (await listed(id))?.comments.find((c) => c.body === 'Where does this go?'));
  assert.notEqual(note.visibility, 'github');

  // A fixed thread: each comment's menu can send it back to the agent.
  await inPage(`const [project, id] = args; th.store.patch(project, id, (t) => ({ ...t, origin: undefined, pull: undefined, state: 'fixed' }));`, project, id);
  assert.deepEqual(await opened(`[data-card="thread:${id}"] [data-comment="990000"] .thread-comment-more`, () => inPage(`const menu = document.querySelector('[data-comment="990000"] [role="menu"]');
    return menu ? [...menu.querySelectorAll('[role="menuitem"]')].map((b) => [b.textContent, b.title]) : null;`)),
  [['Open the agent', ''], ['Go to the Line', ''], ['Reopen', "Back to the agent's turn"], ['Copy text', '']]);

  // The conversation of a pull request has no file: its row in the threads panel names the pull
  // request.
  await inPage(`const [project, id] = args; th.store.patch(project, id, (t) => ({ ...t, state: 'open', origin: 'github', kind: 'pull', pull: 7, path: '', line: 0 }));`, project, id);
  assert.equal(await until('the conversation\'s row', () => inPage(`return document.querySelector('.threads-panel [data-thread="' + args[0] + '"] .thread-at')?.textContent ?? null;`, id)),
    'Comments of pull request 7');
  await app.screenshot('panel-conversation.png');
});
