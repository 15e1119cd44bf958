// The terminal pane's throughput: 50 MB of `cat` output through a real pane of the real app
// beside the real daemon, under Xvfb, timed from the typed command to the screen showing the
// line after the last byte, with the pane's reader drawn and acknowledged up to the end. The
// figure is MB/s of the terminal's stream (the file plus the "\r" the terminal adds per line);
// the run fails when the bytes acknowledged differ from the bytes written to the screen.
//
//   node bench/pane.mjs   with BRELK_APP_BIN, BRELK_DAEMON_BIN and BRELK_PAGE_OUT set (bench/run
//                         sets them through brelk_bench_pane)
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { startApp, sleep, until } from '../app/ui/tests/page/app.mjs';

const SIZE = 50 * 1000 * 1000;
const TARGET = 10;
const temp = mkdtempSync(join(tmpdir(), 'brelk-pane-bench-'));
const home = join(temp, 'home');
const work = join(home, 'work');
mkdirSync(work, { recursive: true });
// Lines of 64 bytes: 63 letters, then a newline.
const line = (k) => String.fromCharCode(97 + (k % 26)).repeat(63) + '\n';
const block = Array.from({ length: 26 }, (_, k) => line(k)).join('');
writeFileSync(join(work, 'big.txt'), block.repeat(Math.ceil(SIZE / block.length)).slice(0, SIZE));
writeFileSync(join(temp, 'answers'), `${JSON.stringify({ pick: work })}\n`);
process.env.BRELK_TEST_ANSWERS = join(temp, 'answers');

let app = null;
let code = 1;
try {
  app = await startApp('pane-bench', { daemon: 'real', home });
  await app.driver.manage().setTimeouts({ script: 600_000 });
  const inPage = async (body, ...args) => {
    const got = await app.driver.executeAsyncScript(`
      const done = arguments[arguments.length - 1];
      const args = Array.prototype.slice.call(arguments, 0, -1);
      import('./main.js').then((m) => (async (w, g, ...args) => { ${body} })(m.mainWindow(), m.mainTerminals(), ...args))
        .then((v) => done({ ok: v === undefined ? null : v }), (e) => done({ error: String(e) }));`, ...args);
    if (got.error) throw new Error(got.error);
    return got.ok;
  };
  await until('the connection', () => inPage('return g !== null && g.list.isConnected;').catch(() => false), 60000);
  const opened = await inPage('return await w.client.openFolder();');
  if (opened?.held) await inPage('await w.client.openFolderNew();');
  const id = await until('a pane', () => inPage('return g.newTerminal();'), 30000);
  await until('the prompt', () => inPage(`const p = g.panes.get(arguments[0]);
    return p.core.reader.next > 0 && p.core.inputState === 'live';`, id), 30000);
  await sleep(1000);
  // The whole run in the page: the command typed through the pane's own input path, then a
  // check every 20 ms for the end line on screen with every write drawn and acknowledged.
  const result = await inPage(`const p = g.panes.get(arguments[0]);
    const r = p.core.reader;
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
    return { ms: performance.now() - t0, written: r.next - start, acked: r.acked - start, acks: r.lastAckSent - start };`, id);
  const mbps = result.written / 1e6 / (result.ms / 1000);
  const met = mbps >= TARGET && result.acked === result.written;
  console.log(`${'terminal pane: 50 MB of cat through the pane'.padEnd(46)} ours ${mbps.toFixed(2).padStart(10)} MB/s  ` +
    `bound ${TARGET.toFixed(2).padStart(10)} MB/s  target >= ${TARGET.toFixed(2)}: ${met ? 'met' : 'MISSED'}`);
  console.log(`${'terminal pane: bytes written, acknowledged'.padEnd(46)} ${result.written} ${result.acked} (${(result.ms / 1000).toFixed(1)} s)`);
  code = result.acked === result.written && result.written >= SIZE ? 0 : 1;
  if (code !== 0) console.log('terminal pane: the bytes acknowledged differ from the bytes written');
} catch (e) {
  console.log(`terminal pane: the run failed: ${e.message}`);
} finally {
  await app?.stop();
  app?.stopDaemon();
  await sleep(500);
  rmSync(temp, { recursive: true, force: true, maxRetries: 10, retryDelay: 200 });
}
process.exit(code);
