// Page tests of the main window's frame and of the markdown renderer, in the real window: views
// mounted into each place, the Inspector's tabs, the sheet container, notices, the palette box,
// the contexts of keys as a key event reads them, the resizable edges, hostile markdown and a
// link click that reaches the desktop's handler, contrast and focus in both themes, and
// screenshots.
import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';
import { Key, Origin } from 'selenium-webdriver';
import { startApp, sleep, until } from './app.mjs';

let app;
let driver;

// Runs `body` in the page with the main module (m), its frame, the test's record (t) and a
// maker of elements (h); answers what the body returns.
async function inPage(body, ...args) {
  const got = await driver.executeAsyncScript(`
    const done = arguments[arguments.length - 1];
    const args = Array.prototype.slice.call(arguments, 0, -1);
    import('./main.js').then((m) => {
      const t = window.frameTest || (window.frameTest = { log: [] });
      const h = (tag, props, ...kids) => {
        const node = document.createElement(tag);
        if (props.cls) node.className = props.cls;
        if (props.text !== undefined) node.textContent = props.text;
        if (props.keys) node.dataset.keys = props.keys;
        if (props.style) node.style.cssText = props.style;
        for (const [k, v] of Object.entries(props.attrs || {})) node.setAttribute(k, v);
        node.append(...kids);
        return node;
      };
      return (async (m, frame, t, h, ...args) => { ${body} })(m, m.mainFrame(), t, h, ...args);
    }).then((v) => done({ ok: v === undefined ? null : v }), (e) => done({ error: String((e && e.stack) || e) }));`, ...args);
  if (got.error) throw new Error(got.error);
  return got.ok;
}

const css = (selector) => driver.findElement({ css: selector });

before(async () => {
  app = await startApp('frame');
  driver = app.driver;
  await until('the frame', () => inPage('return !!frame && !!document.querySelector(".frame .status-bar .connection");'));
  // The page tests measure the window: it is shown, and at its size.
  await until('the show of the main window', () => app.mirrorLines().some((l) => l.window === 'main' && l.op === 'show'));
  await until('the window\'s size', () => inPage('return innerWidth >= 960 && innerHeight >= 600;'));
});

after(async () => {
  await app?.stop();
});

test('each place shows the view mounted into it, laid out as a workbench', async () => {
  const got = await inPage(`
    const view = (name) => h('div', { cls: 'dummy', text: name, attrs: { 'data-dummy': name } });
    const first = frame.sidebar.mount(view('early'));
    frame.sidebar.mount(view('sidebar'));
    first();  // the unmount of a view no longer shown leaves the later one
    frame.stage.mount(view('stage'));
    for (const id of ['specs', 'files', 'threads', 'prs', 'agents']) frame.inspector.tab(id).mount(view('tab-' + id));
    frame.status.add(view('status-start'));
    const gone = frame.status.add(view('status-gone'), 'end');
    frame.status.add(view('status-end'), 'end');
    gone();
    const at = (name) => document.querySelector('[data-dummy="' + name + '"]');
    const rect = (sel) => document.querySelector(sel).getBoundingClientRect();
    return {
      where: Object.fromEntries([...document.querySelectorAll('[data-dummy]')].map((n) =>
        [n.dataset.dummy, n.parentElement.closest('.sidebar, .stage, .inspector-panel, .status-start, .status-end').className
          + (n.closest('.inspector-panel') ? ':' + n.closest('.inspector-panel').dataset.tab : '')])),
      sidebar: rect('.sidebar'), stage: rect('.stage'), inspector: rect('.inspector'), status: rect('.status-bar'),
      window: { width: innerWidth, height: innerHeight },
      shownTab: [...document.querySelectorAll('.inspector-panel')].filter((p) => !p.hidden).map((p) => p.dataset.tab),
      unmounted: !at('early') && !at('status-gone'),
    };`);
  assert.deepEqual(got.where, {
    sidebar: 'sidebar', stage: 'stage', 'tab-specs': 'inspector-panel:specs', 'tab-files': 'inspector-panel:files',
    'tab-threads': 'inspector-panel:threads', 'tab-prs': 'inspector-panel:prs', 'tab-agents': 'inspector-panel:agents',
    'status-start': 'status-start', 'status-end': 'status-end',
  });
  assert.ok(got.unmounted);
  assert.deepEqual(got.shownTab, ['specs']);
  // Project list at the left, the stage in the middle, the Inspector at the right, the status
  // bar under them across the window.
  assert.equal(got.sidebar.left, 0);
  assert.ok(Math.abs(got.sidebar.right - got.stage.left) <= 1, JSON.stringify(got));
  assert.ok(Math.abs(got.stage.right - got.inspector.left) <= 1, JSON.stringify(got));
  assert.equal(got.inspector.right, got.window.width);
  assert.ok(got.status.top >= got.stage.bottom - 1 && got.status.bottom === got.window.height, JSON.stringify(got));
  assert.equal(got.status.width, got.window.width);
});

