import assert from 'node:assert/strict';
import { test } from 'node:test';
import type { ConnectionState } from '../../src/core/checks.js';
import {
  BUTTONS, failureLine, noticeOf, NoticeFollower, restText, type Clock, type ConnectionNotice, type NoticeContext,
} from '../../src/core/connection/notice.js';
import { shellOver } from '../../src/core/shell.js';
import { mainSubscriptions } from '../../src/core/subscriptions.js';
import { FakeShim, recorder } from './fake.js';

const context: NoticeContext = { loaded: true, log: '/home/u/.local/share/brelk/logs/daemon.log', quitKey: 'Ctrl+Q' };
const LOG = context.log;

// [state, tone, lead, rest, actions]; null: no notice.
type Row = [ConnectionState, ...([string, string, string, string[]] | [null])];
const ROWS: Row[] = [
  [{ state: 'starting' }, 'neutral', 'Starting the background process.', ' The window fills in when it answers.', []],
  [{ state: 'connecting' }, 'neutral', 'Connecting to the background process.', ' The window fills in when it answers.', []],
  [{ state: 'reconnecting' }, 'neutral', 'Reconnecting to the background process.', ' What you see can be out of date.', []],
  [{ state: 'afterShutdown' }, 'neutral', 'Reconnecting to the background process.', ' What you see can be out of date.', []],
  [{ state: 'connected', build: 'older' }, 'neutral', 'The background process is an older build.',
    ' Your terminals keep running on it. Restart it to use this build. Restarting ends every terminal.', ['restart']],
  [{ state: 'connected', build: 'newer' }, 'neutral', 'The background process is a newer build than this window.',
    ' Your terminals keep running on it. Quit Brelk with Ctrl+Q and open it again to use the newer build.', []],
  [{ state: 'connected', build: 'same' }, null],
  [{ state: 'connected', build: 'unknown' }, null],
  [{ state: 'otherProtocol', age: 'older' }, 'flagged', 'The background process is an older build that this window cannot read.',
    ' Its terminals keep running, out of view. Restart it to use this build. Restarting ends every terminal.', ['restart']],
  [{ state: 'otherProtocol', age: 'newer' }, 'flagged', 'The background process is a newer build that this window cannot read.',
    ' Its terminals keep running, out of view. Quit Brelk with Ctrl+Q and open it again to use the newer build.', []],
  [{ state: 'hung', pid: 4242 }, 'flagged', 'The background process does not answer.',
    ` It runs, but it sent nothing to this window in 5 seconds. Its terminals can still run, out of view. Its log is at ${LOG}. `
    + 'Stop it, and Brelk starts a new one. Stopping it ends every terminal.', ['stopHung']],
  [{ state: 'hung', pid: null }, 'flagged', 'The background process does not answer.',
    ` It runs, but it sent nothing to this window in 5 seconds. Its terminals can still run, out of view. Its log is at ${LOG}. `
    + 'Stop it, and Brelk starts a new one. Stopping it ends every terminal.', ['stopHung']],
  [{ state: 'refused', path: '/opt/Other Brelk' }, 'flagged', 'Another copy of Brelk runs the background process.',
    ' That copy is at /opt/Other Brelk, and its background process does not accept this window. Its terminals keep running, '
    + 'out of view. Open that copy and choose Quit Brelk and Stop All Terminals, or stop it from here. Stopping it ends every terminal.',
    ['stopOther']],
  [{ state: 'crashLimit', log: '/var/crash.log' }, 'flagged', 'The background process stopped 3 times in a minute.',
    ' Brelk does not start it again on its own. Its log is at /var/crash.log.', ['retry']],
  [{ state: 'cannotStart', reason: 'socketPathTooLong', path: '/very/long/ui.sock', bytes: 140 }, 'flagged',
    'The background process cannot start.',
    ' Its socket path has 140 bytes, and the system allows 103: /very/long/ui.sock. Brelk does not start it again on its own.', []],
  [{ state: 'cannotStart', reason: 'newerSchema', found: 7, known: 6 }, 'flagged', 'The background process cannot start.',
    " Brelk's saved state is from a newer build of Brelk. Open that build, or a later one.", []],
  [{ state: 'cannotStart', reason: 'stateDoesNotOpen', path: '/d/state.db' }, 'flagged', 'The background process cannot start.',
    " It could not open Brelk's saved state in /d/state.db. Brelk does not start it again on its own.", []],
  [{ state: 'stateInUse' }, 'flagged', 'The background process cannot start.',
    ' Another copy of Brelk has its saved state open. Quit that copy, and Brelk starts the background process on its own.', []],
  [{ state: 'stopping', stop: 'restart' }, 'neutral', 'Stopping the terminals.', ' The background process of this build starts when they end.', []],
  [{ state: 'stopping', stop: 'other' }, 'neutral', 'Stopping the other background process.', ' This copy starts its own when it ends.', []],
  [{ state: 'stopping', stop: 'hung' }, 'neutral', 'Stopping the background process.', ' Brelk starts a new one when it ends.', []],
  [{ state: 'stopping', stop: 'quit' }, 'neutral', 'Stopping the terminals.', ' Brelk quits when they end.', []],
  [{ state: 'stopTimeout', stop: 'quit' }, 'flagged', 'The background process did not stop within 10 seconds.',
    ` Some terminals can still run. Its log is at ${LOG}.`, ['quit', 'tryAgain']],
  [{ state: 'stopTimeout', stop: 'restart' }, 'flagged', 'The background process did not stop within 10 seconds.',
    ` Some terminals can still run. Its log is at ${LOG}.`, ['tryAgain']],
  [{ state: 'stopTimeout', stop: 'other' }, 'flagged', 'The background process did not stop within 10 seconds.',
    ` Some terminals can still run. Its log is at ${LOG}.`, ['tryAgain']],
  [{ state: 'someStateOfANewerBuild' }, null],
];

