// Page test of Go to file and Find in Files in the real app beside the real daemon, in a temp
// HOME, on two projects made of git repositories in temp folders: Go to (opened by its key) finds
// a file by a fuzzy query with its letters marked and opens it in the viewer; Find in Files (by
// its key) finds a text in a saved file, then in the viewer's unsaved buffer, across both
// projects in the scope All Projects, opens a hit at its line, and shows the empty state when
// the query is cleared; a terminal's output is found in the scope Open Panes and its hit focuses
// the pane. Go to on everything (Shift Shift) groups the projects, the files and the commands,
// selects a project by its name, opens a file, and shows a little of the text in files with its
// way to Find in Files; after "$" it searches the output of terminals and a hit opens the pane's
// find bar at its line. Going to a terminal over a file the viewer shows brings the pane forward
// (the file stays open behind it, and comes back when asked for), and a hit in the terminal of
// another project is selected once that project's pane has replayed its output. Pictures of the
// boxes are taken.
//
// The environment names the parts (CMake sets them): BRELK_APP_BIN, BRELK_DAEMON_BIN and
// BRELK_PAGE_OUT.
import assert from 'node:assert/strict';
import { mkdirSync, mkdtempSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, test } from 'node:test';
import { Key } from 'selenium-webdriver';
import { clicker, connected, makeRepo, openFolder, pageRunner, removeTemp, startApp, until } from './app.mjs';

const temp = mkdtempSync(join(tmpdir(), 'brelk-search-'));
const home = join(temp, 'home');
let app = null;
// What the first test made: the two projects and the terminal of the first.
let made = null;

after(async () => {
  await app?.stop();
  app?.stopDaemon();
  await removeTemp(temp);
});

const inPage = pageRunner(() => app, ['search:mainSearch', 'files:mainFiles', 'm']);

const click = clicker(inPage);
const ctrlShift = (key) => app.driver.actions().keyDown(Key.CONTROL).keyDown(Key.SHIFT).sendKeys(key).keyUp(Key.SHIFT).keyUp(Key.CONTROL).perform();
const type = (text) => app.driver.actions().sendKeys(text).perform();
const press = (key) => app.driver.actions().sendKeys(key).perform();

// What the Find in Files box shows.
const findShows = () => inPage(`
  const box = document.querySelector('[data-search="text"]');
  return {
    open: box.open,
    summary: box.querySelector('.search-summary').textContent,
    empty: box.querySelector('.search-empty').hidden ? null : box.querySelector('.search-empty p').textContent,
    groups: [...box.querySelectorAll('.search-file-head')].map((h) => ({
      path: h.dataset.path, unsaved: h.querySelector('.search-unsaved') !== null,
    })),
    hits: [...box.querySelectorAll('.search-hit')].map((h) => ({
      key: h.dataset.key, line: h.querySelector('.search-line').textContent,
      marks: [...h.querySelectorAll('mark')].map((m) => m.textContent),
    })),
    notes: [...box.querySelectorAll('.search-note')].map((n) => n.textContent),
  };`);

