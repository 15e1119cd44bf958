import assert from 'node:assert/strict';
import { test } from 'node:test';
import {
  badgeOf, chipTitle, countsLabel, ProblemsStore, problemsOf, serverSummary, sourceAndCode, type ServerStatus,
} from '../../src/core/lsp/problems.js';

const F = 'ab'.repeat(16);
const G = 'cd'.repeat(16);
const at = (line: number, character: number) => ({ start: { line, character }, end: { line, character: character + 1 } });
const status = (language: string, state: string, extra: Partial<ServerStatus> = {}): ServerStatus =>
  ({ project: 1, folder: F, language, server: '', state, ...extra });

function fakeClient(diagnostics: unknown = [], statuses: unknown = []) {
  const on: Record<string, (p: unknown) => void> = {};
  const stopped: string[] = [];
  const client = {
    lspDiagnostics: async () => { if (diagnostics instanceof Error) throw diagnostics; return diagnostics; },
    lspStatus: async () => { if (statuses instanceof Error) throw statuses; return statuses; },
    onLspDiagnostics: (f: (p: unknown) => void) => { on.diagnostics = f; return () => stopped.push('diagnostics'); },
    onLspStatus: (f: (p: unknown) => void) => { on.status = f; return () => stopped.push('status'); },
  };
  return { client, on, stopped };
}

test('a problem: 1-based place, severity words, source and code; no message, no problem', () => {
  const got = problemsOf(1, F, 'a.rs', [
    { range: at(2, 4), severity: 1, message: 'e', source: 'rustc', code: 'E1' },
    { severity: 2, message: 'w', code: 7, source: '' },
    { range: at(0, 0), severity: 3, message: 'i' },
    { range: at(0, 0), message: 'no severity' },
    { range: at(0, 0), severity: 9, message: 'odd' },
    { range: at(0, 0), severity: 1 },
  ]);
  assert.deepEqual(got.map((p) => [p.message, p.line, p.column, p.severity, sourceAndCode(p)]), [
    ['e', 3, 5, 'error', 'rustc E1'], ['w', 1, 1, 'warning', '7'], ['i', 1, 1, 'info', ''],
    ['no severity', 1, 1, 'hint', ''], ['odd', 1, 1, 'hint', ''],
  ]);
});

test('the store loads a project, follows its events, and a stopped server clears its folder', async () => {
  const { client, on, stopped } = fakeClient([
    { project: 1, folder: F, path: 'src/b.rs', diagnostics: [{ range: at(9, 0), severity: 2, message: 'later' }, { range: at(1, 3), severity: 1, message: 'first' }] },
    { project: 1, folder: F, path: 'src/empty.rs', diagnostics: [] },
    { project: 1, folder: G, path: 'a.py', diagnostics: [{ range: at(0, 0), severity: 1, message: 'py' }] },
  ], [status('rust', 'ready', { server: 'rust-analyzer' }), status('python', 'starting', { folder: G }), { bad: true }]);
  const store = new ProblemsStore(client);
  let changes = 0;
  store.subscribe(() => { changes += 1; });
  await store.load(1);
  assert.deepEqual(store.problems(1).map((p) => [p.path, p.line, p.message]), [['a.py', 1, 'py'], ['src/b.rs', 2, 'first'], ['src/b.rs', 10, 'later']]);
  assert.deepEqual(store.counts(1), { errors: 2, warnings: 1, total: 3 });
  assert.deepEqual(store.servers(1).map((s) => s.language), ['python', 'rust']);
  // An event replaces a file's problems; an empty one removes the file.
  on.diagnostics!({ project: 1, folder: F, path: 'src/b.rs', diagnostics: [] });
  on.diagnostics!({ project: 1, folder: F, path: 'src/c.rs', diagnostics: [{ range: at(0, 0), severity: 1, message: 'c' }] });
  assert.deepEqual(store.problems(1).map((p) => p.path), ['a.py', 'src/c.rs']);
  // A stopped server of folder F: its status and every problem of F go, even without a
  // diagnostics event.
  on.status!({ project: 1, folder: F, language: 'rust', server: 'rust-analyzer', state: 'stopped' });
  assert.deepEqual(store.problems(1).map((p) => p.path), ['a.py']);
  assert.deepEqual(store.servers(1).map((s) => s.language), ['python']);
  on.status!({ project: 1, folder: G, language: 'python', server: 'pyright-langserver', state: 'ready' });
  assert.equal(store.servers(1)[0]!.state, 'ready');
  assert.equal(changes, 5);
  store.stop();
  assert.deepEqual(stopped.sort(), ['diagnostics', 'status']);
});

