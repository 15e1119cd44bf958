// The real window beside what bounds it, in one session of the real app beside the real daemon
// under Xvfb, each figure timed in the page and printed beside its reference measured in the
// same page:
//
//   keystroke echo   one key at a time sent through WebDriver's key input into the focused pane,
//                    which runs the echo program (raw mode, each byte written back); timed from
//                    the key's keydown in the page to the emulator's first draw after the echo
//                    moved its cursor. The reference is the same echo program through a test
//                    window over run/ui.sock (measured by brelk_bench_pane before this script,
//                    given in BRELK_BENCH_KEYS_REFERENCE); the median and the 99th percentile.
//   pane output      50 MB of `cat` through the pane, timed from the typed command to the screen
//                    showing the line after the last byte, with the pane's reader drawn and
//                    acknowledged up to the end. The figure is MB/s of the terminal's stream (the
//                    file plus the "\r" the terminal adds per line). The pane may skip output while
//                    it lags (the app's link drops what passes its bound in flight); the bytes it
//                    drew are printed too. The reference: the whole stream, cut in the sizes of the
//                    pane's own writes, written with the emulator's flow control into a fresh
//                    emulator of the pane's class and options over the pane in the same page, to
//                    the same "drawn" (every write's callback called and the end line on screen,
//                    looked at every 20 ms); alternating, the median of OUTPUT_ROUNDS each. The
//                    run fails when the bytes acknowledged differ from those written. Printed with
//                    it: the processor time of the app, its web process and the daemon in each.
//   file viewer      a file of 50,000 lines opened from its row in the Files tab until the
//                    viewer's editor shows its first line, beside a fresh editor of the viewer's
//                    own class (Monaco with the window's options), editable as the viewer shows
//                    the file, given the same text in a new model of the same language, in an
//                    element of the same size over the viewer; alternating, the median of ROUNDS
//                    each, after one open of a small file of the same language. Printed with it:
//                    where the viewer's time goes, and its read beside the same file.read over
//                    run/ui.sock (BRELK_BENCH_READS_REFERENCE).
//
//   node bench/pane.mjs   with BRELK_APP_BIN, BRELK_DAEMON_BIN, BRELK_PAGE_OUT, BRELK_BENCH_ECHO,
//                         BRELK_BENCH_KEYS, BRELK_BENCH_KEY_GAP, BRELK_BENCH_KEYS_REFERENCE,
//                         BRELK_BENCH_VIEWER_FILE and BRELK_BENCH_READS_REFERENCE set
//                         (brelk_bench_pane sets them)
import { copyFileSync, mkdirSync, mkdtempSync, readdirSync, readFileSync, readlinkSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { startApp, need, sleep, until } from '../app/ui/tests/page/app.mjs';

const SIZE = 50 * 1000 * 1000;
const LINES = 50_000;  // the lines of the viewer's file
const ROUNDS = 5;
const OUTPUT_ROUNDS = 3;
const KEYS = Number(need('BRELK_BENCH_KEYS'));
const GAP = Number(need('BRELK_BENCH_KEY_GAP'));
const ECHO = need('BRELK_BENCH_ECHO');
const numbers = (name) => need(name).split(' ').filter(Boolean).map(Number);
const keysThroughSocket = numbers('BRELK_BENCH_KEYS_REFERENCE');
const readsThroughSocket = numbers('BRELK_BENCH_READS_REFERENCE');

const temp = mkdtempSync(join(tmpdir(), 'brelk-pane-bench-'));
const home = join(temp, 'home');
const work = join(home, 'work');
mkdirSync(work, { recursive: true });
// Lines of 64 bytes: 63 letters, then a newline.
const line = (k) => String.fromCharCode(97 + (k % 26)).repeat(63) + '\n';
const block = Array.from({ length: 26 }, (_, k) => line(k)).join('');
writeFileSync(join(work, 'big.txt'), block.repeat(Math.ceil(SIZE / block.length)).slice(0, SIZE));
// The viewer's file, written by brelk_bench_pane (which read it over run/ui.sock too): 50,000
// lines of TypeScript, whose first line is the one looked for on screen. No language server for
// it is installed here, so the viewer's time is the window's own.
copyFileSync(need('BRELK_BENCH_VIEWER_FILE'), join(work, 'big.ts'));
writeFileSync(join(work, 'small.ts'), 'export const small = 1;\n');
writeFileSync(join(temp, 'answers'), `${JSON.stringify({ pick: work })}\n`);
process.env.BRELK_TEST_ANSWERS = join(temp, 'answers');

const sorted = (v) => [...v].sort((a, b) => a - b);
const median = (v) => {
  const s = sorted(v);
  return s.length % 2 ? s[(s.length - 1) / 2] : (s[s.length / 2 - 1] + s[s.length / 2]) / 2;
};
const percentile = (v, p) => sorted(v)[Math.min(v.length - 1, Math.floor(p * v.length))];
// One line as the benchmarks print them (bench/measure.hpp): ours, the reference, the ratio of
// ours over the reference and the target on that ratio.
// A line with its reference and ratio but no target of its own.
function shown(name, ours, ref, unit, refName) {
  console.log(`${name.padEnd(46)} ours ${ours.toFixed(2).padStart(10)} ${unit.padEnd(5)} ${refName} ` +
    `${ref.toFixed(2).padStart(10)} ${unit.padEnd(5)} ratio ${(ref !== 0 ? ours / ref : 0).toFixed(2).padStart(5)}`);
}
function figure(name, ours, ref, unit, target, higher, refName) {
  const ratio = ref !== 0 ? ours / ref : 0;
  const met = higher ? ratio >= target : ratio <= target;
  console.log(`${name.padEnd(46)} ours ${ours.toFixed(2).padStart(10)} ${unit.padEnd(5)} ${refName} ` +
    `${ref.toFixed(2).padStart(10)} ${unit.padEnd(5)} ratio ${ratio.toFixed(2).padStart(5)}  ` +
    `target ${higher ? '>=' : '<='} ${target.toFixed(2)}: ${met ? 'met' : 'MISSED'}`);
}

// The processor time of the window's processes (the app, its web and network processes) and of
// the daemon, from /proc: a phase's share of each says which process bounds it.
const TICK = 100;
function processes(install) {
  const all = [];
  for (const name of readdirSync('/proc')) {
    if (!/^\d+$/.test(name)) continue;
    try {
      const stat = readFileSync(`/proc/${name}/stat`, 'utf8');
      const close = stat.lastIndexOf(')');
      const fields = stat.slice(close + 2).split(' ');
      let exe = '';
      try { exe = readlinkSync(`/proc/${name}/exe`); } catch { /* gone, or not ours */ }
      all.push({ pid: Number(name), comm: stat.slice(stat.indexOf('(') + 1, close), ppid: Number(fields[1]), exe,
        cpu: (Number(fields[11]) + Number(fields[12])) / TICK });
    } catch { /* gone */ }
  }
  const app = all.find((p) => p.exe === join(install, 'brelk-app'));
  const out = {};
  for (const p of all) {
    if (app && p.pid === app.pid) out.app = p.cpu;
    else if (p.exe === join(install, 'brelk-daemon')) out.daemon = p.cpu;
    else if (app && p.ppid === app.pid && p.comm.startsWith('WebKitWeb')) out.web = (out.web ?? 0) + p.cpu;
  }
  return out;
}
const since = (before, after, wall) => `processor seconds over ${(wall / 1000).toFixed(1)} s: ` +
  ['app', 'web', 'daemon'].map((k) => `${k} ${((after[k] ?? 0) - (before[k] ?? 0)).toFixed(2)}`).join(', ');

let app = null;
let code = 1;
try {
  app = await startApp('pane-bench', { daemon: 'real', home });
  await app.driver.manage().setTimeouts({ script: 600_000 });
  const inPage = async (body, ...args) => {
    const got = await app.driver.executeAsyncScript(`
      const done = arguments[arguments.length - 1];
      const args = Array.prototype.slice.call(arguments, 0, -1);
      import('./main.js').then((m) => (async (w, g, m, ...args) => { ${body} })(m.mainWindow(), m.mainTerminals(), m, ...args))
        .then((v) => done({ ok: v === undefined ? null : v }), (e) => done({ error: String(e) + ((e && e.stack) ? ' at ' + e.stack : '') }));`, ...args);
    if (got.error) throw new Error(got.error);
    return got.ok;
  };
  await until('the connection', () => inPage('return g !== null && g.list.isConnected;').catch(() => false), 60000);
  let opened = await inPage('return await w.client.openFolder();');
  if (opened?.held) opened = await inPage('return await w.client.openFolderNew();');
  const project = opened.opened.id;
  const id = await until('a pane', () => inPage('return g.newTerminal();'), 30000);
  await until('the prompt', () => inPage(`const p = g.panes.get(arguments[0]);
    return p.core.reader.next > 0 && p.core.inputState === 'live';`, id), 30000);
  await sleep(1000);

  // Keystroke echo: the echo program runs in the pane, which has the focus.
  await inPage(`const p = g.panes.get(arguments[0]);
    await w.client.terminalInput({ terminal: arguments[0], data: arguments[1] + ' --echo\\r' });
    const t = p.screen.term;
    const on = () => { const b = t.buffer.active;
      for (let i = b.baseY + b.cursorY; i >= 0; i--) if (b.getLine(i).translateToString(true) === 'echo-on') return true;
      return false; };
    for (let i = 0; i < 1000 && !on(); i++) await new Promise((res) => setTimeout(res, 20));
    if (!on()) throw new Error('the echo program did not start in the pane');
    p.focusScreen();
    if (!p.node.contains(document.activeElement)) throw new Error('the pane does not have the focus');`,
  id, `'${ECHO.replaceAll("'", "'\\''")}'`);
  await app.screenshot('echo-ready.png');
  const keysInPane = [];
  // Where each keystroke's time goes: keydown to the emulator's input, that input to the echo
  // parsed (the app, the daemon, the echo program and back), the echo parsed to its draw.
  const parts = { emulator: [], back: [], drawn: [] };
  for (let k = 0; k < KEYS; k += 1) {
    await sleep(GAP);
    // Armed before the key: its keydown starts the time, the first draw after the echo moved
    // the cursor ends it.
    await inPage(`const t = g.panes.get(arguments[0]).screen.term;
      const b = t.buffer.active;
      const row = b.baseY + b.cursorY;
      const col = b.cursorX;
      const key = { down: null, data: null, parsed: null, drawn: null };
      window.benchKey = key;
      document.addEventListener('keydown', () => { if (key.down === null) key.down = performance.now(); }, { capture: true, once: true });
      const data = t.onData(() => { data.dispose(); key.data = performance.now(); });
      const parsed = t.onWriteParsed(() => {
        const a = t.buffer.active;
        if (key.down === null || (a.baseY + a.cursorY === row && a.cursorX === col)) return;
        parsed.dispose();
        key.parsed = performance.now();
        const drawn = t.onRender(() => { drawn.dispose(); key.drawn = performance.now(); });
      });`, id);
    await app.driver.actions().sendKeys('x').perform();
    const took = await inPage(`const key = window.benchKey;
      for (let i = 0; i < 500 && key.drawn === null; i++) await new Promise((res) => setTimeout(res, 2));
      return key.drawn === null || key.data === null ? null
        : { all: key.drawn - key.down, emulator: key.data - key.down, back: key.parsed - key.data, drawn: key.drawn - key.parsed };`);
    if (took === null) throw new Error(`no echo of keystroke ${k + 1} drawn in the pane`);
    keysInPane.push(took.all);
    for (const part of Object.keys(parts)) parts[part].push(took[part]);
  }
  await app.screenshot('echo-done.png');
  await inPage(`await w.client.terminalInput({ terminal: arguments[0], data: '\\u0004' });`, id);
  await sleep(1000);
  console.log(`keystroke echo (${KEYS} keys each, ${GAP} ms apart; the reference through run/ui.sock)`);
  figure('keystroke echo in the pane, median', median(keysInPane), median(keysThroughSocket), 'ms', 1.5, false, 'ui.sock');
  figure('keystroke echo in the pane, p99', percentile(keysInPane, 0.99), percentile(keysThroughSocket, 0.99), 'ms', 1.5, false, 'ui.sock');
  const undrawn = parts.emulator.map((e, i) => e + parts.back[i]);
  shown('keystroke echo in the pane, undrawn, median', median(undrawn), median(keysThroughSocket), 'ms', 'ui.sock');
  console.log(`${'keystroke echo in the pane, its parts'.padEnd(46)} median ${Object.entries(parts).map(([k, v]) => `${k} ${median(v).toFixed(2)}`).join(', ')} ms; ` +
    `p99 ${Object.entries(parts).map(([k, v]) => `${k} ${percentile(v, 0.99).toFixed(2)}`).join(', ')} ms`);

  const install = join(app.out, 'install');
  // Pane output, alternating with the reference, OUTPUT_ROUNDS each. The pane's writes are kept
  // (copies of each output as the reader hands it on) for the reference's sizes.
  const paneMbps = [];
  const aloneMbps = [];
  let outputSound = true;
  for (let round = 0; round < OUTPUT_ROUNDS; round += 1) {
    const cpuBefore = processes(install);
    const result = await inPage(`const p = g.panes.get(arguments[0]);
      const r = p.core.reader;
      const index = p.core.index;
      const write = index.write;
      window.benchWrites = [];
      index.write = function (offset, bytes, drawn) { window.benchWrites.push(bytes.slice()); return write.call(this, offset, bytes, drawn); };
      // The page's own time on the output's messages as they come (the emulator's parsing and
      // drawing come later, in its own turns).
      const read = r.read;
      let inRead = 0;
      let messages = 0;
      r.read = function (...a) { const t = performance.now(); try { return read.apply(this, a); } finally { inRead += performance.now() - t; messages += 1; } };
      const start = r.next;
      const t = p.screen.term;
      const ended = () => { const b = t.buffer.active;
        for (let i = b.length - 1; i >= Math.max(0, b.length - 5); i--) if (b.getLine(i).translateToString(true).startsWith('BENCH-2END')) return true;
        return false; };
      const t0 = performance.now();
      await w.client.terminalInput({ terminal: arguments[0], data: 'cat big.txt; echo BENCH-$((1+1))END\\r' });
      for (;;) {
        await new Promise((res) => setTimeout(res, 20));
        if (ended() && r.pending === 0 && r.acked === r.next) break;
      }
      const ms = performance.now() - t0;
      index.write = write;
      r.read = read;
      return { ms, written: r.next - start, acked: r.acked - start, acks: r.lastAckSent - start, inRead, messages, markers: t.markers.length };`, id);
    const cpuPane = processes(install);
    if (round === 0) await app.screenshot('output-pane.png');
    // The same bytes into a fresh emulator of the pane's class and options, over the pane.
    const alone = await inPage(`const p = g.panes.get(arguments[0]);
      const t = p.screen.term;
      const o = t.options;
      const place = p.node.querySelector('.terminal-screen').getBoundingClientRect();
      const host = document.createElement('div');
      host.className = 'terminal-screen';
      Object.assign(host.style, { position: 'fixed', left: place.left + 'px', top: place.top + 'px', width: place.width + 'px',
        height: place.height + 'px', boxSizing: 'border-box', zIndex: '10000', background: 'black' });
      document.body.append(host);
      const ref = new t.constructor({ scrollback: o.scrollback, allowProposedApi: o.allowProposedApi, fontFamily: o.fontFamily,
        fontSize: o.fontSize, cursorBlink: o.cursorBlink });
      ref.open(host);
      ref.resize(t.cols, t.rows);
      // The pane may skip output while it lags (the app's link drops what passes its bound in
      // flight), so the reference is made of the whole stream: the file's lines as the terminal
      // sends them, then the end line, cut in the sizes of the pane's own writes in turn.
      const sizes = window.benchWrites.map((w) => w.length).filter((n) => n > 0);
      let drawn = 0;
      for (const n of sizes) drawn += n;
      window.benchWrites = null;
      const lines = arguments[1] / 64;
      const row = new Uint8Array(26 * 65);
      for (let k = 0; k < 26; k++) { row.fill(97 + k, k * 65, k * 65 + 63); row[k * 65 + 63] = 13; row[k * 65 + 64] = 10; }
      const end = new TextEncoder().encode('BENCH-2END\\r\\n');
      const stream = new Uint8Array(lines * 65 + end.length);
      for (let k = 0; k < lines; k += 26) stream.set(row.subarray(0, Math.min(26, lines - k) * 65), k * 65);
      stream.set(end, lines * 65);
      const writes = [];
      for (let at = 0, i = 0; at < stream.length; i++) {
        const n = Math.min(sizes[i % sizes.length], stream.length - at);
        writes.push(stream.subarray(at, at + n));
        at += n;
      }
      const bytes = stream.length;
      await new Promise((res) => requestAnimationFrame(() => setTimeout(res, 200)));
      const ended = () => { const b = ref.buffer.active;
        for (let i = b.length - 1; i >= Math.max(0, b.length - 5); i--) if (b.getLine(i).translateToString(true).startsWith('BENCH-2END')) return true;
        return false; };
      // Written as a reader of the emulator must (it refuses more than it can hold queued): at
      // most 2 MiB in flight, the bound of the app's link, the next write as each one is parsed.
      let left = writes.length;
      let next = 0;
      let flight = 0;
      const pump = () => {
        while (next < writes.length && flight < 2 * 1024 * 1024) {
          const w = writes[next++];
          flight += w.length;
          ref.write(w, () => { flight -= w.length; left -= 1; pump(); });
        }
      };
      const t0 = performance.now();
      pump();
      for (;;) {
        await new Promise((res) => setTimeout(res, 20));
        if (ended() && left === 0) break;
      }
      const ms = performance.now() - t0;
      window.benchAlone = { ref, host };
      return { ms, bytes, drawn, writes: writes.length, cols: t.cols, rows: t.rows };`, id, SIZE);
    const cpuAlone = processes(install);
    if (round === 0) await app.screenshot('output-alone.png');
    await inPage('window.benchAlone.ref.dispose(); window.benchAlone.host.remove(); window.benchAlone = null;');
    paneMbps.push(result.written / 1e6 / (result.ms / 1000));
    aloneMbps.push(alone.bytes / 1e6 / (alone.ms / 1000));
    console.log(`${`terminal pane: round ${round + 1}, written, acked`.padEnd(46)} ${result.written} ${result.acked} in ${(result.ms / 1000).toFixed(1)} s ` +
      `(${alone.drawn} drawn, the rest skipped while the pane lagged); alone ${alone.bytes} in ${alone.writes} writes, ` +
      `${(alone.ms / 1000).toFixed(1)} s, ${alone.cols}x${alone.rows}`);
    console.log(`${`terminal pane: round ${round + 1}, the pane`.padEnd(46)} ${since(cpuBefore, cpuPane, result.ms)}; ` +
      `${result.messages} messages read in ${(result.inRead / 1000).toFixed(2)} s, ${result.markers} markers left`);
    console.log(`${`terminal pane: round ${round + 1}, alone`.padEnd(46)} ${since(cpuPane, cpuAlone, alone.ms)}`);
    if (result.acked !== result.written || result.written < SIZE) {
      outputSound = false;
      console.log('terminal pane: the bytes acknowledged differ from the bytes written');
    }
  }
  figure('terminal pane: 50 MB of cat through the pane', median(paneMbps), median(aloneMbps), 'MB/s', 0.8, true, 'xterm.js alone');

  // The file viewer, from the Files tab.
  const click = (css) => until(`a click on ${css}`, () => inPage(`const node = document.querySelector(arguments[0]);
    if (!node || node.disabled) return false;
    node.click();
    return true;`, css), 20000);
  const row = (path) => `.files-tree .file-row[data-path="${path}"]`;
  await click(`.project-item[data-project="${project}"]`);
  await click('#inspector-tab-files');
  await until('the files of the folder', () => inPage('return document.querySelector(arguments[0]) !== null;', row('big.ts')), 30000);
  // What the viewer's editor (or the bare one) shows: its first line once drawn, looked at each
  // animation frame.
  const shows = `const showsFirst = (node) => {
      const lines = node.querySelector('.view-lines');
      return lines !== null && lines.textContent.includes('firstOfFiftyThousand');
    };
    const frame = () => new Promise((res) => requestAnimationFrame(res));`;
  const openSmall = async () => {
    await click(row('small.ts'));
    await until('the small file in the viewer', () => inPage(`const v = m.mainFiles().viewer;
      return v.file?.path === 'small.ts' && v.node.dataset.shows === 'text' && v.editor.text().startsWith('export const small');`), 30000);
    await sleep(500);
  };
  // Where the viewer's time goes: the click to the answer of its read (read), that to the text
  // going into the editor (check), the editor's new model (model), the language servers' attach
  // (attach), and from the model to the first line shown (drawn, less the attach), with the
  // animation frames that took (frames).
  await inPage(`const v = m.mainFiles().viewer;
    const client = m.mainWindow().client;
    const read = client.fileRead;
    const o = { read: null, show: null, shown: null, attach: 0 };
    window.benchOpen = o;
    client.fileRead = (a) => read(a).then((answer) => { if (a.path === 'big.ts') o.read = performance.now(); return answer; });
    const e = v.editor;
    const show = e.show;
    e.show = function (...a) {
      const t = performance.now();
      const r = show.apply(this, a);
      if (a[1] === 'big.ts') { o.show = t; o.shown = performance.now(); }
      return r;
    };
    const lsp = m.mainLsp();
    if (lsp) {
      const attach = lsp.attachFile;
      lsp.attachFile = function (...a) {
        const t = performance.now();
        try { return attach.apply(this, a); } finally { if (a[1]?.path === 'big.ts') o.attach += performance.now() - t; }
      };
    }`);
  await openSmall();
  const viewerMs = [];
  const viewerParts = { read: [], check: [], model: [], attach: [], drawn: [], frames: [] };
  const aloneParts = { model: [], drawn: [], frames: [] };
  const aloneMs = [];
  for (let round = 0; round < ROUNDS; round += 1) {
    const took = await inPage(`${shows}
      const v = m.mainFiles().viewer;
      const node = document.querySelector(arguments[0]);
      Object.assign(window.benchOpen, { read: null, show: null, shown: null, attach: 0 });
      const t0 = performance.now();
      node.click();
      let frames = 0;
      for (let i = 0; i < 3000; i++) {
        await frame();
        if (window.benchOpen.shown !== null) frames += 1;
        if (v.file?.path === 'big.ts' && v.node.dataset.shows === 'text' && showsFirst(v.editor.node)) {
          const t = performance.now();
          const o = window.benchOpen;
          return { all: t - t0, read: o.read - t0, check: o.show - o.read, model: o.shown - o.show, attach: o.attach, drawn: t - o.shown - o.attach, frames };
        }
      }
      return null;`, row('big.ts'));
    if (took === null) throw new Error('the viewer did not show the file');
    viewerMs.push(took.all);
    for (const part of Object.keys(viewerParts)) viewerParts[part].push(took[part]);
    if (round === 0) await app.screenshot('viewer.png');
    await sleep(500);
    const bare = await inPage(`${shows}
      const v = m.mainFiles().viewer;
      const text = v.editor.text();
      const model = v.editor.monaco.getModel();
      const place = v.editor.node.getBoundingClientRect();
      const host = document.createElement('div');
      Object.assign(host.style, { position: 'fixed', left: place.left + 'px', top: place.top + 'px', width: place.width + 'px',
        height: place.height + 'px', zIndex: '10000', background: 'white' });
      document.body.append(host);
      const e = new v.editor.constructor(v.dark);
      Object.assign(e.node.style, { width: '100%', height: '100%' });
      host.append(e.node);
      await frame();
      await new Promise((res) => setTimeout(res, 200));
      // Editable or not as the viewer shows the file.
      const t0 = performance.now();
      e.show(text, 'big.ts', v.readOnly);
      // The viewer's model gets the language its servers know the file by (the editor itself
      // knows few); the bare one the same.
      if (e.monaco.getModel().getLanguageId() !== model.getLanguageId()) e.monaco.getModel().setLanguage(model.getLanguageId());
      const t1 = performance.now();
      let ms = null;
      let frames = 0;
      for (let i = 0; i < 3000 && ms === null; i++) {
        await frame();
        frames += 1;
        if (showsFirst(e.node)) ms = performance.now() - t0;
      }
      const parts = { model: t1 - t0, drawn: ms - (t1 - t0), frames };
      const language = e.monaco.getModel().getLanguageId();
      const same = language === model.getLanguageId() && e.monaco.getModel().getLineCount() === model.getLineCount();
      window.benchBare = { e, host };
      return { ms, parts, same, language, lines: model.getLineCount() };`);
    if (bare.ms === null) throw new Error('the bare editor did not show the text');
    if (!bare.same) throw new Error(`the bare editor's text differs from the viewer's: ${JSON.stringify(bare)}`);
    aloneMs.push(bare.ms);
    for (const part of Object.keys(aloneParts)) aloneParts[part].push(bare.parts[part]);
    if (round === 0) await app.screenshot('viewer-alone.png');
    await inPage(`const { e, host } = window.benchBare;
      e.monaco.getModel()?.dispose();
      e.monaco.dispose();
      host.remove();
      window.benchBare = null;`);
    await openSmall();
  }
  figure(`file viewer: ${LINES} lines from the Files tab`, median(viewerMs), median(aloneMs), 'ms', 1.5, false, 'Monaco alone');
  // The read's part beside the same file.read over run/ui.sock (the first of those warms the
  // daemon's side, as the small file's open did here).
  shown('file viewer: its read, median', median(viewerParts.read), median(readsThroughSocket.slice(1)), 'ms', 'ui.sock');
  const partsOf = (parts) => Object.entries(parts).map(([k, v]) => `${k} ${k === 'frames' ? median(v) : `${median(v).toFixed(0)} ms`}`).join(', ');
  console.log(`${'file viewer: its parts, median'.padEnd(46)} ${partsOf(viewerParts)}; alone ${partsOf(aloneParts)}`);
  console.log(`${'file viewer: each round'.padEnd(46)} ours ${viewerMs.map((v) => v.toFixed(0)).join(' ')} ms; alone ${aloneMs.map((v) => v.toFixed(0)).join(' ')} ms`);
  code = outputSound ? 0 : 1;
} catch (e) {
  console.log(`window benchmarks: the run failed: ${e.message}`);
  await app?.screenshot('failed.png').then(() => console.log(`the window then: ${join(app.out, 'failed.png')}`), () => {});
  if (app) console.log(app.appErr().split('\n').slice(-30).join('\n'));
} finally {
  await app?.stop();
  app?.stopDaemon();
  await sleep(500);
  rmSync(temp, { recursive: true, force: true, maxRetries: 10, retryDelay: 200 });
}
process.exit(code);
