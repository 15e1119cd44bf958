// Page test of the editor's language-server bridge, the problems panel and Go to Symbol in the
// real window with real Monaco: first beside the scripted stand-in daemon (the order of a
// document's notifications, no request for a file whose server is missing, hover, diagnostics
// as markers and problems, the opener of another file's definition, the panel's views and the
// symbol search), then beside the real daemon with a stand-in language server on PATH (the
// notifications as the server reads them, and its diagnostics back on the model).
//
// The environment names the parts (CMake sets them): BRELK_APP_BIN, BRELK_FAKE_DAEMON,
// BRELK_DAEMON_BIN, BRELK_FAKE_LSP and BRELK_PAGE_OUT.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { appendFileSync, chmodSync, existsSync, mkdirSync, mkdtempSync, readFileSync, realpathSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { after, test } from 'node:test';
import { need, openFolder, pageRunner, removeTemp, sleep, startApp, until } from './app.mjs';

const source = join(dirname(fileURLToPath(import.meta.url)), '../../../..');
const temp = mkdtempSync(join(tmpdir(), 'brelk-lsp-'));
const scriptFile = join(temp, 'script.json');
const pushFile = join(temp, 'push');
let app = null;
const savedEnv = { ...process.env };

after(async () => {
  await app?.stop();
  app?.stopDaemon();
  // The daemon and the language server it started may still be writing their files as they end.
  await removeTemp(temp);
});

const FOLDER = 'aa000000000000000000000000000000';
const ROOT = '/home/u/my shop';
const PROJECT = {
  id: 7, name: 'Shop', kind: 'in-place', state: 'active', made_at: 1, active_at: 2, group: 'idle',
  folders: [{ id: FOLDER, role: 'home', path: ROOT, linked_at: 3,
    state: { kind: 'branch', name: 'main', unborn: false, repository: ROOT, workdir: ROOT } }],
  agents: [], terminals: [], threads: 0, unsent: 0, pulls: [], offers: [], worktrees: [], collisions: [],
};
const A_URI = 'file:///home/u/my%20shop/src/a%20b.ts';
const range = (line, from, to) => ({ start: { line, character: from }, end: { line, character: to } });
const status = (language, server, state, extra = {}) => ({ project: 7, folder: FOLDER, language, server, state, ...extra });
const DIAGNOSTICS = [
  { range: range(0, 6, 9), severity: 1, message: 'Type \'string\' is not assignable to type \'number\'.', source: 'ts', code: 2322 },
  { range: range(1, 0, 4), message: 'Without a severity.' },
  { range: range(2, 0, 1), severity: 7, message: 'Severity 7: information.' },
];

const script = (extra = {}) => writeFileSync(scriptFile, JSON.stringify({
  'project.list': { ok: { projects: [PROJECT], count: 0, bands: [] } },
  'lsp.ensure': { ok: status('typescript', 'typescript-language-server', 'ready') },
  'lsp.notify': { ok: null },
  'lsp.request': { ok: { contents: [{ language: 'typescript', value: 'const x: number' }, 'The **x** of the shop.'] } },
  'lsp.diagnostics': { ok: [{ project: 7, folder: FOLDER, path: 'src/a b.ts', diagnostics: DIAGNOSTICS }] },
  'lsp.status': { ok: [status('typescript', 'typescript-language-server', 'ready'), status('python', '', 'missing', { reason: 'none of pyright-langserver, basedpyright-langserver, ruff is on PATH' })] },
  'lsp.restart': { ok: { stopped: 1 } },
  ...extra,
}));
const push = (event) => appendFileSync(pushFile, JSON.stringify(event) + '\n');

const inPage = pageRunner(() => app, ['m', 'lsp:mainLsp']);

const asked = (name) => app.daemonLines().filter((l) => l.req === name);
const notified = (uri) => asked('lsp.notify').filter((l) => l.params?.textDocument?.uri === uri);
const shot = async (name) => {
  await inPage('await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));');
  await sleep(300);
  return app.screenshot(name);
};
const appLines = () => app.appErr().split('\n').filter((l) => /Brelk|brelk:/.test(l)).slice(-12).join('\n');

