import assert from 'node:assert/strict';
import { test } from 'node:test';
import { asActionError, caller, ACTION_CODES } from '../../src/core/ipc/call.js';
import { mainClient, settingsClient, type MainClient } from '../../src/core/ipc/client.js';
import { shellOver } from '../../src/core/shell.js';
import { UNREADABLE } from '../../src/core/read.js';
import { FakeShim, recorder, settle } from './fake.js';

// A client over a fake shim whose commands answer or fail as the test says.
function rig(answers: Record<string, { ok?: unknown; err?: unknown }> = {}) {
  const shim = new FakeShim();
  for (const [cmd, a] of Object.entries(answers)) {
    shim.answers.set(cmd, () => ('err' in a ? Promise.reject(a.err) : Promise.resolve(a.ok)));
  }
  const { lines, log } = recorder();
  const shell = shellOver(shim);
  return { shim, lines, client: mainClient(shell, log), settings: settingsClient(shell, log), call: caller(shell) };
}
const caught = (p: Promise<unknown>) => p.then((v) => ({ ok: v }), (e: unknown) => ({ err: e }));
const ident = (v: unknown) => v;
const never = () => UNREADABLE;

test('callRaw sends an empty object for no arguments and gives failures as they came', async () => {
  const { shim, call } = rig({ x_fail: { err: { code: 'busy', reason: 'r' } } });
  await call.callRaw('x_cmd');
  assert.deepEqual(shim.invoked[0], { cmd: 'x_cmd', args: {} });
  assert.deepEqual(await caught(call.callRaw('x_fail', { a: 1 })), { err: { code: 'busy', reason: 'r' } });
});

test('the calling operations shape failures and unreadable answers', async () => {
  const unreadable = 'Brelk cannot read the answer of c: {"a":1}';
  // [way, the failure or answer of the command, the reader, what the caller gets]
  const rows: [string, { ok?: unknown; err?: unknown }, (v: unknown) => unknown, unknown][] = [
    ['checked', { err: 'plain text' }, ident, { err: 'plain text' }],
    ['checked', { err: { code: 'busy', path: '/p', reason: 'r' } }, ident, { err: { code: 'busy', path: '/p', reason: 'r' } }],
    ['checked', { ok: { a: 1 } }, never, { err: new Error(unreadable) }],
    ['checked', { ok: 'ok' }, ident, { ok: 'ok' }],
    ['file', { err: 'plain text' }, ident, { err: { code: 'error', reason: 'plain text' } }],
    ['file', { err: { code: 'making', reason: 'r', path: '/p' } }, ident, { err: { code: 'making', reason: 'r' } }],
    ['file', { err: { code: 'stale', reason: 'r' } }, ident, { err: { code: 'error', reason: 'r' } }],
    ['file', { err: { code: 'busy' } }, ident, { err: { code: 'error', reason: '{"code":"busy"}' } }],
    ['file', { err: 7 }, ident, { err: { code: 'error', reason: '7' } }],
    ['file', { ok: { a: 1 } }, never, { err: { code: 'error', reason: unreadable } }],
    ['domain', { err: { code: 'stale', reason: 'r' } }, ident, { err: { code: 'stale', reason: 'r' } }],
    ['domain', { err: { code: 'busy', reason: 'r' } }, ident, { err: { code: 'error', reason: 'r' } }],
    ['domain', { err: { code: 'unknown', reason: 'r' } }, ident, { err: { code: 'unknown', reason: 'r' } }],
    ['domain', { err: { code: 'rate-limit', reason: 'r' } }, ident, { err: { code: 'rate-limit', reason: 'r' } }],
    ['domain', { err: 'text' }, ident, { err: { code: 'error', reason: 'text' } }],
    ['domain', { ok: { a: 1 } }, never, { err: { code: 'error', reason: unreadable } }],
    ['domain', { ok: { a: 1 } }, ident, { ok: { a: 1 } }],
  ];
  for (const [way, answer, reader, want] of rows) {
    const { call } = rig({ c: answer });
    const f = way === 'checked' ? call.callChecked : way === 'file' ? call.callFile : call.callDomain;
    assert.deepEqual(await caught(f('c', {}, reader)), want, `${way} ${JSON.stringify(answer)}`);
  }
  assert.equal(ACTION_CODES.length, 24);
});

