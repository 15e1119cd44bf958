// Journey of finding things in a project: Go to file finds a file by a fuzzy query and opens it in
// the viewer, Find in Files finds a line and opens the file at it, the Git panel stages the changed
// file (git's index shows it), and the viewer's change marks follow the file as it changes on disk.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { after, test } from 'node:test';
import { Key } from 'selenium-webdriver';
import { until } from '../page/app.mjs';
import { journey, makeRepo } from './journey.mjs';

const j = journey('finding');
after(() => j.end());

const click = (css) => until(`a click on ${css}`, () => j.inPage(`
  const node = document.querySelector(args[0]);
  if (!node || node.disabled) return false;
  node.click();
  return true;`, css), 20000);
const ctrlShift = (key) => j.app.driver.actions().keyDown(Key.CONTROL).keyDown(Key.SHIFT).sendKeys(key).keyUp(Key.SHIFT).keyUp(Key.CONTROL).perform();
const type = (text) => j.app.driver.actions().sendKeys(text).perform();
const viewer = () => j.inPage(`const v = m.mainFiles().viewer;
  return v.file ? { path: v.file.path, shows: v.node.dataset.shows, line: v.editor.monaco?.getPosition()?.lineNumber ?? null } : null;`);
const marks = () => j.inPage(`const s = document.querySelector('.change-marks'); return s && !s.hidden ? s.textContent : null;`);
const rows = () => j.inPage(`return [...document.querySelectorAll('.git-panel .git-row')].map((r) => r.dataset.list + ' ' + r.dataset.path);`);

test('finding things: Go to file, Find in Files, staging in the Git panel and the change marks', async () => {
  const repo = makeRepo(join(j.temp, 'shop'), j.home, {
    'README.md': '# Shop\n',
    'src/checkout/basket_total.ts': 'export const total = 1;\nexport const tax = 2;\n',
    'docs/notes.md': '# Notes\n\nthe hidden needle is here\n',
  });
  // A change not staged yet.
  writeFileSync(join(repo, 'src/checkout/basket_total.ts'), 'export const total = 10;\nexport const tax = 2;\n');
  const index = () => execFileSync('git', ['diff', '--cached', '--name-status'], { cwd: repo }).toString().trim().replace(/\t/g, ' ');
  await j.begin({ answers: [{ pick: repo }] });

  await j.step('the repository opened as a project', async () => {
    await until('the window able to act', () => j.inPage('return m.mainFolders()?.canAct() ?? false;').catch(() => false), 30000);
    await click('button.open-folder');
    await until('the project selected', () => j.inPage('return m.mainProjects().selected?.name === "shop";'), 30000);
  });

  await j.step('Go to file finds a file and opens it', async () => {
    await j.app.driver.findElement({ css: 'body' }).click().catch(() => {});
    await ctrlShift('o');
    await until('the Go to box open', () => j.inPage('const s = m.mainSearch(); return s.goto.open && document.activeElement === s.goto.input;'));
    await type('bsktttl');
    const found = await until('the file found', () => j.inPage(`
      const rows = [...document.querySelectorAll('[data-search="files"] .search-file')].map((r) => r.dataset.path);
      return rows.length ? rows : null;`), 30000);
    assert.deepEqual(found, ['src/checkout/basket_total.ts']);
    await type(Key.ENTER);
    const shown = await until('the file in the viewer', async () => {
      const v = await viewer();
      return v?.path === 'src/checkout/basket_total.ts' && v.shows === 'text' ? v : null;
    }, 30000);
    assert.equal(shown.path, 'src/checkout/basket_total.ts');
  });

  await j.step('the change marks of the changed file', async () => {
    assert.equal(await until('the change marks', marks, 30000), '0 added lines and 1 modified line against HEAD');
  });

  await j.step('Find in Files finds a line and opens the file at it', async () => {
    await ctrlShift('f');
    await until('the Find box open', () => j.inPage('const s = m.mainSearch(); return s.find.open && document.activeElement === s.find.input;'));
    await type('hidden needle');
    const hits = await until('the hit', () => j.inPage(`
      const box = document.querySelector('[data-search="text"]');
      const hits = [...box.querySelectorAll('.search-hit')].map((h) => h.querySelector('.search-line').textContent);
      const files = [...box.querySelectorAll('.search-file-head')].map((h) => h.dataset.path);
      return hits.length ? { files, hits } : null;`), 30000);
    assert.deepEqual(hits, { files: ['docs/notes.md'], hits: ['3'] });
    await type(Key.ENTER);
    const at = await until('the viewer at the line', async () => {
      const v = await viewer();
      return v?.path === 'docs/notes.md' && v.line === 3 ? v : null;
    }, 30000);
    assert.equal(at.line, 3);
  });

  await j.step('the Git panel stages the changed file', async () => {
    await click('#inspector-tab-files');
    await until('the change in the Git panel', async () => (await rows()).includes('unstaged src/checkout/basket_total.ts'), 30000)
      .catch(async (e) => { throw new Error(`${e.message}: ${JSON.stringify(await rows())}`); });
    await click('.git-row[data-list="unstaged"][data-path="src/checkout/basket_total.ts"] .git-row-stage');
    await until('the file staged', async () => (await rows()).includes('staged src/checkout/basket_total.ts'), 30000)
      .catch(async (e) => { throw new Error(`${e.message}: ${JSON.stringify(await rows())}`); });
    assert.equal(index(), 'M src/checkout/basket_total.ts');
  });

  await j.step('the change marks follow the file', async () => {
    await click('.git-row[data-list="staged"][data-path="src/checkout/basket_total.ts"]');
    await j.inPage(`const pr = m.mainProjects(); const f = pr.selected.folders[0];
      await m.mainFiles().viewer.openAsked({ project: pr.selected.id, folder: String(f.id), path: 'src/checkout/basket_total.ts', folderShown: 'shop', missing: false });`);
    await until('the file in the viewer', async () => (await viewer())?.path === 'src/checkout/basket_total.ts', 30000);
    assert.equal(await until('the marks of the staged file', marks, 30000), '0 added lines and 1 modified line against HEAD');
    // A line added on the disk: the viewer reads the file again and its marks count it.
    writeFileSync(join(repo, 'src/checkout/basket_total.ts'), 'export const total = 10;\nexport const tax = 2;\nexport const fee = 3;\n');
    await until('the marks of the added line', async () => (await marks()) === '1 added line and 1 modified line against HEAD', 30000)
      .catch(async (e) => { throw new Error(`${e.message}: ${JSON.stringify(await marks())}`); });
  });
});