test('beside the stand-in daemon: notifications in order, markers, the opener, the panel and symbols', async () => {
  script();
  writeFileSync(pushFile, '');
  process.env.FAKE_SCRIPT = scriptFile;
  process.env.FAKE_PUSH = pushFile;
  app = await startApp('lsp');
  await until('the connection', () => app.mirrorLines().some((l) => l.emit === 'brelk:connection' && l.payload?.state === 'connected'), 60000);
  // The file viewer's editor, shown, is the editor the bridge attaches to.
  await until('the bridge', () => inPage(`const viewer = m.mainFiles()?.viewer;
    if (viewer) viewer.node.hidden = false;
    return lsp !== null && m.mainEditor() !== null;`).catch(() => false), 30000);
  assert.deepEqual(await app.control({ invoke: 'project_list' }), { ok: 'ok' });
  await until('the project', () => inPage('return m.mainProjects().list.length === 1;'));
  await inPage('m.mainProjects().select(7);');

  // The selected project's problems and servers are loaded together.
  await until('the problems of the project', () => inPage('return lsp.problems.store.counts(7).total === 3;'));
  const item = await inPage(`const c = document.querySelector('.lsp-counts'), s = document.querySelector('.lsp-summary');
    return { counts: c.getAttribute('aria-label'), countsHidden: c.hidden, summary: s.getAttribute('aria-label'), title: s.title, state: s.dataset.state };`);
  assert.deepEqual(item, {
    // A diagnostic without severity counts as a hint among the problems (as a marker it is an error).
    counts: 'Problems of the project: 1 error', countsHidden: false, summary: 'Python language server, not installed',
    title: 'Python · no language server installed. Install pyright-langserver or basedpyright-langserver: npm install -g pyright\nTypeScript / JavaScript · typescript-language-server, ready',
    state: 'missing',
  });

  // A model of src/a b.ts in the editor, attached: didOpen once the server is ready.
  const text = 'const x: number = "one";\nlet y = x;\nz;\n';
  await inPage(`
    const editor = m.mainEditor();
    editor.updateOptions({ readOnly: false });
    editor.setModel(lsp.modelFor(args[0], 'src/a b.ts'));
    window.__handle = lsp.bridge.attachEditor(editor, { project: 7, folder: args[1], folderPath: args[2], path: 'src/a b.ts' });
    editor.focus();
    return window.__handle !== null;`, text, FOLDER, ROOT);
  await until('didOpen', () => notified(A_URI).length === 1);
  const [open] = notified(A_URI);
  assert.deepEqual(open, { ...open, project: 7, folder: FOLDER, language: 'typescript', method: 'textDocument/didOpen',
    params: { textDocument: { uri: A_URI, languageId: 'typescript', version: 1, text } } });
  assert.deepEqual(asked('lsp.ensure').map((l) => [l.project, l.folder, l.language]), [[7, FOLDER, 'typescript']]);

  // Three characters typed within 100 ms and a save 50 ms later; then the model leaves.
  await inPage(`
    const editor = m.mainEditor();
    editor.setPosition({ lineNumber: 3, column: 2 });
    for (const c of 'abc') { editor.trigger('keyboard', 'type', { text: c }); await new Promise((r) => setTimeout(r, 30)); }
    await new Promise((r) => setTimeout(r, 50));
    window.__handle.didSave(editor.getModel().getValue());
    window.__handle.dispose();`);
  await until('didClose', () => notified(A_URI).some((l) => l.method === 'textDocument/didClose'));
  const edited = 'const x: number = "one";\nlet y = x;\nzabc;\n';
  assert.deepEqual(notified(A_URI).map((l) => [l.method, l.params]), [
    ['textDocument/didOpen', { textDocument: { uri: A_URI, languageId: 'typescript', version: 1, text } }],
    ['textDocument/didChange', { textDocument: { uri: A_URI, version: 2 }, contentChanges: [{ text: edited }] }],
    ['textDocument/didSave', { textDocument: { uri: A_URI }, text: edited }],
    ['textDocument/didClose', { textDocument: { uri: A_URI } }],
  ]);

  // Attached again: diagnostics events become "lsp" markers; a hover asks the server.
  await inPage(`
    const editor = m.mainEditor();
    window.__handle = lsp.bridge.attachEditor(editor, { project: 7, folder: args[0], folderPath: args[1], path: 'src/a b.ts' });`, FOLDER, ROOT);
  await until('the second didOpen', () => notified(A_URI).filter((l) => l.method === 'textDocument/didOpen').length === 2);
  push({ ev: 'lsp.diagnostics', project: 7, folder: FOLDER, path: 'src/a b.ts', diagnostics: DIAGNOSTICS });
  const markers = await until('the markers', () => inPage(`
    const ms = lsp.bridge.markers(m.mainEditor().getModel());
    return ms.length === 3 ? ms.map((x) => [x.message, x.severity, x.startLineNumber, x.startColumn, x.source ?? null, x.code ?? null]) : null;`));
  assert.deepEqual(markers, [
    ['Type \'string\' is not assignable to type \'number\'.', 8, 1, 7, 'ts', '2322'],
    ['Without a severity.', 8, 2, 1, null, null],
    ['Severity 7: information.', 2, 3, 1, null, null],
  ]);
  await inPage(`const e = m.mainEditor(); e.setPosition({ lineNumber: 1, column: 8 }); e.focus(); e.trigger('test', 'editor.action.showHover', {});`);
  const hover = await until('the hover', () => inPage(`
    const h = [...document.querySelectorAll('.monaco-hover .hover-contents')].map((n) => n.textContent).join(' | ');
    return h.includes('const x: number') ? { text: h, html: document.querySelector('.monaco-hover').innerHTML.includes('<script') } : null;`));
  assert.match(hover.text, /The x of the shop\./);
  assert.equal(hover.html, false);
  const hovers = asked('lsp.request').filter((l) => l.method === 'textDocument/hover');
  assert.deepEqual(hovers.at(-1).params, { textDocument: { uri: A_URI }, position: { line: 0, character: 7 } });
  await shot('editor.png');

  // The definition in another file goes to the window's opener with the file and its line.
  script({ 'lsp.request': { ok: [{ uri: 'file:///home/u/my%20shop/src/other%23.ts', range: range(11, 2, 5) }] } });
  await inPage(`window.__shown = null; lsp.setShowFile((at) => { window.__shown = at; return true; });
    const e = m.mainEditor(); e.setPosition({ lineNumber: 2, column: 10 }); e.focus(); e.trigger('test', 'editor.action.revealDefinition', {});`);
  const shown = await until('the opener', () => inPage('return window.__shown;'));
  assert.deepEqual(shown, { project: 7, folder: FOLDER, path: 'src/other#.ts', line: 12, column: 1 });
  assert.deepEqual(asked('lsp.request').at(-1).params, { textDocument: { uri: A_URI }, position: { line: 1, character: 9 } });

  // A missing server: nothing is sent for that document, and hover and completion ask nothing.
  script({ 'lsp.ensure': { ok: status('python', '', 'missing', { reason: 'not on PATH' }) } });
  const requestsBefore = asked('lsp.request').length;
  await inPage(`
    const editor = m.mainEditor();
    window.__handle.dispose();
    editor.setModel(lsp.modelFor('import os\\nos.\\n', 'tools/run.py'));
    window.__py = lsp.bridge.attachEditor(editor, { project: 7, folder: args[0], folderPath: args[1], path: 'tools/run.py' });
    return window.__py !== null;`, FOLDER, ROOT);
  await until('the ensure of the python file', () => asked('lsp.ensure').some((l) => l.language === 'python'));
  await sleep(300);
  await inPage(`const e = m.mainEditor(); e.setPosition({ lineNumber: 2, column: 4 }); e.focus();
    e.trigger('keyboard', 'type', { text: 'p' });
    e.trigger('test', 'editor.action.showHover', {});
    e.trigger('test', 'editor.action.triggerSuggest', {});
    await new Promise((r) => setTimeout(r, 600));
    window.__py.didSave(e.getModel().getValue());
    window.__py.dispose();`);
  await sleep(500);
  const PY_URI = 'file:///home/u/my%20shop/tools/run.py';
  assert.deepEqual(notified(PY_URI), []);
  assert.equal(asked('lsp.request').length, requestsBefore, 'no question for a missing server');

  // The panel: Problems from the status bar's counts, then the Language Servers view.
  await app.driver.findElement({ css: '.lsp-counts' }).click();
  const problems = await until('the panel', () => inPage(`
    const p = document.querySelector('.lsp-panel');
    if (!p || p.dataset.view !== 'problems') return null;
    return { tab: p.querySelector('#lsp-tab-problems').textContent, paths: [...p.querySelectorAll('.lsp-path')].map((n) => n.textContent),
      rows: [...p.querySelectorAll('.lsp-problem')].map((r) => [r.querySelector('.lsp-message').textContent, r.querySelector('.lsp-source')?.textContent ?? null, r.querySelector('.lsp-place').textContent]),
      chips: [...p.querySelectorAll('.lsp-chip')].map((c) => [c.textContent, c.title]) };`));
  assert.deepEqual(problems, {
    tab: 'Problems (3)', paths: ['src/a b.ts'],
    rows: [
      ['Type \'string\' is not assignable to type \'number\'.', 'ts 2322', '1:7'],
      ['Without a severity.', null, '2:1'],
      ['Severity 7: information.', null, '3:1'],
    ],
    chips: [['python', 'python: missing (none of pyright-langserver, basedpyright-langserver, ruff is on PATH)'], ['typescript-language-server', 'typescript-language-server: ready']],
  });
  await shot('problems.png');
  await app.driver.findElement({ css: '#lsp-tab-servers' }).click();
  const servers = await inPage(`
    return [...document.querySelectorAll('.lsp-server')].map((r) => [r.dataset.language, r.querySelector('.lsp-badge').textContent,
      r.querySelector('.lsp-command').textContent]);`);
  assert.deepEqual(servers, [
    ['rust', 'On demand', 'rustup component add rust-analyzer'],
    ['typescript', 'typescript-language-server', 'npm install -g typescript-language-server typescript'],
    ['python', 'Missing', 'npm install -g pyright'],
    ['go', 'On demand', 'go install golang.org/x/tools/gopls@latest'],
    ['nix', 'On demand', 'nix profile install nixpkgs#nil'],
    ['json', 'On demand', 'npm install -g vscode-langservers-extracted'],
    ['yaml', 'On demand', 'npm install -g yaml-language-server'],
  ]);
  assert.equal(await inPage(`return document.querySelector('.lsp-note').textContent;`),
    'Brelk starts built-in language servers on demand from PATH, .envrc (direnv), or flake.nix.');
  // Copy: the command goes to the clipboard, never runs; the button reads "Copied" for a moment.
  await app.driver.findElement({ css: '.lsp-server[data-language="go"] .lsp-copy' }).click();
  await until('Copied', () => inPage(`return document.querySelector('.lsp-server[data-language="go"] .lsp-copy').textContent === 'Copied';`));
  await shot('servers.png');
  await until('Copy again', () => inPage(`return document.querySelector('.lsp-server[data-language="go"] .lsp-copy').textContent === 'Copy';`), 5000);
  // Restart asks the daemon for the selected project.
  await app.driver.findElement({ css: '.lsp-panel .button:not(.lsp-close)' }).click();
  await until('the restart', () => asked('lsp.restart').length === 1);
  assert.deepEqual(asked('lsp.restart').map((l) => [l.project, l.folder ?? null, l.language ?? null]), [[7, null, null]]);
  // A stopped server clears its folder's problems; Escape closes the panel.
  push({ ev: 'lsp.status', project: 7, folder: FOLDER, language: 'typescript', server: 'typescript-language-server', state: 'stopped' });
  await until('the problems cleared', () => inPage('return lsp.problems.store.counts(7).total === 0;'));
  await app.driver.switchTo().activeElement().sendKeys('\uE00C');
  await until('the panel closed', () => inPage(`return !document.querySelector('.lsp-panel') || !document.querySelector('.lsp-panel').isConnected;`));

  // Go to Symbol: a long query asks the servers of the selected project after the quiet time.
  script({ 'lsp.symbols': { ok: { symbols: [
    { project: 7, folder: FOLDER, path: 'src/shop.ts', name: 'openShop', container: 'Shop', kind: 6, line: 11, col: 2 },
    { project: 7, folder: FOLDER, path: 'src/cart.ts', name: 'Cart', container: '', kind: 5, line: 0, col: 13 },
  ], servers: 1, missed: [{ project: 7, folder: FOLDER, language: 'go' }], outside: 0, more: false, stopped: false, cancelled: false } } });
  await inPage(`lsp.symbols.open('project');`);
  await app.driver.switchTo().activeElement().sendKeys('#op');
  const entries = await until('the symbols', () => inPage(`
    const rows = [...document.querySelectorAll('.palette-entry')];
    return rows.length ? { rows: rows.map((r) => [r.querySelector('.palette-lead').textContent, r.querySelector('.palette-title').textContent,
      r.querySelector('.palette-subtitle')?.textContent ?? null, r.querySelector('.palette-right')?.textContent ?? null, r.getAttribute('aria-label')]),
      note: document.querySelector('.palette-note').textContent } : null;`));
  assert.deepEqual(entries, {
    rows: [['ƒ', 'openShop', 'Shop', 'shop.ts:12', 'Symbol openShop, in Shop, shop.ts line 12']],
    note: 'The go language server did not answer in time.',
  });
  assert.deepEqual(asked('lsp.symbols').map((l) => [l.projects, l.query]), [[[7], 'op']]);
  await shot('symbols.png');
  // Closing the palette stops the search: the same projects with an empty query.
  await app.driver.switchTo().activeElement().sendKeys('\uE00C');
  await until('the stop', () => asked('lsp.symbols').length === 2);
  assert.deepEqual(asked('lsp.symbols').map((l) => [l.projects, l.query]), [[[7], 'op'], [[7], '']]);
  assert.doesNotMatch(appLines(), /Brelk cannot (?!read the state)/, appLines());
  await app.stop();
  app = null;
});