test('the Inspector switches tabs by a click and by the arrow keys, with the focus seen', async () => {
  await inPage(`t.stopTabs = frame.inspector.onShow((id) => t.log.push('tab ' + id));`);
  await css('.tab[data-tab="threads"]').click();
  const shown = () => inPage(`return { current: frame.inspector.current,
    visible: [...document.querySelectorAll('.inspector-panel')].filter((p) => p.offsetParent !== null).map((p) => p.dataset.tab),
    selected: [...document.querySelectorAll('.tab[aria-selected="true"]')].map((b) => b.dataset.tab) };`);
  assert.deepEqual(await shown(), { current: 'threads', visible: ['threads'], selected: ['threads'] });
  await driver.actions().sendKeys(Key.ARROW_RIGHT).perform();
  assert.deepEqual(await shown(), { current: 'prs', visible: ['prs'], selected: ['prs'] });
  const focus = await inPage(`const a = document.activeElement; const s = getComputedStyle(a);
    return { tab: a.dataset.tab, outline: s.outlineStyle + ' ' + s.outlineWidth };`);
  assert.deepEqual(focus, { tab: 'prs', outline: 'solid 2px' });
  await driver.actions().sendKeys(Key.END).perform();
  await driver.actions().sendKeys(Key.ARROW_RIGHT).perform();  // past the last: the first
  assert.equal((await shown()).current, 'specs');
  assert.deepEqual(await inPage(`t.stopTabs(); return t.log.splice(0);`), ['tab threads', 'tab prs', 'tab agents', 'tab specs']);
});

test('one sheet at a time; Escape closes it and the focus goes back', async () => {
  await css('.tab[data-tab="files"]').click();
  const opened = await inPage(`
    const field = h('input', { attrs: { type: 'text', 'aria-label': 'Name' } });
    const view = h('div', { style: 'padding: 24px' }, h('p', { text: 'A sheet' }), field);
    t.sheet = frame.sheets.open(view, { label: 'A sheet', focus: field, onClose: (how) => t.log.push('closed ' + how) });
    const second = frame.sheets.open(h('div', { text: 'another' }), { label: 'another' });
    const asked = await frame.ask({ message: 'Go on?', confirm: 'Go on' });
    return { first: !!t.sheet, second, asked, sheets: document.querySelectorAll('dialog.sheet[open]').length,
      focus: document.activeElement.getAttribute('aria-label') };`);
  assert.deepEqual(opened, { first: true, second: null, asked: false, sheets: 1, focus: 'Name' });
  // The window behind takes no click while the sheet is shown.
  await assert.rejects(css('.tab[data-tab="agents"]').click());
  await driver.actions().sendKeys(Key.ESCAPE).perform();
  const closed = await inPage(`return { sheets: document.querySelectorAll('dialog.sheet').length,
    current: frame.sheets.current, focus: document.activeElement.dataset.tab, log: t.log.splice(0) };`);
  assert.deepEqual(closed, { sheets: 0, current: null, focus: 'files', log: ['closed escape'] });
});

