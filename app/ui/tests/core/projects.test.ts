import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { test } from 'node:test';
import { briefBlocks } from '../../src/core/projects/brief.js';
import { snoozeUntil } from '../../src/core/projects/snooze.js';
import { Briefs, Selection, Touches, Watch, lastSelected, makingCount, offerTexts, projectMenu, renameTo, startFailedNotice, type ProjectRecord } from '../../src/core/projects/stores.js';
import {
  CANNOT_ACT_LINE, OLDER_LINE, SLOW_LINE, WorktreeDialog, branchFromName, errorLine, launchLine, nameAndPrompt,
  promptFits, type AgentShape, type Timers,
} from '../../src/core/projects/worktree.js';

test('the name is the first line with text in it, cut at 80 characters; the prompt the lines after it', () => {
  const long = 'Rewrite the session loader so that it reads the old files and the new ones alike, then drops the old';
  const cases: [string, string, string][] = [
    ['', '', ''],
    ['   \n\t\n  ', '', ''],
    ['Fix the login', 'Fix the login', ''],
    ['\n\n  Fix\tthe login  \nkeep the old path\n\nand test it', 'Fix the login', 'keep the old path\n\nand test it'],
    [long, long.slice(0, 80).trim(), ''],
    ['a'.repeat(79) + ' bcd', 'a'.repeat(79), ''],
    ['\u0007Bell\u001b[0m done\r\nnext', 'Bell[0m done', 'next'],
    ['Réparer l’écran 🎉 ' + '日本'.repeat(40), Array.from('Réparer l’écran 🎉 ' + '日本'.repeat(40)).slice(0, 80).join(''), ''],
    ['?!… —\nprompt', '?!… —', 'prompt'],
  ];
  for (const [text, name, prompt] of cases) assert.deepEqual(nameAndPrompt(text), { name, prompt }, JSON.stringify(text));
});

test('the branch is made from the name: lower case, dashes, 48 characters, no trailing dash', () => {
  const cases: [string, string][] = [
    ['Fix the Login', 'fix-the-login'],
    ['  --Hello,   World!!  ', 'hello-world'],
    ['?!… —', ''],
    ['', ''],
    ['Réparer l’écran 2', 'r-parer-l-cran-2'],
    ['日本語のタイトル', ''],
    ['abcdefghij '.repeat(5), 'abcdefghij-abcdefghij-abcdefghij-abcdefghij-abcd'],
    ['a'.repeat(47) + ' b', 'a'.repeat(47)],
  ];
  for (const [name, branch] of cases) {
    assert.equal(branchFromName(name), branch, JSON.stringify(name));
    assert.ok(branchFromName(name).length <= 48 && !branchFromName(name).endsWith('-'));
  }
});

const ARGUMENT: AgentShape = { id: 'claude', prompt_argument: true };
const FLAG: AgentShape = { id: 'fast', launch: 'fast-cli --quiet', prompt_flag: '--prompt' };
const NONE: AgentShape = { id: 'plain', launch: 'plain-agent' };

test('the launch line quotes the prompt for a POSIX shell in each agent shape', () => {
  const prompts: [string, string, string][] = [
    // prompt, its single-quoted word, what the agent gets
    ['fix it', `'fix it'`, 'fix it'],
    [`don't "stop"`, `'don'\\''t "stop"'`, `don't "stop"`],
    ['a\\b\\\\c', `'a\\b\\\\c'`, 'a\\b\\\\c'],
    ['cost $HOME `id` $(id)', `'cost $HOME \`id\` $(id)'`, 'cost $HOME `id` $(id)'],
    ['line one\nline two', `'line one\nline two'`, 'line one\nline two'],
    ['line one\r\nline two\rthree', `'line one\nline two\nthree'`, 'line one\nline two\nthree'],
    ['a\tb\u0007c', `'a    bc'`, 'a    bc'],
    [`''`, `''\\'''\\'''`, `''`],
  ];
  for (const [prompt, word, got] of prompts) {
    const withArgument = launchLine(ARGUMENT, prompt);
    const withFlag = launchLine(FLAG, prompt);
    assert.equal(withArgument, `claude -- ${word}`);
    assert.equal(withFlag, `fast-cli --quiet --prompt=${word}`);
    assert.equal(launchLine(NONE, prompt), 'plain-agent');
    // A real shell reads each line back to the same words.
    const argv = (line: string) => {
      const done = spawnSync('sh', ['-c', `set -- ${line}; for a in "$@"; do printf '%s\\0' "$a"; done`]);
      return done.stdout.toString().split('\0').slice(0, -1);
    };
    assert.deepEqual(argv(withArgument), ['claude', '--', got], prompt);
    assert.deepEqual(argv(withFlag), ['fast-cli', '--quiet', `--prompt=${got}`], prompt);
  }
  // A blank prompt adds nothing.
  assert.equal(launchLine(ARGUMENT, ' \n\t '), 'claude');
  assert.equal(launchLine(FLAG, ''), 'fast-cli --quiet');
});