test('asActionError keeps action errors, turns texts into them and leaves the rest', () => {
  const action = { code: 'busy', path: '/p', reason: 'r' };
  assert.equal(asActionError(action), action);
  assert.deepEqual(asActionError('gone'), { code: 'error', path: '', reason: 'gone' });
  const other = { code: 'stale', reason: 'r' };
  assert.equal(asActionError(other), other);
  assert.deepEqual(asActionError({ code: 'busy', reason: 'r' }), { code: 'busy', reason: 'r' });
});

test('methods send the keys of their command, the project as text for six of them', async () => {
  const { shim, client } = rig({ terminal_open: { ok: null }, pull_detail: { ok: { pull: 'p' } }, specs_stores: { ok: { ticket: 't' } } });
  const m = client as MainClient & Record<string, (a?: object) => Promise<unknown>>;
  await m.terminalOpen({ project: 7, folder: 'F', extra: 1 });
  await caught(m.terminalList());
  await caught(m.filesList({ project: 7, folder: 'F', path: '', after: undefined }));
  await m.revealFolder({ project: 7, folder: 'F' });
  await m.pullDetail({ project: 1, pull: 'p' });
  await m.specsStores();
  await m.installRecord({ harness: 'h' });
  await caught(m.threadCreate({ project: 1, folder: 'F', anything: 2, gone: undefined }));
  assert.deepEqual(shim.invoked.map((i) => [i.cmd, i.args]), [
    ['terminal_open', { project: '7', folder: 'F' }],
    ['terminal_list', {}],
    ['files_list', { project: 7, folder: 'F', path: '' }],
    ['reveal_folder', { project: '7', folder: 'F' }],
    ['pull_detail', { project: 1, pull: 'p', cached: false }],
    ['specs_stores', { project: 0 }],
    ['install_record', {}],
    ['thread_create', { project: 1, folder: 'F', anything: 2 }],
  ]);
});

test('the two clients hold their own methods', () => {
  const { client, settings } = rig();
  for (const name of ['keymapsRead', 'specsCli', 'settingsRead', 'codeFonts', 'keysRecord', 'onSection']) {
    assert.equal(typeof settings[name], 'function', name);
  }
  for (const name of ['settingsRead', 'codeFonts', 'keysRecord', 'threadCommonReplies']) assert.equal(client[name], undefined, name);
  for (const name of ['keymapsRead', 'specsCli', 'fileRead', 'terminalAttach', 'showWindow', 'onProjects', 'onSpecsHomes']) {
    assert.equal(typeof client[name], 'function', name);
  }
  assert.equal(settings.fileRead, undefined);
});

test('specsBrowse stops the kept ticket once', async () => {
  const { shim, client } = rig({ specs_stores: { ok: { ticket: 'T1', at: 5999, homes: [{ kind: 'store', id: 's', name: 'S', entries: [] }, { kind: 'repo' }] } } });
  assert.deepEqual(await client.specsStores({ project: 3 }), {
    ticket: 'T1', at: 5, stores: [{ id: 's', name: 'S', entries: [] }], repos: [{ kind: 'repo' }],
  });
  assert.deepEqual(await client.specsSheet({ project: 3, fresh: true }), {
    ticket: 'T1', homes: [{ kind: 'store', id: 's', name: 'S', entries: [] }, { kind: 'repo' }], stores: 'none',
  });
  assert.deepEqual(shim.invoked.at(-1)!.args, { project: 3 });
  await client.specsBrowse(true);
  await client.specsBrowse(false);
  await client.specsBrowse(false);
  assert.deepEqual(shim.invoked.filter((i) => i.cmd === 'specs_stores_stop').map((i) => i.args), [{ ticket: 'T1' }]);
});

test('specsBrowse takes only an empty answer of the stop', async () => {
  const { client } = rig({
    specs_stores: { ok: { ticket: 'T2', at: 0 } },
    specs_stores_stop: { ok: { stopped: 'T2' } },
  });
  await client.specsStores({ project: 3 });
  assert.deepEqual(await caught(client.specsBrowse(false)), {
    err: { code: 'error', reason: 'Brelk cannot read the answer of specs_stores_stop: {"stopped":"T2"}' },
  });
});

