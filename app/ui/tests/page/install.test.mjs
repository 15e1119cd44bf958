// Page test of the harness install views and the idea composer in the real app. Beside the
// scripted stand-in daemon: the Harnesses section of the Settings window (every row "Checking…"
// and one state check at a time, the rows after pushed "install.changed" events, Configure
// answered "busy" and run again at the next event, the loss of the connection with its call-out
// and every button off, and the rows checked again when it comes back); the main window's
// installed flag; the empty project list and the commands palette with no project, its row that
// starts an idea from an unmatched query and opens the composer with it; the composer's "exists"
// and "git" failures, and a slow start that shows its note and still completes. Beside the real daemon in a temp HOME whose SHELL is a recorder
// named bash: a start makes the project, selects it, and types the launch line with the idea.
//
// The environment names the parts (CMake sets them): BRELK_APP_BIN, BRELK_FAKE_DAEMON,
// BRELK_DAEMON_BIN and BRELK_PAGE_OUT.
import assert from 'node:assert/strict';
import { appendFileSync, existsSync, mkdtempSync, readFileSync, unlinkSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { after, test } from 'node:test';
import { Key } from 'selenium-webdriver';
import { removeTemp, sleep, startApp, until } from './app.mjs';

const RECORDER = join(dirname(fileURLToPath(import.meta.url)), '../../../tests/fixtures/bash');
const temp = mkdtempSync(join(tmpdir(), 'brelk-install-'));
const scriptFile = join(temp, 'script.json');
const pushFile = join(temp, 'push');
const pidFile = join(temp, 'pid');
const holdFile = join(temp, 'hold');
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
  await app.driver.executeAsyncScript('const d = arguments[0]; requestAnimationFrame(() => requestAnimationFrame(() => d()));');
  await sleep(300);
  return app.screenshot(name);
};
const asked = (name) => app.daemonLines().filter((l) => l.req === name);
const push = (event) => appendFileSync(pushFile, JSON.stringify(event) + '\n');
const connectedCount = () => app.mirrorLines().filter((l) => l.emit === 'brelk:connection' && l.payload?.state === 'connected').length;

// The rows of the Harnesses section as the page shows them.
const rows = () => app.driver.executeScript(`
  return [...document.querySelectorAll('.hn-row')].map((r) => {
    const line = r.querySelector('.hn-line'), c = r.querySelector('.hn-configure'), a = r.querySelector('.hn-actions');
    return { id: r.dataset.harness, line: line.classList.contains('placeholder') ? '[' + line.getAttribute('aria-label') + ']' : line.textContent,
      mark: r.querySelector('.hn-mark').dataset.mark, configure: c.hidden ? null : (c.disabled ? 'off ' : '') + c.getAttribute('aria-label'),
      actions: a.hidden ? null : (a.disabled ? 'off ' : '') + a.getAttribute('aria-label') };
  });`);
const stale = () => app.driver.executeScript(`const c = document.querySelector('.hn-stale'); return c && !c.hidden ? c.querySelector('p').textContent.trim() : null;`);

const PROJECT = {
  id: 9, name: 'Build a CLI tool for Notes!', kind: 'in-place', state: 'active', made_at: 1, active_at: 2, group: 'idle',
  folders: [{ id: 'bb000000000000000000000000000000', role: 'home', path: '/home/u/Brelk/build-a-cli-tool-for-notes', linked_at: 3,
    state: { kind: 'branch', name: 'main', unborn: true, repository: '/home/u/Brelk/build-a-cli-tool-for-notes', workdir: '/home/u/Brelk/build-a-cli-tool-for-notes' } }],
  agents: [], terminals: [], threads: 0, unsent: 0, pulls: [], offers: [], worktrees: [], collisions: [],
};