test('the prompt fits when empty, without an agent, or not blank and at most 4000 characters', () => {
  assert.ok(promptFits('', ARGUMENT));
  assert.ok(promptFits('   ', null));
  assert.ok(!promptFits(' \t\n', ARGUMENT));
  assert.ok(promptFits('é'.repeat(4000), ARGUMENT));
  assert.ok(!promptFits('é'.repeat(4001), ARGUMENT));
  assert.ok(!promptFits('\t'.repeat(1001), ARGUMENT));
});

test('the error lines by code, and an unknown code with its reason', () => {
  const cases: [unknown, string][] = [
    [{ code: 'exists', reason: 'x' }, 'A branch or a folder with that name exists.'],
    [{ code: 'invalid', reason: 'x' }, 'This is not a good name, branch or folder.'],
    [{ code: 'git', reason: 'fatal: bad ref' }, 'Git says: fatal: bad ref'],
    [{ code: 'git', reason: 'é'.repeat(500) }, `Git says: ${'é'.repeat(400)}`],
    [{ code: 'disk-full', reason: 'x' }, 'The disk is full, so Brelk cannot save the project.'],
    [{ code: 'cannot-save', reason: 'x' }, 'Brelk cannot save the project.'],
    [{ code: 'not-found', reason: 'x' }, 'The folder is gone.'],
    [{ code: 'held', reason: 'x' }, 'A project holds that folder.'],
    [{ code: 'error', reason: 'the home folder is not known' }, 'Brelk cannot start the project: the home folder is not known'],
    [{ code: 'surprise', reason: 'something new' }, 'Brelk cannot start the project: something new'],
  ];
  for (const [failure, line] of cases) assert.equal(errorLine(failure), line);
});

test('snooze ends around a day and a week boundary and a daylight-saving change', () => {
  const before = process.env.TZ;
  try {
    process.env.TZ = 'Europe/Berlin';
    const s = (text: string) => Date.parse(text) / 1000;
    // Sunday 23:30 local: tomorrow is Monday 09:00, next week that same Monday.
    const sunday = new Date('2026-03-01T23:30:00+01:00');
    assert.equal(snoozeUntil('tomorrow', sunday), s('2026-03-02T09:00:00+01:00'));
    assert.equal(snoozeUntil('week', sunday), s('2026-03-02T09:00:00+01:00'));
    // Monday 00:10: next week is seven days ahead.
    const monday = new Date('2026-03-02T00:10:00+01:00');
    assert.equal(snoozeUntil('week', monday), s('2026-03-09T09:00:00+01:00'));
    assert.equal(snoozeUntil('tomorrow', monday), s('2026-03-03T09:00:00+01:00'));
    // Saturday before the clocks go forward (29 March): 09:00 is in summer time.
    const saturday = new Date('2026-03-28T21:00:00+01:00');
    assert.equal(snoozeUntil('tomorrow', saturday), s('2026-03-29T09:00:00+02:00'));
    assert.equal(snoozeUntil('week', saturday), s('2026-03-30T09:00:00+02:00'));
    assert.equal(snoozeUntil('1h', saturday), s('2026-03-28T22:00:00+01:00'));
    assert.equal(snoozeUntil('3h', new Date(1_000_000_500)), 1_000_000 + 10800);
    assert.equal(snoozeUntil('indefinite', saturday), 0);
    assert.equal(snoozeUntil('unsnooze', saturday), undefined);
    process.env.TZ = 'America/New_York';
    // 23:59 on a Wednesday in New York is Thursday in UTC; tomorrow is still Thursday 09:00 there.
    assert.equal(snoozeUntil('tomorrow', new Date('2026-11-04T23:59:00-05:00')), s('2026-11-05T09:00:00-05:00'));
    // The clocks go back on Sunday 1 November.
    assert.equal(snoozeUntil('week', new Date('2026-10-31T12:00:00-04:00')), s('2026-11-02T09:00:00-05:00'));
  } finally {
    if (before === undefined) delete process.env.TZ;
    else process.env.TZ = before;
  }
});