test('terminalAttach opens a channel first and hands its messages on, read', async () => {
  const { shim, client, lines } = rig({ terminal_attach: { ok: null } });
  const got: unknown[] = [];
  const attached = client.terminalAttach({ terminal: 'T1', offset: 4 }, (m) => got.push(m));
  assert.equal(shim.invoked[0]!.cmd, 'terminal_attach');
  assert.deepEqual(shim.invoked[0]!.args, { terminal: 'T1', offset: 4, channel: attached.token });
  assert.ok(shim.channels.has(attached.token));
  const deliver = shim.channels.get(attached.token)!;
  deliver(new Uint8Array([0, 0, 0, 0, 0, 0, 0, 0, 3, 65]), 0);
  deliver(new Uint8Array([9]), 1);
  deliver(null, 2);
  assert.equal(await attached.done, null);
  assert.equal(got.length, 1);
  assert.deepEqual(got[0], { tag: 'output', offset: 3, bytes: new Uint8Array([65]) });
  assert.deepEqual(lines, ['Brelk cannot read a message of the terminal T1, so it drops the message.']);
  assert.ok(attached.channel.released);
});

test('the particular methods read their answers', async () => {
  const terminal = {
    id: 'T1', folder: '/w', running: true, cause: null, reason: null, path: null, opened_at: 1, next_offset: 0,
    project: 3, folder_id: 'F1', shell: null, marks: false, command: null, status: null, unseen: false, mac_restarted: false,
  };
  const cannot = (c: string, a: unknown) => `Brelk cannot read the answer of ${c}: ${JSON.stringify(a)}`;
  // [method, args, command, answer, what the method gives or throws, log lines]
  const rows: [string, object | undefined, string, { ok?: unknown; err?: unknown }, unknown, string[]?][] = [
    ['projectList', undefined, 'project_list', { ok: 'older' }, { ok: 'older' }],
    ['projectList', undefined, 'project_list', { ok: 'new' }, { err: new Error(cannot('project_list', 'new')) }],
    ['terminalClose', { terminal: 'T' }, 'terminal_close', { ok: 'kept' }, { ok: 'kept' }],
    ['unlinkFolder', { project: 2, folder: 'F' }, 'unlink_folder', { ok: 'gone' }, { err: new Error(cannot('unlink_folder', 'gone')) }],
    ['removeProject', { project: 2 }, 'remove_project', { err: 'busy now' }, { err: { code: 'error', path: '', reason: 'busy now' } }],
    ['terminalNewShell', { terminal: 'T' }, 'terminal_new_shell', { err: 'no' }, { err: { code: 'error', path: '', reason: 'no' } }],
    ['terminalList', undefined, 'terminal_list', { ok: [terminal, { id: 1 }] }, { ok: [terminal] },
      ['Brelk cannot read a terminal of the list, so it leaves it out: {"id":1}']],
    ['terminalList', undefined, 'terminal_list', { ok: {} }, { err: new Error('The list of the terminals does not read: {}') }],
    ['connectionGet', undefined, 'connection_get', { ok: { state: { state: 'hung', pid: 'x' }, notices: [], log: 'l' } },
      { ok: { state: null, notices: [], log: 'l' } }, ['Brelk cannot read a state of the connection: {"state":"hung","pid":"x"}']],
    ['threadSend', { project: 1 }, 'thread_send', { ok: { sent: 2 } }, { ok: 2 }],
    ['threadSend', { project: 1 }, 'thread_send', { ok: { sent: -1 } }, { err: { code: 'error', reason: cannot('thread_send', { sent: -1 }) } }],
    ['threadResolve', { project: 1, thread: 2 }, 'thread_resolve', { ok: null }, { ok: undefined }],
    ['threadResolve', { project: 1, thread: 2 }, 'thread_resolve', { ok: { x: 1 } }, { err: { code: 'error', reason: cannot('thread_resolve', { x: 1 }) } }],
    ['agentResume', { agent: 1 }, 'agent_resume', { ok: { terminal: 'T9' } }, { ok: 'T9' }],
    ['conversationOpen', { agent: 1 }, 'conversation_open', { ok: { action: 'focus', terminal: 'T' } }, { ok: { action: 'focus', terminal: 'T' } }],
    ['conversationOpen', { agent: 1 }, 'conversation_open', { ok: { action: 'focus' } }, { err: { code: 'error', reason: cannot('conversation_open', { action: 'focus' }) } }],
    ['projectSelect', { project: 1 }, 'project_select', { ok: { at: 5 } }, { ok: { at: 5 } }],
    ['chooseIdeaParent', undefined, 'choose_idea_parent', { ok: null }, { ok: null }],
    ['chooseSpecFolder', { project: 1, ticket: 't' }, 'spec_choose_folder', { ok: 'none' }, { ok: null }],
    ['specContext', { project: 1, path: 'p' }, 'spec_context', { ok: 3 }, { ok: { kind: 'none' } }],
    ['specsCli', undefined, 'specs_cli', { ok: { at: 2500, path: '/bin/o', store_list: 'yes' } },
      { ok: { found: true, at: 2, path: '/bin/o', store_list: false } }],
    ['gitUserName', undefined, 'git_user_name', { ok: 5 }, { err: new Error(cannot('git_user_name', 5)) }],
    ['openFolder', undefined, 'open_folder', { ok: { held: { path: '/p', shown: '~/p', projects: [{ id: 1, name: 'n' }] } } },
      { ok: { held: { path: '/p', shown: '~/p', projects: [{ id: 1, name: 'n' }] } } }],
    ['openFolder', undefined, 'open_folder', { ok: { held: { path: '/p', shown: '~/p', projects: [{ id: 'x', name: 'n' }] } } },
      { err: new Error(cannot('open_folder', { held: { path: '/p', shown: '~/p', projects: [{ id: 'x', name: 'n' }] } })) }],
    ['linkFolder', { project: 3 }, 'link_folder', { ok: { already: 'F' } }, { ok: { already: 'F' } }],
    ['fileRead', { project: 1, folder: 'F', path: 'a' }, 'file_read', { err: 'plain' }, { err: { code: 'error', reason: 'plain' } }],
  ];
  for (const [name, args, command, answer, want, logged] of rows) {
    const { shim, client, lines } = rig({ [command]: answer });
    const got = await caught((client[name] as (a?: object) => Promise<unknown>)(args));
    assert.deepEqual(got, want, `${name} ${JSON.stringify(answer)}`);
    assert.equal(shim.invoked[0]!.cmd, command);
    assert.deepEqual(lines, logged ?? [], name);
  }
});