const shape = (n: ConnectionNotice | null) => (n ? [n.tone, n.lead, restText(n), n.actions] : [null]);

test('each state gives its notice: tone, texts and actions', () => {
  for (const [state, ...want] of ROWS) {
    assert.deepEqual(shape(noticeOf(state, context)), want, JSON.stringify(state));
  }
});

test('paths are segments of their own, and the quit key comes from the keymap', () => {
  const hung = noticeOf({ state: 'hung', pid: 1 }, context)!;
  assert.deepEqual(hung.rest.filter((p) => typeof p !== 'string'), [{ path: LOG }]);
  const refused = noticeOf({ state: 'refused', path: '/opt/b' }, context)!;
  assert.deepEqual(refused.rest.filter((p) => typeof p !== 'string'), [{ path: '/opt/b' }]);
  const newer = (quitKey: string) => restText(noticeOf({ state: 'connected', build: 'newer' }, { ...context, quitKey })!);
  assert.match(newer('Super+Q'), /Quit Brelk with Super\+Q and open it again/);
  assert.match(newer(''), / Quit Brelk and open it again to use the newer build\.$/);
  // Before the window has loaded, a connected state is the connecting notice.
  assert.equal(noticeOf({ state: 'connected', build: 'older' }, { ...context, loaded: false })!.lead,
    'Connecting to the background process.');
});

test('each action has its button, accessible name, command and failure line', () => {
  const rows = Object.entries(BUTTONS).map(([action, b]) => [action, b.label, b.name, b.method]);
  assert.deepEqual(rows, [
    ['restart', 'Restart…', 'Restart the background process', 'daemonRestart'],
    ['stopOther', 'Stop It…', "Stop the other copy's background process", 'daemonStopOther'],
    ['stopHung', 'Stop It…', 'Stop the background process that does not answer', 'daemonStopHung'],
    ['retry', 'Retry', 'Retry starting the background process', 'crashRetry'],
    ['tryAgain', 'Try Again', 'Try stopping the background process again', 'stopTryAgain'],
    ['quit', 'Quit Brelk', 'Quit Brelk', 'quitAndStop'],
  ]);
  assert.equal(failureLine('stopHung'), 'Brelk cannot run the action stopHung of the notice.');
});

// A clock the test moves by hand.
class FakeClock implements Clock {
  now = 0;
  private timers: { at: number; run: () => void; live: boolean }[] = [];
  set(run: () => void, ms: number) {
    const timer = { at: this.now + ms, run, live: true };
    this.timers.push(timer);
    return timer;
  }
  clear(handle: unknown) {
    (handle as { live: boolean }).live = false;
  }
  advance(ms: number) {
    const until = this.now + ms;
    for (;;) {
      const next = this.timers.filter((t) => t.live && t.at <= until).sort((a, b) => a.at - b.at)[0];
      if (!next) break;
      this.now = next.at;
      next.live = false;
      next.run();
    }
    this.now = until;
  }
}

