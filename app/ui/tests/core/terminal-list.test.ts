import assert from 'node:assert/strict';
import { test } from 'node:test';
import type { TerminalRecord } from '../../src/core/checks.js';
import { CANNOT_LIST, OLDER, TerminalList } from '../../src/core/terminal/list.js';
import { recorder, settle } from './fake.js';

const record = (id: string, more: Partial<TerminalRecord> = {}): TerminalRecord => ({
  id, folder: '/w', running: true, cause: null, reason: null, path: null, opened_at: 1, next_offset: 0,
  project: 1, folder_id: 'f'.repeat(32), shell: 'bash', marks: true, command: null, status: null,
  unseen: false, mac_restarted: false, ...more,
});

function rig() {
  const timers: { run: () => void; ms: number }[] = [];
  const { lines, log } = recorder();
  const answers = { layout: () => Promise.resolve<unknown>({ panes: [] }), list: () => Promise.resolve<unknown>([]) };
  const list = new TerminalList({
    layoutGet: () => answers.layout(), terminalList: () => answers.list(), log,
    setTimer: (run, ms) => { timers.push({ run, ms }); return timers.length; }, clearTimer: () => {},
  });
  return { list, timers, lines, answers };
}

test('a failing list is tried again after 1, 2, 4 s, never more than 30 s apart, with the panel text from the third failure', async () => {
  const r = rig();
  r.answers.layout = () => Promise.reject(new Error('no'));
  r.list.connection({ state: 'connected', build: 'b' });
  await settle();
  const panels: unknown[] = [r.list.panel];
  for (let k = 0; k < 7; k++) {
    r.timers.at(-1)!.run();
    await settle();
    panels.push(r.list.panel);
  }
  assert.deepEqual(r.timers.map((t) => t.ms), [1000, 2000, 4000, 8000, 16000, 30000, 30000, 30000]);
  assert.equal(r.lines[0], 'Brelk cannot list the terminals, so it tries again after 1000 ms.');
  assert.deepEqual(panels.slice(0, 3), [null, null, CANNOT_LIST]);
  assert.equal(r.list.status, 'waiting');
  // It lists again: ready, and the next connection starts from 1 s.
  r.answers.layout = () => Promise.resolve({ panes: [] });
  r.timers.at(-1)!.run();
  await settle();
  assert.equal(r.list.status, 'ready');
  assert.equal(r.list.panel, null);
  r.list.connection({ state: 'reconnecting' });
  assert.equal(r.list.stale, true);
  r.answers.list = () => Promise.reject(new Error('no'));
  r.list.connection({ state: 'connected', build: 'b' });
  await settle();
  assert.equal(r.timers.at(-1)!.ms, 1000);
});

test('events during an attempt are merged into its list', async () => {
  const r = rig();
  let answer!: (v: unknown) => void;
  r.answers.list = () => new Promise((resolve) => { answer = resolve; });
  const ready: string[][] = [];
  r.list.listen({ ready: (_p, records) => ready.push([...records.keys()]) });
  r.list.connection({ state: 'connected', build: 'b' });
  r.list.put(record('b', { status: 3 }));
  r.list.put(record('n'));
  r.list.closed('a');
  answer([record('a'), record('b', { status: 0 }), record('c')]);
  await settle();
  assert.deepEqual(ready, [['b', 'c', 'n']]);
  assert.equal(r.list.records.get('b')!.status, 3);
  assert.equal(r.list.actionable, true);
  // Between attempts the events act on the records directly.
  r.list.ended('c', { cause: 'shell-could-not-start', reason: 'not-found', path: '/bin/zsh' });
  assert.deepEqual(r.list.records.get('c'), { ...record('c'), running: false, cause: 'shell-could-not-start', reason: 'not-found', path: '/bin/zsh', command: null });
  r.list.closed('c');
  assert.equal(r.list.records.has('c'), false);
});

test('a layout answer without pane layouts means an older background process', async () => {
  const r = rig();
  r.answers.layout = () => Promise.resolve({ panes: null });
  r.list.connection({ state: 'connected', build: 'b' });
  await settle();
  assert.equal(r.list.status, 'older');
  assert.deepEqual(r.list.panel, OLDER);
  assert.equal(r.list.actionable, false);
});