test('the ask dialog: Cancel first with the focus, Escape answers Cancel, the confirming button true', async () => {
  const ask = (detail) => inPage(`t.answer = undefined; frame.ask({ message: 'Delete the conversation “one”?', detail: arguments[0] || undefined,
    confirm: 'Delete', dangerous: true }).then((a) => { t.answer = a; });
    await new Promise((r) => setTimeout(r, 50));
    const d = document.querySelector('dialog.sheet[open]');
    return { role: d.getAttribute('role'), buttons: [...d.querySelectorAll('button')].map((b) => b.textContent),
      focus: document.activeElement.textContent, text: d.textContent };`.replace('arguments[0]', JSON.stringify(detail)));
  const shown = await ask('Brelk forgets one.');
  assert.deepEqual(shown, { role: 'alertdialog', buttons: ['Cancel', 'Delete'], focus: 'Cancel',
    text: 'Delete the conversation “one”?Brelk forgets one.CancelDelete' });
  await driver.actions().sendKeys(Key.ESCAPE).perform();
  assert.equal(await until('the answer', () => inPage(`return t.answer === undefined ? null : String(t.answer);`)), 'false');
  await ask('');
  await css('dialog.sheet .button.danger').click();
  assert.equal(await until('the answer', () => inPage(`return t.answer === undefined ? null : String(t.answer);`)), 'true');
  assert.equal(await inPage(`return document.querySelectorAll('dialog.sheet').length;`), 0);
});

test('notices stack, and each closes by its button or by its owner', async () => {
  await inPage(`t.notices = ['one', 'two', 'three'].map((text) =>
    frame.notices.show({ text, detail: 'Detail of ' + text, tone: text === 'two' ? 'error' : 'info', onClose: () => t.log.push('closed ' + text) }));`);
  const stack = () => inPage(`return [...document.querySelectorAll('.notices .notice')].map((n) => {
    const r = n.getBoundingClientRect(); return { text: n.querySelector('.notice-text').textContent, top: r.top, bottom: r.bottom }; });`);
  const three = await stack();
  assert.deepEqual(three.map((n) => n.text), ['one', 'two', 'three']);
  for (let i = 1; i < three.length; i += 1) assert.ok(three[i].top >= three[i - 1].bottom, JSON.stringify(three));
  const close = (await driver.findElements({ css: '.notice .notice-close' }))[1];
  assert.equal(await close.getAttribute('aria-label'), 'Close the notice');
  await close.click();
  assert.deepEqual((await stack()).map((n) => n.text), ['one', 'three']);
  await inPage(`t.notices[0].close(); t.notices[0].close();`);
  assert.deepEqual((await stack()).map((n) => n.text), ['three']);
  assert.deepEqual(await inPage(`t.notices[2].close(); return t.log.splice(0);`), ['closed two', 'closed one', 'closed three']);
});

test('a key event in a thread card inside a pane reads the contexts thread-card and main-pane', async () => {
  await inPage(`
    const reply = h('button', { cls: 'button', text: 'Reply', attrs: { id: 'card-reply' } });
    frame.stage.mount(h('section', { cls: 'dummy-pane' }, h('div', { keys: 'thread-card', cls: 'dummy-card' }, h('p', { text: 'A thread' }), reply)));
    t.contexts = [];
    document.addEventListener('keydown', (e) => t.contexts.push(m.keysAt(e.target)), { capture: true });`);
  await css('#card-reply').click();
  await driver.actions().sendKeys('x').perform();
  await css('.tab[data-tab="specs"]').click();
  await driver.actions().sendKeys('x').perform();
  assert.deepEqual(await inPage(`return t.contexts.splice(0);`), [['thread-card', 'main-pane'], ['tab-bar']]);
  assert.deepEqual(await inPage(`return [m.keysAt(document.querySelector('.sidebar .dummy')), m.keysAt(document.querySelector('[data-dummy="tab-files"]'))];`),
    [['list'], ['list']]);
});

