import assert from 'node:assert/strict';
import { test } from 'node:test';
import type { TerminalRecord } from '../../src/core/checks.js';
import type { StreamMessage } from '../../src/core/stream.js';
import { TerminalList } from '../../src/core/terminal/list.js';
import { OLDER_THAN_KEPT, PaneCore, type Args } from '../../src/core/terminal/pane.js';
import { recorder, settle } from './fake.js';
import { FakeScreen, text } from './screen.js';

const record = (more: Partial<TerminalRecord> = {}): TerminalRecord => ({
  id: 't1', folder: '/home/ada/w', running: true, cause: null, reason: null, path: null, opened_at: 1, next_offset: 0,
  project: 1, folder_id: 'f'.repeat(32), shell: 'bash', marks: true, command: null, status: null,
  unseen: false, mac_restarted: false, ...more,
});

function rig() {
  const calls: { cmd: string; args: Args }[] = [];
  const timers: { run: () => void; ms: number; cleared?: boolean }[] = [];
  const { lines, log } = recorder();
  const failing = new Set<string>();
  // Commands whose answers wait until the test releases them.
  const deferred = new Map<string, (() => void)[]>();
  let onMessage: (m: StreamMessage) => void = () => {};
  let token = 0;
  const answer = (cmd: string) => (args: Args) => {
    calls.push({ cmd, args });
    const later = deferred.get(cmd);
    if (later) return new Promise((resolve) => later.push(() => resolve(null)));
    return failing.has(cmd) ? Promise.reject({ code: 'error', path: '', reason: `${cmd} failed` }) : Promise.resolve(null);
  };
  const client = {
    terminalAttach: (args: Args, on: (m: StreamMessage) => void) => {
      onMessage = on;
      token += 1;
      return { token, done: answer('attach')(args) };
    },
    terminalDetach: answer('detach'), terminalAck: answer('ack'), terminalInput: answer('input'),
    terminalResize: answer('resize'), terminalSeen: answer('seen'), terminalClear: answer('clear'),
    terminalNewShell: answer('newShell'),
  };
  const setTimer = (run: () => void, ms: number) => { timers.push({ run, ms }); return timers.length - 1; };
  const clearTimer = (t: unknown) => { timers[t as number]!.cleared = true; };
  const list = new TerminalList({ layoutGet: async () => ({ panes: [] }), terminalList: async () => [record()], log, setTimer, clearTimer });
  const screen = new FakeScreen();
  screen.auto = true;
  const shown: { notice: string | null; ended: string | null; failed: string[] } = { notice: null, ended: null, failed: [] };
  let area: { cols: number; rows: number } | null = { cols: 100, rows: 30 };
  const pane = new PaneCore('t1', client, screen, {
    measure: () => area, notice: (t) => { shown.notice = t; }, ended: (t) => { shown.ended = t; },
    folder: () => ({ shown: '~/w', name: 'w', state: null }), newShellFailed: (r) => shown.failed.push(r), newShellRuns: () => {},
    setTimer, clearTimer, log,
  }, list);
  list.listen({ changed: () => pane.refresh() });
  const connect = async () => {
    list.connection({ state: 'connected', build: 'b' });
    pane.connection({ state: 'connected', build: 'b' });
    await settle();
  };
  return {
    calls, timers, lines, failing, deferred, list, screen, pane, shown, connect,
    send: (m: StreamMessage) => onMessage(m),
    of: (cmd: string) => calls.filter((c) => c.cmd === cmd).map((c) => c.args),
    setArea: (a: typeof area) => { area = a; },
  };
}

test('the pane attaches when connected, sends its size after the fit, and types only while live with the gate open', async () => {
  const r = rig();
  r.screen.auto = false;
  await r.connect();
  assert.deepEqual(r.of('attach'), [{ terminal: 't1', offset: null }]);
  assert.deepEqual(r.of('resize'), [{ terminal: 't1', cols: 100, rows: 30 }]);
  assert.equal(r.pane.inputState, 'live');
  // A replay: what is typed waits until the screen has drawn it; the emulator's answers to the
  // replayed output go nowhere.
  r.send({ tag: 'streamStart', offset: 0, reset: true, end: 6 });
  r.send({ tag: 'output', offset: 0, bytes: text('$ ls\r\n') });
  r.screen.dataHandlers[0]!('x');
  r.screen.dataHandlers[0]!('\x1b[?1;2c');
  assert.deepEqual(r.of('input'), []);
  r.screen.draw();
  r.screen.dataHandlers[0]!('y');
  r.screen.binaryHandlers[0]!('\x1b[M\xff\xff');
  assert.deepEqual(r.of('input'), [{ terminal: 't1', data: 'x' }, { terminal: 't1', data: 'y' }, { terminal: 't1', binary: '\x1b[M\xff\xff' }]);
  // A fit sends a changed size only; the same size again sends nothing.
  r.pane.fit();
  r.setArea({ cols: 1, rows: 0 });
  r.pane.fit();
  await settle();
  assert.deepEqual(r.of('resize').slice(1), [{ terminal: 't1', cols: 2, rows: 1 }]);
  // A hidden pane measures nothing and sends nothing.
  r.setArea(null);
  r.pane.fit(true);
  await settle();
  assert.equal(r.of('resize').length, 2);
});

