// The task holds and menus over scripted calls: the holds store's request counter and epochs,
// which holds belong to a row, the holders' order, the sub-task choices with their reasons, the
// rows of one identity, the start line over shells and prompts, and the start flow.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import type { Agent } from '../../src/core/agents/store.js';
import type { Harness } from '../../src/core/harnesses.js';
import { HoldsStore, holdersOf, holdsOf, isHeld, type Hold, type Holds, type RowFacts, type TaskRow } from '../../src/core/tasks/holds.js';
import { cardStart, choicesOf, startsOf, taskMenu, TWO_LINES, type MenuFacts, type MenuItem } from '../../src/core/tasks/menu.js';
import { refusalOf, startTask, type StartParts } from '../../src/core/tasks/start.js';
import { cleanPrompt, quotingOf, startLine } from '../../src/core/tasks/startLine.js';
import { recorder, settle } from './fake.js';

const row = (id: string, number: string, fields: Partial<TaskRow> = {}): TaskRow => ({
  id, number, title: `title ${id}`, marker: 'todo', heading: false, group: false, parent: null, waits_on: [], ...fields,
});
const hold = (id: number, fields: Partial<Hold> = {}): Hold => ({ id, spec: 's', number: '', text: '', how: 'claim', at: id, ...fields });
const agent = (id: number, fields: Partial<Agent> = {}): Agent => ({
  id, project: 1, terminal: `t${id}`, harness: 'claude', name: `agent ${id}`, state: 'idle', started_at: id,
  ended_at: null, archived: false, deleted: false, resume: { can: true }, copy_id: false, rested: false, route: true, ...fields,
});
const holds = (epoch: number, rev: number, list: Hold[] = []): Holds => ({ epoch, rev, holds: list, records: [], others: [] });

test('holds answers: a later request wins, another epoch replaces whatever its number, a lower revision of one epoch is dropped', async () => {
  const pending: ((v: Holds) => void)[] = [];
  const log = recorder();
  const store = new HoldsStore(() => new Promise((r) => pending.push(r as (v: Holds) => void)), log.log);
  store.watch(1);
  void store.load(1);
  pending[1]!(holds(7, 2));
  await settle();
  pending[0]!(holds(7, 9));
  await settle();
  assert.equal(store.of(1)?.rev, 2, 'the earlier request\'s answer came last and was dropped');

  const steps: [Holds, [number, number]][] = [
    [holds(7, 1), [7, 2]],
    [holds(7, 3), [7, 3]],
    [holds(3, 1), [3, 1]],
    [holds(9007199254740991, 1), [9007199254740991, 1]],
    [holds(0, 0), [0, 0]],
  ];
  for (const [answer, want] of steps) {
    void store.load(1);
    pending.at(-1)!(answer);
    await settle();
    assert.deepEqual([store.of(1)!.epoch, store.of(1)!.rev], want, JSON.stringify(answer));
  }
  // Events of the watched project load it again; others do not.
  const before = pending.length;
  store.event(2);
  store.event(1);
  assert.equal(pending.length, before + 1);
});

test('a failed holds read is logged and keeps what was held', async () => {
  let fail = false;
  const log = recorder();
  const store = new HoldsStore(async () => { if (fail) throw new Error('x'); return holds(1, 1); }, log.log);
  await store.load(1);
  fail = true;
  await store.load(1);
  assert.equal(store.of(1)?.rev, 1);
  assert.deepEqual(log.lines, ['Brelk cannot read task holds.']);
});

test('which holds belong to a row: by trimmed number, else by title among rows without a number', () => {
  const numbered = row('a', ' 2.1 ', { title: 'same' });
  const plain = row('b', '', { title: ' same ' });
  const list = [
    hold(1, { number: '2.1' }), hold(2, { text: 'same' }), hold(3, { number: '2.1', hidden: true }),
    hold(4, { number: '2.1', spec: 'other' }), hold(5, { text: '  ' }),
  ];
  assert.deepEqual(holdsOf(numbered, 's', list).map((h) => h.id), [1]);
  assert.deepEqual(holdsOf(plain, 's', list).map((h) => h.id), [2]);
});

test('a row is held by a waiting start, a live agent or one the window does not know', () => {
  const agents = new Map([[1, agent(1)], [2, agent(2, { state: 'ended', ended_at: 5 })]]);
  const of = (id: number) => agents.get(id) ?? null;
  const table: [Hold[], boolean][] = [
    [[hold(1, { waiting: true })], true], [[hold(1)], true], [[hold(1, { agent: 1 })], true],
    [[hold(1, { agent: 2 })], false], [[hold(1, { agent: 99 })], true], [[], false],
  ];
  for (const [list, held] of table) assert.equal(isHeld(list, of), held, JSON.stringify(list));
});