// Timers that run when the test moves the clock.
class FakeTimers implements Timers {
  now = 0;
  private next = 1;
  private readonly due = new Map<number, { at: number; run: () => void }>();
  set(run: () => void, ms: number): unknown {
    const id = this.next++;
    this.due.set(id, { at: this.now + ms, run });
    return id;
  }
  clear(handle: unknown): void {
    this.due.delete(handle as number);
  }
  tick(ms: number): void {
    const end = this.now + ms;
    for (;;) {
      const first = [...this.due.entries()].filter(([, t]) => t.at <= end).sort((a, b) => a[1].at - b[1].at)[0];
      if (!first) break;
      this.due.delete(first[0]);
      this.now = first[1].at;
      first[1].run();
    }
    this.now = end;
  }
}

const settle = () => new Promise((r) => setImmediate(r));
const candidate = (image: string, extra: object = {}) => ({ image, name: image, kind: 'repository', checked: true, ...extra });

function rig(canAct = () => true) {
  const timers = new FakeTimers();
  const asked: { fields: Record<string, unknown>; answer: (v: unknown) => void; fail: (e: unknown) => void }[] = [];
  const started: Record<string, unknown>[] = [];
  let startAnswer: () => Promise<unknown> = async () => ({ id: 9 });
  const dialog = new WorktreeDialog({
    timers, canAct, agents: [ARGUMENT, FLAG],
    preview: (fields) => new Promise((answer, fail) => asked.push({ fields, answer, fail })),
    start: (fields) => { started.push(fields); return startAnswer(); },
  });
  return { timers, asked, started, dialog, setStart: (f: () => Promise<unknown>) => { startAnswer = f; } };
}

test('the preview waits 300 ms after the last edit, goes at once for Start from, and uses only the newest answer', async () => {
  const { timers, asked, dialog } = rig();
  dialog.open();
  assert.deepEqual(asked.map((a) => a.fields), [{ start: 'default' }]);
  dialog.editText('Fix');
  timers.tick(200);
  dialog.editText('Fix the login\nplease');
  timers.tick(299);
  assert.equal(asked.length, 1);
  timers.tick(1);
  assert.deepEqual(asked[1]!.fields, { start: 'default', name: 'Fix the login' });
  dialog.chooseStart('head');
  assert.deepEqual(asked[2]!.fields, { start: 'head', name: 'Fix the login' });
  // The older answers come last and are dropped.
  asked[2]!.answer({ branch: 'fix-the-login', candidates: [candidate('app')] });
  await settle();
  assert.ok(dialog.canStart());
  asked[1]!.answer({ branch: 'old', candidates: [] });
  asked[0]!.answer({ branch: 'older', candidates: [] });
  await settle();
  assert.equal(dialog.preview?.branch, 'fix-the-login');
  assert.ok(dialog.canStart());
  // A typed branch is sent once typed, even empty; until the newest preview answers, no start.
  dialog.editBranch('');
  assert.ok(!dialog.canStart());
  timers.tick(300);
  assert.deepEqual(asked[3]!.fields, { start: 'head', name: 'Fix the login', branch: '' });
  asked[3]!.answer({ branch: '', candidates: [candidate('app')] });
  await settle();
  assert.ok(dialog.canStart());
  assert.equal(dialog.startFields().branch, '');
});

