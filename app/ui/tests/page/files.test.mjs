// Page test of the Files tab and the file viewer in the real app beside the real daemon, in a
// temp HOME, on a project made of a git repository in a temp folder: the tab lists a folder
// larger than one page of the background process's listing, a file opens in the viewer, and the
// preview of a Markdown file shows its local image (read from the folder as a data: address) and
// only the alt text of a remote one.
//
// The environment names the parts (CMake sets them): BRELK_APP_BIN, BRELK_DAEMON_BIN and
// BRELK_PAGE_OUT.
import assert from 'node:assert/strict';
import { mkdirSync, mkdtempSync, readFileSync, realpathSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, test } from 'node:test';
import { clicker, connected, makeRepo, openFolder, pageRunner, removeTemp, startApp, until } from './app.mjs';

const temp = mkdtempSync(join(tmpdir(), 'brelk-files-'));
const home = join(temp, 'home');
const repo = join(temp, 'shop');
// More files than one page of a listing holds (10,000).
const MANY = 10_050;
// A 2×2 red PNG.
const PNG = 'iVBORw0KGgoAAAANSUhEUgAAAAIAAAACCAIAAAD91JpzAAAAFklEQVR4nGP8z8DAwMDAxMDAwMDAAAANHQEDasKb6QAAAABJRU5ErkJggg==';
let app = null;

after(async () => {
  await app?.stop();
  app?.stopDaemon();
  await removeTemp(temp);
});

function makeShop() {
  mkdirSync(join(repo, 'img'), { recursive: true });
  mkdirSync(join(repo, 'many'), { recursive: true });
  writeFileSync(join(repo, 'README.md'), '# Shop\n\nLocal: ![the logo](img/logo%2Epng?v=1)\n\nRemote: ![far away](https://example.invalid/p.png)\n');
  writeFileSync(join(repo, 'img/logo.png'), Buffer.from(PNG, 'base64'));
  for (let i = 0; i < MANY; i += 1) writeFileSync(join(repo, 'many', `f${String(i).padStart(5, '0')}.txt`), '');
  makeRepo(repo, home, {}, { add: ['README.md', 'img'] });
}

const inPage = pageRunner(() => app, ['files:mainFiles', 'm']);

const click = clicker(inPage);
const rowCss = (path) => `.files-tree .file-row[data-path="${path}"]`;