test('a failed attach detaches, shows its notice and tries again after 1, 2, 4 s while connected', async () => {
  const r = rig();
  r.failing.add('attach');
  await r.connect();
  for (let k = 0; k < 2; k++) {
    r.timers.at(-1)!.run();
    await settle();
  }
  assert.equal(r.of('attach').length, 3);
  assert.deepEqual(r.of('detach'), [1, 2, 3].map((token) => ({ terminal: 't1', token })));
  assert.deepEqual(r.timers.map((t) => t.ms), [1000, 2000, 4000]);
  assert.equal(r.shown.notice, 'Brelk could not open the terminal. It tries again.');
  assert.equal(r.pane.phase, 'failed');
  assert.equal(r.lines.at(-1), 'Brelk cannot attach the terminal, so it tries again in 4000 ms.');
  r.failing.delete('attach');
  r.timers.at(-1)!.run();
  await settle();
  assert.equal(r.pane.phase, 'attached');
  assert.equal(r.shown.notice, null);
  // A pane that goes detaches with its token; a later reconnection attaches nothing.
  r.pane.dispose();
  assert.deepEqual(r.of('detach').at(-1), { terminal: 't1', token: 4 });
});

test('an ended pane shows its text, swallows Tab and starts a new shell on Return', async () => {
  const r = rig();
  await r.connect();
  r.list.put(record({ running: false, cause: 'shell-exited' }));
  assert.equal(r.pane.inputState, 'ended');
  assert.equal(r.shown.ended, 'The shell exited right after it started. Its output above is kept. Press Return to start a new shell in ~/w.');
  r.screen.dataHandlers[0]!('ls\r');
  assert.deepEqual(r.of('input'), []);
  assert.equal(r.pane.key('Tab', false), true);
  assert.equal(r.pane.key('Enter', true), false);
  assert.equal(r.pane.key('Enter', false), true);
  await settle();
  assert.deepEqual(r.of('newShell'), [{ terminal: 't1' }]);
  assert.equal(r.shown.ended, null);
  r.list.put(record({ running: true }));
  assert.equal(r.pane.inputState, 'live');
  // A failure with a code the pane shows chooses its text; another goes to the grid.
  r.list.put(record({ running: false, cause: 'other' }));
  r.failing.add('newShell');
  await r.pane.newShell();
  assert.deepEqual(r.shown.failed, ['newShell failed']);
  assert.equal(r.lines.at(-1), 'Brelk cannot start a new shell, so the terminal stays ended.');
  assert.equal(r.pane.inputState, 'ended');
});

test('seen marks once per output and status, a clear empties the screen, and a jump finds its line or says it is older', async () => {
  const r = rig();
  await r.connect();
  r.list.put(record({ unseen: true, next_offset: 5 }));
  r.list.put(record({ unseen: true, next_offset: 5, command: { name: 'ls', line: 'ls' } }));
  r.list.put(record({ unseen: true, next_offset: 9 }));
  await settle();
  assert.equal(r.of('seen').length, 2);
  r.send({ tag: 'streamStart', offset: 100, reset: true, end: null });
  r.send({ tag: 'output', offset: 100, bytes: text('one\ntwo\nthree\n') });
  r.pane.jumpTo({ offset: 105, query: 'two', options: {} });
  r.pane.jumpTo({ offset: 10, query: 'old', options: { regex: true } });
  assert.deepEqual(r.screen.finds, [{ query: 'two', fromRow: 1, note: null }, { query: 'old', fromRow: null, note: OLDER_THAN_KEPT }]);
  r.pane.clear();
  await settle();
  assert.equal(r.screen.cleared, 2);
  assert.equal(r.pane.index.lineOf(105), null);
});

test('a jump asked of a new pane waits for the stream to start and its replay to be drawn', async () => {
  // With no older output to replay the jump looks at the start; with a replay once it is drawn.
  for (const end of [null, 14]) {
    const r = rig();
    r.screen.auto = false;
    r.pane.jumpTo({ offset: 4, query: 'two', options: {} });
    await r.connect();
    assert.deepEqual(r.screen.finds, [], 'attached, but the stream has not started');
    r.send({ tag: 'streamStart', offset: 0, reset: true, end });
    if (end === null) {
      assert.deepEqual(r.screen.finds, [{ query: 'two', fromRow: null, note: OLDER_THAN_KEPT }]);
      continue;
    }
    r.send({ tag: 'output', offset: 0, bytes: text('one\ntwo\nthree\n') });
    assert.deepEqual(r.screen.finds, [], 'the replay is not drawn yet');
    r.screen.draw();
    assert.deepEqual(r.screen.finds, [{ query: 'two', fromRow: 1, note: null }]);
  }
});

test('keys typed before the stream is attached, or while the connection is away, go in order once the terminal takes input', async () => {
  const r = rig();
  r.deferred.set('attach', []);
  await r.connect();
  assert.equal(r.pane.inputState, 'waiting');
  const type = (d: string) => r.screen.dataHandlers[0]!(d);
  assert.equal(r.pane.key('Tab', false), false);
  for (const d of ['clear; ', 'echo se', 'ven', '\x1b[I', '\t', '-eight\r']) type(d);
  r.screen.binaryHandlers[0]!('\x1b[M\xff\xff');
  await settle();
  assert.deepEqual(r.of('input'), []);
  r.deferred.get('attach')!.shift()!();
  await settle();
  assert.deepEqual(r.of('input'), [{ terminal: 't1', data: 'clear; echo seven\t-eight\r' }]);
  type('a');
  assert.deepEqual(r.of('input').at(-1), { terminal: 't1', data: 'a' });

  // The connection goes and comes back: typing waits for the list again.
  r.list.connection({ state: 'reconnecting' } as never);
  r.pane.connection({ state: 'reconnecting' } as never);
  type('b');
  type('c');
  await r.connect();
  assert.deepEqual(r.of('input').slice(2), [{ terminal: 't1', data: 'bc' }]);

  // An ended terminal drops what was typed.
  r.deferred.delete('attach');
  r.list.put(record({ running: false, cause: 'shell-exited' }));
  type('lost');
  assert.equal(r.of('input').length, 3);
});
