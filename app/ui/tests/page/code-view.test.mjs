// Page test of code as the viewer and the diff view show it, in the real app beside the real
// daemon in a temp HOME, on a project made of a git repository in a temp folder: a C++ and a
// TypeScript file open in colour (tokens of several classes, not one of plain text), the marks of
// the threads margin are drawn in the packed icon font, and the diff view's label names what its
// sides are before and after the file is staged from the Git panel.
//
// The environment names the parts (CMake sets them): BRELK_APP_BIN, BRELK_DAEMON_BIN and
// BRELK_PAGE_OUT.
import assert from 'node:assert/strict';
import { mkdtempSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, test } from 'node:test';
import { connected, gitIn, makeRepo, openFolder, pageRunner, removeTemp, startApp, until } from './app.mjs';

const temp = mkdtempSync(join(tmpdir(), 'brelk-code-'));
const home = join(temp, 'home');
let app = null;

after(async () => {
  await app?.stop();
  app?.stopDaemon();
  await removeTemp(temp);
});

const inPage = pageRunner(() => app, ['m']);

const CPP = '#include <vector>\n\n// The sum of the values.\nint sum(const std::vector<int>& values) {\n  int total = 0;\n' +
  '  for (int v : values) total += v;\n  return total; /* done */\n}\n';
const TS = 'export const greeting: string = "hello";\n\n// Twice the number.\nexport function twice(n: number): number {\n  return n * 2;\n}\n';

// The token classes Monaco drew in the lines of `root` (an editor's element, by CSS).
const tokenClasses = (root) => inPage(`const root = document.querySelector(args[0]);
  if (!root) return [];
  const classes = new Set();
  for (const span of root.querySelectorAll('.view-lines .view-line span span')) {
    for (const c of span.classList) if (/^mtk\\d+$/.test(c)) classes.add(c);
  }
  return [...classes].sort();`, root);

async function openFile(project, folder, path, text) {
  await inPage(`const [project, folder, path] = args;
    m.mainFiles().viewer.open({ project, folder, path, folderShown: 'calc', missing: false });`, project, folder, path);
  await until(`${path} as text`, () => inPage(`const v = m.mainFiles().viewer;
    return v.file?.path === args[0] && v.node.dataset.shows === 'text' && v.editor.text() === args[1];`, path, text), 20000);
}

test('code in colour in the viewer and the diff view, the margin marks in a packed font, the diff label after staging', async () => {
  const repo = makeRepo(join(temp, 'calc'), home, { 'src/sum.cpp': CPP, 'src/twice.ts': TS });
  app = await startApp('code-view', { daemon: 'real', home, answers: [{ pick: repo }] });
  await connected(app);
  await until('the views of the page', () => inPage('return m.mainFiles() !== null && m.mainThreads()?.margin != null && m.mainGit() !== null;')
    .catch(() => false), 30000);
  await app.driver.manage().window().setRect({ x: 0, y: 0, width: 1580, height: 980 }).catch(() => {});
  const opened = await openFolder(app);
  const project = opened.id;
  const folder = opened.folders[0].id;
  // The project selected, so that the Git panel follows it.
  await until('the project selected', () => inPage(`const pr = m.mainProjects();
    if (!pr.list.some((p) => p.id === args[0])) return false;
    if (pr.selected?.id !== args[0]) pr.select(args[0]);
    return pr.selected?.id === args[0];`, project), 30000);

  // C++ and TypeScript in their languages, their tokens in at least three classes (keywords,
  // comments, strings, numbers, ...).
  for (const [path, text, language] of [['src/sum.cpp', CPP, 'cpp'], ['src/twice.ts', TS, 'typescript']]) {
    await openFile(project, folder, path, text);
    assert.equal(await inPage('return m.mainFiles().viewer.editor.monaco.getModel().getLanguageId();'), language);
    const classes = await until(`the colours of ${path}`, async () => {
      const now = await tokenClasses('.file-viewer .monaco-editor');
      return now.length >= 3 ? now : null;
    });
    assert.ok(classes.length >= 3, JSON.stringify(classes));
    if (language === 'cpp') await app.screenshot('code-cpp.png');
  }

  // The margin's marks: a thread's glyph, and the ＋ under the pointer in the gutter, drawn in the
  // icon font the window packs, which has loaded.
  const made = await app.control({ invoke: 'thread_create', args: {
    project, folder, path: 'src/twice.ts', line: 4, span: 0, text: 'export function twice(n: number): number {', body: 'Why twice?', token: '5'.repeat(32),
  } });
  assert.ok(made.ok, JSON.stringify(made));
  await until('the thread\'s card', () => inPage(`return document.querySelector('.thread-margin [data-card="thread:' + args[0] + '"] .thread-glyph') !== null;`, made.ok.id));
  const line = await app.driver.findElement({ css: '.file-viewer .view-lines .view-line' });
  await app.driver.actions().move({ origin: line, x: 10, y: 0 }).perform();
  const marks = await until('the marks in their font', () => inPage(`
    const glyph = document.querySelector('.thread-margin .thread-glyph');
    const plus = document.querySelector('.file-viewer .thread-plus');
    if (!glyph || !plus) return null;
    const family = (node) => getComputedStyle(node, '::before').fontFamily.replace(/"/g, '');
    const faces = [...document.fonts].filter((f) => f.family.replace(/"/g, '') === 'codicon').map((f) => f.status);
    return faces.includes('loaded') ? { glyph: family(glyph), plus: family(plus), loaded: true } : null;`));
  assert.deepEqual(marks, { glyph: 'codicon', plus: 'codicon', loaded: true });
  await app.screenshot('code-margin-marks.png');

  // A change of the C++ file, in the Git panel's Changes; its diff says HEAD against the working
  // tree, in colour.
  writeFileSync(join(repo, 'src/sum.cpp'), CPP.replace('int total = 0;', 'long total = 0;'));
  await app.driver.findElement({ css: '#inspector-tab-files' }).click();
  const row = '.git-row[data-path="src/sum.cpp"][data-list="unstaged"]';
  await until('the changed file in the Git panel', () => inPage('return document.querySelector(args[0]) !== null;', row), 30000);
  await app.driver.findElement({ css: row }).click();
  const label = () => inPage(`const d = m.mainGit().diff;
    return d.node.hidden ? null : d.node.querySelector('.diff-label').textContent;`);
  await until('the diff', () => inPage(`const d = m.mainGit().diff; return d.node.dataset.shows === 'sides' && d.editor.right().includes('long total');`), 20000);
  assert.equal(await label(), 'HEAD ↔ Working Tree');
  const diffClasses = await until('the colours of the diff', async () => {
    const now = await tokenClasses('.diff-view .editor.modified');
    return now.length >= 3 ? now : null;
  });
  assert.ok(diffClasses.length >= 3, JSON.stringify(diffClasses));

  // Staged from its row: the diff's left side is now the index.
  await app.driver.findElement({ css: `${row} .git-row-stage` }).click();
  await until('the file staged', () => gitIn(repo, home, 'diff', '--cached', '--name-only').trim() === 'src/sum.cpp', 20000);
  await until('the label of the index', async () => (await label()) === 'Index ↔ Working Tree', 20000)
    .catch(async (e) => { throw new Error(`${e.message}: ${await label()}`); });
  await app.screenshot('code-diff-staged.png');
});