test('the palette box: its owner fills it from the query and is told the pick; Escape closes it', async () => {
  await inPage(`t.queries = [];
    frame.palette.show({ placeholder: 'Go to file, symbol or agent',
      onQuery: (q) => { t.queries.push(q); frame.palette.setEntries(q ? [
        { title: 'frame.ts', subtitle: 'app/ui/src/main/frame', lead: 'F', right: 'ts' },
        { title: 'mountFrame', subtitle: 'frame.ts', lead: 'ƒ', right: ':104' }] : [], q ? undefined : 'Type to search.'); },
      onPick: (i) => { t.log.push('pick ' + i); frame.palette.close(); },
      onClose: () => t.log.push('palette closed') });`);
  await driver.actions().sendKeys('fr').perform();
  const got = await inPage(`return { queries: t.queries, focus: m.keysAt(document.activeElement), entries: [...document.querySelectorAll('.palette-entry')].map((e) => [e.textContent, e.getAttribute('aria-selected')]) };`);
  assert.deepEqual(got, { queries: ['', 'f', 'fr'], focus: ['goto-box'],
    entries: [['Fframe.tsapp/ui/src/main/framets', 'true'], ['ƒmountFrameframe.ts:104', 'false']] });
  await driver.actions().sendKeys(Key.ARROW_DOWN, Key.ENTER).perform();
  assert.deepEqual(await inPage(`return [t.log.splice(0), frame.palette.open];`), [['pick 1', 'palette closed'], false]);
  await inPage(`frame.palette.show({ onQuery: () => {}, onPick: () => {}, onClose: () => t.log.push('palette closed') });`);
  await driver.actions().sendKeys(Key.ESCAPE).perform();
  assert.deepEqual(await inPage(`return [t.log.splice(0), frame.palette.open];`), [['palette closed'], false]);
});

const HOSTILE = [
  '# Notes', '',
  'Plain *text* with `code <b>`, a [safe link](https://example.com/docs?x=1 "Docs") and https://example.org/auto.', '',
  '<script>window.pwned = 1</script>', '',
  '<img src=x onerror="window.pwned = 2">', '',
  '[run](javascript:window.pwned=3) and <a href="javascript:window.pwned=4">raw</a>', '',
  '<div style="position:fixed;inset:0" onclick="window.pwned=5">cover</div>', '',
  '![pixel](https://tracker.example/p.png)', '',
  '<svg><script>window.pwned=6</script></svg> <iframe src="https://evil.example/"></iframe>', '',
  '```js', 'const x = "<script>";', '```',
].join('\n');

test('hostile markdown renders with no script, handler, javascript: link or raw HTML, and keeps text, code and links', async () => {
  const got = await inPage(`
    t.links = [];
    const block = m.markdownBlock(arguments[0], (url) => t.links.push(url));
    frame.stage.mount(h('div', { style: 'padding: 16px 24px; overflow: auto' }, block));
    await new Promise((r) => setTimeout(r, 200));
    const all = [...block.querySelectorAll('*')];
    return { pwned: window.pwned ?? null,
      tags: [...new Set(all.map((n) => n.localName))].sort(),
      attrs: [...new Set(all.flatMap((n) => [...n.attributes].map((a) => a.name)))].sort(),
      hrefs: [...block.querySelectorAll('a')].map((a) => a.getAttribute('href')),
      text: block.textContent, code: [...block.querySelectorAll('code')].map((c) => c.textContent) };`.replace('arguments[0]', JSON.stringify(HOSTILE)));
  assert.equal(got.pwned, null);
  assert.deepEqual(got.tags, ['a', 'code', 'em', 'h1', 'p', 'pre']);
  // markdown-it gives fenced code a class, which the allow list of the second stage drops: its
  // absence shows that DOMPurify ran in the page.
  assert.deepEqual(got.attrs, ['href', 'title']);
  // The address inside the escaped iframe is text that names an address, so it is a link.
  assert.deepEqual(got.hrefs, ['https://example.com/docs?x=1', 'https://example.org/auto', 'https://tracker.example/p.png', 'https://evil.example/']);
  for (const shown of ['<script>window.pwned = 1</script>', '<img src=x onerror="window.pwned = 2">', '[run](javascript:window.pwned=3)',
    '<a href="javascript:window.pwned=4">raw</a>', 'cover</div>', '<iframe src="https://evil.example/"></iframe>', 'Plain text with'])
    assert.ok(got.text.includes(shown), `${shown} in ${got.text}`);
  assert.deepEqual(got.code, ['code <b>', 'const x = "<script>";\n']);
});