test('"Git is still working." shows 10 s after a preview that has not answered, until it answers', async () => {
  const { timers, asked, dialog } = rig();
  dialog.open();
  timers.tick(9999);
  assert.ok(!dialog.statusLines().includes(SLOW_LINE));
  timers.tick(1);
  assert.ok(dialog.statusLines().includes(SLOW_LINE));
  asked[0]!.answer({ branch: '', candidates: [] });
  await settle();
  assert.ok(!dialog.statusLines().includes(SLOW_LINE));
});

test('"Start Project" is enabled only when every rule holds', async () => {
  let connected = true;
  const { timers, asked, dialog } = rig(() => connected);
  dialog.open();
  dialog.editText('Task\nprompt');
  timers.tick(300);
  asked[1]!.answer({ branch: 'task', candidates: [candidate('app'), candidate('docs', { kind: 'folder', checked: false })] });
  await settle();
  assert.ok(dialog.canStart());
  connected = false;
  assert.ok(!dialog.canStart());
  assert.ok(dialog.statusLines().includes(CANNOT_ACT_LINE));
  connected = true;
  const app = dialog.preview!.candidates[0]!;
  dialog.setChecked(app, false);
  assert.ok(!dialog.canStart());
  dialog.setChecked(dialog.preview!.candidates[1]!, true);
  assert.ok(dialog.canStart());
  dialog.setChecked(app, true);
  // A blank prompt with an agent that takes it: off; with no agent: on.
  dialog.editText('Task\n \t ');
  timers.tick(300);
  asked[2]!.answer({ branch: 'task', candidates: [candidate('app'), candidate('bad', { refusal: 'Has changes.' })] });
  await settle();
  assert.ok(!dialog.canStart(), 'a checked candidate is refused');
  dialog.setChecked(dialog.preview!.candidates[1]!, false);
  assert.ok(dialog.canStart());
  dialog.chooseAgent('claude');
  assert.ok(!dialog.canStart());
  dialog.chooseAgent(null);
  assert.ok(dialog.canStart());
  // No name: off.
  dialog.editText('\n\n');
  timers.tick(300);
  asked[3]!.answer({ branch: '', candidates: [candidate('app')] });
  await settle();
  assert.ok(!dialog.canStart());
});

test('a preview answer that does not read shows the unreadable line and keeps "Start Project" off', async () => {
  const { asked, dialog } = rig();
  dialog.editText('Name');
  dialog.chooseStart('default');
  asked[0]!.fail({ code: 'error', reason: 'Brelk cannot read the answer of project_worktree_preview: {"branch":1}' });
  await settle();
  assert.equal(dialog.error, 'Brelk cannot start the project: Brelk cannot read the answer of project_worktree_preview: {"branch":1}');
  assert.ok(!dialog.canStart());
  // A candidate that does not read is refused the same way.
  dialog.chooseStart('head');
  asked[1]!.answer({ branch: 'name', candidates: [{ image: 'app' }] });
  await settle();
  assert.match(dialog.error ?? '', /^Brelk cannot start the project: Brelk cannot read the answer of project_worktree_preview: /);
  assert.ok(!dialog.canStart());
});

test('an older background process is marked and gets no more previews; the start sends the fields', async () => {
  const { timers, asked, dialog, started, setStart } = rig();
  dialog.open();
  dialog.editText("Fix it\ndon't stop");
  dialog.chooseAgent('fast');
  timers.tick(300);
  asked[1]!.answer({ branch: '', candidates: [candidate('app'), candidate('lib', { checked: false }), candidate('docs')] });
  await settle();
  setStart(async () => { throw { code: 'exists', reason: 'x' }; });
  assert.equal(await dialog.startProject(), null);
  assert.equal(dialog.error, 'A branch or a folder with that name exists.');
  assert.deepEqual(started[0], {
    name: 'Fix it', checkouts: ['app', 'docs'], branch: 'fix-it', start: 'default',
    launch: { line: `fast-cli --quiet --prompt='don'\\''t stop'` },
  });
  setStart(async () => ({ id: 4 }));
  assert.deepEqual(await dialog.startProject(), { id: 4 });
  dialog.chooseStart('head');
  asked[2]!.fail({ code: 'error', reason: 'the background process does not know this request: project.worktree-preview' });
  await settle();
  assert.ok(dialog.older);
  assert.ok(dialog.statusLines().includes(OLDER_LINE));
  assert.ok(!dialog.canStart());
  dialog.chooseStart('default');
  assert.equal(asked.length, 3);
});