test('Go to finds a file by a fuzzy query and opens it; Find in Files finds saved and unsaved text', async () => {
  mkdirSync(home, { recursive: true });
  const shop = makeRepo(join(temp, 'shop'), home, {
    'README.md': '# Shop\n',
    'src/checkout/basket_total.ts': 'export const total = 1;\n// the needle of the shop\nexport const none = 0;\n',
    'src/checkout/basket.ts': 'export const basket = [];\n',
  });
  const blog = makeRepo(join(temp, 'blog'), home, {
    'posts/hello.md': 'Hello.\n\nA needle in the blog.\n',
  });
  app = await startApp('search', { daemon: 'real', home, answers: [{ pick: shop }, { pick: blog }] });
  await connected(app);
  await until('the search boxes of the page', () => inPage('return search !== null && files !== null;').catch(() => false));
  const ids = [];
  for (let i = 0; i < 2; i += 1) {
    const opened = await openFolder(app);
    ids.push(opened.id);
  }
  // The requests of the file-name search as the page sent them.
  await inPage(`
    const client = m.mainWindow().client;
    const ask = client.filesSearch;
    window.fileSearches = [];
    client.filesSearch = (a) => { window.fileSearches.push(a); return ask(a); };
    const text = client.textSearch;
    window.textSearches = [];
    client.textSearch = (a) => { window.textSearches.push(a.search); return text(a); };
    const terminals = client.terminalSearch;
    window.terminalSearches = [];
    client.terminalSearch = (a) => { window.terminalSearches.push(a.search); return terminals(a).then((v) => { window.terminalSearches.push(v); return v; }, (e) => { window.terminalSearches.push(e); throw e; }); };`);
  await click(`.project-item[data-project="${ids[0]}"]`);
  await until('the shop project selected', () => inPage('return m.mainProjects().selected?.id === args[0];', ids[0]));

  // Go to, by its key: a fuzzy query finds the file, its letters marked in the name.
  await app.driver.findElement({ css: 'body' }).click().catch(() => {});
  await ctrlShift('o');
  await until('the Go to box open', () => inPage('return search.goto.open && document.activeElement === search.goto.input;'));
  await type('bskttl');
  const row = await until('the file found by a fuzzy query', () => inPage(`
    const rows = [...document.querySelectorAll('[data-search="files"] .search-file')];
    if (!rows.length) return null;
    return rows.map((r) => ({ path: r.dataset.path, selected: r.getAttribute('aria-selected'),
      name: r.querySelector('.search-name').textContent, marks: [...r.querySelectorAll('.search-name mark')].map((m) => m.textContent) }));`), 30000);
  assert.deepEqual(row, [{ path: 'src/checkout/basket_total.ts', selected: 'true', name: 'basket_total.ts', marks: ['b', 'sk', 't', 't', 'l'] }]);
  const sent = await inPage('return window.fileSearches.at(-1);');
  assert.deepEqual([sent.project, sent.query, sent.check ?? null], [ids[0], 'bskttl', null]);
  await app.screenshot('search-goto.png');
  await press(Key.ENTER);
  const text = await until('the file in the viewer', () => inPage(`
    const v = files.viewer;
    return v.file?.path === 'src/checkout/basket_total.ts' && v.node.dataset.shows === 'text' ? v.editor.text() : null;`), 30000);
  assert.match(text, /needle of the shop/);
  assert.equal(await inPage('return search.goto.open;'), false);
  // The opened file is a recent one: an empty query lists it, and the next search checks it.
  await ctrlShift('o');
  const recent = await until('the recent file', () => inPage(`
    const rows = [...document.querySelectorAll('[data-search="files"] .search-file')].map((r) => r.dataset.path);
    return rows.length ? rows : null;`));
  assert.deepEqual(recent, ['src/checkout/basket_total.ts']);
  await type('basket');
  await until('the search with its check', () => inPage('return window.fileSearches.at(-1)?.query === "basket" ? window.fileSearches.at(-1) : null;'))
    .then((a) => assert.deepEqual(a.check, [{ folder: a.check[0].folder, path: 'src/checkout/basket_total.ts' }]));
  await press(Key.ESCAPE);
  await until('the Go to box closed', () => inPage('return !search.goto.open;'));

  // Find in Files, by its key: the text in a saved file of the selected project.
  await ctrlShift('f');
  await until('the Find box open', () => inPage('return search.find.open && document.activeElement === search.find.input;'));
  await type('needle');
  let shows = await until('the hit in the saved file', async () => {
    const s = await findShows();
    return s.hits.length ? s : null;
  }, 30000);
  assert.deepEqual(shows.groups, [{ path: 'src/checkout/basket_total.ts', unsaved: false }]);
  assert.deepEqual(shows.hits.map((h) => [h.line, h.marks]), [['2', ['needle']]]);
  assert.match(shows.summary, /^1 match in 1 file · \d+ ms$/);
  assert.deepEqual(await inPage('return window.textSearches.filter((s) => s.query !== "").map((s) => s.projects);'), [[ids[0]]]);
  await app.screenshot('search-find.png');

  // The scope All Projects: both projects' files.
  await click('[data-search="text"] button[name="scope-all"]');
  shows = await until('the hits of both projects', async () => {
    const s = await findShows();
    return s.groups.length === 2 ? s : null;
  }, 30000);
  assert.deepEqual(shows.groups.map((g) => g.path).sort(), ['posts/hello.md', 'src/checkout/basket_total.ts']);
  assert.match(shows.summary, /^2 matches in 2 of 2 projects · \d+ ms$/);
  await click('[data-search="text"] button[name="scope-project"]');

  // An unsaved edit in the viewer is searched in place of the file on the disk.
  await press(Key.ESCAPE);
  await inPage(`
    const model = files.viewer.editor.monaco.getModel();
    model.setValue(model.getValue() + '// unsavedneedle only here\\n');
    return files.viewer.dirty;`).then((dirty) => assert.equal(dirty, true));
  await ctrlShift('f');
  // The box opens on the previous search; a new query replaces it.
  assert.equal(await inPage('return search.find.input.value;'), 'needle');
  await inPage('search.find.input.select();');
  await type('unsavedneedle');
  shows = await until('the hit in the unsaved buffer', async () => {
    const s = await findShows();
    return s.hits.length && s.hits[0].marks[0] === 'unsavedneedle' ? s : null;
  }, 30000);
  assert.deepEqual(shows.groups, [{ path: 'src/checkout/basket_total.ts', unsaved: true }]);
  assert.deepEqual(shows.hits.map((h) => h.line), ['4']);
  const last = await inPage('return window.textSearches.at(-1);');
  assert.equal(last.buffers.length, 1);
  assert.equal(last.buffers[0].path, 'src/checkout/basket_total.ts');
  await app.screenshot('search-find-unsaved.png');

  // A hit opens at its line.
  await press(Key.ENTER);
  await until('the viewer at the hit line', () => inPage(`
    return !search.find.open && files.viewer.editor.monaco.getPosition()?.lineNumber === 4;`));

  // A file of the other project picked while the viewer holds unsaved edits: Cancel keeps the
  // edits, the file shown and the project selected.
  await inPage('search.openGoto("hello");');
  await click('[data-search="files"] button[name="scope"]');
  await click('[data-search="files"] .search-file[data-path="posts/hello.md"]');
  await click('.sheet .ask .button:not(.danger)');
  const kept = await until('the file kept', () => inPage(`
    if (document.querySelector('.sheet .ask')) return null;
    return { selected: m.mainProjects().selected?.id, file: files.viewer.file?.path, dirty: files.viewer.dirty, open: search.goto.open };`));
  assert.deepEqual(kept, { selected: ids[0], file: 'src/checkout/basket_total.ts', dirty: true, open: false });
  assert.deepEqual(await inPage('return search.recent.list.map((r) => r.path);'), ['src/checkout/basket_total.ts'], 'a file not opened is not a recent one');
  await inPage('search.openGoto("");');
  await click('[data-search="files"] button[name="scope"]');
  assert.equal(await inPage('return document.querySelector(\'[data-search="files"] button[name="scope"]\').textContent;'), 'This Project');
  await press(Key.ESCAPE);
  await until('the Go to box closed', () => inPage('return !search.goto.open;'));

  // Clearing the query ends the open search and shows the empty state.
  await ctrlShift('f');
  await inPage('search.find.input.select();');
  const before = await inPage('return window.textSearches.length;');
  await press(Key.BACK_SPACE);
  shows = await until('the empty state', async () => {
    const s = await findShows();
    return s.empty === 'Search text in files.' ? s : null;
  });
  assert.equal(shows.summary, '');
  assert.deepEqual(await inPage('return window.textSearches.slice(args[0]);', before), [{ query: '' }]);
  // The search whose hit was picked is a recent one, under the empty state.
  assert.deepEqual(await inPage(`return [...document.querySelectorAll('[data-search="text"] .search-recent')]
    .map((r) => [r.querySelector('.search-name').textContent, r.querySelector('.search-where').textContent]);`),
  [['unsavedneedle', 'This Project']]);
  // Nothing matches: the sentence names the project.
  await type('zzzqqq');
  shows = await until('the no-match sentence', async () => {
    const s = await findShows();
    return s.empty?.startsWith('No text') ? s : null;
  }, 30000);
  assert.equal(shows.empty, 'No text matches “zzzqqq” in shop. The files that .gitignore skips are not searched.');
  await press(Key.ESCAPE);
  assert.equal(await inPage('return search.find.open;'), false);

  // A file the viewer shows from elsewhere is a recent one too, first in an empty Go to.
  await inPage(`
    const f = files.viewer.file;
    files.viewer.open({ ...f, path: 'README.md' });`);
  await ctrlShift('o');
  const rows = await until('the recent files', () => inPage(`
    const rows = [...document.querySelectorAll('[data-search="files"] .search-file')].map((r) => r.dataset.path);
    return rows.length === 2 ? rows : null;`));
  assert.deepEqual(rows, ['README.md', 'src/checkout/basket_total.ts']);
  await press(Key.ESCAPE);

  // A terminal's output, found in the scope Open Panes; its hit focuses the pane.
  await inPage('files.viewer.close();');
  const terminal = await until('a terminal of the project', () => inPage('return m.mainTerminals().newTerminal();'), 30000);
  await until('the shell prompt', () => inPage(`
    const b = m.mainTerminals().panes.get(args[0]).screen.term.buffer.active;
    for (let i = 0; i < b.length; i++) if (/[#$] *$/.test(b.getLine(i).translateToString(true))) return true;
    return false;`, terminal), 30000);
  await app.driver.findElement({ css: `.terminal-pane[data-terminal="${terminal}"] .xterm` }).click();
  await type('echo term-$((20+3))-mark\n');
  // In a terminal Ctrl+Shift is the Control key of the app's keys: the key is pressed outside it.
  await inPage('document.activeElement?.blur();');
  await ctrlShift('f');
  await click('[data-search="text"] button[name="scope-open"]');
  await inPage('search.find.input.select();');
  await type('term-23-mark');
  const hit = await until('the terminal hit', () => inPage(`
    const box = document.querySelector('[data-search="text"]');
    const head = box.querySelector('.search-head[data-terminal]');
    const hits = [...box.querySelectorAll('.search-hit')];
    return head && hits.length ? { terminal: head.dataset.terminal, title: hits[0].title, marks: [...hits[0].querySelectorAll('mark')].map((m) => m.textContent),
      summary: box.querySelector('.search-summary').textContent } : null;`), 30000).catch(async (e) => {
    throw new Error(`${e.message}: ${JSON.stringify(await findShows())} ${JSON.stringify(await inPage('return window.terminalSearches;'))}`);
  });
  made = { ids, terminal };
  assert.equal(hit.terminal, terminal);
  assert.equal(hit.title, 'Focus the pane');
  assert.deepEqual(hit.marks, ['term-23-mark']);
  assert.match(hit.summary, /^1 match in 1 terminal · \d+ ms$/);
  await app.screenshot('search-terminal.png');
  await press(Key.ENTER);
  await until('the pane focused', () => inPage(`
    return !search.find.open && document.querySelector('.terminal-pane.focused')?.dataset.terminal === args[0] &&
      document.activeElement?.closest('.terminal-pane')?.dataset.terminal === args[0];`, terminal));
});