test('a click on a rendered link opens it through open_link in the desktop\'s handler; the page does not navigate', async () => {
  // The renderer handed the window client's openLink, as the views do.
  const before = await inPage(`
    window.notNavigated = true;
    const block = m.markdownBlock('See [the docs](https://example.com/docs?x=1) and [more](https://example.net/a%20b).',
      (url) => m.mainWindow().client.openLink({ url }).then((a) => t.log.push('open ' + JSON.stringify(a)), (e) => t.log.push('failed ' + e)));
    frame.stage.mount(h('div', { style: 'padding: 24px' }, block));
    return location.href;`);
  await css('.stage .markdown a').click();
  await until('the open in the mirror', () => app.mirrorLines().some((l) => l.open === 'https://example.com/docs?x=1'));
  await until('the recorder', () => app.opened().includes('https://example.com/docs?x=1'));
  // Enter on a link with the focus does the same.
  await driver.executeScript('document.querySelectorAll(".stage .markdown a")[1].focus()');
  await driver.actions().sendKeys(Key.ENTER).perform();
  await until('the second open', () => app.opened().includes('https://example.net/a%20b'));
  await sleep(300);
  assert.deepEqual(await inPage(`return [location.href, window.notNavigated, frame.node.isConnected, t.log.splice(0)];`),
    [before, true, true, ['open null', 'open null']]);
  assert.deepEqual(app.opened(), ['https://example.com/docs?x=1', 'https://example.net/a%20b']);
});

