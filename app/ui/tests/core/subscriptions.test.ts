import assert from 'node:assert/strict';
import { test } from 'node:test';
import { mainSubscriptions, settingsSubscriptions } from '../../src/core/subscriptions.js';
import { shellOver } from '../../src/core/shell.js';
import { FakeShim, recorder, settle } from './fake.js';

const terminal = {
  id: 'T1', folder: '/w', running: true, cause: null, reason: null, path: null, opened_at: 1, next_offset: 0,
  project: 3, folder_id: 'F1', shell: '/bin/zsh', marks: true, command: { name: 'ls', line: null }, status: null,
  unseen: false, mac_restarted: false,
};
const branch = { kind: 'branch', name: 'main', unborn: false, repository: '/w/.git' };
const folder = { id: 'F1', role: 'home', path: '/w', shown: '~/w', linked_at: 5, state: branch };
const project = { id: 3, made_at: 1, active_at: 2, name: 'w', kind: 'in-place', state: 'active', group: 'idle', folders: [folder] };
const projectRead = { ...project, folders: [folder], agents: [], terminals: [], pulls: [], threads: 0, unsent: 0 };
const comment = { id: 1, created_at: 2, rev: 1, author: 'you', body: 'hi', pending: false, edited_at: null, token: null };
const thread = {
  id: 9, project: 3, line: 4, span: 1, rev: 2, folder: 'F1', path: 'a.txt', snippet: null, unlinked: null,
  outdated: false, state: 'open', turn: 'agent', author: 'you', comments: [comment], pull: '12', bogus: 1,
};
const threadRead = { ...thread, pull: 12, comments: [comment] } as Record<string, unknown>;
delete threadRead.bogus;
const agent = {
  id: 1, project: 3, started_at: 5, terminal: 'T1', folder: null, harness: 'h', name: 'A', renamed: false,
  unseen: true, state: 'idle', ended_at: null, resume: { can: false }, held_threads: [9],
};
const agentRead = {
  id: 1, project: 3, started_at: 5, terminal: 'T1', folder: null, harness: 'h', name: 'A', renamed: false,
  unseen: true, state: 'idle', ended_at: null, resume: { can: false, reason: null }, rested: false, copy_id: false,
  archived: false, deleted: false, last_prompt: null, subagents: 0, held: [9],
};
const settings = { settings: { font: 'x' }, shells: ['/bin/zsh'], idea_folder_shown: '~/ideas' };
const NONE = Symbol('no payload check');
const GENERIC = Symbol('the generic line');

