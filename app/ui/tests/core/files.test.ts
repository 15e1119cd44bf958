import assert from 'node:assert/strict';
import { test } from 'node:test';
import { Holds, holdKey } from '../../src/core/files/holds.js';
import { ImageReads, imageOf, resolveImage } from '../../src/core/files/images.js';
import { hintOf, lineOfFailure, lineOfRead, mixesLineEnds, readOnlyNote, sizeText, SYSTEM_ERROR } from '../../src/core/files/lines.js';
import { CANNOT_LIST, LISTED_AGAIN, Lister, type Level } from '../../src/core/files/lister.js';
import { revealWalk, sortEntries, treeRows, type RevealDeps } from '../../src/core/files/rows.js';

const flush = async (n = 20) => { for (let i = 0; i < n; i += 1) await new Promise((r) => setImmediate(r)); };

// A promise the test settles.
function later<T = unknown>() {
  let resolve!: (v: T) => void;
  let reject!: (e: unknown) => void;
  const promise = new Promise<T>((a, b) => { resolve = a; reject = b; });
  return { promise, resolve, reject };
}

// The turns of the UI's event loop, run by the test.
class Turns {
  queue: (() => void)[] = [];
  next = (run: () => void) => { this.queue.push(run); };
  run() { const q = this.queue; this.queue = []; for (const f of q) f(); }
}

const K = holdKey(1, 'f', 'a');

test('a release and a new hold in one turn send no close; a close runs once the count is none', async () => {
  const turns = new Turns();
  const holds = new Holds(turns.next);
  const closes: string[] = [];
  const closer = () => { closes.push('close'); return Promise.resolve(); };
  holds.hold(K);
  holds.hold(K);
  holds.release(K, closer);
  assert.equal(turns.queue.length, 0, 'another view still holds the key');
  holds.release(K, closer);
  holds.hold(K);
  turns.run();
  await flush();
  assert.deepEqual(closes, []);
  holds.release(K, closer);
  turns.run();
  await flush();
  assert.deepEqual(closes, ['close']);
  // Without a closer nothing is sent.
  holds.hold(K);
  holds.release(K);
  turns.run();
  await flush();
  assert.deepEqual(closes, ['close']);
});

test('a close waits for the tracked reads of its key, and a read waits for the pending close', async () => {
  const turns = new Turns();
  const holds = new Holds(turns.next);
  const order: string[] = [];
  const read1 = later();
  const read2 = later();
  const closeCall = later();
  holds.hold(K);
  holds.track(K, read1.promise);
  holds.track(K, read2.promise);
  holds.track(holdKey(1, 'f', 'other'), new Promise(() => {}));
  holds.release(K, () => { order.push('close sent'); return closeCall.promise; });
  turns.run();
  read1.resolve('x');
  await flush();
  assert.deepEqual(order, [], 'the second read is still on the way');
  read2.reject(new Error('failed reads count as settled'));
  await flush();
  assert.deepEqual(order, ['close sent']);
  // A new view of the key reads only after the close is through.
  holds.hold(K);
  const pending = holds.afterClose(K);
  assert.ok(pending);
  void pending.then(() => order.push('read sent'));
  await flush();
  assert.deepEqual(order, ['close sent']);
  closeCall.reject(new Error('a failed close counts as settled'));
  await flush();
  assert.deepEqual(order, ['close sent', 'read sent']);
  assert.equal(holds.afterClose(K), null);
});