// What the Go to box on everything shows.
const allShows = () => inPage(`
  const box = document.querySelector('[data-search="all"]');
  if (!box?.open) return null;
  const groups = [];
  for (const node of box.querySelector('.search-list').children) {
    if (node.classList.contains('search-head')) groups.push({ head: node.firstChild.textContent, count: node.querySelector('.search-count')?.textContent ?? null, rows: [] });
    else groups.at(-1)?.rows.push({ key: node.dataset.key, text: node.querySelector('.search-name, .search-where')?.textContent, selected: node.getAttribute('aria-selected') });
  }
  return { groups, notes: [...box.querySelectorAll('.search-note')].map((n) => n.textContent),
    empty: box.querySelector('.search-empty').hidden ? null : box.querySelector('.search-empty').textContent };`);

const shiftShift = async () => {
  await inPage('document.activeElement?.blur();');
  await app.driver.actions().keyDown(Key.SHIFT).keyUp(Key.SHIFT).keyDown(Key.SHIFT).keyUp(Key.SHIFT).perform();
  await until('the Go to box on everything', () => inPage('return search.goto.open && search.goto.dialog.dataset.search === "all" && document.activeElement === search.goto.input;'));
};

test('Go to on everything: a project, a file, the text in files and its way to Find in Files; "$" searches the terminals', async () => {
  assert.ok(made, 'the first test made the projects and the terminal');
  const { ids, terminal } = made;
  const [shop, blog] = ids;

  // A project's name: the group "Projects" comes first, Enter selects the project.
  await shiftShift();
  await type('blog');
  let shows = await until('the project row', async () => {
    const s = await allShows();
    return s?.groups[0]?.head === 'Projects' && s.groups[0].rows.length ? s : null;
  });
  assert.deepEqual(shows.groups[0].rows.map((r) => [r.key, r.selected]), [[`project:${blog}`, 'true']]);
  // Its commands group holds the row of the commands palette that starts an idea from it.
  assert.ok(shows.groups.some((g) => g.head === 'Commands' && g.rows.some((r) => r.text === 'Start from an Idea “blog”')), JSON.stringify(shows));
  await press(Key.ENTER);
  await until('the blog selected', () => inPage('return !search.goto.open && m.mainProjects().selected?.id === args[0];', blog));

  // A command by its name.
  await shiftShift();
  await type('toggle sidebar');
  shows = await until('the command row', async () => {
    const s = await allShows();
    return s?.groups[0]?.head === 'Commands' ? s : null;
  });
  assert.equal(shows.groups[0].rows[0].text, 'Toggle Sidebar');
  await press(Key.ESCAPE);
  await until('the Go to box closed', () => inPage('return !search.goto.open;'));

  // A file's name: the group "Files" with the file of the selected project; Enter opens it.
  await shiftShift();
  await type('hello');
  shows = await until('the file row', async () => {
    const s = await allShows();
    return s?.groups.find((g) => g.head === 'Files')?.rows.length ? s : null;
  }, 30000);
  assert.equal(shows.groups[0].head, 'Files', JSON.stringify(shows));
  assert.deepEqual(shows.groups[0].rows[0], { key: shows.groups[0].rows[0].key, text: 'hello.md', selected: 'true' });
  await press(Key.ENTER);
  await until('the file in the viewer', () => inPage('return !search.goto.open && files.viewer.file?.path === "posts/hello.md";'), 30000);

  // Three letters and more: "Text in files" from one search of the project with cap 2; its "See
  // all" opens Find in Files on the query.
  const before = await inPage('return window.textSearches.length;');
  await shiftShift();
  await type('needle');
  shows = await until('the text in files', async () => {
    const s = await allShows();
    return s?.groups.find((g) => g.head === 'Text in files') ? s : null;
  }, 30000);
  const text = shows.groups.find((g) => g.head === 'Text in files');
  assert.equal(text.count, '1');
  assert.deepEqual(text.rows.map((r) => r.text), ['hello.md:3']);
  assert.equal(shows.groups.at(-1), text, 'the text in files comes after the other groups');
  const sent = (await inPage('return window.textSearches.slice(args[0]);', before)).filter((r) => r.query !== '');
  assert.deepEqual(sent.map((r) => [r.query, r.projects, r.cap]), [['needle', [blog], 2]]);
  assert.equal(await inPage('return document.querySelector(\'[data-search="all"] button[name="see-all"]\').textContent;'), 'See all 1');
  await app.screenshot('search-goto-all.png');
  await click('[data-search="all"] button[name="see-all"]');
  const find = await until('Find in Files on the query', async () => {
    const s = await findShows();
    return s.open && s.hits.length ? s : null;
  }, 30000);
  assert.equal(await inPage('return search.goto.open ? "open" : search.find.input.value;'), 'needle');
  assert.deepEqual(find.groups.map((g) => g.path), ['posts/hello.md']);
  await press(Key.ESCAPE);
  await until('the Find box closed', () => inPage('return !search.find.open;'));

  // "$" and a word the shop's terminal printed: its terminal with the count. (The shop is
  // selected and the viewer closed first.)
  await click(`.project-item[data-project="${shop}"]`);
  await until('the shop selected', () => inPage('return m.mainProjects().selected?.id === args[0];', shop));
  await inPage('files.viewer.close();');
  // Search Terminals (Super+Shift+F) opens the box on "$".
  await inPage('document.activeElement?.blur();');
  await app.driver.actions().keyDown(Key.META).keyDown(Key.SHIFT).sendKeys('f').keyUp(Key.SHIFT).keyUp(Key.META).perform();
  await until('the box on the terminals', () => inPage('return search.goto.open && search.goto.input.value === "$" && search.goto.input.selectionStart === 1;'));
  await type('term-23-mark');
  const found = await until('the terminal group', () => inPage(`
    const box = document.querySelector('[data-search="all"]');
    const head = box.querySelector('.search-head[data-terminal]');
    const hits = [...box.querySelectorAll('.search-hit[data-terminal]')];
    return head && hits.length ? { terminal: head.dataset.terminal, count: head.querySelector('.search-count').textContent,
      marks: hits.map((h) => [...h.querySelectorAll('mark')].map((m) => m.textContent).join()), scope: box.querySelector('button[name="scope"]').textContent } : null;`), 30000)
    .catch(async (e) => { throw new Error(`${e.message}: ${JSON.stringify(await allShows())} ${JSON.stringify(await inPage('return window.terminalSearches;'))}`); });
  // The line the shell printed holds the word (the typed line held "$((20+3))").
  assert.deepEqual(found, { terminal, count: '1 match', marks: ['term-23-mark'], scope: 'This Project' });
  const asked = await inPage('return window.terminalSearches.filter((r) => r && typeof r.query === "string" && r.query !== "").at(-1);');
  assert.deepEqual(asked, { query: 'term-23-mark', projects: [shop] });
  // In All Projects the search goes to every project.
  await click('[data-search="all"] button[name="scope"]');
  const all = await until('the search of all projects', () => inPage('return window.terminalSearches.filter((r) => r && Array.isArray(r.projects) && r.projects.length === 2).at(-1);'), 20000);
  assert.deepEqual([...all.projects].sort(), [shop, blog].sort());
  await until('the hit again', () => inPage('return document.querySelector(\'[data-search="all"] .search-hit[data-terminal]\') !== null;'), 30000);
  await app.screenshot('search-goto-terminals.png');
  // Enter shows the shop's terminal with its find bar on that line.
  await inPage('search.goto.input.focus();');
  await press(Key.ENTER);
  const bar = await until('the pane\'s find bar at the line', () => inPage(`
    if (search.goto.open || m.mainProjects().selected?.id !== args[1]) return null;
    const pane = document.querySelector('.terminal-pane[data-terminal="' + args[0] + '"]');
    const find = pane?.querySelector('.terminal-find');
    if (!find || find.hidden) return null;
    const term = m.mainTerminals().panes.get(args[0]).screen.term;
    const at = term.getSelectionPosition();
    if (!at) return null;
    return { query: find.querySelector('.terminal-find-query').value, note: find.querySelector('.terminal-find-note').textContent,
      line: term.buffer.active.getLine(at.start.y).translateToString(true) };`, terminal, shop), 30000).catch(async (e) => {
    const now = await inPage(`const g = m.mainTerminals(); const pane = g.panes.get(args[0]);
      return { open: search.goto.open, selected: m.mainProjects().selected?.id, panes: [...g.panes.keys()], focused: g.focused,
        bar: pane?.node.querySelector('.terminal-find')?.hidden, phase: pane?.core.phase, at: pane?.screen.term.getSelectionPosition() ?? null };`, terminal);
    throw new Error(`${e.message}: ${JSON.stringify(now)}`);
  });
  assert.deepEqual(bar, { query: 'term-23-mark', note: '', line: 'term-23-mark' });
  await app.screenshot('search-terminal-jump.png');
});

