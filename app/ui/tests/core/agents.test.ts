// The agents store and actions over scripted calls: the numbers of live agents of one harness,
// the views and their orders, the merges of "brelk:agents" (records moved to another project
// among them), the listing's refusal by an older daemon and its late answers, and the open,
// rename and publish acts with the menu.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { AgentActions, agentMenu, groupOf, renameTo, type ActionCalls } from '../../src/core/agents/actions.js';
import { AgentsStore, CANNOT_LIST_AGENTS, numbersOf, type Agent } from '../../src/core/agents/store.js';
import { setHarnesses } from '../../src/core/harnesses.js';
import { recorder, settle } from './fake.js';

const agent = (id: number, fields: Partial<Agent> = {}): Agent => ({
  id, project: 1, terminal: `t${id}`, harness: 'claude', name: `agent ${id}`, state: 'idle', started_at: id * 10,
  ended_at: null, archived: false, deleted: false, resume: { can: true }, copy_id: false, rested: false, ...fields,
});
const ended = (id: number, at: number, fields: Partial<Agent> = {}) => agent(id, { state: 'ended', ended_at: at, ...fields });

test('agents of a harness with two or more live ones are numbered by start, the ended ones too', () => {
  const table: [string, Agent[], [number, number][]][] = [
    ['two live of one harness, one ended', [agent(2, { started_at: 50 }), agent(1, { started_at: 60 }), ended(3, 70, { started_at: 5 })],
      [[3, 1], [2, 2], [1, 3]]],
    ['same start: the id decides', [agent(5, { started_at: 1 }), agent(4, { started_at: 1 })], [[4, 1], [5, 2]]],
    ['one live and one ended: nobody', [agent(1), ended(2, 9)], []],
    ['other harnesses are not numbered', [agent(1), agent(2), agent(3, { harness: 'codex' })], [[1, 1], [2, 2]]],
    ['deleted and archived ones are not counted', [agent(1), agent(2, { deleted: true }), ended(3, 1, { archived: true })], []],
  ];
  for (const [what, list, want] of table) {
    assert.deepEqual([...numbersOf(list)].sort((a, b) => a[1] - b[1]), want, what);
  }
});

test('views leave out deleted records and keep their orders; a deleted one can still be the best ended of its terminal', async () => {
  const calls = { agentList: async () => ({ agents: [
    agent(3, { started_at: 5 }), agent(1, { started_at: 5 }), ended(4, 100), ended(5, 200), ended(6, 150, { archived: true }),
    ended(7, 300, { deleted: true, terminal: 'ty' }), ended(8, 100, { terminal: 'ty' }),
    agent(9, { terminal: 'tx', shown: false, active_at: 900 }), agent(10, { terminal: 'tx', shown: true, active_at: 1 }),
  ] }) };
  const store = new AgentsStore(calls, recorder().log);
  await store.refresh(1);
  assert.deepEqual(store.live(1).map((a) => a.id), [1, 3, 9, 10]);
  assert.deepEqual(store.past(1).map((a) => a.id), [5, 8, 4]);
  assert.deepEqual(store.archived(1).map((a) => a.id), [6]);
  assert.deepEqual(store.liveOfTerminal('tx').map((a) => a.id), [10, 9]);
  assert.equal(store.forTerminal('tx')?.id, 10);
  assert.equal(store.forTerminal('ty')?.id, 7);
});

test('the agents event: one record of the project replaces or appends; others remove by id and append only the project\'s', async () => {
  const store = new AgentsStore({ agentList: async () => ({ agents: [agent(1), agent(2)] }) }, recorder().log);
  await store.refresh(1);
  store.event(1, [agent(2, { name: 'renamed' })]);
  assert.deepEqual(store.of(1).map((a) => [a.id, a.name]), [[1, 'agent 1'], [2, 'renamed']]);
  store.event(1, [agent(3)]);
  assert.deepEqual(store.of(1).map((a) => a.id), [1, 2, 3]);
  // Agent 2 moved to project 5: it leaves project 1's list and nothing is appended there.
  store.event(1, [agent(2, { project: 5 })]);
  assert.deepEqual(store.of(1).map((a) => a.id), [1, 3]);
  // Two records: every named id goes, and only the records of the named project come back.
  store.event(1, [agent(1, { project: 5 }), agent(3, { name: 'three' })]);
  assert.deepEqual(store.of(1).map((a) => [a.id, a.name]), [[3, 'three']]);
});