const project = (extra: Partial<ProjectRecord> = {}): ProjectRecord => ({
  id: 1, name: 'App', state: 'active', group: 'active', made_at: 100, folders: [{ role: 'home', state: 'ok' }], ...extra,
});

test('selection, watch, brief and touch send what the views need and no more', async () => {
  const logged: string[] = [];
  const log = (text: string) => { logged.push(text); };
  const selects: number[] = [];
  let failSelect = false;
  const selection = new Selection(async (p) => { selects.push(p); if (failSelect) throw new Error('x'); return { at: 500 + p }; }, () => 50, log);
  await selection.selected(1);
  await selection.selected(1);
  await selection.selected(null);
  await selection.selected(1);
  await selection.selected(2);
  assert.deepEqual(selects, [1, 1, 2]);
  failSelect = true;
  await selection.selected(3);
  assert.equal(selection.key(project({ id: 3 })), 503);
  assert.equal(selection.key(project({ id: 7 })), 100);

  const watches: [number | null, boolean][] = [];
  let release: () => void = () => {};
  const watch = new Watch((p, b) => { watches.push([p, b]); return p === 1 ? new Promise((r) => { release = () => r(null); }) : Promise.resolve(); }, log);
  void watch.watch(1, false);
  void watch.watch(1, false);
  const second = watch.watch(2, true);
  await settle();
  assert.deepEqual(watches, [[1, false]], 'the next watch waits for the previous answer');
  release();
  await second;
  void watch.watch(null, false);
  await watch.again();
  assert.deepEqual(watches, [[1, false], [2, true], [null, false], [null, false]]);

  const asks: [number, string | undefined][] = [];
  const answers: ((v: unknown) => void)[] = [];
  const briefs = new Briefs((p, band) => { asks.push([p, band]); return new Promise((r) => answers.push(r)); }, log);
  const first = briefs.opened(1);
  const latest = briefs.opened(1);
  answers[1]!({ band: 'fresh', sections: [] });
  answers[0]!({ band: 'weeks', sections: [] });
  await Promise.all([first, latest]);
  assert.equal(briefs.of(1).brief?.band, 'fresh');
  assert.ok(briefs.of(1).folded);
  const unfolded = briefs.unfold(1);
  assert.deepEqual(asks[2], [1, 'hours']);
  answers[2]!({ band: 'hours', sections: [] });
  await unfolded;
  void briefs.briefChanged(1);
  assert.equal(asks.length, 4);
  briefs.fold(1, true);
  void briefs.briefChanged(1);
  assert.equal(asks.length, 4);

  let now = 0;
  const touched: number[] = [];
  const touches = new Touches(async (p) => { touched.push(p); }, () => now, log);
  touches.touched(1);
  now = 4999;
  touches.touched(1);
  touches.touched(2);
  now = 5000;
  touches.touched(1);
  assert.deepEqual(touched, [1, 2, 1]);
  assert.deepEqual(logged, ['Brelk cannot record the selection of the project.']);
});