test('a failed load counts as empty lists, and a load\'s answer replaces what events brought before it', async () => {
  const failing = fakeClient(new Error('no'), new Error('no'));
  const store = new ProblemsStore(failing.client);
  failing.on.diagnostics!({ project: 1, folder: F, path: 'x.rs', diagnostics: [{ message: 'early' }] });
  assert.equal(store.problems(1).length, 1);
  await store.load(1);
  assert.deepEqual(store.problems(1), []);
  assert.deepEqual(store.servers(1), []);
});

test('the server summary: the state of highest precedence first, its count and words', () => {
  const cases: [ServerStatus[], string | null, string | null][] = [
    [[], null, null],
    [[status('rust', 'stopped')], null, null],
    [[status('rust', 'ready', { server: 'rust-analyzer' })], 'Rust language server, ready', 'Rust · rust-analyzer, ready'],
    [[status('go', 'missing')], 'Go language server, not installed',
      'Go · no language server installed. Install gopls: go install golang.org/x/tools/gopls@latest'],
    [[status('python', 'missing')], 'Python language server, not installed',
      'Python · no language server installed. Install pyright-langserver or basedpyright-langserver: npm install -g pyright'],
    [[status('zig', 'missing')], 'zig language server, not installed', 'zig · no language server installed'],
    [[status('rust', 'starting')], 'Rust language server, starting', 'Rust · rust-analyzer is starting'],
    [[status('nix', 'failed', { server: 'nil', reason: 'exited with 1' })], 'Nix language server, failed', 'Nix · nil stopped: exited with 1'],
    [[status('zig', 'failed')], 'zig language server, failed', 'zig · zig stopped'],
    // Two failed and one ready: the failed ones lead.
    [[status('rust', 'ready', { server: 'rust-analyzer' }), status('yaml', 'failed', { server: 'yaml-language-server' }), status('json', 'failed', { server: 'j' })],
      '2 language servers, failed', 'JSON · j stopped\nYAML · yaml-language-server stopped\nRust · rust-analyzer, ready'],
    // One language in the leading state among others: named alone.
    [[status('rust', 'ready', { server: 'ra' }), status('python', 'missing'), status('go', 'ready')],
      'Python language server, not installed',
      'Python · no language server installed. Install pyright-langserver or basedpyright-langserver: npm install -g pyright\nGo · gopls, ready\nRust · ra, ready'],
    // One language in two folders: the state of higher precedence counts once.
    [[status('rust', 'ready', { server: 'ra' }), status('rust', 'starting', { folder: G, server: 'ra' })],
      'Rust language server, starting', 'Rust · ra is starting'],
  ];
  for (const [statuses, label, title] of cases) {
    const s = serverSummary(statuses);
    assert.deepEqual(s ? [s.label, s.title] : [null, null], [label, title], JSON.stringify(statuses));
  }
  assert.deepEqual(serverSummary([status('rust', 'ready'), status('go', 'ready')])!.count, 2);
});

test('the counts label and the panel\'s chips and badges', () => {
  assert.equal(countsLabel({ errors: 0, warnings: 0 }), null);
  assert.equal(countsLabel({ errors: 1, warnings: 0 }), 'Problems of the project: 1 error');
  assert.equal(countsLabel({ errors: 0, warnings: 1 }), 'Problems of the project: 1 warning');
  assert.equal(countsLabel({ errors: 3, warnings: 2 }), 'Problems of the project: 3 errors, 2 warnings');
  assert.equal(chipTitle(status('rust', 'failed', { server: 'ra', reason: 'crashed' })), 'ra: failed (crashed)');
  assert.equal(chipTitle(status('rust', 'ready')), 'rust: ready');
  const all = [status('rust', 'ready', { server: 'ra' }), status('rust', 'missing', { folder: G }), status('go', 'starting'), status('nix', 'stopped'), status('yaml', 'ready')];
  assert.deepEqual(badgeOf(all, 'rust'), { text: 'Missing', state: 'missing' });
  assert.deepEqual(badgeOf(all, 'go'), { text: 'Starting…', state: 'starting' });
  assert.deepEqual(badgeOf(all, 'nix'), { text: 'On demand', state: 'none' });
  assert.deepEqual(badgeOf(all, 'json'), { text: 'On demand', state: 'none' });
  assert.deepEqual(badgeOf(all, 'yaml'), { text: 'Ready', state: 'ready' });
  assert.deepEqual(badgeOf([status('rust', 'ready', { server: 'ra' })], 'rust'), { text: 'ra', state: 'ready' });
  assert.deepEqual(badgeOf([status('rust', 'failed')], 'rust'), { text: 'Failed', state: 'failed' });
});