test('an event for a project without a list lists it; a late answer of an earlier listing is dropped', async () => {
  const answers: ((v: unknown) => void)[] = [];
  const asked: unknown[] = [];
  const store = new AgentsStore({ agentList: (args) => { asked.push(args); return new Promise((r) => answers.push(r)); } }, recorder().log);
  store.event(4, [agent(1, { project: 4 })]);
  assert.deepEqual(asked, [{ project: 4 }]);
  void store.refresh(4);
  answers[1]!({ agents: [agent(2, { project: 4 })] });
  await settle();
  answers[0]!({ agents: [agent(1, { project: 4 })] });
  await settle();
  assert.deepEqual(store.of(4).map((a) => a.id), [2]);
});

test('a listing refused as unknown empties every list until a later listing succeeds; other failures keep the rows', async () => {
  let fail: unknown = null;
  const log = recorder();
  const store = new AgentsStore({ agentList: async () => { if (fail) throw fail; return { agents: [agent(1)] }; } }, log.log);
  await store.refresh(1);
  fail = { code: 'error', reason: 'the connection to the background process closed' };
  await store.refresh(1);
  assert.equal(store.of(1).length, 1);
  assert.deepEqual(log.lines, ['Brelk cannot list the agents of the project 1, so the rows keep what they show.']);
  fail = { code: 'error', reason: 'the daemon does not know this request' };
  await store.refresh(1);
  assert.equal(store.supported, false);
  assert.equal(store.loaded(1), false);
  assert.equal(CANNOT_LIST_AGENTS, 'This build of the background process cannot list agents.');
  fail = null;
  await store.refresh(1);
  assert.equal(store.supported, true);
});

test('each project is listed once per connection', async () => {
  const asked: number[] = [];
  const store = new AgentsStore({ agentList: async ({ project }) => { asked.push(project); return { agents: [] }; } }, recorder().log);
  store.setProjects([1, 2]);
  assert.deepEqual(asked, []);
  store.connection(true);
  store.setProjects([1, 2, 3]);
  await settle();
  assert.deepEqual(asked, [1, 2, 3]);
  store.connection(false);
  store.connection(true);
  assert.deepEqual(asked, [1, 2, 3, 1, 2, 3]);
});

function actions(answers: Partial<Record<keyof ActionCalls, (args: never) => Promise<unknown>>> = {}) {
  const calls: [string, unknown][] = [];
  const went: [number, string][] = [];
  const later: (() => void)[] = [];
  const log = recorder();
  const proxy = new Proxy({}, {
    get: (_t, name: string) => (args: never) => {
      calls.push([name, args]);
      return answers[name as keyof ActionCalls]?.(args) ?? Promise.resolve(null);
    },
  }) as ActionCalls;
  let current = true;
  const a = new AgentActions({
    calls: proxy, log: log.log, place: (_p, _t, request) => request(), goTo: (p, t) => went.push([p, t]),
    isCurrent: () => current, later: (run) => later.push(run), selected: () => true,
  });
  return { a, calls, went, later, log, setCurrent: (v: boolean) => { current = v; } };
}

test('open: a live agent with a terminal goes there without a command; others ask the conversation', async () => {
  setHarnesses([{ id: 'claude', name: 'Claude Code', short_name: 'Claude', icon: '' }]);
  const t = actions({ conversationOpen: async (args: { confirmed?: boolean }) => (args.confirmed ? { action: 'resume', terminal: 'tn' } : { action: 'confirm' }) });
  t.setCurrent(false);
  await t.a.open(agent(1));
  assert.deepEqual(t.calls, []);
  assert.deepEqual(t.went, [[1, 't1']]);
  assert.equal(t.a.note?.text, 'Switch to session agent 1 in Claude.');
  t.setCurrent(true);
  await t.a.open(agent(1));
  assert.equal(t.a.note, null);

  // Live outside the window: the question first, then the confirmed open resumes it.
  const outside = agent(2, { terminal: null });
  await t.a.open(outside);
  assert.deepEqual(t.calls, [['conversationOpen', { agent: 2 }]]);
  assert.equal(t.a.asked, outside);
  await t.a.confirmAsked();
  assert.deepEqual(t.calls[1], ['conversationOpen', { agent: 2, confirmed: true }]);
  assert.equal(t.a.asked, null);
  assert.equal(t.went.length, 2);
  t.later.forEach((run) => run());
  assert.deepEqual(t.went[2], [1, 'tn']);
});