test('beside the real daemon: the file viewer\'s editor, a stand-in language server on PATH, notifications in order, diagnostics and a definition', async () => {
  // One app at a time: a second one would hand itself over to the first.
  await app?.stop();
  app = null;
  const home = join(temp, 'home');
  const repo = join(temp, 'shop');
  const bin = join(temp, 'bin');
  const record = join(temp, 'frames');
  mkdirSync(join(repo, 'src'), { recursive: true });
  mkdirSync(bin, { recursive: true });
  writeFileSync(join(repo, 'src/main.ts'), 'export const v = 1;\n');
  writeFileSync(join(repo, 'README.md'), '# Shop\n\n## Install\n\n```sh\n# not a heading\n```\n\n### From source\n');
  writeFileSync(join(repo, 'src/other.ts'), Array.from({ length: 30 }, (_, i) => `export const o${i + 1} = ${i + 1};`).join('\n') + '\n');
  const git = (...a) => execFileSync('git', a, { cwd: repo, env: { ...process.env, HOME: home, GIT_CONFIG_NOSYSTEM: '1' } });
  git('init', '-q', '-b', 'main');
  const work = realpathSync(repo);
  // The server publishes one diagnostic for each document it is told of, and finds every
  // definition at line 21 of src/other.ts.
  const published = [{ range: range(0, 13, 14), severity: 2, message: 'v is never read', source: 'fake' }];
  const definition = [{ uri: `file://${work}/src/other.ts`, range: range(20, 13, 16) }];
  writeFileSync(join(bin, 'typescript-language-server'), `#!/bin/sh\nexec '${need('BRELK_FAKE_LSP')}' --record '${record}' ` +
    `--publish-on-open '${JSON.stringify(published)}' --answer 'textDocument/definition=${JSON.stringify(definition)}' "$@"\n`);
  chmodSync(join(bin, 'typescript-language-server'), 0o755);
  for (const key of ['FAKE_SCRIPT', 'FAKE_PUSH']) delete process.env[key];
  // The daemon asks its login shell for PATH; the stand-in shell answers with the daemon's own.
  process.env.PATH = `${bin}:${savedEnv.PATH}`;
  process.env.SHELL = join(source, 'tests/fixtures/login-shells/bash');
  app = await startApp('lsp-real', { daemon: 'real', home, answers: [{ pick: work }] });
  await until('the connection to the real daemon', () => app.mirrorLines().some((l) =>
    l.emit === 'brelk:connection' && l.payload?.state === 'connected'), 60000)
    .catch((e) => { throw new Error(`${e.message}; states: ${JSON.stringify(app.mirrorLines().filter((l) => l.emit === 'brelk:connection').map((l) => l.payload))}; the app: ${appLines()}`); });
  await until('the bridge', () => inPage('return lsp !== null && m.mainFiles() !== null;').catch(() => false), 30000);
  const opened = await openFolder(app);
  const project = opened.id;
  const folder = opened.folders[0].id;
  await until('the project in the page', () => inPage('return m.mainProjects().list.some((p) => p.id === args[0]);', project), 30000);
  await inPage('m.mainProjects().select(args[0]);', project);

  // The file opens in the viewer, which attaches its editor.
  assert.equal(await inPage('return lsp.show({ project: args[0], folder: args[1], path: "src/main.ts", line: 1, column: 1 });', project, folder), true);
  const uri = `file://${work.split('/').map(encodeURIComponent).join('/')}/src/main.ts`;
  const frames = () => (existsSync(record) ? readFileSync(record, 'utf8') : '').split(/Content-Length: \d+\r\n\r\n/).filter(Boolean)
    .flatMap((b) => { try { return [JSON.parse(b)]; } catch { return []; } });
  const documentFrames = () => frames().filter((f) => typeof f.method === 'string' && f.method.startsWith('textDocument/did'));
  await until('didOpen at the server', () => documentFrames().length === 1, 30000)
    .catch((e) => { throw new Error(`${e.message}; statuses: ${JSON.stringify(app.mirrorLines().filter((l) => l.emit === 'brelk:lsp-status').map((l) => l.payload))}`); });
  // The diagnostics of the open come back as markers and as the project's problems.
  const markers = await until('the markers', () => inPage(`
    const ms = lsp.bridge.markers(m.mainFiles().viewer.editor.monaco.getModel());
    return ms.length ? ms.map((x) => [x.message, x.severity, x.startLineNumber, x.startColumn, x.source]) : null;`), 20000);
  assert.deepEqual(markers, [['v is never read', 4, 1, 14, 'fake']]);
  await until('the problem', () => inPage('return lsp.problems.store.counts(args[0]).warnings === 1;', project));
  await shot('real.png');

  // Edits, a save through the viewer (file_write), one more edit and the close: each sent after
  // the one before answered.
  const saved = await inPage(`
    const viewer = m.mainFiles().viewer, editor = viewer.editor.monaco;
    editor.setPosition({ lineNumber: 2, column: 1 });
    for (const c of 'xyz') { editor.trigger('keyboard', 'type', { text: c }); await new Promise((r) => setTimeout(r, 20)); }
    await new Promise((r) => setTimeout(r, 50));
    const saved = await viewer.save();
    editor.trigger('keyboard', 'type', { text: '!' });
    await new Promise((r) => setTimeout(r, 250));
    return saved;`);
  assert.equal(saved, true);
  assert.equal(readFileSync(join(repo, 'src/main.ts'), 'utf8'), 'export const v = 1;\nxyz');

  // A definition in another file: the opener shows it in the viewer at its line.
  await inPage(`const editor = m.mainFiles().viewer.editor.monaco; editor.setPosition({ lineNumber: 1, column: 14 }); editor.focus();
    editor.trigger('test', 'editor.action.revealDefinition', {});`);
  // The edit after the save is not saved: the viewer asks before it drops it.
  await until('the question about the unsaved edit', () => inPage(`return document.querySelector('.ask .button.danger')?.textContent ?? null;`), 20000);
  await app.driver.findElement({ css: '.ask .button.danger' }).click();
  const there = await until('the other file at its line', () => inPage(`
    const viewer = m.mainFiles().viewer;
    return viewer.file?.path === 'src/other.ts' && viewer.editor.text().length ? viewer.editor.monaco.getPosition().lineNumber : null;`), 20000);
  assert.equal(there, 21);
  assert.equal(readFileSync(join(repo, 'src/main.ts'), 'utf8'), 'export const v = 1;\nxyz', 'the dropped edit is not written');
  await until('didClose of the first file', () => documentFrames().some((f) => f.method === 'textDocument/didClose'), 20000);
  const ofMain = documentFrames().filter((f) => f.params.textDocument.uri === uri);
  assert.deepEqual(ofMain.map((f) => [f.method, f.params.textDocument.version ?? null, f.params.contentChanges?.[0]?.text ?? f.params.text ?? f.params.textDocument.text ?? null]), [
    ['textDocument/didOpen', 1, 'export const v = 1;\n'],
    ['textDocument/didChange', 2, 'export const v = 1;\nxyz'],
    ['textDocument/didSave', null, 'export const v = 1;\nxyz'],
    ['textDocument/didChange', 3, 'export const v = 1;\nxyz!'],
    ['textDocument/didClose', null, null],
  ]);
  const definitions = frames().filter((f) => f.method === 'textDocument/definition');
  assert.deepEqual(definitions.map((f) => f.params), [{ textDocument: { uri }, position: { line: 0, character: 13 } }]);
  await until('the other file open at the server', () => documentFrames().some((f) => f.method === 'textDocument/didOpen' && f.params.textDocument.uri.endsWith('/src/other.ts')), 20000);
  await shot('real-definition.png');

  // The palette's outline of the file shown: a markdown file's headings, read in the page.
  assert.equal(await inPage('return lsp.show({ project: args[0], folder: args[1], path: "README.md", line: 1, column: 1 });', project, folder), true);
  await inPage(`lsp.symbols.open('pane');`);
  const outline = await until('the outline', () => inPage(`
    const rows = [...document.querySelectorAll('.palette-entry')];
    return rows.length ? rows.map((r) => [r.querySelector('.palette-lead').textContent, r.querySelector('.palette-title').textContent,
      r.querySelector('.palette-subtitle')?.textContent ?? null, r.querySelector('.palette-right').textContent]) : null;`));
  assert.deepEqual(outline, [['#', 'Shop', null, '1'], ['#', 'Install', 'Shop', '3'], ['#', 'From source', 'Install', '9']]);
  await shot('real-outline.png');
  // Picking one goes to its line and column.
  await app.driver.switchTo().activeElement().sendKeys('\uE015', '\uE015', '\uE007');
  const at = await until('the heading', () => inPage(`
    const p = m.mainFiles().viewer.editor.monaco.getPosition();
    return p.lineNumber === 9 ? [p.lineNumber, p.column] : null;`));
  assert.deepEqual(at, [9, 5]);
});