test('harness rows, the install queue, not-connected and back; the installed flag; the composer failures and a slow start', async () => {
  writeFileSync(scriptFile, JSON.stringify({
    'project.list': { ok: { projects: [], count: 0, bands: [] } },
    'layout.get': { ok: { panes: {} } },
    'terminal.list': { ok: [] },
    'install.state': { ok: { running: true } },
    'install.add': [{ err: 'another set-up runs', code: 'busy' }, { ok: { running: true } }],
    'install.record': { ok: { harness: 'claude', installed: true } },
    'idea.start': [
      { err: 'the folder is there', code: 'exists' },
      { err: 'git init: no permission', code: 'git' },
      { ok: PROJECT, delay: 2.5 },
    ],
  }));
  writeFileSync(pushFile, '');
  process.env.FAKE_SCRIPT = scriptFile;
  process.env.FAKE_PUSH = pushFile;
  process.env.FAKE_PID = pidFile;
  process.env.FAKE_HOLD_HELLO = holdFile;
  try {
    app = await startApp('install');
    const driver = app.driver;
    await until('the connection', () => connectedCount() > 0, 60000);
    await until('the ideas', () => inPage('return m.mainIdeas() !== null;').catch(() => false), 30000);
    const main = await driver.getWindowHandle();

    // The installed flag: the record's answer, since no event came first.
    await until('the installed flag', () => inPage('return m.mainInstall().flag.value === true;'));

    // The Settings window at its Harnesses section.
    await driver.executeAsyncScript(`const done = arguments[0];
      window.brelk.invoke('open_settings', { section: 'harnesses' }).then(() => done('ok'), (e) => done(String(e)));`);
    const settings = await until('the Settings page', async () => {
      for (const h of await driver.getAllWindowHandles()) {
        if (h === main) continue;
        await driver.switchTo().window(h);
        if (await driver.executeScript('return window.brelk?.label === "settings"')) return h;
      }
      await driver.switchTo().window(main);
      return null;
    });
    await until('the rows', async () => (await rows()).length > 0);
    const ids = (await rows()).map((r) => r.id);
    assert.ok(ids.length >= 2, `two harnesses at least: ${ids}`);
    const names = await driver.executeScript(`return [...document.querySelectorAll('.hn-row')].map((r) => r.dataset.row);`);
    // Every row checks, one request at a time.
    await until('the first state check', () => asked('install.state').length === 1);
    await sleep(400);
    assert.deepEqual(asked('install.state').map((l) => l.harness), [ids[0]]);
    const checking = await rows();
    assert.deepEqual(checking.map((r) => [r.line, r.configure]), ids.map((_, i) => ['[Checking…]', `off Configure ${names[i]}`]));
    await shot('checking.png');

    // The events give the rows their statuses, each starting the next check.
    const statuses = ['configured', 'not-configured', 'needs-attention'];
    for (let i = 0; i < ids.length; i += 1) {
      await until(`the state check of ${ids[i]}`, () => asked('install.state').length === i + 1);
      const status = statuses[Math.min(i, 2)];
      push({ ev: 'install.changed', harness: ids[i], status, ...(status === 'needs-attention' ? { reason: 'The hooks are from an older Brelk.' } : {}) });
    }
    await until('every row shown', async () => (await rows()).every((r) => !r.line.startsWith('[')));
    const shown = await rows();
    assert.deepEqual(shown[0], { id: ids[0], line: 'Configured', mark: 'check', configure: null, actions: `Actions of ${names[0]}` });
    assert.deepEqual(shown[1], { id: ids[1], line: 'Not configured', mark: 'none', configure: `Configure ${names[1]}`, actions: null });
    if (ids.length > 2) assert.deepEqual(shown[2].line, 'The hooks are from an older Brelk.');
    assert.equal(await driver.executeScript(`return document.querySelector('.hn-group .sg-foot').textContent;`),
      "Configure installs Brelk's hooks or plugin, its tools, its skill and its trust in the harness.");
    await shot('rows.png');

    // Configure: "busy" first; the next install event (of another harness) runs it again.
    await driver.findElement({ css: `.hn-row[data-harness="${ids[1]}"] .hn-configure` }).click();
    await until('install.add', () => asked('install.add').length === 1);
    assert.equal((await rows())[1].line, 'Configuring…');
    await sleep(300);
    assert.equal(asked('install.add').length, 1, 'a busy answer waits');
    push({ ev: 'install.changed', harness: ids[0], status: 'configured' });
    await until('install.add again', () => asked('install.add').length === 2);
    assert.deepEqual(asked('install.add').map((l) => l.harness), [ids[1], ids[1]]);
    await shot('configuring.png');
    push({ ev: 'install.changed', harness: ids[1], status: 'needs-attention', reason: 'The plugin folder is read-only.' });
    await until('the row after its event', async () => (await rows())[1].line === 'The plugin folder is read-only.');
    // Configure shows again for a row that needs attention, and gets the focus back.
    await until('the focus on Configure', () => driver.executeScript(`return document.activeElement?.classList.contains('hn-configure') &&
      document.activeElement.closest('.hn-row').dataset.harness === arguments[0];`, ids[1]));

    // The Remove item of a configured row's menu.
    await driver.findElement({ css: `.hn-row[data-harness="${ids[0]}"] .hn-actions` }).click();
    const items = await driver.executeScript(`return [...document.querySelectorAll('.hn-row[data-harness="' + arguments[0] + '"] .hn-menu:not([hidden]) [role=menuitem]')].map((b) => b.textContent);`, ids[0]);
    assert.deepEqual(items, ["Remove Brelk's Setup"]);
    await shot('menu.png');
    await driver.switchTo().activeElement().sendKeys(Key.ESCAPE);

    // The connection goes: the daemon is killed, and the one the app starts next holds its hello.
    writeFileSync(holdFile, '');
    const before = connectedCount();
    const pid = Number.parseInt(readFileSync(pidFile, 'utf8'), 10);
    process.kill(pid, 'SIGKILL');
    await until('the lost connection', () => app.mirrorLines().filter((l) => l.emit === 'brelk:connection').at(-1)?.payload?.state !== 'connected', 20000);
    await driver.findElement({ css: `.hn-row[data-harness="${ids[1]}"] .hn-configure` }).click();
    await until('the call-out', stale, 10000);
    assert.equal(await stale(), 'Brelk cannot reach its background process. The buttons come back when it does.');
    const off = await rows();
    assert.ok(off.every((r) => (r.configure === null || r.configure.startsWith('off ')) && (r.actions === null || r.actions.startsWith('off '))), JSON.stringify(off));
    assert.ok(off.every((r) => r.mark !== 'spinner'), 'no row stays pending');
    await shot('not-connected.png');
    const checks = asked('install.state').length;
    unlinkSync(holdFile);
    await until('the connection again', () => connectedCount() > before, 30000);
    await until('every row checking again', async () => (await rows()).every((r) => r.line === '[Checking…]'), 10000);
    assert.equal(await stale(), null);
    await until('a state check again', () => asked('install.state').length > checks, 10000);
    await shot('connected-again.png');
    for (let i = 0; i < ids.length; i += 1) {
      await until(`the check of ${ids[i]} again`, () => asked('install.state').slice(checks).length === i + 1, 10000);
      push({ ev: 'install.changed', harness: ids[i], status: 'configured' });
    }
    await until('every row configured', async () => (await rows()).every((r) => r.line === 'Configured'));

    // In the main window, those events set the flag.
    await driver.switchTo().window(main);
    push({ ev: 'install.changed', harness: ids[0], status: 'not-configured' });
    await until('the flag false', () => inPage('return m.mainInstall().flag.value === false;'));
    void settings;

    // The empty project list says so, with its two ways in below.
    assert.deepEqual(await driver.executeScript(`return [...document.querySelector('.project-tools').children].filter((c) => !c.hidden).map((c) => c.textContent);`),
      ['No project open', 'Start from an Idea…', 'Open Folder…']);
    await shot('no-project.png');

    // The commands palette by its key. With no project its empty list names the two ways in
    // with their keys; a query matches commands by name; one that matches none offers to start
    // an idea from it, and Enter opens the composer's sheet with the trimmed query as the idea.
    await driver.executeScript('document.activeElement?.blur();');
    await driver.actions().keyDown(Key.CONTROL).keyDown(Key.SHIFT).sendKeys('a').keyUp(Key.SHIFT).keyUp(Key.CONTROL).perform();
    await until('the palette', () => inPage('return m.mainFrame().palette.open;'));
    const palette = () => driver.executeScript(`const n = document.querySelector('.palette-note');
      return { rows: [...document.querySelectorAll('.palette-entry')].map((e) => [e.querySelector('.palette-title').textContent, e.querySelector('.palette-right')?.textContent ?? '']),
        note: n.hidden ? null : n.innerText.split('\\n') };`);
    const empty = await palette();
    assert.deepEqual(empty.rows, []);
    assert.equal(empty.note.length, 2, JSON.stringify(empty));
    assert.match(empty.note[0], /^\S+ starts one from an idea\.$/);
    assert.match(empty.note[1], /^\S+ opens a folder\.$/);
    await shot('palette-no-project.png');
    await driver.switchTo().activeElement().sendKeys('open folder');
    await until('the command row', async () => (await palette()).rows.length === 1);
    assert.deepEqual((await palette()).rows.map((r) => r[0]), ['Open Folder…']);
    await driver.switchTo().activeElement().sendKeys(...Array(11).fill(Key.BACK_SPACE), '  Build a CLI tool for Notes!  ');
    await until('the idea row', async () => (await palette()).rows[0]?.[0]?.startsWith('Start from an Idea'));
    assert.deepEqual(await palette(), { rows: [['Start from an Idea “Build a CLI tool for Notes!”', 'Start']], note: null });
    await shot('palette-idea.png');
    await driver.switchTo().activeElement().sendKeys(Key.ENTER);
    await until('the idea sheet', () => driver.executeScript(`return !!document.querySelector('dialog.sheet.idea-sheet[open]');`));
    assert.equal(await inPage('return m.mainFrame().palette.open;'), false);
    await until('the text area focused', () => driver.executeScript(`return document.activeElement?.classList.contains('idea-text');`));
    assert.equal(await driver.executeScript(`return document.activeElement.value;`), 'Build a CLI tool for Notes!');
    const chip = () => driver.executeScript(`const c = document.querySelector('.idea-sheet .idea-folder');
      return { label: c.getAttribute('aria-label'), title: c.title, bad: c.classList.contains('bad'), hidden: c.hidden };`);
    assert.deepEqual(await chip(), { label: 'Folder: build-a-cli-tool-for-notes', title: '~/Brelk/build-a-cli-tool-for-notes', bad: false, hidden: false });
    await until('Start on', () => driver.executeScript(`return !document.querySelector('.idea-sheet .idea-start').disabled;`));
    await shot('composer.png');
    const failure = () => driver.executeScript(`return document.querySelector('.idea-sheet .idea-failure')?.textContent ?? null;`);

    // "exists": the message, the chip marked bad, the slug editor open with the focus.
    await driver.findElement({ css: '.idea-sheet .idea-start' }).click();
    await until('the exists message', failure);
    assert.equal(await failure(), 'A folder with that name exists in ~/Brelk.');
    const start0 = asked('idea.start')[0];
    assert.deepEqual([start0.slug, start0.name], ['build-a-cli-tool-for-notes', 'Build a CLI tool for Notes!']);
    assert.match(start0.parent, /\/Brelk$/);
    assert.equal(await driver.executeScript(`return document.activeElement?.classList.contains('idea-slug') && document.activeElement.classList.contains('bad');`), true);
    await shot('exists.png');
    // Typing clears the mark; Enter closes the editor and the chip shows the edited slug.
    await driver.switchTo().activeElement().sendKeys(Key.END, '-2', Key.ENTER);
    assert.deepEqual(await chip(), { label: 'Folder: build-a-cli-tool-for-notes-2', title: '~/Brelk/build-a-cli-tool-for-notes-2', bad: false, hidden: false });

    // "git": the failure's reason in the message; the text stays.
    await driver.findElement({ css: '.idea-sheet .idea-start' }).click();
    await until('the git message', async () => (await failure())?.startsWith('Git'));
    assert.equal(await failure(), 'Git cannot start the repository: git init: no permission');
    assert.equal(await driver.executeScript(`return document.querySelector('.idea-sheet .idea-text').value;`), 'Build a CLI tool for Notes!');
    await shot('git.png');

    // A slow start: the note shows, and the answer still completes the start.
    await inPage('m.mainIdeas().slowAfter = 800;');
    await driver.findElement({ css: '.idea-sheet .idea-start' }).click();
    await until('the slow note', () => driver.executeScript(`return document.querySelector('.idea-sheet .idea-slow')?.textContent ?? null;`), 5000);
    assert.equal(await driver.executeScript(`return document.querySelector('.idea-sheet .idea-slow').textContent;`),
      'The background process does not answer. Brelk keeps your text.');
    await shot('slow.png');
    await until('the sheet closed', () => driver.executeScript(`return !document.querySelector('dialog.sheet.idea-sheet');`), 15000);
    assert.equal(asked('idea.start').at(-1).slug, 'build-a-cli-tool-for-notes-2');
    assert.equal(await inPage('return m.mainProjects().selected?.id ?? null;'), 9);
    assert.deepEqual(await inPage('const s = m.mainIdeas().state; return [s.idea, s.slug, s.slugEdited];'), ['', 'idea', false]);
    await shot('started-slow.png');
  } finally {
    await app?.stop();
    app = null;
    delete process.env.FAKE_PID;
    delete process.env.FAKE_HOLD_HELLO;
  }
});

