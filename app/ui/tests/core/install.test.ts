// The install queue of the Settings window over scripted commands (one request at a time, no
// doubles, "busy" waiting for the next event, failures on the row, not-connected and the return
// of the connection), the row display table, and the main window's installed flag and notice.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { InstalledFlag, manualDelivery, noticeRest, noticeShows } from '../../src/core/install/flag.js';
import { InstallQueue, rowView, type Kind, type Row } from '../../src/core/install/queue.js';
import { recorder, settle } from './fake.js';

interface Call {
  kind: Kind;
  harness: string;
  ok(): void;
  fail(failure: unknown): void;
}

function rig() {
  const calls: Call[] = [];
  const focused: string[] = [];
  const log = recorder();
  let sectionFocus = 0;
  const q = new InstallQueue([{ id: 'a', name: 'Alpha' }, { id: 'b', name: 'Beta' }], {
    call: (kind, harness) => new Promise((ok, fail) => calls.push({ kind, harness, ok: () => ok(null), fail })),
    changed: () => {},
    focus: (h) => focused.push(h),
    focusSection: () => { sectionFocus += 1; },
    log: log.log,
  });
  const sent = () => calls.map((c) => `${c.kind} ${c.harness}`);
  const pending = () => q.rows.map((r) => r.pending);
  return { q, calls, sent, pending, focused, log, sections: () => sectionFocus };
}

test('first show: one state check at a time, in list order, each row pending until its event', async () => {
  const { q, calls, sent, pending } = rig();
  q.shown();
  assert.deepEqual(sent(), ['state a']);
  assert.deepEqual(pending(), ['state', 'state']);
  calls[0]!.ok();
  await settle();
  assert.equal(q.sent, true);
  assert.deepEqual(sent(), ['state a'], 'the answer alone starts nothing');
  q.event('a', 'configured');
  assert.deepEqual(sent(), ['state a', 'state b']);
  assert.deepEqual(pending(), [null, 'state']);
  q.event('b', 'needs-attention', 'the hooks are old');
  assert.deepEqual(pending(), [null, null]);
  assert.deepEqual(q.rows.map((r) => [r.status, r.reason]), [['configured', null], ['needs-attention', 'the hooks are old']]);
  // Showing the section again checks every row once more.
  q.shown();
  assert.deepEqual(sent().slice(2), ['state a']);
});

test('queued rows: Configure twice queues once and waits its turn; its row shows pending from the click', async () => {
  const { q, calls, sent, pending, sections } = rig();
  q.event('b', 'not-configured');
  q.queue('a', 'state');
  q.queue('b', 'configure', true);
  q.queue('b', 'configure', true);
  assert.deepEqual(q.items, [{ harness: 'b', kind: 'configure' }]);
  assert.equal(rowView(q.row('b')!, q.stale).line, 'Configuring…');
  assert.equal(sections(), 2);
  assert.deepEqual(pending(), ['state', 'configure']);
  calls[0]!.ok();
  await settle();
  q.event('a', 'configured');
  assert.deepEqual(sent(), ['state a', 'configure b']);
  // A click while it runs queues nothing more.
  q.queue('b', 'configure', true);
  assert.deepEqual(q.items, []);
});

test('"busy" waits for the next install event, of any harness, and runs the item again', async () => {
  const { q, calls, sent } = rig();
  q.event('a', 'not-configured');
  q.queue('a', 'configure', true);
  calls[0]!.fail({ code: 'busy', reason: 'another run is on' });
  await settle();
  assert.equal(q.busy, true);
  assert.equal(q.current?.kind, 'configure');
  q.event('b', 'configured');
  assert.deepEqual(sent(), ['configure a', 'configure a']);
  assert.equal(q.busy, false);
});

test('the refocused row gets the focus when its event comes', async () => {
  const { q, calls, focused } = rig();
  q.event('a', 'configured');
  q.queue('a', 'remove', true);
  calls[0]!.ok();
  await settle();
  q.event('b', 'configured');
  assert.deepEqual(focused, []);
  q.event('a', 'not-configured');
  assert.deepEqual(focused, ['a']);
  assert.equal(q.refocus, null);
});

test('failures: logged by kind, shown on the row as failed, a state check of a known row leaves it', async () => {
  const cases: { kind: Kind; status: Row['status']; line: string; after: Row['status'] }[] = [
    { kind: 'configure', status: 'not-configured', line: 'Brelk cannot configure Alpha.', after: 'needs-attention' },
    { kind: 'remove', status: 'configured', line: 'Brelk cannot remove the setup of Alpha.', after: 'needs-attention' },
    { kind: 'state', status: null, line: 'Brelk cannot read the status of Alpha.', after: 'needs-attention' },
    { kind: 'state', status: 'configured', line: 'Brelk cannot read the status of Alpha.', after: 'configured' },
  ];
  for (const c of cases) {
    const { q, calls, sent, log } = rig();
    if (c.status) q.event('a', c.status);
    q.queue('a', c.kind);
    q.queue('b', 'state');
    calls[0]!.fail({ code: 'error', reason: 'the harness is gone' });
    await settle();
    assert.deepEqual(log.lines, [c.line]);
    const a = q.row('a')!;
    assert.equal(a.status, c.after, `${c.kind} from ${c.status}`);
    assert.equal(a.pending, null);
    if (c.after === 'needs-attention') {
      assert.deepEqual(rowView(a, false).line, 'the harness is gone');
      assert.equal(rowView(a, false).mark, 'error');
    }
    assert.deepEqual(sent(), [`${c.kind} a`, 'state b'], 'the next item starts');
  }
});