// Whether a terminal's pane shows: its screen has a box, and what lies at the middle of that box
// is the pane (not a view over it); with the pane's find bar and the line its selection is on.
const paneShows = (terminal) => inPage(`
  const pane = document.querySelector('.terminal-pane[data-terminal="' + args[0] + '"]');
  const screen = pane?.querySelector('.xterm-screen');
  if (!screen) return { pane: false };
  const r = screen.getBoundingClientRect();
  const top = document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2);
  const find = pane.querySelector('.terminal-find');
  const term = m.mainTerminals().panes.get(args[0])?.screen.term;
  const at = term?.getSelectionPosition() ?? null;
  return { pane: true, box: r.width > 0 && r.height > 0, uncovered: pane.contains(top), over: top?.closest('[aria-label]')?.getAttribute('aria-label') ?? null,
    bar: find ? !find.hidden : false, query: find?.querySelector('.terminal-find-query')?.value ?? null,
    line: at ? term.buffer.active.getLine(at.start.y).translateToString(true) : null };`, terminal);

// The Go to box on the terminals, by its key, in the scope given, with the hit of the query picked.
const pickTerminalHit = async (query, scope) => {
  await inPage('document.activeElement?.blur();');
  await app.driver.actions().keyDown(Key.META).keyDown(Key.SHIFT).sendKeys('f').keyUp(Key.SHIFT).keyUp(Key.META).perform();
  await until('the box on the terminals', () => inPage('return search.goto.open && search.goto.input.value === "$";'));
  await type(query);
  for (let i = 0; i < 3 && await inPage('return document.querySelector(\'[data-search="all"] button[name="scope"]\').textContent;') !== scope; i += 1) {
    await click('[data-search="all"] button[name="scope"]');
  }
  assert.equal(await inPage('return document.querySelector(\'[data-search="all"] button[name="scope"]\').textContent;'), scope);
  await until('the terminal hit', () => inPage(`
    const hit = document.querySelector('[data-search="all"] .search-hit[data-terminal]');
    return hit !== null && window.terminalSearches.at(-1)?.terminals !== undefined;`), 30000);
  await inPage('search.goto.input.focus();');
  await press(Key.ENTER);
};