test('a start beside the real daemon makes the project and types the launch line with the idea', async () => {
  const home = join(temp, 'home');
  process.env.SHELL = RECORDER;
  delete process.env.FAKE_SCRIPT;
  delete process.env.FAKE_PUSH;
  app = await startApp('install-start', { daemon: 'real', home });
  const driver = app.driver;
  await until('the connection to the real daemon', () => connectedCount() > 0, 60000);
  await until('the ideas', () => inPage('return m.mainIdeas() !== null;').catch(() => false), 30000);
  // The inline composer of the empty Main Stage.
  await until('the inline composer', () => driver.executeScript(`const i = document.querySelector('.idea-inline'); return !!i && !i.hidden;`), 20000);
  await until('Start can run', async () => {
    await driver.executeScript(`const t = document.querySelector('.idea-inline .idea-text'); t.focus();`);
    return true;
  });
  await driver.switchTo().activeElement().sendKeys("Write Sam's game");
  await until('Start on', () => driver.executeScript(`return !document.querySelector('.idea-inline .idea-start').disabled;`), 20000);
  await shot('inline.png');
  await driver.findElement({ css: '.idea-inline .idea-start' }).click();
  const project = await until('the project selected', () => inPage('return m.mainProjects().selected;'), 20000);
  assert.equal(project.name, "Write Sam's game");
  assert.ok(existsSync(join(home, 'Brelk/write-sam-s-game')), 'the folder is made under ~/Brelk');
  const typed = join(home, 'typed-lines');
  const line = await until('the typed line', () => {
    const text = existsSync(typed) ? readFileSync(typed, 'utf8') : '';
    return text.trim() !== '' ? text.trimEnd() : null;
  }, 20000);
  // The harness of the start, the idea quoted for the recorder's POSIX shell.
  assert.equal(line, "claude -- 'Write Sam'\\''s game'");
  assert.deepEqual(await inPage('return m.mainIdeas().state.idea;'), '');
  await shot('started.png');

  // The Threads notice: the default harness is not set up in this HOME, and a thread of the
  // project waits for the agent.
  await until('the installed flag false', () => inPage('return m.mainInstall().flag.value === false;'), 20000);
  const notice = () => driver.executeScript(`const n = document.querySelector('.threads-harness .harness-notice');
    return n ? n.textContent : null;`);
  assert.equal(await notice(), null, 'no notice without a waiting thread');
  writeFileSync(join(home, 'Brelk/write-sam-s-game/a.txt'), 'one\ntwo\n');
  const sent = await inPage(`
    const th = m.mainThreads(), p = m.mainProjects().selected, folder = p.folders[0].id;
    await new Promise((r) => { const end = Date.now() + 20000; const t = () => (th.store.status(p.id) === 'ready' || Date.now() > end ? r() : setTimeout(t, 100)); t(); });
    const id = th.drafts.add({ kind: 'new', workspace: p.id, item: folder + ':a.txt', folder, path: 'a.txt', line: 1, span: 1, kept: ['one'] });
    th.drafts.patch(id, { text: 'Rename this.' });
    await th.controller.send(id);
    // Sent to the agent: no longer pending.
    const [t] = th.store.threads(p.id);
    await th.controller.sendThread(p.id, t.id);
    await new Promise((r) => { const end = Date.now() + 10000; const w = () => (th.store.threads(p.id)[0].state !== 'pending' || Date.now() > end ? r() : setTimeout(w, 100)); w(); });
    return th.store.threads(p.id).map((t) => [t.state, t.turn]);`);
  assert.deepEqual(sent.map((t) => t[1]), ['agent'], JSON.stringify(sent));
  assert.notEqual(sent[0][0], 'pending', JSON.stringify(sent));
  await driver.findElement({ css: '#inspector-tab-threads' }).click();
  const shownNotice = await until('the notice', notice, 10000).catch(async (e) => {
    throw new Error(`${e.message}: ${JSON.stringify(await inPage(`const th = m.mainThreads(); return { shown: th.panel.shown,
      selected: m.mainProjects().selected?.id, flag: m.mainInstall().flag.value, slot: th.panel.harnessSlot.outerHTML,
      threads: th.panel.shown === null ? null : th.store.threads(th.panel.shown).map((t) => [t.state, t.turn]) };`))}`);
  });
  assert.equal(shownNotice, 'Your agent cannot read these threads. Claude Code is not connected.Open Settings…×');
  await shot('threads-notice.png');
  await driver.findElement({ css: '.harness-notice-close' }).click();
  assert.equal(await notice(), null, 'closed for the project');
});
