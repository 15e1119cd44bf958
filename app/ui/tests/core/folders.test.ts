import assert from 'node:assert/strict';
import { test } from 'node:test';
import {
  FLASH_MS, FileMenuState, FolderActions, ProjectStore, failureTexts, folderBranch, folderMissing, folderName, heldTexts, unsavedQuestion,
  withFolder, type Failed, type FailureKind, type FolderCommands, type FolderViews, type HeldRecord, type ProjectLike,
} from '../../src/core/folders/folders.js';

const tick = () => new Promise<void>((r) => setTimeout(r, 0));

const shop = (): ProjectLike => ({
  id: 7, name: 'Shop', state: 'ready', folders: [
    { id: 'aa', role: 'home', path: '/home/u/src/shop' },
    { id: 'bb', role: 'attached', path: '/home/u/lib/' },
  ],
});

// A rig: scripted commands, views that record what they were told, timers by hand.
function rig(answers: Partial<Record<keyof FolderCommands, () => Promise<unknown>>> = {}) {
  const calls: string[] = [];
  const seen: unknown[][] = [];
  const logged: unknown[][] = [];
  let projects = new Map<number, ProjectLike>([[7, shop()]]);
  const state = { canAct: true, modal: false, selected: 7 as number | null, unsaved: 0, yes: true };
  const timers = new Map<number, () => void>();
  let next = 1;
  const command = (name: keyof FolderCommands) => (args?: unknown) => {
    calls.push(args === undefined ? name : `${name} ${JSON.stringify(args)}`);
    return answers[name]?.() ?? Promise.resolve(null);
  };
  const commands = {
    openFolder: command('openFolder'), openFolderNew: command('openFolderNew'), linkFolder: command('linkFolder'),
    relinkFolder: command('relinkFolder'), unlinkFolder: command('unlinkFolder'), removeProject: command('removeProject'),
    revealFolder: command('revealFolder'),
  } as FolderCommands;
  const views: FolderViews = {
    canAct: () => state.canAct,
    modalOpen: () => state.modal,
    selected: () => state.selected,
    project: (id) => projects.get(id),
    unsaved: () => state.unsaved,
    ask: async (q) => { seen.push(['ask', q]); return state.yes; },
    showHeld: (h) => seen.push(['held', h.shown]),
    hideHeld: () => seen.push(['hideHeld']),
    showFailure: (f) => seen.push(['failure', f]),
    closeFailure: () => seen.push(['closeFailure']),
    opened: (p) => seen.push(['opened', p.id]),
    select: (p, f) => seen.push(['select', p, f]),
    flash: (t) => seen.push(['flash', t]),
    put: (p) => { projects.set(p.id as number, p as ProjectLike); seen.push(['put', p.id]); },
    drop: (p) => { projects.delete(p); seen.push(['drop', p]); },
  };
  const actions = new FolderActions(commands, views, {
    set: (run) => { timers.set(next, run); return next++; },
    clear: (id) => timers.delete(id as number),
  }, (...line) => logged.push(line));
  return { actions, calls, seen, logged, state, timers, get projects() { return projects; }, set projects(p) { projects = p; } };
}

const held = (n: number): HeldRecord => ({
  path: '/home/u/src/lib', shown: '~/src/lib', projects: Array.from({ length: n }, (_, i) => ({ id: 10 + i, name: `P${i}` })),
});
const failure = (code: string, path = '', reason = 'why') => ({ code, path, reason });

test('a folder is named by its last component, without trailing slashes, and the root by "/"', () => {
  for (const [path, name] of [['/home/u/src/shop', 'shop'], ['/home/u/lib/', 'lib'], ['/', '/'], ['///', '/'], ['a', 'a'], ['/a//', 'a']]) {
    assert.equal(folderName(path!), name, path);
  }
});