// A fake client of the lister: answers by (path, after) from a script, each answer a promise the
// test may hold back.
class FakeFiles {
  calls: { path: string; after?: number }[] = [];
  closes: string[] = [];
  script = new Map<string, (() => Promise<unknown>)[]>();
  on(path: string, after: number | undefined, ...answers: (() => Promise<unknown>)[]) {
    const k = `${path}@${after ?? '-'}`;
    this.script.set(k, [...(this.script.get(k) ?? []), ...answers]);
  }
  filesList = (a: { path: string; after?: number }) => {
    this.calls.push(a.after === undefined ? { path: a.path } : { path: a.path, after: a.after });
    const next = this.script.get(`${a.path}@${a.after ?? '-'}`)?.shift();
    return next ? next() : Promise.reject({ code: 'error', reason: `no answer for ${a.path}` });
  };
  filesClose = (a: { path: string }) => { this.closes.push(a.path); return Promise.resolve(null); };
}
const page = (names: string[], next: number | null, extra = {}) => () => Promise.resolve({
  entries: names.map((n) => ({ name: n, kind: n.endsWith('/') ? 'folder' : 'file' })).map((e) => ({ ...e, name: e.name.replace(/\/$/, '') })),
  total: names.length, next, capped: false, ...extra,
});
const fails = (code: string, reason: string) => () => Promise.reject({ code, reason });

function lister(files: FakeFiles, connected = () => true) {
  const turns = new Turns();
  const logs: unknown[][] = [];
  const l = new Lister(files, new Holds(turns.next), connected, (...a: unknown[]) => logs.push(a));
  return { l, turns, logs };
}
const lv = (path: string): Level => ({ project: 1, folder: 'f', path });
const names = (l: Lister, path: string) => {
  const s = l.level('f', path);
  return s?.kind === 'ready' ? s.entries.map((e) => e.name) : s?.kind;
};

test('a level comes in pages by after and next, and shows once all are in', async () => {
  const files = new FakeFiles();
  const gen = 7 << 20;
  files.on('', undefined, page(['a', 'b'], gen | 2));
  files.on('', gen | 2, page(['c', 'd'], gen | 4));
  files.on('', gen | 4, page(['e'], null, { total: 5, capped: true }));
  const { l } = lister(files);
  l.show([lv('')]);
  assert.equal(l.level('f', '')?.kind, 'loading');
  await flush();
  assert.deepEqual(files.calls, [{ path: '' }, { path: '', after: gen | 2 }, { path: '', after: gen | 4 }]);
  assert.deepEqual(l.level('f', ''), { kind: 'ready', entries: ['a', 'b', 'c', 'd', 'e'].map((name) => ({ name, kind: 'file' })), capped: true, total: 5 });
});

test('a page whose next does not move past its after ends the listing with what came', async () => {
  const files = new FakeFiles();
  files.on('', undefined, page(['a'], 5));
  files.on('', 5, page(['b'], 5));
  const { l } = lister(files);
  l.show([lv('')]);
  await flush();
  assert.deepEqual(files.calls, [{ path: '' }, { path: '', after: 5 }]);
  assert.deepEqual(names(l, ''), ['a', 'b']);
});

test('"listed again" restarts the listing once; a second time is an error', async () => {
  const files = new FakeFiles();
  files.on('', undefined, page(['a'], 1), page(['x'], 1));
  files.on('', 1, fails('error', LISTED_AGAIN), page(['y'], null));
  const { l } = lister(files);
  l.show([lv('')]);
  await flush();
  assert.deepEqual(names(l, ''), ['x', 'y'], 'the entries before the restart are dropped');

  const twice = new FakeFiles();
  twice.on('', undefined, page(['a'], 1), page(['b'], 1), page(['c'], 1));
  twice.on('', 1, fails('error', LISTED_AGAIN), fails('error', LISTED_AGAIN));
  const t = lister(twice);
  t.l.show([lv('')]);
  await flush();
  assert.equal(twice.calls.length, 4);
  assert.deepEqual(t.l.level('f', ''), { kind: 'error', failure: { code: 'error', reason: LISTED_AGAIN } });
});

test('failures give the deadline or the error status; a first page "listed again" does not restart', async () => {
  const cases: [() => Promise<unknown>, string][] = [
    [fails('error', 'the folder does not answer'), 'deadline'],
    [fails('not-readable', 'the folder does not answer'), 'error'],
    [fails('error', LISTED_AGAIN), 'error'],
    [() => Promise.reject(new Error('broken')), 'error'],
  ];
  for (const [answer, want] of cases) {
    const files = new FakeFiles();
    files.on('', undefined, answer);
    const { l } = lister(files);
    l.show([lv('')]);
    await flush();
    assert.equal(l.level('f', '')?.kind, want);
    assert.equal(files.calls.length, 1);
  }
});