test('holders: starting, then working, then live, then the rest, earlier first; sub-tasks after the row, each once', () => {
  const agents = new Map([
    [1, agent(1, { state: 'working' })], [2, agent(2)], [3, agent(3, { state: 'ended', ended_at: 9 })], [4, agent(4, { state: 'working' })],
  ]);
  const rows = [row('p', '1'), row('c', '1.1', { parent: 'p' }), row('g', '1.1.1', { parent: 'c' }), row('grp', '', { group: true, title: 'G' }),
    row('k', '2', { parent: 'grp' })];
  const facts: RowFacts = {
    spec: 's', rows, records: [], agentOf: (id) => agents.get(id) ?? null,
    holds: [
      hold(10, { number: '1', agent: 3, at: 1 }), hold(11, { number: '1', agent: 2, at: 2 }), hold(12, { number: '1', agent: 1, at: 9 }),
      hold(13, { number: '1', waiting: true, at: 20 }), hold(14, { number: '1', agent: 4, at: 3 }),
      hold(15, { number: '1.1.1', agent: 2, at: 0 }), hold(16, { number: '1.1', agent: 99, at: 0 }), hold(17, { number: '2', agent: 1, at: 0 }),
    ],
  };
  assert.deepEqual(holdersOf(rows[0]!, facts).map((h) => `${h.name}:${h.state}`),
    ['Agent:starting', 'agent 4:working', 'agent 1:working', 'agent 2:idle', 'agent 3:ended', 'Agent 99:ended']);
  assert.deepEqual(holdersOf(rows[3]!, facts).map((h) => h.name), ['agent 1']);
  const done = row('d', '3', { marker: 'done' });
  const withRecord = { ...facts, rows: [done], records: [{ spec: 's', number: '3', text: 'x', agent: 7, name: 'old', harness: 'codex', held_at: 4, done_at: 8 }] };
  assert.deepEqual(holdersOf(done, withRecord).map((h) => [h.name, h.state, h.live, h.at]), [['old', 'done', false, 4]]);
});

const harness = (id: string, fields: Partial<Harness> = {}): Harness => ({ id, name: `${id} name`, short_name: id, icon: '', ...fields });

test('sub-task choices: counts, labels, and the reasons of disabled ones', () => {
  const rows = [
    row('p', '3'), row('a', '3.1', { parent: 'p' }), row('b', '3.2', { parent: 'p', marker: 'doing' }),
    row('c', '3.3', { parent: 'p', waits_on: ['4'] }), row('d', '3.4', { parent: 'p', marker: 'done' }),
    row('e', '3.5', { parent: 'p' }), row('x', '4'),
  ];
  const facts: RowFacts = { spec: 's', rows, holds: [hold(1, { number: '3.5', agent: 5 })], records: [], agentOf: () => null };
  const choices = choicesOf(rows[0]!, facts, 2);
  assert.deepEqual(choices.map((c) => [c.kind, c.count, c.label, c.reason]), [
    ['one', 3, 'One Agent for 3 Open Sub-tasks', undefined],
    ['each', 2, 'One Agent for Each of 2 Ready Sub-tasks', undefined],
    ['only', 1, 'Only Task 3', undefined],
  ]);
  assert.deepEqual(choicesOf(rows[0]!, facts, 0).map((c) => c.reason), ['no harness', 'no harness', 'no harness']);
  const one = { ...facts, rows: [row('p', ''), row('a', '3.1', { parent: 'p', waits_on: ['9'] })] };
  assert.deepEqual(choicesOf(one.rows[0]!, one, 1).map((c) => [c.label, c.reason]), [
    ['One Agent for 1 Open Sub-task', undefined], ['One Agent for Each of 0 Ready Sub-tasks', 'none ready'], ['Only This Task', undefined],
  ]);
  assert.deepEqual(startsOf('one', rows[0]!, facts), [{ task: { number: '3', text: 'title p' }, subtree: [
    { number: '3', text: 'title p' }, { number: '3.1', text: 'title a' }, { number: '3.2', text: 'title b' }, { number: '3.3', text: 'title c' },
  ] }]);
  assert.deepEqual(startsOf('each', rows[0]!, facts).map((s) => [s.task.number, s.subtree]), [['3.1', undefined], ['3.2', undefined]]);
});