test('open does nothing while an open runs, while the held sheet is up or while the window cannot act', async () => {
  const cases: [string, (r: ReturnType<typeof rig>) => Promise<void> | void][] = [
    ['cannot act', (r) => { r.state.canAct = false; }],
    ['held sheet up', async (r) => { await r.actions.open(); }],
    ['an open runs', (r) => { void r.actions.open(); }],
  ];
  for (const [name, before] of cases) {
    let release: (v: unknown) => void = () => {};
    const r = rig({
      openFolder: () => (name === 'an open runs' ? new Promise((go) => { release = go; }) : Promise.resolve({ held: held(1) })),
    });
    await before(r);
    const count = r.calls.length;
    await Promise.race([r.actions.open(), tick()]);
    assert.equal(r.calls.length, count, name);
    release(null);
  }
  // None of them: one call.
  const r = rig();
  await r.actions.open();
  assert.deepEqual(r.calls, ['openFolder']);
});

test('the other actions call nothing while the window cannot act, and the File menu removes only the selected project outside a modal view', async () => {
  const runs: [string, (a: FolderActions) => Promise<void> | void][] = [
    ['link', (a) => a.link(7)], ['relink', (a) => a.relink(7, 'bb')], ['unlink', (a) => a.unlink(7, 'bb')],
    ['remove', (a) => a.remove(7)], ['remove selected', (a) => a.removeSelected()], ['open new', (a) => a.openNew()],
  ];
  for (const [name, run] of runs) {
    const r = rig();
    r.state.canAct = false;
    await run(r.actions);
    assert.deepEqual(r.calls, [], name);
  }
  for (const [name, set] of [['modal', (s: ReturnType<typeof rig>['state']) => { s.modal = true; }],
    ['no selection', (s: ReturnType<typeof rig>['state']) => { s.selected = null; }]] as const) {
    const r = rig();
    set(r.state);
    r.actions.removeSelected();
    await tick();
    assert.deepEqual(r.calls, [], name);
  }
  const r = rig({ removeProject: async () => 'closed' });
  r.actions.removeSelected();
  await tick();
  assert.deepEqual(r.calls, ['removeProject {"project":7}']);
});

test('the held sheet names the first project and counts the others', () => {
  assert.deepEqual(heldTexts(held(1)), {
    message: '~/src/lib is in the project P0', text: 'Go to that project, or open the folder as a new project.', goTo: 'Go to P0',
  });
  assert.deepEqual(heldTexts(held(2)), {
    message: '~/src/lib is in P0 and 1 other project', text: 'Go to P0, or open the folder as a new project.', goTo: 'Go to P0',
  });
  assert.equal(heldTexts(held(3)).message, '~/src/lib is in P0 and 2 other projects');
});

test('the held sheet goes to the first project, or opens a new one whose failure names the held folder', async () => {
  const r = rig({
    openFolder: async () => ({ held: held(2) }),
    openFolderNew: () => Promise.reject(failure('busy', '', 'not now')),
  });
  await r.actions.open();
  assert.equal(r.actions.heldShown, true);
  await r.actions.open();
  assert.deepEqual(r.calls, ['openFolder'], 'no second open while the sheet is up');
  r.actions.goTo();
  assert.equal(r.actions.heldShown, false);
  assert.deepEqual(r.seen.slice(-2), [['hideHeld'], ['select', 10, undefined]]);
  assert.equal(r.actions.reached.project, 10);

  await r.actions.open();
  await r.actions.openNew();
  assert.deepEqual(r.actions.failed, { kind: 'open', failure: failure('busy', '~/src/lib', 'not now') });
  assert.equal(failureTexts(r.actions.failed!).lead, 'Brelk could not open ~/src/lib.');
  // Opened: the notice closes and the project is entered.
  const ok = rig({ openFolder: async () => ({ opened: { id: 9, name: 'New', folders: [] } }) });
  ok.actions.failed = { kind: 'open', failure: failure('busy') };
  await ok.actions.open();
  assert.deepEqual(ok.seen, [['closeFailure'], ['opened', 9]]);
});

