// Page test of the terminal grid's places in the real app beside the real daemon, in a temp HOME:
// a pane that printed at the full width and was then halved by a second pane beside it, a drag of
// the border between the two (both shells hear their new sizes), and a restart of the window,
// after which the same panes come back in the same places and the first pane shows its output as
// it did before (its command line once, one prompt after it). Pictures of the panes before and
// after the restart go to the run's folder.
//
// The environment names the parts (CMake sets them): BRELK_APP_BIN, BRELK_DAEMON_BIN and
// BRELK_PAGE_OUT.
import assert from 'node:assert/strict';
import { mkdirSync, mkdtempSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, test } from 'node:test';
import { Origin } from 'selenium-webdriver';
import { connected, pageRunner, removeTemp, sleep, startApp, until } from './app.mjs';

const temp = mkdtempSync(join(tmpdir(), 'brelk-panes-'));
const home = join(temp, 'home');
const work = join(home, 'work');
mkdirSync(work, { recursive: true });
writeFileSync(join(temp, 'answers'), `${JSON.stringify({ pick: work })}\n`);
process.env.BRELK_TEST_ANSWERS = join(temp, 'answers');
process.env.SHELL = '/bin/bash';
let app = null;

after(async () => {
  await app?.stop();
  app?.stopDaemon();
  await sleep(500);
  await removeTemp(temp);
});

const run = pageRunner(() => app, ['m', 'w:mainWindow', 'g:mainTerminals']);