const find = (items: MenuItem[], label: string) => items.find((i) => i.label === label);

test('task menu: two rows of one identity disable start, hand and assign with their text', () => {
  const rows = [row('a', '2.1'), row('b', '2.1 '), row('c', '2.2', { parent: 'a' })];
  const f: MenuFacts = {
    spec: 's', rows, holds: [], records: [], agentOf: () => null, harnesses: [harness('claude'), harness('codex')],
    agents: [agent(1), agent(2)], archivedSpec: false,
  };
  const menu = taskMenu(rows[0]!, f);
  for (const label of ['Start for Open Sub-tasks', 'Start Agent', 'Hand to Agent', 'Assign Agent']) {
    assert.equal(find(menu, label)?.disabled, true, label);
    assert.equal(find(menu, label)?.reason, TWO_LINES, label);
  }
  assert.equal(find(menu, 'Open Line')?.name, 'Open Line, task 2.1');
  const alone = taskMenu(rows[2]!, f);
  assert.deepEqual(find(alone, 'Start Agent')?.items?.map((i) => i.label), ['claude name', 'codex name']);
  assert.equal(find(alone, 'Start Agent')?.disabled, undefined);
});

test('task menu: hand, assign, clear, go to and waits on', () => {
  const rows = [row('a', '5', { waits_on: ['6', '7'] }), row('b', '6', { marker: 'done' }), row('c', '7')];
  const agents = [agent(1), agent(2, { route: false }), agent(3, { state: 'unknown' }), agent(4, { archived: true, state: 'ended' })];
  const f: MenuFacts = {
    spec: 's', rows, holds: [hold(1, { number: '5', agent: 1 })], records: [], agentOf: (id) => agents.find((a) => a.id === id) ?? null,
    harnesses: [harness('claude')], agents, archivedSpec: false,
  };
  const menu = taskMenu(rows[0]!, f);
  assert.deepEqual(menu.map((i) => i.label), ['Start Agent', 'Hand to Agent', 'Assign Agent', 'Clear agent 1', 'Go to agent 1', 'waits on 7', 'Open Line']);
  assert.deepEqual(find(menu, 'Hand to Agent')!.items!.map((i) => [i.label, i.reason]),
    [['agent 1', undefined], ['agent 2', 'no message route'], ['agent 3', 'state unknown']]);
  assert.deepEqual(find(menu, 'Assign Agent')!.items!.map((i) => [i.label, i.checked === true, i.disabled === true]),
    [['agent 1 holds this task', true, true], ['agent 2', false, false], ['agent 3', false, false]]);
  assert.deepEqual(find(menu, 'Clear agent 1')!.act, { kind: 'clear', agent: 1 });
  assert.deepEqual(taskMenu(row('h', '', { heading: true }), f).map((i) => i.label), ['Open Line']);
});

test('the start line quotes for the terminal\'s shell; an unknown shell gets no prompt', () => {
  const claude = harness('claude', { prompt_argument: true });
  const flagged = harness('gem', { launch: 'gem run', prompt_flag: '--prompt' });
  const prompt = "it's \\ a\ttab\u0007\u001b[31m\nnext";
  const table: [Harness, 'argument' | 'none', string | null, string, boolean][] = [
    [claude, 'argument', '/bin/bash', "claude -- 'it'\\''s \\ a    tab[31m\nnext'", true],
    [claude, 'argument', '-zsh', "claude -- 'it'\\''s \\ a    tab[31m\nnext'", true],
    [claude, 'argument', 'dash', "claude -- 'it'\\''s \\ a    tab[31m\nnext'", true],
    [flagged, 'argument', 'ksh', "gem run --prompt='it'\\''s \\ a    tab[31m\nnext'", true],
    [claude, 'argument', '/usr/bin/fish', "claude -- 'it\\'s \\\\ a    tab[31m\nnext'", true],
    [claude, 'argument', 'tcsh', 'claude', false],
    [claude, 'argument', null, 'claude', false],
    [claude, 'none', 'bash', 'claude', false],
  ];
  for (const [h, form, shell, line, passed] of table) {
    assert.deepEqual(startLine(h, form, prompt, shell), { line, passed }, `${h.id} ${form} ${shell}`);
  }
  assert.equal(quotingOf('/opt/bin/bash'), 'posix');
  assert.equal(cleanPrompt('a\u0000b\u009bc\rd'), 'abcd');
  // A fish prompt made to close the quote stays one argument.
  assert.equal(startLine(claude, 'argument', "\\'; rm -rf ~; echo \\'", 'fish').line, "claude -- '\\\\\\'; rm -rf ~; echo \\\\\\''");
});