type Row = [string, string, string, unknown, unknown, unknown | typeof NONE, (string | typeof GENERIC)?];
// [method, event, failure text, good payload, what the handler gets, a payload that fails, its log line]
const MAIN: Row[] = [
  ['onCloseItem', 'brelk:close-item', '⌘W closes no item', {}, undefined, NONE],
  ['onWaiting', 'brelk:waiting', 'the full-disk notice does not follow the disk', { waiting: true }, true, 'waiting'],
  ['onAppearance', 'brelk:appearance', 'the window does not follow View › Appearance', 'dark', 'dark', NONE],
  ['onNotice', 'brelk:notice', 'a notice while Brelk runs does not show', { kind: 'x' }, { kind: 'x' }, NONE],
  ['onSettings', 'brelk:settings', 'the window does not follow the settings', settings, settings, { settings: {}, shells: [1] }],
  ['onInstall', 'brelk:install-state', 'the tab Threads does not follow the install', { harness: 'h', status: 's', reason: 'r' }, { harness: 'h', status: 's' }, 7],
  ['onKeymaps', 'brelk:keymaps', 'the window does not follow the keymaps', { a: 1 }, { a: 1 }, NONE],
  ['onTerminal', 'brelk:terminal', 'the terminals do not follow the background process', terminal, terminal, { ...terminal, status: 256 }],
  ['onTerminalEnded', 'brelk:terminal-ended', 'the end of a shell does not show',
    { terminal: 'T1', cause: 'other', reason: null, path: null, extra: 1 }, { terminal: 'T1', cause: 'other', reason: null, path: null },
    { terminal: 'T1', cause: 'bored', reason: null, path: null }],
  ['onTerminalClosed', 'brelk:terminal-closed', 'a closed terminal keeps its pane', { terminal: 'T1' }, 'T1', { terminal: 1 }],
  ['onPanesFlag', 'brelk:panes-flag', 'the pane layouts are not kept', { panes: true }, true, { panes: 'yes' }],
  ['onStagesFlag', 'brelk:stages-flag', 'the layouts of Columns 3 and 4 are not kept', { stages: false }, false, {}],
  ['onNewTerminal', 'brelk:new-terminal', '⌘T opens no terminal', null, undefined, NONE],
  ['onCloseTerminal', 'brelk:close-terminal', '⌥⌘W closes no terminal', null, undefined, NONE],
  ['onConnection', 'brelk:connection', 'the window does not follow the background process',
    { state: 'cannotStart', reason: 'newerSchema', found: 3, known: 2 }, { state: 'cannotStart', reason: 'newerSchema', found: 3, known: 2 },
    { state: 'cannotStart', reason: 'newerSchema', found: '3', known: 2 },
    'Brelk cannot read a state of the connection: {"state":"cannotStart","reason":"newerSchema","found":"3","known":2}'],
  ['onNotices', 'brelk:notices', 'the notices of the background process do not show', [], [], NONE],
  ['onProjectRemoved', 'brelk:project-removed', 'the Sidebar does not follow a removed project', { project: 4 }, 4, { project: -1 }],
  ['onRemoveProject', 'brelk:remove-project', '⌥⌘⌫ removes no project', null, undefined, NONE],
  ['onProjects', 'brelk:projects', 'the Sidebar does not get the projects', { projects: [project], count: 1 },
    { projects: [projectRead], count: 1, bands: [] }, { projects: [project] }],
  ['onFolderState', 'brelk:folder-state', 'the Sidebar does not follow the folders', { project: 3, folder: 'F1', state: branch },
    { project: 3, folder: 'F1', state: branch }, { project: 3, folder: 'F1', state: { kind: 'branch', name: 'main' } }],
  ['onOpenFolder', 'brelk:open-folder', '⇧⌘O opens no folder', null, undefined, NONE],
  ['onSave', 'brelk:save', '⌘S saves nothing', null, undefined, NONE],
  ['onQuitAsked', 'brelk:quit-asked', 'a quit does not ask about unsaved edits', { stop: true }, true, NONE],
  ['onViewedChanged', 'brelk:viewed-changed', 'the checkbox Viewed does not follow the disk',
    { project: 3, folder: 'F1', paths: ['a'] }, { project: 3, folder: 'F1', paths: ['a'] }, { project: 3, folder: 'F1', paths: [1] }],
  ['onFilesIndexed', 'brelk:files-indexed', 'Go to… does not refresh the files after a walk', { project: 3 }, { project: 3 }, { project: 1.5 }],
  ['onFilesChanged', 'brelk:files-changed', 'the tree and the views do not follow the disk',
    { project: 3, folder: 'F1', paths: [] }, { project: 3, folder: 'F1', paths: [] }, { project: 3, paths: [] }],
  ['onGitStatus', 'brelk:git-status', 'the Git panel does not follow the folders',
    { project: 3, folder: 'F1', status: { files: [] } }, { project: 3, folder: 'F1', status: { files: [] } }, { project: 3, folder: 'F1', status: 'clean' }],
  ['onThreads', 'brelk:threads', 'the threads do not follow the background process',
    { project: 3, epoch: 1, cursor: 2, threads: [thread], gone: { threads: [1], comments: [] } },
    { project: 3, epoch: 1, cursor: 2, threads: [threadRead], gone: { threads: [1], comments: [] } },
    { project: 3, epoch: 1, cursor: 2, threads: [thread], gone: { threads: [-1], comments: [] } }],
  ['onPulls', 'brelk:pulls', 'the tab PRs does not follow the pull requests', { project: 3 }, 3, { project: '3' }],
  ['onPullDetail', 'brelk:pull-detail', 'the details of a pull request do not follow the pull request',
    { project: 3, pull: 'P1' }, { project: 3, pull: 'P1' }, { project: 3, pull: 1 }],
  ['onAvatars', 'brelk:avatars', 'the avatars do not follow GitHub', { logins: ['Ann', 4, 'bob'] }, ['ann', 'bob'], { logins: 'ann' }],
  ['onBriefChanged', 'brelk:brief-changed', 'the brief does not follow the project', { project: 3 }, { project: 3 }, {}],
  ['onSpecsChanged', 'specs-changed', 'the Tasks tab does not follow the disk', { project: 3, specs: [] }, { project: 3, specs: [] }, { project: 3 }],
  ['onSpecFileChanged', 'spec-file-changed', 'an open spec file does not follow the disk',
    { project: 3, spec: 's', paths: [] }, { project: 3, spec: 's', paths: [] }, { project: 3, spec: 's' }],
  ['onHoldsChanged', 'holds-changed', 'the Tasks tab does not follow the disk', { project: 3 }, { project: 3 }, { project: null }],
  ['onAgents', 'brelk:agents', 'the agents do not follow the background process', { project: 3, agents: [agent] },
    { project: 3, agents: [agentRead] }, { project: 3, agents: [{ ...agent, state: 'asleep' }] }],
  ['onStartFailed', 'brelk:project-start-failed', 'a failed start shows no alert',
    { project: 3, name: 'n', image: 'i', reason: 'r', made_by: 'robot' },
    { project: 3, name: 'n', image: 'i', reason: 'r', removed: [], kept: [], madeBy: 'you' }, { project: 3, name: 'n', image: 'i' }],
  ['onProjectChanges', 'brelk:project-changes', 'the Inspector does not follow the changes',
    { project: 3, folder: 'F1', repo: 'r', changes: [] }, { project: 3, folder: 'F1', changes: [], repo: 'r' }, { project: 3, folder: 'F1' }],
  ['onStartIdea', 'brelk:start-idea', '⌘N starts no idea', null, undefined, NONE],
  ['onLspDiagnostics', 'brelk:lsp-diagnostics', 'editor diagnostics do not follow the language server', { d: 1 }, { d: 1 }, NONE],
  ['onLspStatus', 'brelk:lsp-status', 'language server status does not update', { s: 1 }, { s: 1 }, NONE],
];
const SETTINGS: Row[] = [
  ['onKeymaps', 'brelk:keymaps', 'the Settings window does not follow the keymaps', { a: 1 }, { a: 1 }, NONE],
  ['onInstall', 'brelk:install', 'the Settings window does not follow the install',
    { harness: 'h', status: 's', reason: 5 }, { harness: 'h', status: 's' }, 'installing'],
  ['onConnection', 'brelk:connection', 'the Settings window does not follow the background process',
    { state: 'hung', pid: null }, { state: 'hung', pid: null }, { state: 'hung' }, 'Brelk cannot read a state of the connection: {"state":"hung"}'],
  ['onSettings', 'brelk:settings', 'the Settings window does not follow the settings', settings, settings, { settings: 1, shells: [] }],
  ['onAppearance', 'brelk:appearance', 'the Settings window does not follow View › Appearance', 'light', 'light', NONE],
  ['onSection', 'brelk:settings-section', 'Open Settings… does not switch the open Settings window', 'keyboard', 'keyboard', 'fonts'],
];