test('the failure notice by code and action', () => {
  const cases: [FailureKind, string, string, string, string | null][] = [
    ['open', 'busy', '~/a', 'Brelk could not open ~/a.', 'why'],
    ['open', 'busy', '', 'Brelk could not open a folder.', 'why'],
    ['link', 'busy', '~/a', 'Brelk could not link ~/a to Shop.', 'why'],
    ['link', 'busy', '', 'Brelk could not link a folder to Shop.', 'why'],
    ['relink', 'busy', '~/b', 'Brelk could not relink lib to ~/b.', 'why'],
    ['relink', 'busy', '', 'Brelk could not relink lib.', 'why'],
    ['unlink', 'busy', '~/lib', 'Brelk could not unlink lib.', 'why'],
    ['unlink', 'disk-full', '~/lib', 'Brelk could not unlink lib.', 'The disk is full, so Brelk could not unlink the folder. Nothing changed.'],
    ['remove', 'busy', '', 'Brelk could not remove Shop.', 'why'],
    ['remove', 'disk-full', '', 'Brelk could not remove Shop.', 'The disk is full, so Brelk could not remove the project. Nothing changed.'],
    ['open', 'disk-full', '~/a', 'Brelk could not open ~/a.', 'why'],
    ['link', 'making', '~/a', 'Brelk could not link ~/a to Shop.', 'The project is still being made. Try again when it is ready.'],
    ['relink', 'making', '', 'Brelk could not relink lib.', 'The project is still being made. Try again when it is ready.'],
  ];
  for (const kind of ['open', 'link', 'relink', 'unlink', 'remove'] as const) {
    cases.push([kind, 'cannot-save', '~/a', "Brelk could not save the project. The disk with Brelk's data is full or not writable.", null]);
  }
  for (const [kind, code, path, lead, reason] of cases) {
    const f: Failed = { kind, project: 'Shop', folder: 'lib', failure: failure(code, path) as Failed['failure'] };
    assert.deepEqual(failureTexts(f), { lead, reason }, `${kind} ${code} ${path}`);
  }
});

test('a name with bidirectional controls is isolated in the notice and the sheets, so the words after it keep their order', () => {
  const name = '/tmp/<b>\u202Eevil';
  const held = '\u2068/tmp/<b>\u202Eevil\u2069';
  const open: Failed = { kind: 'open', failure: failure('not-found', name, `the path ${name} is not a folder`) as Failed['failure'] };
  assert.deepEqual(failureTexts(open), { lead: `Brelk could not open ${held}.`, reason: `the path ${held} is not a folder` });
  const link: Failed = { kind: 'link', project: 'Shop\u202Bx', folder: 'lib\u2067', failure: failure('busy', '~/a', 'why') as Failed['failure'] };
  assert.equal(failureTexts(link).lead, 'Brelk could not link ~/a to \u2068Shop\u202Bx\u2069.');
  // The isolate the name opens is closed too.
  assert.equal(failureTexts({ ...link, kind: 'unlink' }).lead, 'Brelk could not unlink \u2068lib\u2067\u2069\u2069.');
  // The sheets that name the folder and the project.
  const evil = { path: '/tmp/a\u202Eb', shown: '~/a\u202Eb', projects: [{ id: 1, name: 'P\u202Dq' }] };
  assert.deepEqual(heldTexts(evil), { message: '\u2068~/a\u202Eb\u2069 is in the project \u2068P\u202Dq\u2069',
    text: 'Go to that project, or open the folder as a new project.', goTo: 'Go to \u2068P\u202Dq\u2069' });
  assert.equal(unsavedQuestion('remove', 'Shop\u202E', 2).message, 'Remove \u2068Shop\u202E\u2069?');
  // A name without them stays as it is.
  assert.equal(failureTexts({ ...open, failure: failure('busy', '/tmp/<b>evil', 'why') as Failed['failure'] }).lead, 'Brelk could not open /tmp/<b>evil.');
});