test('the project actions menu, the unfinished count, the offer card and rename', () => {
  const gate = (act: boolean, terminals = true) => ({ canAct: () => act, terminalsAllow: () => terminals });
  const enabled = (p: ProjectRecord, act: boolean, terminals = true) =>
    Object.fromEntries(projectMenu(p, gate(act, terminals)).flatMap((i) => [i, ...(i.items ?? [])]).map((i) => [i.id, i.enabled]));
  assert.deepEqual(enabled(project(), true), {
    'new-worktree-project': true, rename: true, snooze: true, 'snooze-1h': true, 'snooze-tomorrow': true, 'snooze-indefinite': true,
  });
  assert.deepEqual(enabled(project({ state: 'making' }), true), {
    'new-worktree-project': false, rename: true, snooze: false, 'snooze-1h': false, 'snooze-tomorrow': false, 'snooze-indefinite': false,
  });
  // The folder's state as the window writes it: tagged by its kind.
  const missing = { kind: 'missing', cause: 'gone', near: '/home/u', shown: '~/shop' };
  assert.equal(enabled(project({ folders: [{ role: 'home', state: missing }] }), true)['new-worktree-project'], false);
  assert.equal(enabled(project({ folders: [{ role: 'home', state: { kind: 'branch', name: 'main', unborn: false, repository: '/r' } }] }), true)['new-worktree-project'], true);
  assert.deepEqual(enabled(project({ group: 'snoozed' }), true), { 'new-worktree-project': true, rename: true, unsnooze: true });
  assert.ok(Object.values(enabled(project(), false)).every((on) => !on));
  assert.ok(Object.values(enabled(project(), true, false)).every((on) => !on));
  assert.equal(makingCount(project({ state: 'making', folders: [{}, {}, {}] })), '0 of 3');
  assert.equal(makingCount(project({ state: 'making', ready: 2, folders: [{}, {}, {}] })), '2 of 3');
  assert.deepEqual(offerTexts({ id: 'o', path: '/home/a/wt/feature/', branch: 'feat' }), { folder: 'feature', tip: '/home/a/wt/feature/', rest: ' is on feat.' });
  assert.deepEqual(offerTexts({ id: 'o', path: '/home/a/x', shown: '~/x' }), { folder: 'x', tip: '~/x', rest: '.' });
  assert.equal(renameTo('  New  ', 'Old'), 'New');
  assert.equal(renameTo(' Old ', 'Old'), null);
  assert.equal(renameTo('  ', 'Old'), null);
});

test('the project selected last is the listed one with the latest time in the record of recent projects', () => {
  const cases: [unknown, number[], number | null][] = [
    [{ at: { 1: 100, 2: 300, 3: 200 } }, [1, 2, 3], 2],
    // A project of the record that is not listed any more does not count.
    [{ at: { 1: 100, 2: 300, 3: 200 } }, [1, 3], 3],
    // Equal times: the higher id, as the daemon orders them.
    [{ at: { 4: 50, 9: 50 } }, [4, 9], 9],
    [{ at: {} }, [1], null],
    [{ at: { 1: 'soon' } }, [1], null],
    [{ at: null }, [1], null],
    [{}, [1], null],
    [null, [1], null],
    [{ at: { 1: 100 } }, [], null],
  ];
  for (const [recent, listed, last] of cases) assert.equal(lastSelected(recent, listed), last, JSON.stringify([recent, listed]));
});

test('the notice of a start that did not finish isolates the names that carry bidirectional controls', () => {
  assert.deepEqual(startFailedNotice({ name: 'shop', image: 'shop-image', reason: 'it stopped' }),
    { text: 'The start of shop did not finish.', detail: 'shop-image: it stopped' });
  assert.deepEqual(startFailedNotice({ name: 'shop\u202Eevil', image: 'img\u202B', reason: 'it stopped' }),
    { text: 'The start of \u2068shop\u202Eevil\u2069 did not finish.', detail: '\u2068img\u202B\u2069: it stopped' });
});

test('the brief shows each section under its heading, and one line when it has nothing to tell', () => {
  const blocks = briefBlocks([
    { section: 'what-it-is', quotes: [{ text: 'A shop.', source: 'README.md' }], lines: [{ kind: 'item', text: '2 repositories' }] },
    { section: 'now', parts: [{ kind: 'waits', lines: [{ kind: 'asked', text: 'Which port?', who: 'claude' }] }] },
    { section: 'left', lines: [{ kind: 'item', text: 'login', notes: ['3 of 5 tasks'] }], more: 2 },
    { section: 'since', lines: [] },
    { section: 'next', lines: [{ kind: 'item', text: '  ' }] },
    { section: 'other', lines: [{ kind: 'item', text: 'x' }] },
  ]);
  assert.deepEqual(blocks.map((b) => [b.title, b.lines]), [
    ['What it is', ['“A shop.” (README.md)', '2 repositories']],
    ['Now', ['claude: Which port?']],
    ['Left to do', ['login (3 of 5 tasks)', 'and 2 more']],
  ]);
  assert.deepEqual(briefBlocks([]), []);
  assert.deepEqual(briefBlocks(null), []);
});