// Views as the later modules will mount them, to see the frame as a person does.
const SCENE = `
  const row = (name, branch, on) => h('div', { style: 'display:flex; align-items:baseline; gap:8px; padding:5px 10px; margin:0 6px; border-radius:var(--radius-s);'
    + (on ? 'background:var(--bg-selected);' : '') }, h('span', { text: name, style: 'flex:1' }), h('span', { text: branch, style: 'color:var(--text-muted); font-size:var(--text-small)' }));
  frame.sidebar.mount(h('div', {},
    h('div', { text: 'Projects', style: 'padding:10px 16px 6px; font-size:11px; font-weight:600; letter-spacing:.04em; text-transform:uppercase; color:var(--text-muted)' }),
    row('brelk', 'main', true), row('harbor-api', 'retry-backoff'), row('field-notes', 'main'), row('lantern', 'wip/layout')));
  const tab = (name, on) => h('div', { text: name, style: 'padding:0 14px; display:flex; align-items:center; border-right:1px solid var(--border);'
    + (on ? 'background:var(--bg); color:var(--text);' : 'color:var(--text-muted);') });
  const card = h('div', { keys: 'thread-card', style: 'margin:16px 0 0; max-width:560px; border:1px solid var(--border); border-radius:var(--radius-m); background:var(--bg-raised); padding:12px 14px' },
    h('div', { style: 'display:flex; gap:8px; align-items:baseline; margin-bottom:6px' }, h('strong', { text: 'You' }), h('span', { text: 'frame.ts line 42 · 2 min ago', style: 'color:var(--text-muted); font-size:var(--text-small)' })),
    m.markdownBlock('Keep the places on **one grid**; the panes module splits the stage, not the frame. See [the notes](https://example.com/notes).', () => {}),
    h('div', { style: 'display:flex; gap:8px; margin-top:10px' }, h('button', { cls: 'button', text: 'Reply' }), h('button', { cls: 'button primary', text: 'Resolve' })));
  const doc = m.markdownBlock(['# Main window frame', '', 'The frame holds the **places** other views mount into: the project list, the Main Stage, the Inspector and the status bar.', '',
    '- Views mount with \`place.mount(view)\` and unmount with the function it returns.', '- Only one sheet is shown at a time; *Escape* closes it.', '',
    '\`\`\`ts', 'const frame = mountFrame(root);', 'frame.inspector.show("threads");', '\`\`\`', '', '> Links open in the browser, never in this page: [example.com](https://example.com/).'].join('\\n'), () => {});
  frame.stage.mount(h('section', { style: 'display:flex; flex-direction:column' },
    h('div', { style: 'display:flex; height:var(--bar-height); background:var(--bg-side); border-bottom:1px solid var(--border); flex:none' }, tab('README.md', true), tab('frame.ts'), tab('zsh')),
    h('div', { style: 'padding:20px 28px; overflow:auto; flex:1' }, doc, card)));
  const thread = (where, text, state) => h('div', { style: 'padding:8px 14px; border-bottom:1px solid var(--border)' },
    h('div', { style: 'display:flex; justify-content:space-between; font-size:var(--text-small); color:var(--text-muted)' }, h('span', { text: where, style: 'font-family:var(--font-code)' }), h('span', { text: state })),
    h('div', { text, style: 'margin-top:2px' }));
  frame.inspector.tab('threads').mount(h('div', {},
    h('div', { text: 'Waiting for the agent', style: 'padding:12px 14px 6px; font-size:11px; font-weight:600; letter-spacing:.04em; text-transform:uppercase; color:var(--text-muted)' }),
    thread('frame.ts:42', 'Keep the places on one grid.', 'agent'), thread('frame.css:118', 'The edge needs a wider hit area.', 'agent'),
    h('div', { text: 'Resolved', style: 'padding:14px 14px 6px; font-size:11px; font-weight:600; letter-spacing:.04em; text-transform:uppercase; color:var(--text-muted)' }),
    thread('markdown.ts:20', 'Images should not load from the network.', 'resolved')));
  frame.inspector.show('threads');
  document.querySelectorAll('.status-bar [data-dummy]').forEach((n) => n.remove());
  document.activeElement?.blur();
  for (const text of ['2 problems', 'main', 'Ln 42, Col 7']) frame.status.add(h('span', { text }), 'end');
  document.querySelectorAll('.notice').forEach((n) => n.remove());
  frame.notices.show({ text: 'Your agent cannot read these threads.', detail: 'Coder is not connected.', tone: 'warning', actions: [{ label: 'Open Settings…', run: () => {} }] });
`;