function startParts(over: Partial<StartParts> = {}) {
  const seen: unknown[] = [];
  const parts: StartParts = {
    harnesses: () => [harness('shell', { name: 'Plain Shell' }), harness('claude', { prompt_argument: true }), harness('codex')],
    defaultHarness: () => 'codex',
    firstFolder: () => 'f1',
    openTerminal: async (project, folder) => { seen.push(['open', project, folder]); return { terminal: 'T', shell: 'bash' }; },
    taskStart: async (args) => { seen.push(['start', args]); return { form: 'argument', prompt: 'do 1' }; },
    run: async (terminal, line) => { seen.push(['run', terminal, line]); },
    refuse: (r) => seen.push(['refuse', r]),
    notice: (text) => seen.push(['notice', text]),
    ...over,
  };
  return { parts, seen };
}

test('the start flow: terminal, then the hold, then the line; the default harness; refusals', async () => {
  const a = startParts();
  await startTask(a.parts, { project: 1, spec: 's', task: { number: '1', text: 'one' }, harness: 'claude' });
  assert.deepEqual(a.seen, [
    ['open', 1, 'f1'],
    ['start', { project: 1, spec: 's', number: '1', text: 'one', harness: 'claude', terminal: 'T' }],
    ['run', 'T', "claude -- 'do 1'"],
  ]);
  let sent: Record<string, unknown> = {};
  const b = startParts({ taskStart: async (args) => { sent = args; return { form: 'none' }; } });
  await startTask(b.parts, { project: 1, spec: 's', task: { number: '1', text: 'one' }, subtree: [{ number: '1', text: 'one' }] });
  assert.deepEqual(b.seen.slice(1), [
    ['run', 'T', 'codex'],
    ['notice', 'Brelk does not pass the task to codex name. It started with no prompt, so tell it which task to take.'],
  ]);
  assert.deepEqual(sent.subtree, [{ number: '1', text: 'one' }]);
  assert.equal(sent.harness, 'codex');
  const c = startParts({ taskStart: async () => { throw { code: 'not-allowed', reason: 'An agent runs in this terminal.' }; } });
  await startTask(c.parts, { project: 1, spec: 's', task: { number: '1', text: 'one' } });
  assert.deepEqual(c.seen.at(-1), ['refuse', { text: 'Brelk could not change the holders of the task.', reason: 'An agent runs in this terminal.' }]);
  const d = startParts();
  assert.equal(await startTask(d.parts, { project: 1, spec: 's', task: { number: '1', text: 'one' }, harness: 'nope' }), 'refused');
  assert.deepEqual(d.seen, [['refuse', { text: 'Brelk could not change the holders of the task.', reason: 'Brelk does not know the harness nope.' }]]);
  const e = startParts({ harnesses: () => [harness('shell', { name: 'Plain Shell' })] });
  assert.equal(await startTask(e.parts, { project: 1, spec: 's', task: { number: '1', text: 'one' } }), 'no-harness');
  const g = startParts({ openTerminal: async () => null });
  assert.equal(await startTask(g.parts, { project: 1, spec: 's', task: { number: '1', text: 'one' } }), 'not-opened');
  assert.deepEqual(g.seen, []);
  assert.deepEqual(refusalOf({ err: '', reason: '', message: 'm' }).reason, 'm');
  assert.deepEqual(refusalOf(null).reason, 'An error occurred');
});

test('the start button of a task list card', () => {
  const base = { allowed: true, archivedProject: false, next: row('n', '4'), nextHeld: false, harnesses: [harness('a'), harness('b')], quiet: null };
  assert.deepEqual(cardStart(base), { usable: true, menuTitle: 'Start 4 with' });
  assert.deepEqual(cardStart({ ...base, next: row('n', '') }), { usable: true, menuTitle: 'Start the next task with' });
  assert.deepEqual(cardStart({ ...base, harnesses: [harness('a')] }), { usable: true });
  assert.deepEqual(cardStart({ ...base, nextHeld: true }), { usable: false, tip: 'An agent holds the next task' });
  assert.deepEqual(cardStart({ ...base, next: null, quiet: 'Nothing is ready: 2 wait on review' }), { usable: false, tip: 'Nothing is ready: 2 wait on review' });
  assert.deepEqual(cardStart({ ...base, next: null }), { usable: false, tip: 'No next task' });
});