test('a failure that reads shows its notice, "making" among them; one that does not is only logged', async () => {
  const making = rig({ linkFolder: () => Promise.reject(failure('making', '~/x', 'the project is being made')) });
  await making.actions.link(7);
  assert.deepEqual(making.seen, [['failure', { kind: 'link', project: 'Shop', failure: failure('making', '~/x', 'the project is being made') }]]);
  for (const [kind, run, line] of [
    ['open', (a: FolderActions) => a.open(), 'Brelk cannot open the folder.'],
    ['relink', (a: FolderActions) => a.relink(7, 'bb'), 'Brelk cannot relink the folder.'],
    ['remove', (a: FolderActions) => a.remove(7), 'Brelk cannot remove the project.'],
  ] as const) {
    const odd = new Error('Brelk cannot read the answer');
    const r = rig({ openFolder: () => Promise.reject(odd), relinkFolder: () => Promise.reject(odd), removeProject: () => Promise.reject(odd) });
    await run(r.actions);
    assert.deepEqual(r.logged, [[line, odd]], kind);
    assert.deepEqual(r.seen, [], kind);
  }
});

test('"already" selects and flashes the folder for 1200 ms, and a new flash starts the time again', async () => {
  const r = rig({ linkFolder: async () => ({ already: 'bb' }), relinkFolder: async () => ({ already: 'aa' }) });
  await r.actions.link(7);
  assert.deepEqual(r.seen, [['select', 7, 'bb'], ['flash', { project: 7, folder: 'bb' }]]);
  assert.equal(r.timers.size, 1);
  await r.actions.relink(7, 'bb');
  assert.equal(r.timers.size, 1, 'the first flash timer is gone');
  assert.deepEqual(r.actions.flashed, { project: 7, folder: 'aa' });
  assert.equal(r.projects.get(7)!.folders.length, 2, 'the record stays as it was');
  [...r.timers.values()][0]!();
  assert.equal(r.actions.flashed, null);
  assert.deepEqual(r.seen.at(-1), ['flash', null]);
  assert.equal(FLASH_MS, 1200);
});

test('linked and relinked folders go into the project; unlink and remove take them out', async () => {
  const folder = { id: 'cc', role: 'attached', path: '/srv/cc' };
  const r = rig({
    linkFolder: async () => ({ linked: folder }),
    relinkFolder: async () => ({ relinked: { id: 'bb', role: 'attached', path: '/srv/lib' } }),
    unlinkFolder: async () => 'closed',
    removeProject: () => Promise.reject(failure('not-found')),
  });
  await r.actions.link(7);
  assert.deepEqual(r.projects.get(7)!.folders.map((f) => f.id), ['aa', 'bb', 'cc']);
  await r.actions.relink(7, 'bb');
  assert.equal(r.projects.get(7)!.folders[1]!.path, '/srv/lib');
  await r.actions.unlink(7, 'cc');
  assert.deepEqual(r.projects.get(7)!.folders.map((f) => f.id), ['aa', 'bb']);
  // A removal the background process no longer knows counts as done.
  await r.actions.remove(7);
  assert.equal(r.projects.has(7), false);
  assert.deepEqual(r.seen.filter((s) => s[0] === 'failure'), []);
  // The same folder at the same path changes nothing.
  assert.equal(withFolder(shop(), { id: 'aa', path: '/home/u/src/shop' }), null);
});

test('unsaved edits ask first, and only the confirming answer goes on', async () => {
  assert.deepEqual(unsavedQuestion('unlink', 'lib', 1), { message: 'Unlink lib?', text: 'Unsaved edits in 1 file will be lost.', confirm: 'Unlink' });
  assert.deepEqual(unsavedQuestion('remove', 'Shop', 3), { message: 'Remove Shop?', text: 'Unsaved edits in 3 files will be lost.', confirm: 'Remove' });
  const r = rig({ unlinkFolder: async () => 'kept', removeProject: async () => 'kept' });
  r.state.unsaved = 1;
  r.state.yes = false;
  await r.actions.unlink(7, 'bb');
  await r.actions.remove(7);
  assert.deepEqual(r.calls, []);
  assert.deepEqual(r.seen.map((s) => (s[1] as { message: string }).message), ['Unlink lib?', 'Remove Shop?']);
  r.state.yes = true;
  await r.actions.unlink(7, 'bb');
  assert.deepEqual(r.calls, ['unlinkFolder {"project":7,"folder":"bb"}']);
  assert.equal(r.projects.get(7)!.folders.length, 2, '"kept" changes nothing');
});