// Every visible text of the page against the surface it is drawn on (semi-transparent layers
// laid over what is under them, the text faded by the opacity around it): the ones under 4.5:1.
const CONTRAST = `
  const rgba = (c) => { const v = c.match(/[\\d.]+/g).map(Number); return { r: v[0], g: v[1], b: v[2], a: v.length > 3 ? v[3] : 1 }; };
  const over = (top, under) => ({ r: top.r * top.a + under.r * (1 - top.a), g: top.g * top.a + under.g * (1 - top.a), b: top.b * top.a + under.b * (1 - top.a), a: 1 });
  const surface = (node) => {
    const layers = [];
    for (let at = node; at; at = at.parentElement) {
      const c = rgba(getComputedStyle(at).backgroundColor);
      if (c.a > 0) layers.push(c);
      if (c.a >= 1 || at.localName === 'dialog') break;
    }
    return layers.reverse().reduce((under, top) => over(top, under), rgba(getComputedStyle(document.body).backgroundColor));
  };
  const lum = ({ r, g, b }) => [r, g, b].map((v) => { v /= 255; return v <= 0.03928 ? v / 12.92 : ((v + 0.055) / 1.055) ** 2.4; })
    .reduce((s, v, i) => s + v * [0.2126, 0.7152, 0.0722][i], 0);
  const low = [];
  let texts = 0;
  for (const node of document.querySelectorAll('body *')) {
    if (![...node.childNodes].some((c) => c.nodeType === 3 && c.textContent.trim())) continue;
    if (!node.getClientRects().length || getComputedStyle(node).visibility === 'hidden') continue;
    texts += 1;
    const bg = surface(node);
    // The text's colour with the opacity of the node and of every node around it.
    const color = rgba(getComputedStyle(node).color);
    for (let at = node; at; at = at.parentElement) color.a *= Number(getComputedStyle(at).opacity);
    const fg = over(color, bg);
    const [hi, lo] = [lum(fg), lum(bg)].sort((a, b) => b - a);
    const ratio = (hi + 0.05) / (lo + 0.05);
    if (ratio < 4.5) low.push(node.textContent.trim().slice(0, 40) + ': ' + ratio.toFixed(2));
  }
  return { texts, low };
`;

test('the frame in the light and dark themes: text at 4.5:1 or more, and screenshots', async () => {
  await inPage(SCENE);
  for (const theme of ['light', 'dark']) {
    assert.deepEqual(await app.control({ menu: `appearance-${theme}` }), { ok: null });
    await until(`the ${theme} theme`, () => inPage(`return document.documentElement.dataset.theme === '${theme}';`));
    await sleep(300);
    const frameOnly = await inPage(CONTRAST);
    assert.ok(frameOnly.texts > 30, JSON.stringify(frameOnly));
    assert.deepEqual(frameOnly.low, [], theme);
    await app.screenshot(`frame-${theme}.png`, `/tmp/h121-frame-${theme}.png`);
    // The ask dialog over the frame.
    await inPage(`frame.ask({ message: 'Conversation currently live outside Brelk. Continue here?',
      detail: 'Brelk opens a new terminal and resumes the conversation there. Two processes on one conversation can write over each other.', confirm: 'Continue' });
      await new Promise((r) => setTimeout(r, 100));`);
    assert.deepEqual((await inPage(CONTRAST)).low, [], `${theme}, the ask dialog`);
    await app.screenshot(`ask-${theme}.png`, `/tmp/h121-ask-${theme}.png`);
    await driver.actions().sendKeys(Key.ESCAPE).perform();
    // The palette over the frame.
    await inPage(`frame.palette.show({ placeholder: 'Go to file, symbol or agent', onPick: () => {}, onQuery: (q) => frame.palette.setEntries([
      { title: 'frame.ts', subtitle: 'app/ui/src/main/frame', lead: 'F', right: 'file' },
      { title: 'frame.css', subtitle: 'app/ui/src/main/frame', lead: 'F', right: 'file' },
      { title: 'mountFrame', subtitle: 'frame.ts', lead: 'ƒ', right: 'frame.ts:104' },
      { title: 'Frame', subtitle: 'frame.ts', lead: 'C', right: 'frame.ts:49' }], 'More symbols match. Type more to narrow.'), query: 'fra' });
      await new Promise((r) => setTimeout(r, 100));`);
    assert.deepEqual((await inPage(CONTRAST)).low, [], `${theme}, the palette`);
    await app.screenshot(`palette-${theme}.png`, `/tmp/h121-palette-${theme}.png`);
    await driver.actions().sendKeys(Key.ESCAPE).perform();
  }
});