async function check(kind: 'main' | 'settings', rows: Row[]) {
  for (const [method, event, text, good, want, bad, line] of rows) {
    const shim = new FakeShim();
    const { lines, log } = recorder();
    const client = (kind === 'main' ? mainSubscriptions : settingsSubscriptions)(shellOver(shim), log) as unknown as
      Record<string, (h: (v: unknown) => void) => () => void>;
    const got: unknown[] = [];
    const stop = client[method]!((v) => got.push(v));
    await settle();
    assert.equal(shim.listeners.get(event)?.size, 1, `${method} listens to ${event}`);
    shim.emit(event, good);
    assert.deepEqual(got, [want], `${method} hands on a good payload`);
    if (bad !== NONE) {
      shim.emit(event, bad);
      assert.equal(got.length, 1, `${method} drops ${JSON.stringify(bad)}`);
      const expected = line ?? `Brelk cannot read a payload of ${event}: ${JSON.stringify(bad)}`;
      assert.deepEqual(lines, [expected], `${method}'s line`);
    }
    stop();
    shim.emit(event, good);
    assert.equal(got.length, 1, `${method}: nothing after the unsubscribe`);

    // The failure text when the shell cannot listen.
    const failing = new FakeShim();
    failing.failListen = 'gone';
    const failed = recorder();
    const c2 = (kind === 'main' ? mainSubscriptions : settingsSubscriptions)(shellOver(failing), failed.log) as unknown as
      Record<string, (h: (v: unknown) => void) => () => void>;
    c2[method]!(() => {});
    await settle();
    assert.deepEqual(failed.lines, [`Brelk cannot listen to ${event}, so ${text}.`], `${method}'s failure text`);
  }
}