test('the project store lists at each connection, keeps "older" for that connection and goes stale on a loss', async () => {
  const logged: unknown[][] = [];
  let answer: () => Promise<unknown> = async () => 'ok';
  let lists = 0;
  const store = new ProjectStore(() => { lists += 1; return answer(); }, (...l) => logged.push(l));
  assert.equal(store.status, 'waiting');
  store.connectionIs('connected');
  assert.equal(lists, 1);
  assert.equal(store.canAct(), false, 'not listed yet');
  store.listArrived();
  assert.equal(store.canAct(), true);
  store.connectionIs('reconnecting');
  assert.deepEqual([store.stale, store.listed, store.canAct()], [true, false, false]);
  answer = async () => 'older';
  store.connectionIs('connected');
  await tick();
  assert.equal(store.status, 'older');
  assert.equal(store.canAct(), false);
  store.listArrived();
  assert.equal(store.canAct(), true);
  // An "older" of a connection that has ended changes nothing.
  let late: (v: unknown) => void = () => {};
  answer = () => new Promise((go) => { late = go; });
  store.connectionIs('reconnecting');
  store.connectionIs('connected');
  store.connectionIs('reconnecting');
  late('older');
  await tick();
  assert.equal(store.status, 'ready');
  answer = () => Promise.reject(new Error('no'));
  store.connectionIs('connected');
  await tick();
  assert.deepEqual(logged.map((l) => l[0]), ['Brelk cannot list the projects, so the Sidebar keeps what it shows.']);
  // A loss before any list leaves the store waiting, not stale.
  const fresh = new ProjectStore(async () => 'ok', () => {});
  fresh.connectionIs('connected');
  fresh.connectionIs('reconnecting');
  assert.equal(fresh.stale, false);
});

test('the File menu state goes once at start, then at each change, and again after a failed send', async () => {
  const sent: boolean[] = [];
  const logged: unknown[] = [];
  let fail = false;
  const menu = new FileMenuState(async (on) => { sent.push(on); if (fail) throw new Error('no'); }, (l) => logged.push(l));
  menu.update(false);
  menu.update(false);
  menu.update(true);
  menu.update(true);
  assert.deepEqual(sent, [false, true]);
  fail = true;
  menu.update(false);
  await tick();
  fail = false;
  menu.update(false);
  assert.deepEqual(sent, [false, true, false, false]);
  assert.deepEqual(logged, ['Brelk cannot set the File menu, so it sends the state again at the next change.']);
});

test('a folder row shows the branch of its repository, or the short commit of a detached head', () => {
  const cases: [unknown, string | null][] = [
    [{ kind: 'branch', name: 'trunk', unborn: false, repository: '/r/.git' }, 'trunk'],
    [{ kind: 'branch', name: 'feature/<b>', unborn: true, repository: '/r/.git' }, 'feature/<b>'],
    [{ kind: 'detached', commit: '0123456789abcdef', repository: '/r/.git' }, '0123456'],
    [{ kind: 'reading' }, null],
    [{ kind: 'no-git' }, null],
    [{ kind: 'missing', cause: 'gone', near: '/r', shown: '~/r' }, null],
    [{ kind: 'branch', name: '' }, null],
    [{ kind: 'branch' }, null],
    ['branch', null],
    [null, null],
  ];
  for (const [state, shown] of cases) assert.equal(folderBranch(state), shown, JSON.stringify(state));
});

test('a folder is missing when its state is of the kind "missing"', () => {
  assert.equal(folderMissing({ kind: 'missing', cause: 'unmounted', near: '/media', shown: '/media/u/disk/shop' }), true);
  for (const state of [{ kind: 'branch', name: 'missing' }, { state: 'missing' }, 'missing', null, undefined]) {
    assert.equal(folderMissing(state), false, JSON.stringify(state));
  }
});