// The lines of a pane's buffer (a line wrapped on screen is one), each trimmed at its end,
// without the empty lines at the end.
const lines = async (id) => {
  const got = await run(`const p = g.panes.get(args[0]); if (!p) return null;
    const b = p.screen.term.buffer.active; const out = [];
    for (let i = 0; i < b.length; i++) {
      const line = b.getLine(i);
      if (line.isWrapped && out.length > 0) out[out.length - 1] += line.translateToString(false);
      else out.push(line.translateToString(false));
    }
    return out.map((l) => l.trimEnd());`, id);
  if (!got) return null;
  while (got.length > 0 && got[got.length - 1] === '') got.pop();
  return got;
};
const text = async (id) => (await lines(id))?.join('\n') ?? '';
const PROMPT = /[#$] *$/;
const SEQ = "seq 1 50; printf '%%%*s\\r' $(($(stty size | cut -d' ' -f2)-1)) ''";
const paneSize = (id) => run('const t = g.panes.get(args[0]).screen.term; return [t.rows, t.cols];', id);
const typeInto = async (id, keys) => {
  await app.driver.findElement({ css: `.terminal-pane[data-terminal="${id}"] .xterm` }).click();
  await app.driver.actions().sendKeys(keys).perform();
};
// The tree of the grid's places with the shares rounded to hundredths.
const places = () => run(`const round = (t) => 'pane' in t ? t
  : { split: t.split, sizes: t.sizes.map((s) => Math.round(s * 100) / 100), children: t.children.map(round) };
  return g.tree ? round(g.tree) : null;`);

// From the line of the command to the line of the prompt after its last line of output.
function commandRun(all, command, last) {
  const start = (all ?? []).findIndex((l) => l.endsWith(` ${command}`));
  if (start < 0) return null;
  const prompt = all[start].slice(0, -command.length).trimEnd();
  const end = all.findIndex((l, i) => i > start && l === last);
  if (end < 0 || end + 1 >= all.length || !all[end + 1].startsWith(prompt)) return null;
  return all.slice(start, end + 2);
}

test('a border drag resizes both shells, and a restart brings back the panes, their places and their output', async () => {
  app = await startApp('panes', { daemon: 'real', home });
  await connected(app);
  await until('the grid', () => run('return g !== null;').catch(() => false));
  const opened = await run('return await w.client.openFolder();');
  assert.ok(opened !== null, 'the picker answered');
  if (opened.held) await run('await w.client.openFolderNew();');
  const first = await until('a pane of the project', () => run('return g.newTerminal();'), 30000);
  await until('the first prompt', async () => PROMPT.test((await lines(first))?.at(-1) ?? ''), 30000);

  // The first pane prints at the whole width, then a second pane halves it. After its output the
  // command marks the end of the line as some shells do before their prompt: a sign, spaces to
  // the last column, a carriage return (output meant for one width only).
  await typeInto(first, `${SEQ}\n`);
  await until('the output', async () => commandRun(await lines(first), SEQ, '50') !== null);
  const [, wide] = await paneSize(first);
  const second = await run('return g.newTerminal();');
  assert.ok(second && second !== first);
  await until('the second prompt', async () => PROMPT.test((await lines(second))?.at(-1) ?? ''), 30000);
  const [, half] = await until('the narrower first pane', async () => {
    const size = await paneSize(first);
    return size[1] < wide ? size : null;
  }).catch(async (e) => {
    await app.screenshot('panes-failed.png');
    throw new Error(`${e.message}: ${JSON.stringify(await run(`const r = g.grid.getBoundingClientRect();
      return { tree: g.tree, width: r.width, height: r.height };`))}`);
  });
  // The daemon keeps the first pane's sizes with its output: the whole width, then half of it.
  await until('the size marks of the first terminal', () => run(`const s = g.list.records.get(args[0]).sizes ?? [];
    return s.length >= 2 && s[s.length - 1].cols === args[1];`, first, half));
  assert.deepEqual(await places(), { split: 'row', sizes: [0.5, 0.5], children: [{ pane: first }, { pane: second }] });

  // A drag of the border between them: the first pane gets wider, the second narrower, and each
  // shell hears its new size.
  const border = await app.driver.findElement({ css: '.terminal-border.row' });
  await app.driver.actions({ async: true }).move({ origin: border }).press().move({ origin: Origin.POINTER, x: 60, y: 0 })
    .move({ origin: Origin.POINTER, x: 40, y: 0 }).release().perform();
  const [rows1, cols1] = await until('the wider first pane', async () => {
    const size = await paneSize(first);
    return size[1] > half + 5 ? size : null;
  });
  const [rows2, cols2] = await paneSize(second);
  assert.ok(cols2 < half - 5, `the second pane has ${cols2} columns`);
  await typeInto(second, 'clear; stty size\n');
  await until('the second size', async () => (await text(second)).includes(`${rows2} ${cols2}`));
  await typeInto(first, 'stty size\n');
  await until('the first size', async () => (await text(first)).includes(`${rows1} ${cols1}`));
  const placed = await places();
  assert.ok(placed.sizes[0] > 0.55, JSON.stringify(placed));
  // The places are kept once the border is let go.
  await until('the kept places', () => run(`const r = await w.client.layoutGet();
    const body = r.panes[String(g.project.id)]; return !!body && JSON.stringify(body.tree) === JSON.stringify(g.tree);`));
  const before = await lines(first);
  const seq = commandRun(before, SEQ, '50');
  assert.ok(seq, before.join('\n'));
  await app.screenshot('panes-before.png');

  // The window starts again beside the same daemon.
  await app.stop();
  app = await startApp('panes-again', { daemon: 'real', home });
  await connected(app);
  await until('both panes again', () => run('return g && g.panes.size === 2 && !!g.tree;').catch(() => false), 30000);
  assert.deepEqual(await places(), placed);
  await until('the replay of the first pane', async () => commandRun(await lines(first), 'stty size', `${rows1} ${cols1}`) !== null, 30000)
    .catch(async (e) => { throw new Error(`${e.message}: ${(await lines(first))?.join('\n')}`); });
  const again = await lines(first);
  // Its command line once, the output, one prompt after it, as before the restart.
  assert.deepEqual(commandRun(again, SEQ, '50'), seq, again.join('\n'));
  assert.equal(again.filter((l) => l.endsWith(SEQ)).length, 1, again.join('\n'));
  // The pane has its old width when the frame kept its widths; then the whole buffer is as before.
  if ((await paneSize(first))[1] === cols1) assert.deepEqual(again.slice(0, before.length), before);
  await app.screenshot('panes-after.png');
});