test('not-connected: the queue empties, every mark clears, the buttons go off; connected checks every row again', async () => {
  const { q, calls, sent, pending } = rig();
  q.event('a', 'configured');
  q.event('b', 'not-configured');
  q.queue('b', 'configure', true);
  q.queue('a', 'state');
  calls[0]!.fail({ code: 'not-connected', reason: 'the window app has no connection to the background process' });
  await settle();
  assert.equal(q.stale, true);
  assert.deepEqual(pending(), [null, null]);
  assert.deepEqual(q.items, []);
  assert.equal(q.current, null);
  const view = rowView(q.row('b')!, q.stale);
  assert.equal(view.configure.disabled, true);
  assert.equal(view.configure.primary, false);
  assert.equal(rowView(q.row('a')!, q.stale).actions.disabled, true);
  q.connected();
  assert.equal(q.stale, false);
  assert.deepEqual(q.rows.map((r) => rowView(r, q.stale).line), ['Checking…', 'Checking…']);
  assert.deepEqual(sent(), ['configure b', 'state a']);
  q.event('a', 'configured');
  assert.deepEqual(q.rows.map((r) => rowView(r, q.stale).line), ['Configured', 'Checking…']);
  assert.deepEqual(sent(), ['configure b', 'state a', 'state b']);
});

test('connected while a sent item waits for its event: it becomes a state check of its harness', async () => {
  const { q, calls, sent } = rig();
  q.event('a', 'not-configured');
  q.queue('a', 'configure', true);
  calls[0]!.ok();
  await settle();
  q.connected();
  assert.deepEqual(sent(), ['configure a', 'state a']);
  assert.equal(q.row('a')!.pending, 'state');
});

test('row display table', () => {
  const base: Row = { id: 'a', name: 'Alpha', status: null, reason: null, failed: false, pending: null };
  const cases: [Partial<Row>, boolean, string, string | null, boolean, boolean, boolean][] = [
    // row, stale, line, mark, configure shown, configure disabled, actions shown
    [{ pending: 'configure', status: 'not-configured' }, false, 'Configuring…', 'spinner', true, true, false],
    [{ pending: 'remove', status: 'configured' }, false, 'Removing…', 'spinner', false, true, true],
    [{}, false, 'Checking…', null, true, true, false],
    [{ status: 'configured' }, false, 'Configured', 'check', false, false, true],
    [{ status: 'not-configured' }, false, 'Not configured', 'none', true, false, false],
    [{ status: 'not-configured' }, true, 'Not configured', 'none', true, true, false],
    [{ status: 'needs-attention', failed: true }, false, 'Needs attention', 'error', true, false, true],
    [{ status: 'needs-attention', reason: 'old hooks' }, false, 'old hooks', 'warning', true, false, true],
    [{ status: 'configured', pending: 'state' }, false, 'Configured', 'check', false, true, true],
  ];
  for (const [fields, stale, line, mark, shown, disabled, actions] of cases) {
    const v = rowView({ ...base, ...fields }, stale);
    assert.deepEqual([v.line, v.mark, v.configure.shown, v.configure.disabled, v.actions.shown, v.actions.disabled],
      [line, mark, shown, disabled, actions, disabled], JSON.stringify(fields));
  }
  assert.equal(rowView({ ...base, pending: 'configure' }, false).configure.label, 'Configuring…');
  assert.equal(rowView({ ...base, status: 'not-configured' }, false).configure.label, 'Configure Alpha');
  assert.equal(rowView({ ...base, status: 'needs-attention' }, false).configure.described, true);
  assert.equal(rowView({ ...base, status: 'configured' }, false).actions.label, 'Actions of Alpha');
});

test('main window flag: an install event before the record answer wins; other harnesses change nothing', async () => {
  let answer!: (v: unknown) => void;
  const log = recorder();
  const flag = new InstalledFlag(() => ({ id: 'a', name: 'Alpha' }), () => new Promise((r) => { answer = r; }), log.log);
  assert.equal(flag.value, null);
  const read = flag.connected();
  flag.event('a', 'configured');
  answer({ installed: false });
  await read;
  assert.equal(flag.value, true);
  flag.event('b', 'not-configured');
  assert.equal(flag.value, true);
  flag.event(undefined, 'not-configured');
  assert.equal(flag.value, false);
  // With no event in between, the answer sets it.
  const again = flag.connected();
  answer({ installed: true });
  await again;
  assert.equal(flag.value, true);
  // A failure keeps the value and says so.
  const bad = flag.connected();
  answer({ nothing: 1 });
  await bad;
  assert.equal(flag.value, true);
  assert.deepEqual(log.lines, ["Brelk cannot read whether Alpha has Brelk's tools."]);
});

test('the Threads notice shows only when the flag is known false and a thread waits for the agent', () => {
  const waiting = [{ state: 'open', turn: 'agent' }];
  assert.equal(noticeShows(null, false, waiting), false);
  assert.equal(noticeShows(true, false, waiting), false);
  assert.equal(noticeShows(false, true, waiting), false);
  assert.equal(noticeShows(false, false, waiting), true);
  assert.equal(noticeShows(false, false, [{ state: 'pending', turn: 'agent' }, { state: 'resolved', turn: 'agent' }, { state: 'open', turn: 'you' }]), false);
  assert.equal(manualDelivery([{ delivery: 'manual' }, {}]), true);
  assert.equal(manualDelivery([{ delivery: 'manual' }, { delivery: 'ended' }]), false);
  assert.equal(noticeRest('Alpha', false), 'Alpha is not connected.');
});
