// Journey of a first run: the window on a fresh HOME is empty and offers to open a folder; a git
// repository chosen in the folder picker (the test mode's answer) becomes a project in the sidebar
// with its folder and the folder's branch; a terminal pane opens in it, and `echo` typed into it
// shows its output. Then the folder is moved away: its row says so and offers Relink…, which the
// picker answers with the folder's new place.
import assert from 'node:assert/strict';
import { renameSync } from 'node:fs';
import { join } from 'node:path';
import { after, test } from 'node:test';
import { until } from '../page/app.mjs';
import { journey, makeRepo, prompted, screenText } from './journey.mjs';

const j = journey('first-run');
after(() => j.end());

test('a first run: the empty window, a git folder opened, a pane and an echo', async () => {
  const repo = makeRepo(join(j.temp, 'shop'), j.home, { 'README.md': 'shop\n' }, 'trunk');
  process.env.SHELL = '/bin/bash';
  const moved = `${repo}-moved`;
  await j.begin({ answers: [{ pick: repo }, { pick: moved }] });

  await j.step('the empty window', async () => {
    await until('the project views', () => j.inPage('return m.mainProjects() !== null && m.mainTerminals() !== null;').catch(() => false));
    const shown = await until('the empty list and the open buttons', () => j.inPage(`
      const here = document.querySelector('.open-folder-here');
      const open = document.querySelector('.projects .open-folder');
      if (!here || here.hidden || here.disabled || !open || open.disabled) return null;
      return { items: document.querySelectorAll('.project-item').length, here: here.textContent, open: open.textContent };`), 30000);
    assert.deepEqual(shown, { items: 0, here: 'Open a Folder…', open: 'Open Folder…' });
  });

  const project = await j.step('a git folder opened through the picker', async () => {
    await j.app.driver.findElement({ css: '.open-folder-here' }).click();
    // A repository opens as a project at once (a plain folder would wait for a new project).
    return until('the project in the sidebar', () => j.inPage(`
      const pr = m.mainProjects();
      const p = pr.list.find((p) => Array.isArray(p.folders) && p.folders.some((f) => f.path === args[0]));
      return p && pr.selected && pr.selected.id === p.id ? p.id : null;`, repo), 30000);
  });

  await j.step('the project with its folder and branch in the sidebar', async () => {
    // The branch comes with the folder's state once the daemon has read the repository.
    let last = null;
    const sidebar = await until('the project and its folder row with the branch', async () => {
      last = await j.inPage(`
        const item = document.querySelector('.project-item[data-project="' + args[0] + '"]');
        const rows = [...document.querySelectorAll('.folder-rows .folder-row')].map((r) => ({
          name: r.querySelector('.folder-name').textContent, branch: r.querySelector('.folder-branch')?.textContent ?? null }));
        return item && rows.length ? { name: item.textContent, current: item.getAttribute('aria-current'), rows } : null;`, project);
      return last?.rows.every((r) => r.branch !== null) ? last : null;
    }, 20000).catch((e) => { throw new Error(`${e.message}: ${JSON.stringify(last)}`); });
    assert.deepEqual(sidebar, { name: 'shop', current: 'true', rows: [{ name: 'shop', branch: 'trunk' }] });
    assert.equal(await j.inPage('return document.querySelector(".open-folder-here").hidden;'), true);
  });

  const pane = await j.step('a terminal pane opened', async () => {
    const id = await until('a pane of the project', () => j.inPage('return m.mainTerminals().newTerminal();'), 30000);
    await until('the first prompt', async () => prompted(await screenText(j, id)), 30000);
    return id;
  });

  await j.step('echo typed and its output shown', async () => {
    await j.app.driver.findElement({ css: `.terminal-pane[data-terminal="${pane}"] .xterm` }).click();
    await j.app.driver.actions().sendKeys('echo first-$((20+22))\n').perform();
    await until('the echo', async () => (await screenText(j, pane)).split('\n').includes('first-42'), 20000);
  });

  const folderRows = () => j.inPage(`return [...document.querySelectorAll('.folder-rows .folder-row')].map((r) => ({
    name: r.querySelector('.folder-name').textContent, branch: r.querySelector('.folder-branch')?.textContent ?? null,
    missing: r.dataset.missing === 'true', relink: !!r.querySelector('.relink') }));`);

  await j.step('the folder moved away, its row offers Relink', async () => {
    renameSync(repo, moved);
    const rows = await until('the missing folder\'s row', async () => {
      const now = await folderRows();
      return now.length === 1 && now[0].missing ? now : null;
    }, 30000).catch(async (e) => { throw new Error(`${e.message}: ${JSON.stringify(await folderRows())}`); });
    assert.deepEqual(rows, [{ name: 'shop', branch: null, missing: true, relink: true }]);
  });

  await j.step('the folder relinked to its new place', async () => {
    await j.app.driver.findElement({ css: '.folder-row .relink' }).click();
    const rows = await until('the relinked row with its branch', async () => {
      const now = await folderRows();
      return now.length === 1 && !now[0].missing && now[0].branch !== null ? now : null;
    }, 30000).catch(async (e) => { throw new Error(`${e.message}: ${JSON.stringify(await folderRows())}`); });
    assert.deepEqual(rows, [{ name: 'shop-moved', branch: 'trunk', missing: false, relink: false }]);
    // And it stays so: no late word about the old place takes it back.
    await new Promise((r) => setTimeout(r, 1500));
    assert.deepEqual(await folderRows(), rows);
  });
});