test('the side places resize by their edges, with the pointer and the keys, within their bounds', async () => {
  const widths = () => inPage(`return [document.querySelector('.sidebar').getBoundingClientRect().width,
    document.querySelector('.inspector').getBoundingClientRect().width];`);
  const [sidebar, inspector] = await widths();
  // The edge lies over the sidebar's right border, half way down.
  const at = await inPage(`const r = document.querySelector('.sidebar').getBoundingClientRect(); return { x: Math.round(r.right), y: Math.round(r.top + r.height / 2) };`);
  const drag = (by) => driver.actions().move({ origin: Origin.VIEWPORT, x: at.x, y: at.y }).press()
    .move({ origin: Origin.POINTER, x: by, y: 0 }).release().perform();
  await drag(60);
  assert.deepEqual(await widths(), [sidebar + 60, inspector]);
  at.x += 60;
  await drag(600);
  assert.deepEqual(await widths(), [480, inspector]);
  await driver.executeScript('document.querySelector(".edge.end").focus()');
  await driver.actions().sendKeys(Key.ARROW_LEFT, Key.ARROW_LEFT).perform();
  assert.deepEqual(await widths(), [480, inspector + 32]);
  assert.equal(await css('.edge.end').getAttribute('aria-valuenow'), String(inspector + 32));
  await inPage(`document.querySelector('.edge.start').dispatchEvent(new KeyboardEvent('keydown', { key: 'ArrowLeft', bubbles: true }));
    frame.setShown('sidebar', false);`);
  assert.deepEqual(await widths(), [0, inspector + 32]);
  await inPage(`frame.setShown('sidebar', true);`);
  assert.deepEqual(await widths(), [464, inspector + 32]);
});

// The driver's middle press comes to the page as a press of the middle button and a release and
// click of the first, so the middle button's own event is sent by the page.
test('the middle button on a rendered link opens it the same way; the engine\'s menu and drag of a link are held back', async () => {
  const got = await inPage(`
    const block = m.markdownBlock('[A link](https://example.com/middle)', (url) => m.mainWindow().client.openLink({ url }).then(() => t.log.push('open')));
    frame.stage.mount(h('div', { style: 'padding: 24px' }, block));
    const link = block.querySelector('a');
    const send = (type, init) => { const e = new MouseEvent(type, { bubbles: true, cancelable: true, ...init }); link.dispatchEvent(e); return e.defaultPrevented; };
    const drag = new Event('dragstart', { bubbles: true, cancelable: true });
    link.dispatchEvent(drag);
    return { middle: send('auxclick', { button: 1 }), right: send('auxclick', { button: 2 }), menu: send('contextmenu', { button: 2 }), drag: drag.defaultPrevented };`);
  assert.deepEqual(got, { middle: true, right: true, menu: true, drag: true });
  await until('the open', () => app.opened().includes('https://example.com/middle'));
  await sleep(300);
  assert.deepEqual(await inPage(`return t.log.splice(0);`), ['open']);
  assert.equal(app.opened().filter((u) => u === 'https://example.com/middle').length, 1);
});

// The Settings window closes on Escape as the main window's sheets do; a key the recording of a
// chip takes is the chip's.
test('Escape closes the Settings window', async () => {
  const main = await driver.getWindowHandle();
  const settings = async () => {
    for (const h of await driver.getAllWindowHandles()) {
      if (h === main) continue;
      await driver.switchTo().window(h);
      if (await driver.executeScript('return window.brelk?.label === "settings" && document.getElementById("app").dataset.ready === "true"')) return h;
    }
    await driver.switchTo().window(main);
    return null;
  };
  assert.deepEqual(await app.control({ menu: 'settings' }), { ok: null });
  const handle = await until('the Settings page', settings, 30000);
  await driver.findElement({ css: '.tab' }).click();
  // The window can close between the key's press and its release, which then has no window.
  await driver.actions().sendKeys(Key.ESCAPE).perform().catch((e) => { if (e.name !== 'NoSuchWindowError') throw e; });
  await until('the Settings window closed', async () => !(await driver.getAllWindowHandles()).includes(handle), 20000);
  await driver.switchTo().window(main);
});
