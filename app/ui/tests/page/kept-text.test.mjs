// Page test: nothing typed is lost, in the real app beside the real daemon in a temp HOME, on a
// project made of a git repository in a temp folder. A draft review comment in the file viewer's
// margin, an idea in the composer's sheet and unsaved edits of a file stay through a restart of
// the daemon under the window, and the file then saves; the draft keeps its focus and follows the
// edits when the file changes on disk or after another file was shown. Unsaved edits stay shown
// when their project is removed from elsewhere, and closing asks first. Then a refused write: the
// file's folder on a full disk (a small tmpfs) and the file changed on disk meanwhile. The viewer
// says so, the edited text stays, and once the conflict is settled and space is freed the save
// succeeds and the file holds the text.
//
// A tmpfs needs the right to mount: as root the test mounts it; otherwise the test runs itself
// again in a user and mount namespace of its own (`unshare --map-root-user --mount`), where it
// may. Where neither works, the full-disk case is skipped with the reason printed.
//
// The environment names the parts (CMake sets them): BRELK_APP_BIN, BRELK_DAEMON_BIN and
// BRELK_PAGE_OUT.
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { closeSync, existsSync, realpathSync, mkdirSync, mkdtempSync, openSync, readFileSync, rmSync, writeFileSync, writeSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { after, test } from 'node:test';
import { Key } from 'selenium-webdriver';
import { clicker, makeRepo, openFolder, pageRunner, removeTemp, startApp, until } from './app.mjs';

// Not root: the whole test runs again where it may mount a tmpfs, when the system lets it.
const NAMESPACED = 'BRELK_KEPT_TEXT_NAMESPACE';
let mountWay = null;
let noMount = 'this user may not mount a tmpfs here';
if (process.getuid() === 0) {
  mountWay = process.env[NAMESPACED] ? 'a user and mount namespace' : 'root';
} else if (!process.env[NAMESPACED]) {
  const probe = spawnSync('unshare', ['--map-root-user', '--mount', 'true'], { encoding: 'utf8' });
  if (probe.status === 0) {
    // Run as a plain script: under the test runner it reports to the runner as this file would.
    const again = spawnSync('unshare', ['--map-root-user', '--mount', process.execPath, fileURLToPath(import.meta.url)],
      { stdio: 'inherit', env: { ...process.env, [NAMESPACED]: '1' } });
    process.exit(again.status ?? 1);
  }
  noMount = `not root, and unshare --map-root-user --mount fails: ${(probe.stderr || probe.error?.message || '').trim()}`;
}

const temp = realpathSync(mkdtempSync(join(tmpdir(), 'brelk-kept-')));
// The folder on the small disk of the full-disk case.
const disk = join(temp, 'small');
const notes = join(disk, 'notes');
// A folder that leaves the project from elsewhere.
const docs = join(temp, 'docs');
const home = join(temp, 'home');
let app = null;
const run = pageRunner(() => app, ['m', 'files:mainFiles', 'th:mainThreads']);
const click = clicker(run);
const mounted = [];

after(async () => {
  await app?.stop();
  app?.stopDaemon();
  for (const dir of mounted) spawnSync('umount', ['-l', dir]);
  await removeTemp(temp);
});

const lines = (n, tag = 'v') => Array.from({ length: n }, (_, i) => `export const ${tag}${i + 1} = ${i + 1};`).join('\n') + '\n';

const lockPid = () => {
  const path = join(home, '.local/share/com.quenor.brelk/run/daemon.lock');
  const pid = existsSync(path) ? Number.parseInt(readFileSync(path, 'utf8').replace(/^\+/, ''), 10) : NaN;
  return Number.isInteger(pid) && pid > 0 ? pid : null;
};
const states = () => app.mirrorLines().filter((l) => l.emit === 'brelk:connection').map((l) => l.payload.state);
const alive = (pid) => {
  try {
    process.kill(pid, 0);
    return true;
  } catch {
    return false;
  }
};

// The viewer as a person sees it: its file, whether it holds unsaved edits, its text and its
// callout.
const viewer = () => run(`const v = files.viewer;
  return { path: v.file?.path ?? null, shown: !v.node.hidden, shows: v.node.dataset.shows ?? null, dirty: v.dirty,
    text: v.file ? v.editor.text() : null, message: v.node.querySelector('.viewer-message').textContent,
    buttons: [...v.node.querySelectorAll('.viewer-message button')].map((b) => b.textContent) };`);
// The one draft of a new thread: its record, the text of its box, and whether the box has the focus.
const draft = () => run(`const d = th.drafts.all().find((x) => x.kind === 'new');
  if (!d) return null;
  const box = document.querySelector('.thread-margin [data-card="draft:' + d.id + '"] textarea');
  return { line: d.line, span: d.span, text: d.text, box: box?.value ?? null, focused: box !== null && document.activeElement === box };`);

// Types `text` at the end of the viewer's buffer, as keys do.
const typeInFile = (text) => run(`const e = files.viewer.editor.monaco;
  const model = e.getModel();
  e.setPosition(model.getPositionAt(model.getValueLength()));
  e.focus();
  e.trigger('keyboard', 'type', { text: args[0] });`, text);

async function openFile(project, folder, path, folderShown = 'shop') {
  await run(`const [project, folder, path, folderShown] = args;
    files.viewer.open({ project, folder, path, folderShown, missing: false });`, project, folder, path, folderShown);
  // Opening empties the editor until the read answers, and the view goes on showing 'text' then
  // (a placeholder comes only for a slow read): the file's text in it is what says it is read.
  await until(`${path} as text`, async () => {
    const v = await viewer();
    return v.path === path && v.shows === 'text' && v.text !== '';
  }, 20000);
}

let project = null;
let folder = null;
let repo = null;

test('a draft comment, an idea and unsaved edits stay through a restart of the daemon, and the file saves', async () => {
  mkdirSync(home, { recursive: true });
  repo = makeRepo(join(temp, 'shop'), home, { 'src/a.ts': lines(12), 'src/b.ts': lines(3, 'w') });
  app = await startApp('kept-text', { daemon: 'real', home, answers: [{ pick: repo }, { pick: docs }, { pick: notes }] });
  await until('the connection to the real daemon', () => states().includes('connected'), 60000);
  await until('the views of the page', () => run('return files !== null && th !== null && th.margin !== null && m.mainIdeas() !== null;')
    .catch(() => false), 30000);
  await app.driver.manage().window().setRect({ x: 0, y: 0, width: 1580, height: 980 }).catch(() => {});
  const opened = await openFolder(app);
  project = opened.id;
  folder = opened.folders[0].id;
  await until('the threads of the project', () => run('return th.store.status(args[0]) === "ready";', project), 30000);
  await openFile(project, folder, 'src/a.ts');

  // A new thread on line 5, its text typed into its box.
  await run(`const e = files.viewer.editor.monaco; e.setPosition({ lineNumber: 5, column: 1 }); e.focus();`);
  await until('the margin takes the file', () => run('return th.margin.comment();'));
  // The box is clicked, as a person does before typing (its first focus is the margin test's).
  await until('a click in the draft box', async () => {
    const [box] = await app.driver.findElements({ css: '.thread-margin .thread-draft-text' });
    if (!box) return false;
    try {
      await box.click();
      return true;
    } catch (e) {
      if (e.name === 'ElementNotInteractableError' || e.name === 'StaleElementReferenceError') return false;
      throw e;
    }
  });
  await until('the draft box focused', async () => (await draft())?.focused);
  await app.driver.actions().sendKeys('Why five?').perform();
  assert.deepEqual(await draft(), { line: 5, span: 0, text: 'Why five?', box: 'Why five?', focused: true });

  // The file changes on disk: the viewer reads it again, and the draft keeps its box, its text,
  // its focus and its line (two lines came in above it).
  writeFileSync(join(repo, 'src/a.ts'), '// one\n// two\n' + lines(12));
  await until('the change read', async () => (await viewer()).text.startsWith('// one\n'), 20000);
  await until('the draft moved with its line', async () => (await draft()).line === 7, 10000);
  assert.deepEqual(await draft(), { line: 7, span: 0, text: 'Why five?', box: 'Why five?', focused: true });
  await app.driver.actions().sendKeys(' And six?').perform();
  assert.equal((await draft()).box, 'Why five? And six?');

  // Another file shown, then this one again: the draft still follows the edits of its file.
  await openFile(project, folder, 'src/b.ts');
  await openFile(project, folder, 'src/a.ts');
  await run(`const e = files.viewer.editor.monaco;
    e.executeEdits('keyboard', [{ range: { startLineNumber: 1, startColumn: 1, endLineNumber: 1, endColumn: 1 }, text: '// zero\\n' }]);`);
  await until('the draft moved with its line again', async () => (await draft())?.line === 8, 10000);
  await typeInFile('// Not saved yet.\n');
  const edited = (await viewer()).text;
  assert.ok(edited.startsWith('// zero\n// one\n') && edited.endsWith('// Not saved yet.\n'), edited);

  // An idea in the composer's sheet.
  assert.equal(await run('return m.mainIdeas().open();'), true);
  await until('the idea box focused', () => run(`return document.activeElement?.classList.contains('idea-text') ?? false;`));
  await app.driver.actions().sendKeys('A tool that keeps every word').perform();
  await app.screenshot('before-restart.png');

  // The daemon ends under the window; the window starts a new one and connects to it.
  const first = lockPid();
  assert.ok(first !== null);
  const connections = states().filter((s) => s === 'connected').length;
  app.stopDaemon();
  await until('the old daemon gone', () => !alive(first), 30000);
  await until('a new daemon connected', () => {
    const pid = lockPid();
    return pid !== null && pid !== first && states().filter((s) => s === 'connected').length > connections;
  }, 60000);
  await until('the threads read again', () => run('return th.store.status(args[0]) === "ready";', project), 30000);
  await new Promise((r) => setTimeout(r, 1500));
  await app.screenshot('after-restart.png');

  // Every text is still there: the idea in its box, the draft in its card, the edits in the buffer.
  assert.deepEqual(await run(`const t = document.querySelector('dialog.sheet.idea-sheet[open] .idea-text');
    return { box: t?.value ?? null, state: m.mainIdeas().state.idea };`), { box: 'A tool that keeps every word', state: 'A tool that keeps every word' });
  assert.deepEqual(await draft(), { line: 8, span: 0, text: 'Why five? And six?', box: 'Why five? And six?', focused: false });
  const now = await viewer();
  assert.deepEqual([now.path, now.shown, now.shows, now.dirty, now.text], ['src/a.ts', true, 'text', true, edited]);

  // The idea's sheet closes with its text kept; the file saves; the draft then goes out.
  await app.driver.actions().sendKeys(Key.ESCAPE).perform();
  await until('the sheet closed', () => run(`return !document.querySelector('dialog.sheet.idea-sheet');`));
  assert.equal(await run('return m.mainIdeas().state.idea;'), 'A tool that keeps every word');
  assert.equal(await run('return files.viewer.save();'), true);
  assert.equal(readFileSync(join(repo, 'src/a.ts'), 'utf8'), edited);
  assert.equal((await viewer()).dirty, false);
  await run(`const d = th.drafts.all().find((x) => x.kind === 'new'); await th.controller.send(d.id);`);
  const sent = await until('the thread of the draft', async () => {
    const got = await app.control({ invoke: 'thread_list', args: { project } });
    return got.ok?.threads.find((t) => t.comments?.[0]?.body === 'Why five? And six?') ?? null;
  }, 20000);
  assert.deepEqual([sent.path, sent.line], ['src/a.ts', 8]);
});

const hasFolder = (id) => run('return m.mainProjects().list.find((p) => p.id === args[0])?.folders.some((f) => f.id === args[1]) ?? false;', project, id);

// Links the picker's next answer to the project through Link Folder…; answers the folder's id.
async function linkFolder() {
  const linked = await app.control({ invoke: 'link_folder', args: { project: String(project) } });
  const id = linked.ok?.linked?.id ?? null;
  assert.ok(id, JSON.stringify(linked));
  await until('the linked folder in the window', () => hasFolder(id), 20000);
  return id;
}

test('unsaved edits stay when their project is removed from elsewhere', async () => {
  assert.ok(app, 'the first case started the window');
  makeRepo(docs, home, { 'todo.md': '# To do\n' });
  // A project of its own, from the picker's next answer.
  const other = await openFolder(app);
  const docsFolder = other.folders[0].id;
  await until('the project in the window', () => run('return m.mainProjects().list.some((p) => p.id === args[0]);', other.id), 20000);
  await openFile(other.id, docsFolder, 'todo.md', 'docs');
  await typeInFile('- keep this\n');
  const typed = (await viewer()).text;
  // Removed through the command itself, as another window or the command line does: no ask of
  // this window's on the way.
  const removed = await app.control({ invoke: 'remove_project', args: { project: String(other.id) } });
  assert.equal(removed.ok, 'closed', JSON.stringify(removed));
  await until('the project gone from the window', () => run('return !m.mainProjects().list.some((p) => p.id === args[0]);', other.id), 20000);
  await new Promise((r) => setTimeout(r, 500));
  const v = await viewer();
  assert.deepEqual([v.path, v.shown, v.dirty, v.text, v.message], ['todo.md', true, true, typed,
    'docs is no longer open in Brelk. Copy your edits before you close todo.md.']);
  assert.equal(await run('return files.viewer.node.dataset.readOnly;'), 'true');
  await app.screenshot('folder-gone.png');
  // Closing asks before the edits go; Cancel keeps them.
  const asked = await run(`const closing = files.viewer.closeAsked();
    let sheet = null;
    for (let i = 0; i < 100 && !sheet; i += 1) {
      await new Promise((r) => setTimeout(r, 20));
      sheet = document.querySelector('.sheet .ask');
    }
    const text = sheet?.querySelector('.ask-message, h2')?.textContent ?? null;
    if (sheet) [...sheet.querySelectorAll('button')].find((b) => b.textContent === 'Cancel').click();
    return { text, closed: await closing, path: files.viewer.file?.path ?? null };`);
  assert.deepEqual(asked, { text: 'todo.md has unsaved edits.', closed: false, path: 'todo.md' });
  // Then closed for good with the user's yes.
  await run(`const closing = files.viewer.closeAsked();
    let sheet = null;
    for (let i = 0; i < 100 && !sheet; i += 1) {
      await new Promise((r) => setTimeout(r, 20));
      sheet = document.querySelector('.sheet .ask');
    }
    [...sheet.querySelectorAll('button')].find((b) => b.textContent === 'Close Without Saving').click();
    await closing;`);
  assert.equal((await viewer()).path, null);
});

// Mounts a tmpfs of `size` bytes at `dir`; answers null, or why it cannot.
function mountTmpfs(dir, size) {
  if (mountWay === null) return noMount;
  mkdirSync(dir, { recursive: true });
  const got = spawnSync('mount', ['-t', 'tmpfs', '-o', `size=${size},mode=0755`, 'tmpfs', dir], { encoding: 'utf8' });
  if (got.status !== 0) return `mount -t tmpfs fails as ${mountWay}: ${(got.stderr || got.error?.message || '').trim()}`;
  mounted.push(dir);
  return null;
}

// Fills the file system of `path` until a write is refused.
function fill(path) {
  const fd = openSync(path, 'w');
  const chunk = Buffer.alloc(4096, 120);
  try {
    for (;;) writeSync(fd, chunk);
  } catch (e) {
    if (e.code !== 'ENOSPC') throw e;
  } finally {
    closeSync(fd);
  }
  // The last bytes too.
  const small = openSync(path + '.tail', 'w');
  try {
    for (;;) writeSync(small, Buffer.alloc(1, 120));
  } catch (e) {
    if (e.code !== 'ENOSPC') throw e;
  } finally {
    closeSync(small);
  }
}

test('a refused write on a full disk and a file changed on disk meanwhile: the text stays to save again', async (t) => {
  assert.ok(app, 'the first case started the window');
  const why = mountTmpfs(disk, 4 * 1024 * 1024);
  if (why) {
    console.log(`# the full-disk case is skipped: ${why}`);
    t.skip(why);
    return;
  }
  const work = makeRepo(notes, home, { 'notes.txt': 'first line\n' });
  const notesFolder = await linkFolder();
  await openFile(project, notesFolder, 'notes.txt', 'notes');
  await typeInFile('typed on a full disk\n');
  const typed = (await viewer()).text;
  assert.equal(typed, 'first line\ntyped on a full disk\n');

  // Meanwhile another program changes the file, and the disk fills up.
  writeFileSync(join(work, 'notes.txt'), 'first line\nchanged elsewhere\n');
  fill(join(disk, 'filler'));
  await new Promise((r) => setTimeout(r, 1000));
  assert.equal((await viewer()).text, typed, 'a change on disk does not replace unsaved edits');

  // The save is refused for the change on disk: the viewer says so and keeps the text.
  assert.equal(await run('return files.viewer.save();'), false);
  let v = await viewer();
  assert.deepEqual([v.dirty, v.text], [true, typed]);
  assert.match(v.message, /^notes\.txt changed on disk since Brelk read it\./);
  await app.screenshot('conflict.png');

  // The user keeps their text over the change: the save now meets the full disk.
  await click('.file-viewer .viewer-message button[data-choice="keep"]');
  await until('the save refused for the full disk', async () => (await viewer()).message === 'Brelk cannot save notes.txt: the disk is full.', 20000);
  v = await viewer();
  assert.deepEqual([v.dirty, v.text], [true, typed]);
  assert.equal(readFileSync(join(work, 'notes.txt'), 'utf8'), 'first line\nchanged elsewhere\n');
  await app.screenshot('disk-full.png');

  // Space is freed: the save goes through and the file holds the text.
  rmSync(join(disk, 'filler'));
  rmSync(join(disk, 'filler.tail'));
  assert.equal(await run('return files.viewer.save();'), true);
  v = await viewer();
  assert.deepEqual([v.dirty, v.text, v.message], [false, typed, '']);
  assert.equal(readFileSync(join(work, 'notes.txt'), 'utf8'), typed);
});