test('failures set the note with the act\'s text and the reason; a copy says so', async () => {
  const t = actions({ agentFork: async () => { throw { code: 'unavailable', reason: 'Brelk does not fork this harness.' }; } });
  await t.a.fork(agent(1));
  assert.deepEqual(t.a.note, { text: 'Brelk could not fork the conversation.', reason: 'Brelk does not fork this harness.' });
  await t.a.copyId(agent(1));
  assert.deepEqual(t.a.note, { text: 'Conversation ID copied' });
  t.a.remove(agent(3));
  await t.a.confirmDelete();
  assert.deepEqual(t.calls.at(-1), ['agentDelete', { agent: 3 }]);
  assert.equal(t.a.note, null);
});

test('rename sends the trimmed name only when it is not blank and not the name already', async () => {
  const table: [string, string | null][] = [['agent 1', null], ['', null], ['   ', null], ['  agent 1 ', null], [' new ', 'new']];
  for (const [typed, sent] of table) {
    assert.equal(renameTo(typed, 'agent 1'), sent, JSON.stringify(typed));
    const t = actions();
    t.a.rename(agent(1));
    await t.a.commitRename(typed);
    assert.deepEqual(t.calls, sent === null ? [] : [['agentRename', { agent: 1, name: sent }]]);
    assert.equal(t.a.renaming, null);
  }
});

test('publish calls once for each live agent that holds threads back', async () => {
  const t = actions();
  await t.a.publish([agent(1), agent(2, { held: 3 }), agent(3, { held: 0 })]);
  assert.deepEqual(t.calls, [['agentPublish', { agent: 2 }]]);
});

test('the agent menu and the groups', () => {
  const ids = (a: Agent) => agentMenu(a, true).map((i) => `${i.id}${i.disabled ? '-' : ''}${i.separated ? '|' : ''}`);
  assert.deepEqual(ids(agent(1)), ['rename']);
  assert.deepEqual(ids(agent(1, { fork: { can: false, reason: 'In a turn.' }, copy_id: true })), ['rename', 'fork-|', 'copy-id']);
  assert.equal(agentMenu(agent(1, { fork: { can: false, reason: 'In a turn.' } }), true)[1]!.tip, 'In a turn.');
  assert.deepEqual(ids(ended(1, 5, { copy_id: true })), ['rename', 'copy-id|', 'archive|', 'delete|']);
  assert.deepEqual(ids(ended(1, 5, { archived: true })), ['rename', 'unarchive|', 'delete|']);
  assert.ok(agentMenu(ended(1, 5), false).every((i) => i.disabled));
  const table: [Partial<Agent>, string][] = [
    [{ state: 'ended', in_background: true }, 'ended'], [{ state: 'working', in_background: true }, 'bg'],
    [{ state: 'idle', rested: true }, 'done'], [{ state: 'waits' }, 'waits'], [{ state: 'working' }, 'work'],
    [{ state: 'done' }, 'done'], [{ state: 'idle' }, 'quiet'], [{ state: 'unknown' }, 'quiet'],
  ];
  for (const [fields, group] of table) assert.equal(groupOf(agent(1, fields)), group, JSON.stringify(fields));
});

test('an agent record keeps its fork and its last activity', async () => {
  const { readAgent } = await import('../../src/core/records.js');
  const wire = {
    id: 1, project: 1, terminal: 't', folder: null, harness: 'claude', name: 'a', renamed: false, unseen: false, state: 'idle',
    started_at: 5, active_at: 9, ended_at: null, resume: { can: true },
  };
  const table: [unknown, unknown][] = [
    [null, undefined], [{ can: true }, { can: true }], [{ can: false, reason: 'In a turn.' }, { can: false, reason: 'In a turn.' }],
    [{ can: false }, { can: false, reason: null }], [{ can: 'yes' }, undefined],
  ];
  for (const [fork, kept] of table) {
    const read = readAgent({ ...wire, fork }) as Record<string, unknown>;
    assert.deepEqual(read.fork, kept, JSON.stringify(fork));
    assert.equal(read.active_at, 9);
  }
});