test('every subscription of the main window hands on a good payload, drops a bad one with its line, and says what stops working', async () => {
  await check('main', MAIN);
});

test('every subscription of the Settings window does the same', async () => {
  await check('settings', SETTINGS);
});

test('a shell command payload that is not a text is ignored without a line', async () => {
  const shim = new FakeShim();
  const { lines, log } = recorder();
  const got: unknown[] = [];
  mainSubscriptions(shellOver(shim), log).onShellCommand((v) => got.push(v));
  await settle();
  shim.emit('brelk:shell-command', { cmd: 1 });
  shim.emit('brelk:shell-command', 'clear');
  assert.deepEqual(got, ['clear']);
  assert.deepEqual(lines, []);
});

test('a quit asked without stop true reads as false', async () => {
  const shim = new FakeShim();
  const got: unknown[] = [];
  mainSubscriptions(shellOver(shim)).onQuitAsked((v) => got.push(v));
  await settle();
  for (const p of [{ stop: 'yes' }, null, { stop: true }]) shim.emit('brelk:quit-asked', p);
  assert.deepEqual(got, [false, false, true]);
});

test('the waits of the Tasks tab are asked of the project, and a failed ask hands nothing', async () => {
  const shim = new FakeShim();
  const { lines, log } = recorder();
  const got: unknown[] = [];
  shim.answers.set('specs_waits', () => Promise.resolve({
    lines: [
      { project: 3, spec: 's', row: 'r1', line: 4, title: 'T', kind: 'review', counts: true, since: 61500, spec_name: 'S', pr: 2 },
      { project: 3, spec: 's', row: 'r2', line: 5, title: 'U', kind: 'later' },
    ],
  }));
  const subs = mainSubscriptions(shellOver(shim), log);
  subs.onTaskWaits((w) => got.push(w));
  await settle();
  shim.emit('specs-waits', { project: 3 });
  shim.emit('specs-waits', { project: 'x' });
  await settle();
  assert.deepEqual(shim.invoked, [{ cmd: 'specs_waits', args: { project: 3 } }]);
  assert.deepEqual(got, [[{ project: 3, spec: 's', row: 'r1', line: 4, title: 'T', kind: 'review', raises: true, since: 61, specName: 'S', pr: 2 }]]);
  assert.deepEqual(lines, ['Brelk cannot read a payload of specs-waits: {"project":"x"}']);
  shim.answers.set('specs_waits', () => Promise.reject('no daemon'));
  shim.emit('specs-waits', { project: 3 });
  await settle();
  assert.equal(got.length, 1);
  assert.equal(lines[1], 'Brelk cannot read the waits of the project.');
});

test('onSpecsHomes and onSpecsStores follow nothing yet', () => {
  const shim = new FakeShim();
  const subs = mainSubscriptions(shellOver(shim));
  subs.onSpecsHomes(() => {})();
  subs.onSpecsStores(() => {})();
  assert.equal(shim.listeners.size, 0);
});