test('a reload keeps the shown rows; a failed one keeps them under the unreadable answer text', async () => {
  const files = new FakeFiles();
  const slow = later();
  files.on('', undefined, page(['a', 'sub/'], null), () => slow.promise);
  const { l } = lister(files);
  l.show([lv('')]);
  await flush();
  l.filesChanged({ project: 1, folder: 'f', paths: ['sub/deep/x'] });
  l.filesChanged({ project: 2, folder: 'f', paths: [''] });
  await flush();
  assert.equal(files.calls.length, 1, 'neither event touches the level');
  l.filesChanged({ project: 1, folder: 'f', paths: ['new'] });
  await flush();
  assert.deepEqual(names(l, ''), ['a', 'sub'], 'ready with the old entries while the reload runs');
  const text = 'Brelk cannot read the answer of files_list: {"entries":7}';
  slow.reject({ code: 'error', reason: text });
  await flush();
  const { rows } = treeRows(1, [{ id: 'f', shown: 'web', missing: false }], l, { showIgnored: false, filter: '', folded: new Set() });
  assert.deepEqual(rows.map((r) => [r.type, 'name' in r ? r.name : r.text, 'detail' in r ? r.detail : undefined]), [
    ['root', 'web', undefined], ['cannot', CANNOT_LIST, text], ['entry', 'sub', undefined], ['entry', 'a', undefined],
  ]);
});

test('levels that stop showing are closed when connected, and dropped without a close when not', async () => {
  const files = new FakeFiles();
  files.on('', undefined, page(['a'], null));
  files.on('a', undefined, page([], null));
  let connected = true;
  const { l, turns } = lister(files, () => connected);
  l.show([lv(''), lv('a')]);
  await flush();
  l.show([lv('')]);
  assert.equal(l.level('f', 'a'), undefined);
  turns.run();
  await flush();
  assert.deepEqual(files.closes, ['a']);
  connected = false;
  l.show([]);
  turns.run();
  await flush();
  assert.deepEqual(files.closes, ['a']);
  // A level shown again before its close ran is not closed.
  connected = true;
  files.on('', undefined, page(['a'], null), page(['a'], null));
  l.show([lv('')]);
  await flush();
  l.show([]);
  l.show([lv('')]);
  turns.run();
  await flush();
  assert.deepEqual(files.closes, ['a']);
});

test('an older load never changes the status', async () => {
  const files = new FakeFiles();
  const first = later();
  files.on('', undefined, () => first.promise, page(['new'], null));
  const { l } = lister(files);
  l.show([lv('')]);
  await flush();
  l.reload({ folder: 'f', path: '' });
  await flush();
  assert.equal(files.calls.length, 2);
  first.resolve({ entries: [{ name: 'old', kind: 'file' }], total: 1, next: null, capped: false });
  await flush();
  assert.deepEqual(names(l, ''), ['new']);
});