test('the Settings client reads the settings record', async () => {
  const good = { settings: { a: 1 }, shells: ['/bin/sh'], section: 'keyboard', choice: 'dark' };
  const rows: [unknown, unknown][] = [
    [good, { ok: { settings: { a: 1 }, shells: ['/bin/sh'], section: 'keyboard', choice: 'dark' } }],
    [{ ...good, idea_folder_shown: '~/i' }, { ok: { settings: { a: 1 }, shells: ['/bin/sh'], idea_folder_shown: '~/i', section: 'keyboard', choice: 'dark' } }],
    [{ ...good, section: 'fonts' }, 'unreadable'],
    [{ ...good, choice: 'blue' }, 'unreadable'],
    [{ ...good, shells: [1] }, 'unreadable'],
  ];
  for (const [answer, want] of rows) {
    const { settings } = rig({ settings_read: { ok: answer } });
    const got = await caught((settings.settingsRead as () => Promise<unknown>)());
    if (want === 'unreadable') assert.match(String((got as { err: Error }).err?.message), /^Brelk cannot read the answer of settings_read: /);
    else assert.deepEqual(got, want);
  }
  const { settings } = rig({ keymaps_write: { ok: 'later' }, thread_common_replies: { ok: { replies: [{ text: 'a', uses: 2 }, { text: 3, uses: 1 }] } } });
  assert.match(String(((await caught((settings.keymapsWrite as (a: object) => Promise<unknown>)({ body: {} }))) as { err: Error }).err.message), /keymaps_write: "later"/);
  assert.deepEqual(await (settings.threadCommonReplies as () => Promise<unknown>)(), [{ text: 'a', uses: 2 }]);
  await settle();
});