test('the Files tab lists a large folder, and the viewer shows a file and a Markdown preview', async () => {
  mkdirSync(home, { recursive: true });
  makeShop();
  const work = realpathSync(repo);
  app = await startApp('files', { daemon: 'real', home, answers: [{ pick: work }] });
  await connected(app);
  await until('the files views of the page', () => inPage('return files !== null;').catch(() => false));
  // The pages the lister asks for, as the client answered them.
  await inPage(`
    const client = m.mainWindow().client;
    const list = client.filesList;
    window.listed = [];
    client.filesList = (a) => list(a).then((v) => { window.listed.push({ path: a.path, after: a.after ?? null, entries: v.entries.length, next: v.next }); return v; });
    const image = client.fileReadImage;
    window.images = [];
    client.fileReadImage = (a) => { window.images.push(a.path); return image(a); };`);

  const opened = await openFolder(app);
  const project = opened.id;
  await click(`.project-item[data-project="${project}"]`);
  await click('#inspector-tab-files');

  // The root level: folders first, then the files.
  const top = await until('the root level', () => inPage(`
    const names = [...document.querySelectorAll('.files-tree .file-row.entry')].map((n) => n.querySelector('.name').textContent);
    return names.length >= 3 ? names : null;`), 30000);
  assert.deepEqual(top, ['img', 'many', 'README.md']);

  // The large folder comes in two pages and shows whole.
  await click(rowCss('many'));
  const shown = await until('every file of the large folder', () => inPage(`
    const n = document.querySelectorAll('.files-tree .file-row.entry[data-path^="many/"]').length;
    return n === args[0] ? n : null;`, MANY), 60000).catch(async (e) => {
    throw new Error(`${e.message}: ${JSON.stringify(await inPage('return window.listed;'))}`);
  });
  assert.equal(shown, MANY);
  const pages = await inPage('return window.listed.filter((l) => l.path === "many");');
  assert.equal(pages.length, 2, JSON.stringify(pages));
  assert.equal(pages[0].after, null);
  assert.equal(pages[1].after, pages[0].next);
  assert.equal(pages[0].entries + pages[1].entries, MANY);
  assert.equal(pages[1].next, null);
  await app.screenshot('files-tab.png');

  // A file opens in the viewer; the Markdown file shows its text, then its preview.
  await click(rowCss('many'));
  await click(rowCss('README.md'));
  const text = await until('the file in the viewer', () => inPage(`
    const v = files.viewer;
    return v.file?.path === 'README.md' && v.node.dataset.shows === 'text' ? v.editor.text() : null;`), 30000);
  assert.match(text, /^# Shop\n/);
  assert.equal(await inPage('return files.viewer.node.dataset.readOnly;'), 'false');
  assert.equal(await inPage('return files.viewer.editor.node.getAttribute("data-keys");'), 'editor');
  // An edit is saved with file_write, and the viewer is clean again.
  const saved = await inPage(`
    const v = files.viewer;
    v.editor.monaco.getModel().setValue(v.editor.text() + 'Saved from the viewer.\\n');
    const dirty = v.dirty;
    return { dirty, saved: await v.save(), after: v.dirty };`);
  assert.deepEqual(saved, { dirty: true, saved: true, after: false });
  assert.match(readFileSync(join(repo, 'README.md'), 'utf8'), /\nSaved from the viewer\.\n$/);

  // Type, save, type again at once and save again. The change event of the first save starts a
  // read; its answer (the first text) is held back until the second save is on its way, as on a
  // slow disk, and must not replace the second edit nor leave the buffer dirty.
  await until('the reads of the earlier save settled', async () => {
    const before = await inPage('return files.viewer.editor.text();');
    await new Promise((r) => setTimeout(r, 700));
    return (await inPage('return files.viewer.editor.text();')) === before;
  }, 20000);
  const quick = await inPage(`
    const v = files.viewer;
    const client = m.mainWindow().client;
    const read = client.fileRead;
    const write = client.fileWrite;
    window.kept = { read, write };
    let release = null;
    const held = new Promise((r) => { release = r; });
    window.reads = 0;
    window.writes = 0;
    client.fileRead = (a) => {
      window.reads += 1;
      return window.reads === 1 ? read(a).then(async (answer) => { await held; return answer; }) : read(a);
    };
    client.fileWrite = (a) => write(a).then(async (answer) => {
      window.writes += 1;
      if (window.writes === 2) {
        release();
        await new Promise((r) => setTimeout(r, 100));
      }
      return answer;
    });
    const type = (text) => {
      const model = v.editor.monaco.getModel();
      v.editor.monaco.setPosition(model.getPositionAt(model.getValueLength()));
      v.editor.monaco.trigger('keyboard', 'type', { text });
    };
    type('First.\\n');
    const first = await v.save();
    const started = Date.now();
    while (window.reads === 0 && Date.now() - started < 10000) await new Promise((r) => setTimeout(r, 10));
    const readStarted = window.reads > 0;
    type('Second.\\n');
    const second = await v.save();
    return { first, readStarted, second };`);
  assert.deepEqual(quick, { first: true, readStarted: true, second: true });
  const last = await until('the viewer settled on the last text', async () => {
    const now = await inPage('const v = files.viewer; return { text: v.editor.text(), dirty: v.dirty, shows: v.node.dataset.shows };');
    await new Promise((r) => setTimeout(r, 500));
    const again = await inPage('const v = files.viewer; return { text: v.editor.text(), dirty: v.dirty, shows: v.node.dataset.shows };');
    return JSON.stringify(now) === JSON.stringify(again) ? now : null;
  }, 20000);
  const disk = readFileSync(join(repo, 'README.md'), 'utf8');
  assert.match(disk, /\nSaved from the viewer\.\nFirst\.\nSecond\.\n$/);
  assert.deepEqual(last, { text: disk, dirty: false, shows: 'text' });
  // The read that follows a save keeps the editor's model, so the cursor stays where the typing
  // left it (a fresh model would put it back on the first line).
  const kept = await inPage(`
    const v = files.viewer;
    const e = v.editor.monaco;
    const model = e.getModel();
    const reads = window.reads;
    e.setPosition(model.getPositionAt(model.getValueLength()));
    e.trigger('keyboard', 'type', { text: 'Third.\\n' });
    const saved = await v.save();
    const started = Date.now();
    while (window.reads === reads && Date.now() - started < 10000) await new Promise((r) => setTimeout(r, 10));
    await new Promise((r) => setTimeout(r, 500));
    return { saved, read: window.reads > reads, same: e.getModel() === model, line: e.getPosition().lineNumber,
      lines: e.getModel().getLineCount(), dirty: v.dirty };`);
  assert.deepEqual(kept, { saved: true, read: true, same: true, line: kept.lines, lines: kept.lines, dirty: false });
  assert.match(readFileSync(join(repo, 'README.md'), 'utf8'), /\nSecond\.\nThird\.\n$/);
  await inPage(`
    const client = m.mainWindow().client;
    client.fileRead = window.kept.read;
    client.fileWrite = window.kept.write;`);

  // A save answered after the file was opened again in place (a click on its row) still counts:
  // the buffer is clean and the next save goes out with the new stamp.
  const reopened = await inPage(`
    const v = files.viewer;
    const client = m.mainWindow().client;
    const write = client.fileWrite;
    let release;
    const gate = new Promise((r) => { release = r; });
    client.fileWrite = (a) => write(a).then(async (got) => { await gate; return got; });
    v.editor.monaco.getModel().setValue(v.editor.text() + 'Saved while opened again.\\n');
    const saving = v.save();
    v.open({ ...v.file });
    release();
    const saved = await saving;
    client.fileWrite = write;
    const dirty = v.dirty;
    v.editor.monaco.getModel().setValue(v.editor.text() + 'Saved after.\\n');
    return { saved, dirty, next: await v.save() };`);
  assert.deepEqual(reopened, { saved: true, dirty: false, next: true });
  assert.match(readFileSync(join(repo, 'README.md'), 'utf8'), /\nSaved while opened again\.\nSaved after\.\n$/);

  // Text typed while the file is read again stays: the read's answer does not replace it.
  const typed = await inPage(`
    const v = files.viewer;
    const client = m.mainWindow().client;
    const read = client.fileRead;
    let release;
    let asked = false;
    const gate = new Promise((r) => { release = r; });
    client.fileRead = (a) => { asked = true; return read(a).then(async (got) => { await gate; return got; }); };
    v.reread();
    while (!asked) await new Promise((r) => setTimeout(r, 10));
    v.editor.monaco.getModel().setValue(v.editor.text() + 'Typed during a read.\\n');
    await new Promise((r) => setTimeout(r, 400));
    release();
    await new Promise((r) => setTimeout(r, 200));
    client.fileRead = read;
    return { kept: v.editor.text().endsWith('Typed during a read.\\n'), dirty: v.dirty, shows: v.node.dataset.shows, saved: await v.save() };`);
  assert.deepEqual(typed, { kept: true, dirty: true, shows: 'text', saved: true });
  assert.match(readFileSync(join(repo, 'README.md'), 'utf8'), /\nTyped during a read\.\n$/);

  // Unlinking the folder while the viewer holds unsaved edits of one of its files asks first;
  // Cancel keeps the folder and the edits.
  const asked = await inPage(`
    const v = files.viewer;
    const before = v.editor.text();
    v.editor.monaco.getModel().setValue(before + 'Not saved.\\n');
    const p = m.mainProjects().selected;
    const unlinking = m.mainFolders().actions.unlink(p.id, v.file.folder);
    let sheet = null;
    for (let i = 0; i < 100 && !sheet; i += 1) {
      await new Promise((r) => setTimeout(r, 20));
      sheet = document.querySelector('.sheet .ask');
    }
    const text = sheet ? sheet.querySelector('.ask-detail')?.textContent ?? '' : null;
    if (sheet) [...sheet.querySelectorAll('button')].find((b) => b.textContent === 'Cancel').click();
    await unlinking;
    const kept = { text, file: v.file?.path ?? null, dirty: v.dirty, folders: m.mainProjects().selected.folders.length };
    v.editor.monaco.getModel().setValue(before);
    return kept;`);
  assert.deepEqual(asked, { text: 'Unsaved edits in 1 file will be lost.', file: 'README.md', dirty: true, folders: 1 });

  await click('.file-viewer .viewer-preview');
  const images = await until('the preview with its local image', () => inPage(`
    const p = document.querySelector('.viewer-markdown');
    const imgs = [...p.querySelectorAll('img')];
    if (imgs.length !== 1 || !imgs[0].complete || imgs[0].hidden) return null;
    return { imgs: imgs.map((i) => ({ src: i.getAttribute('src'), alt: i.alt, width: i.naturalWidth })),
      alts: [...p.querySelectorAll('.image-alt')].map((s) => ({ text: s.textContent, title: s.title })) };`), 30000);
  assert.deepEqual(images, {
    imgs: [{ src: `data:image/png;base64,${PNG}`, alt: 'the logo', width: 2 }],
    alts: [{ text: 'far away', title: '' }],
  });
  // Only the local image was read, once, by its decoded path without the query.
  assert.deepEqual(await inPage('return window.images;'), ['img/logo.png']);
  await app.screenshot('files-preview.png');

  // The reveal walks down to a file and marks its row.
  const revealed = await inPage(`
    const folder = m.mainProjects().selected.folders[0].id;
    const result = await files.reveal(folder, 'img/logo.png');
    const row = document.querySelector('.files-tree .file-row[data-path="img/logo.png"]');
    return { result, flashed: row?.classList.contains('rvl') ?? false };`);
  assert.deepEqual(revealed, { result: 'revealed', flashed: true });
});