function following(loaded = true) {
  const clock = new FakeClock();
  const shown: (string | null)[] = [];
  const follower = new NoticeFollower((n) => shown.push(n ? n.lead : null), clock);
  follower.set({ loaded, log: LOG, quitKey: 'Ctrl+Q' });
  return { clock, shown, follower, lead: () => follower.current?.lead ?? null };
}

test('a passing state shows only after 1,000 ms of passing states without a break', () => {
  const f = following();
  f.follower.follow({ state: 'connected', build: 'same' });
  // A stop that ends within 1,000 ms shows nothing at all.
  f.follower.follow({ state: 'stopping', stop: 'restart' });
  f.clock.advance(500);
  f.follower.follow({ state: 'starting' });
  f.clock.advance(499);
  assert.equal(f.lead(), null);
  f.follower.follow({ state: 'connected', build: 'same' });
  f.clock.advance(5000);
  assert.deepEqual(f.shown, []);
  // Without a break the run shows once 1,000 ms have passed since it began, then each state at once.
  f.follower.follow({ state: 'stopping', stop: 'other' });
  f.clock.advance(600);
  f.follower.follow({ state: 'starting' });
  f.clock.advance(399);
  assert.equal(f.lead(), null);
  f.clock.advance(1);
  assert.equal(f.lead(), 'Starting the background process.');
  f.follower.follow({ state: 'connecting' });
  assert.equal(f.lead(), 'Connecting to the background process.');
  // A state with a notice of its own shows at once and ends the run.
  f.follower.follow({ state: 'hung', pid: 7 });
  assert.equal(f.lead(), 'The background process does not answer.');
  f.follower.follow({ state: 'connecting' });
  assert.equal(f.lead(), null, 'a new run waits again');
  f.clock.advance(1000);
  assert.equal(f.lead(), 'Connecting to the background process.');
});

test('a run that began with reconnecting shows its starting states as reconnecting', () => {
  const f = following();
  f.follower.follow({ state: 'reconnecting' });
  f.follower.follow({ state: 'starting' });
  f.clock.advance(1000);
  assert.equal(f.lead(), 'Reconnecting to the background process.');
  f.follower.follow({ state: 'connecting' });
  assert.equal(f.lead(), 'Reconnecting to the background process.');
  f.follower.follow({ state: 'stopping', stop: 'hung' });
  assert.equal(f.lead(), 'Stopping the background process.');
  f.follower.follow({ state: 'connected', build: 'same' });
  assert.equal(f.lead(), null);
});

test('connected before the window has loaded is passing; once it has loaded, its own notice', () => {
  const f = following(false);
  f.follower.follow({ state: 'starting' });
  f.follower.follow({ state: 'connected', build: 'older' });
  f.clock.advance(1000);
  assert.equal(f.lead(), 'Connecting to the background process.');
  f.follower.set({ loaded: true });
  assert.equal(f.lead(), 'The background process is an older build.');
  const quick = following(false);
  quick.follower.follow({ state: 'connected', build: 'same' });
  quick.clock.advance(500);
  quick.follower.set({ loaded: true });
  quick.clock.advance(5000);
  assert.deepEqual(quick.shown, [], 'a window that loads within 1,000 ms shows nothing');
});

test('a state payload that does not read leaves the notice as it was, with the client line', () => {
  const shim = new FakeShim();
  const { lines, log } = recorder();
  const f = following();
  mainSubscriptions(shellOver(shim), log).onConnection((s) => f.follower.follow(s));
  shim.emit('brelk:connection', { state: 'refused', path: '/opt/b' });
  assert.equal(f.lead(), 'Another copy of Brelk runs the background process.');
  shim.emit('brelk:connection', { state: 'refused' });
  shim.emit('brelk:connection', { state: 'hung', pid: 'seven' });
  assert.equal(f.lead(), 'Another copy of Brelk runs the background process.');
  assert.deepEqual(lines, [
    'Brelk cannot read a state of the connection: {"state":"refused"}',
    'Brelk cannot read a state of the connection: {"state":"hung","pid":"seven"}',
  ]);
});