test('rows: folders first in the locale order, ignored entries, single folder chains, filter', async () => {
  const files = new FakeFiles();
  const entry = (name: string, kind = 'file', extra = {}) => ({ name, kind, ...extra });
  files.on('', undefined, () => Promise.resolve({
    entries: [entry('b.txt'), entry('Zeta', 'folder'), entry('a.txt'), entry('alpha', 'folder'), entry('.cache', 'folder', { ignored: true }), entry('É.md')],
    total: 6, next: null, capped: false,
  }));
  files.on('alpha', undefined, () => Promise.resolve({ entries: [entry('beta', 'folder')], total: 1, next: null, capped: false }));
  files.on('alpha/beta', undefined, () => Promise.resolve({ entries: [entry('x.md')], total: 1, next: null, capped: false }));
  const { l } = lister(files);
  const folders = [{ id: 'f', shown: 'web', missing: false }];
  const opts = { showIgnored: false, filter: '', folded: new Set<string>() };
  l.setOpen({ folder: 'f', path: 'alpha' }, true);
  const settle = async () => {
    for (let i = 0; i < 4; i += 1) { l.show(treeRows(1, folders, l, opts).levels); await flush(); }
    return treeRows(1, folders, l, opts).rows.map((r) => `${'  '.repeat(r.depth)}${'name' in r ? r.name : r.text}${'dimmed' in r && r.dimmed ? ' (dim)' : ''}`);
  };
  assert.deepEqual(await settle(), ['web', '  alpha/beta', '    x.md', '  Zeta', '  a.txt', '  b.txt', '  É.md']);
  const chain = treeRows(1, folders, l, opts).rows.find((r) => r.type === 'entry' && r.name === 'alpha/beta');
  assert.deepEqual(chain && 'toggle' in chain && [chain.path, chain.toggle], ['alpha/beta', 'alpha'], 'a click closes the first of the chain');
  opts.showIgnored = true;
  assert.deepEqual((await settle()).slice(1, 2), ['  .cache (dim)']);
  opts.filter = 'MD';
  assert.deepEqual(await settle(), ['alpha/beta/x.md', 'É.md']);
  assert.deepEqual(sortEntries([entry('b'), entry('B'), entry('a')]).map((e) => e.name), ['a', 'b', 'B']);
});

test('the filter shows the listed files that match, then the changed files no listed level holds', async () => {
  const files = new FakeFiles();
  files.on('', undefined, page(['src/', 'notes.md', 'Readme.MD'], null));
  files.on('src', undefined, page(['main.md', 'lib.ts'], null));
  const { l } = lister(files);
  const folders = [{ id: 'f', shown: 'web', missing: false }, { id: 'g', shown: 'api', missing: true }];
  l.setOpen({ folder: 'f', path: 'src' }, true);
  const changed = [
    { folder: 'f', path: 'src/main.md' },        // listed: shown once, among the listed files
    { folder: 'f', path: 'deep/down/Old.md' },   // in a level not listed (or deleted)
    { folder: 'f', path: 'build/a.md' },
    { folder: 'f', path: 'src/lib.ts' },         // its name does not hold the text
    { folder: 'f', path: 'md/plain.txt' },       // only its folder's name holds it
    { folder: 'f', path: 'build/a.md' },         // staged and not staged: one row
    { folder: 'x', path: 'other.md' },           // not a folder of the project
    { folder: 'g', path: 'gone.md' },            // a missing folder of the project
  ];
  const opts = { showIgnored: false, filter: '', folded: new Set<string>(), changed };
  for (let i = 0; i < 4; i += 1) { l.show(treeRows(1, folders, l, opts).levels); await flush(); }
  const shown = () => treeRows(1, folders, l, opts).rows.map((r) => `${r.folder}:${'name' in r ? r.name : ''}${'changed' in r && r.changed ? ' (changed)' : ''}`);
  assert.ok(!shown().some((r) => r.includes('(changed)')), 'the tree shows no changed rows');
  opts.filter = 'Md';
  assert.deepEqual(shown(), ['f:notes.md', 'f:Readme.MD', 'f:src/main.md', 'f:build/a.md (changed)', 'f:deep/down/Old.md (changed)']);
  const row = treeRows(1, folders, l, opts).rows.find((r) => r.type === 'entry' && r.path === 'build/a.md');
  assert.deepEqual(row && row.type === 'entry' && [row.entry.kind, row.entry.name], ['file', 'a.md'], 'a changed row opens as a file');
});