test('Going to a terminal shows it over the file the viewer shows, which stays open; a hit in another project\'s terminal is selected', async () => {
  assert.ok(made, 'the first test made the projects and the terminal');
  const { ids, terminal } = made;
  const [shop, blog] = ids;
  await click(`.project-item[data-project="${shop}"]`);
  await until('the shop selected', () => inPage('return m.mainProjects().selected?.id === args[0];', shop));

  // A file of the shop in the viewer covers the shop's terminal.
  await inPage('document.activeElement?.blur();');
  await ctrlShift('o');
  await until('the Go to box open', () => inPage('return search.goto.open && document.activeElement === search.goto.input;'));
  await type('bskttl');
  await until('the file row', () => inPage('return document.querySelector(\'[data-search="files"] .search-file[aria-selected="true"]\')?.dataset.path === "src/checkout/basket_total.ts";'), 30000);
  await press(Key.ENTER);
  await until('the file in the viewer', () => inPage('return files.viewer.file?.path === "src/checkout/basket_total.ts" && files.viewer.node.dataset.shows === "text" && !files.viewer.node.hidden;'), 30000);
  const covered = await paneShows(terminal);
  assert.deepEqual([covered.pane, covered.uncovered, covered.over], [true, false, 'File']);

  // "$" and the word of the shop's terminal: Enter shows the pane, its find bar on the line, and
  // the file steps behind, still open.
  await pickTerminalHit('term-23-mark', 'This Project');
  const shown = await until('the pane shown with its find bar at the line', async () => {
    const s = await paneShows(terminal);
    return s.uncovered && s.bar && s.line !== null ? s : null;
  }, 30000).catch(async (e) => { throw new Error(`${e.message}: ${JSON.stringify(await paneShows(terminal))}`); });
  assert.deepEqual(shown, { pane: true, box: true, uncovered: true, over: shown.over, bar: true, query: 'term-23-mark', line: 'term-23-mark' });
  assert.deepEqual(await inPage('return [files.viewer.file?.path, files.viewer.node.hidden, document.activeElement?.closest(".terminal-pane")?.dataset.terminal];'),
    ['src/checkout/basket_total.ts', true, terminal]);
  await app.screenshot('search-terminal-over-file.png');

  // The file asked for again comes forward as it was.
  await inPage('document.activeElement?.blur();');
  await ctrlShift('o');
  await until('the Go to box open', () => inPage('return search.goto.open && document.activeElement === search.goto.input;'));
  await type('bskttl');
  await until('the file row', () => inPage('return document.querySelector(\'[data-search="files"] .search-file[aria-selected="true"]\')?.dataset.path === "src/checkout/basket_total.ts";'), 30000);
  await press(Key.ENTER);
  await until('the file in front again', () => inPage('return !search.goto.open && files.viewer.file?.path === "src/checkout/basket_total.ts" && !files.viewer.node.hidden;'));
  assert.equal((await paneShows(terminal)).uncovered, false);
  // The agents' Go to (an agent's row, a pull request's "Open the conversation") shows the pane the
  // same way.
  await inPage('m.mainAgents().goTo(args[0], args[1]);', shop, terminal);
  await until('the pane shown by the agents\' Go to', async () => (await paneShows(terminal)).uncovered);
  assert.deepEqual(await inPage('return [files.viewer.file?.path, files.viewer.node.hidden, document.activeElement?.closest(".terminal-pane")?.dataset.terminal];'),
    ['src/checkout/basket_total.ts', true, terminal]);

  // From the blog, in All Projects: the hit in the shop's terminal selects the shop, whose pane is
  // made anew and replays its output; the hit's line is selected once the replay is drawn.
  await click(`.project-item[data-project="${blog}"]`);
  await until('the blog selected, the shop\'s pane gone', () => inPage('return m.mainProjects().selected?.id === args[0] && !m.mainTerminals().panes.has(args[1]);', blog, terminal));
  await pickTerminalHit('term-23-mark', 'All Projects');
  const other = await until('the other project\'s pane with the line selected', async () => {
    if (await inPage('return m.mainProjects().selected?.id;') !== shop) return null;
    const s = await paneShows(terminal);
    return s.uncovered && s.bar && s.line !== null ? s : null;
  }, 30000).catch(async (e) => { throw new Error(`${e.message}: ${JSON.stringify(await paneShows(terminal))} ${JSON.stringify(await inPage(`
    const pane = m.mainTerminals().panes.get(args[0]); const b = pane.screen.term.buffer.active; const lines = [];
    for (let i = 0; i < b.length; i++) { const t = b.getLine(i).translateToString(true); if (t) lines.push(i + ':' + t); }
    return { note: pane.node.querySelector('.terminal-find-note')?.textContent, phase: pane.core.phase, waiting: pane.core.reader.waiting,
      gate: pane.core.reader.gateOpen, lines };`, terminal))}`); });
  assert.deepEqual([other.query, other.line], ['term-23-mark', 'term-23-mark']);
  await app.screenshot('search-terminal-other-project.png');
});

