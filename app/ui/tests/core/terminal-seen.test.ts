import assert from 'node:assert/strict';
import { test } from 'node:test';
import type { TerminalRecord } from '../../src/core/checks.js';
import { TerminalList } from '../../src/core/terminal/list.js';
import { PaneCore, type Args, type PaneAgent } from '../../src/core/terminal/pane.js';
import { recorder, settle } from './fake.js';
import { FakeScreen } from './screen.js';

const record: TerminalRecord = {
  id: 't1', folder: '/home/ada/w', running: true, cause: null, reason: null, path: null, opened_at: 1, next_offset: 0,
  project: 1, folder_id: 'f'.repeat(32), shell: 'bash', marks: true, command: null, status: null,
  unseen: false, mac_restarted: false,
};

// A pane of an agent's terminal; `seenFails` makes the next seen marks fail.
async function rig() {
  const seen: Args[] = [];
  let seenFails = false;
  let agents: PaneAgent[] = [];
  let shown = true;
  const { lines, log } = recorder();
  const ok = () => Promise.resolve(null);
  const client = {
    terminalAttach: () => ({ token: 1, done: ok() }),
    terminalDetach: ok, terminalAck: ok, terminalInput: ok, terminalResize: ok, terminalClear: ok, terminalNewShell: ok,
    terminalSeen: (args: Args) => {
      seen.push(args);
      return seenFails ? Promise.reject(new Error('no')) : ok();
    },
  };
  const setTimer = () => 0;
  const list = new TerminalList({ layoutGet: async () => ({ panes: {} }), terminalList: async () => [record], log, setTimer, clearTimer: () => {} });
  const pane = new PaneCore('t1', client, new FakeScreen(), {
    measure: () => (shown ? { cols: 80, rows: 24 } : null), notice: () => {}, ended: () => {},
    folder: () => ({ shown: '~/w', name: 'w', state: null }), newShellFailed: () => {}, newShellRuns: () => {},
    setTimer, clearTimer: () => {}, log, agents: () => agents,
  }, list);
  list.connection({ state: 'connected', build: 'b' });
  pane.connection({ state: 'connected', build: 'b' });
  await settle();
  return {
    seen, lines, pane,
    set: async (a: PaneAgent[], more: { fails?: boolean; shown?: boolean } = {}) => {
      agents = a;
      seenFails = more.fails ?? false;
      shown = more.shown ?? true;
      pane.refresh();
      await settle();
    },
  };
}

test('an unseen live agent of the terminal is marked seen once per agent and state', async () => {
  const r = await rig();
  const steps: { agents: PaneAgent[]; fails?: boolean; shown?: boolean; seen: number }[] = [
    { agents: [{ id: 7, state: 'working', unseen: false }], seen: 0 },
    { agents: [{ id: 7, state: 'working', unseen: true }], seen: 1 },
    // The same pair again: nothing more.
    { agents: [{ id: 7, state: 'working', unseen: true }], seen: 1 },
    // A pane that does not show marks nothing.
    { agents: [{ id: 7, state: 'waits', unseen: true }], shown: false, seen: 1 },
    { agents: [{ id: 7, state: 'waits', unseen: true }], seen: 2 },
    // An ended agent is not marked.
    { agents: [{ id: 7, state: 'ended', unseen: true }], seen: 2 },
    // A failed mark is logged and tried again at the next change.
    { agents: [{ id: 8, state: 'idle', unseen: true }], fails: true, seen: 3 },
    { agents: [{ id: 8, state: 'idle', unseen: true }], seen: 4 },
    { agents: [{ id: 8, state: 'idle', unseen: true }], seen: 4 },
  ];
  for (const [i, step] of steps.entries()) {
    await r.set(step.agents, step);
    assert.equal(r.seen.length, step.seen, `step ${i}`);
  }
  assert.ok(r.seen.every((a) => a.terminal === 't1'));
  assert.equal(r.lines.filter((l) => l === 'Brelk cannot mark the agent as seen.').length, 1);
});