test('the reveal walk opens the folders down to the file and marks its row', async () => {
  const files = new FakeFiles();
  files.on('', undefined, page(['src/', 'top'], null, { capped: true }));
  files.on('src', undefined, page(['main.ts'], null));
  const { l } = lister(files);
  const marked: string[] = [];
  const deps: RevealDeps = {
    lister: l,
    unfold: () => {},
    settled: async (folder, path) => {
      for (let i = 0; i < 5; i += 1) {
        l.show([lv(''), ...(['src'].filter((p) => l.isOpen({ folder, path: p })).map(lv))]);
        await flush();
        const s = l.level(folder, path)?.kind;
        if (s && s !== 'loading') return true;
      }
      return false;
    },
    mark: async (_f, path) => { marked.push(path); return true; },
  };
  assert.equal(await revealWalk('f', 'src/main.ts', deps), 'revealed');
  assert.deepEqual(marked, ['src/main.ts']);
  assert.equal(l.isOpen({ folder: 'f', path: 'src' }), true);
  assert.equal(await revealWalk('f', 'gone.ts', deps), 'capped', 'not among the entries of a capped level');
  assert.equal(await revealWalk('f', 'src/gone.ts', deps), 'missing');
  assert.equal(await revealWalk('f', '', deps), 'none');
});

test('sizes in the units of the line texts', () => {
  const cases: [number, string][] = [
    [0, '0 bytes'], [999, '999 bytes'], [1000, '1 KB'], [1500, '1.5 KB'], [1049, '1 KB'], [1050, '1.1 KB'],
    [999_949, '999.9 KB'], [999_999, '1000 KB'], [1_000_000, '1 MB'], [5_242_880, '5.2 MB'],
    [1_000_000_000, '1 GB'], [12_345_678_901, '12.3 GB'],
  ];
  for (const [bytes, want] of cases) assert.equal(sizeText(bytes), want, String(bytes));
});

test('image sources resolve against the Markdown file\'s folder', () => {
  const cases: [string, string, string | null][] = [
    ['pic.png', 'docs/guide.md', 'docs/pic.png'],
    ['  ./img/a b.png  ', 'docs/guide.md', 'docs/img/a b.png'],
    ['img/a%20b.png?v=2#top', 'docs/guide.md', 'docs/img/a b.png'],
    ['../logo.svg', 'docs/guide.md', 'logo.svg'],
    ['../../logo.svg', 'docs/guide.md', null],
    ['pic.png', 'README.md', 'pic.png'],
    ['a//./b.png', 'README.md', 'a/b.png'],
    ['%E2%9C%93.png', 'README.md', '✓.png'],
    ['bad%zz.png', 'README.md', 'bad%zz.png'],
    ['%2e%2e/x.png', 'README.md', null],
    ['/etc/passwd', 'README.md', null],
    ['https://example.com/a.png', 'README.md', null],
    ['data:image/png;base64,AAAA', 'README.md', null],
    ['c:pic.png', 'README.md', null],
    ['', 'README.md', null],
    ['#frag', 'README.md', null],
    ['?only', 'README.md', null],
    ['.', 'README.md', null],
  ];
  for (const [source, file, want] of cases) assert.equal(resolveImage(source, file), want, `${source} from ${file}`);
});

test('each image path is read once; only an image answer gives a data address', async () => {
  const asked: string[] = [];
  const reads = new ImageReads(async (a) => {
    asked.push(a.path);
    if (a.path === 'a.png') return { kind: 'image', mime: 'image/png', data: 'iVBO' };
    if (a.path === 'b.png') return { kind: 'too-large', size: 9 };
    throw { code: 'not-found', reason: 'gone' };
  }, 1, 'f', 'docs/x.md');
  assert.deepEqual(await reads.show('../a.png').shown, { kind: 'image', url: 'data:image/png;base64,iVBO' });
  assert.deepEqual(await reads.show('/docs/../a.png').shown, { kind: 'text' });
  assert.deepEqual(await reads.show('./../a.png').shown, { kind: 'image', url: 'data:image/png;base64,iVBO' });
  assert.deepEqual(await reads.show('../b.png').shown, { kind: 'text' });
  assert.deepEqual(await reads.show('c.png').shown, { kind: 'text' });
  assert.deepEqual(asked, ['a.png', 'b.png', 'docs/c.png']);
  assert.deepEqual(imageOf({ kind: 'image', mime: 'text/html', data: 'PGI+' }), { kind: 'text' });
  const none = new ImageReads(async () => { throw new Error('not asked'); }, null, null, 'x.md');
  assert.deepEqual(await none.show('a.png').shown, { kind: 'text' });
});