test('Go to on everything shows an agent\'s recap on its project, and a failed text search as a note', async () => {
  await app?.stop();
  app?.stopDaemon();
  app = null;
  const FOLDER = 'aa000000000000000000000000000000';
  const project = (id, name, agents) => ({
    id, name, kind: 'in-place', state: 'active', made_at: 1, active_at: 2, group: 'working',
    folders: [{ id: FOLDER, role: 'home', path: `/home/u/src/${name}`, shown: `~/src/${name}`, linked_at: 3,
      state: { kind: 'branch', name: 'main', unborn: false, repository: `/home/u/src/${name}`, workdir: `/home/u/src/${name}` } }],
    agents, terminals: [], threads: 0, unsent: 0, pulls: [], offers: [], worktrees: [], collisions: [],
  });
  const agent = { id: 3, project: 7, name: 'Ada', harness: 'claude', state: 'working', terminal: null, folder: FOLDER, renamed: false,
    unseen: false, started_at: 1, active_at: 1, ended_at: null, rested: false, resume: { can: false, reason: null }, fork: null,
    copy_id: false, archived: false, deleted: false, outside: true };
  const scriptFile = join(temp, 'script.json');
  writeFileSync(scriptFile, JSON.stringify({
    'project.list': { ok: { projects: [project(7, 'shop', [3]), project(8, 'quiet', [])], count: 0, bands: [] } },
    'agent.list': { ok: { agents: [agent] } },
    'layout.get': { ok: { panes: {} } },
    'terminal.list': { ok: [] },
    'brief.get': { ok: { band: 'hours', sections: [{ section: 'since', lines: [
      { kind: 'item', text: 'a commit' }, { kind: 'recap', text: 'Fixed the login; the tests are next', who: 'Ada' }] }] } },
    'files.search': { ok: { files: [], total: 0, more: false, partial: false, capped: false, slow: [], gone: [] } },
    'files.text_search': { err: 'the search service stopped', code: 'error' },
  }));
  process.env.FAKE_SCRIPT = scriptFile;
  try {
    app = await startApp('search-recap');
    await until('the connection', () => app.mirrorLines().some((l) => l.emit === 'brelk:connection' && l.payload?.state === 'connected'), 60000);
    await until('the search boxes of the page', () => inPage('return search !== null;').catch(() => false), 30000);
    assert.deepEqual(await app.control({ invoke: 'project_list' }), { ok: 'ok' });
    await until('the projects', () => inPage('return m.mainProjects().list.length === 2;'));
    await inPage('m.mainProjects().select(7);');
    await shiftShift();
    const recap = await until('the recap on the project row', () => inPage(`
      return [...document.querySelectorAll('[data-search="all"] .search-project-row')].map((r) => [r.dataset.project, r.querySelector('.search-recap')?.textContent ?? null]);`)
      .then((rows) => (rows.some((r) => r[1]) ? rows : null)), 20000);
    assert.deepEqual(recap.find((r) => r[0] === '7'), ['7', 'Ada: Fixed the login; the tests are next']);
    assert.ok(app.daemonLines().some((l) => l.req === 'brief.get' && l.project === 7));
    await app.screenshot('search-goto-recap.png');
    await type('login');
    const note = await until('the failure of the text search', () => inPage(`
      return [...document.querySelectorAll('[data-search="all"] .search-note')].map((n) => n.textContent).find((t) => t.startsWith('The search of text')) ?? null;`), 20000);
    assert.equal(note, 'The search of text failed. the search service stopped');
  } finally {
    delete process.env.FAKE_SCRIPT;
  }
});