test('the hint of a failed read is chosen from the reason, the number ending at a word boundary', () => {
  const cases: [string, string][] = [
    ['Permission denied (os error 13)', 'You do not have permission to read it.'],
    ['PERMISSION DENIED', 'You do not have permission to read it.'],
    ['open failed: os error 13', 'You do not have permission to read it.'],
    ['Operation not permitted (os error 1)', 'The system does not let Brelk read it.'],
    ['os error 1', 'The system does not let Brelk read it.'],
    ['Input/output error (os error 5)', SYSTEM_ERROR],
    ['Read-only (os error 130)', SYSTEM_ERROR],
    ['Out of space (os error 122)', SYSTEM_ERROR],
    ['os error 10', SYSTEM_ERROR],
    ['os error 131', SYSTEM_ERROR],
  ];
  for (const [reason, want] of cases) assert.equal(hintOf(reason).hint, want, reason);
  assert.equal(hintOf('os error 130').detail, 'os error 130');
});

test('the viewer\'s lines and notes', () => {
  const n = { name: 'a.bin', path: 'lib/a.bin', folder: 'web' };
  assert.equal(lineOfRead({ kind: 'text', text: 'x', lossy: false }, n), null);
  assert.deepEqual(lineOfRead({ kind: 'binary', size: 2048 }, n), { line: 'a.bin is a binary file, 2 KB.', hint: 'Brelk shows text files.', buttons: ['Reveal in the File Manager'] });
  assert.equal(lineOfRead({ kind: 'too-large', size: 6_000_000 }, n)!.line, 'a.bin is too large to show, 6 MB.');
  assert.equal(lineOfRead({ kind: 'link', target: '/etc/hosts' }, n)!.line, 'a.bin is a link to /etc/hosts, outside web.');
  assert.equal(lineOfRead({ kind: 'special', type: 'fifo' }, n)!.line, 'a.bin is a pipe.');
  assert.deepEqual(lineOfRead({ kind: 'special', type: 'folder' }, n),
    { line: 'Brelk cannot read a.bin.', hint: SYSTEM_ERROR, detail: 'folder', buttons: ['Reveal in the File Manager'] });
  assert.deepEqual(lineOfFailure({ code: 'not-found', reason: 'x' }, n),
    { line: 'lib/a.bin is no longer in web.', hint: 'It shows again when the file comes back.', buttons: [], gone: true });
  assert.equal(lineOfFailure({ code: 'not-found', reason: 'x' }, n, { name: 'a.bin', kind: 'link-missing', target: '../b' }).line,
    'a.bin is a link to ../b, which is not there.');
  assert.deepEqual(lineOfFailure({ code: 'error', reason: 'the folder does not answer' }, n).buttons, ['Try Again']);
  const unreadable = 'Brelk cannot read the answer of file_read: {"kind":"text"}';
  assert.equal(lineOfFailure({ code: 'error', reason: unreadable }, n).detail, unreadable);

  const stamp = { mtime: '1', size: 1 };
  const notes: [object, string | null][] = [
    [{ text: 'a\nb', lossy: false, stamp }, null],
    [{ text: 'a\r\nb\r\n', lossy: false, stamp }, null],
    [{ text: 'a\r\nb\n', lossy: false, stamp }, 'This file mixes line ends, so Brelk shows it read-only.'],
    [{ text: 'a\rb', lossy: false, stamp }, 'This file mixes line ends, so Brelk shows it read-only.'],
    [{ text: 'a', lossy: false }, 'The background process is older than this window, so Brelk shows this file read-only.'],
    [{ text: 'a', lossy: true, stamp }, 'This file is not valid UTF-8, so Brelk shows it read-only.'],
    [{ text: 'a', lossy: true, real: 'b', stamp }, 'This file is a link, so Brelk shows it read-only.'],
  ];
  for (const [read, want] of notes) assert.equal(readOnlyNote({ kind: 'text', ...read } as never), want, JSON.stringify(read));
  assert.equal(mixesLineEnds('\n\r\n'), true);
});
