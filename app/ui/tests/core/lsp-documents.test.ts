import assert from 'node:assert/strict';
import { test } from 'node:test';
import { LspDocuments, type DocumentModel } from '../../src/core/lsp/documents.js';
import { deferred, FakeClock, settle } from './lsp-fake.js';

class Model implements DocumentModel {
  listeners = new Set<() => void>();
  constructor(public text: string) {}
  getValue() { return this.text; }
  onDidChangeContent(f: () => void) {
    this.listeners.add(f);
    return { dispose: () => this.listeners.delete(f) };
  }
  type(more: string) {
    this.text += more;
    for (const f of [...this.listeners]) f();
  }
}

type Args = Record<string, unknown>;

// A client whose notifications answer only when the test lets them: each call is held until
// `release` (or answers at once with `instant`).
function rig(ensure: unknown = { state: 'ready' }, opts: { instant?: boolean } = {}) {
  const clock = new FakeClock();
  const sent: Args[] = [];
  const invoked: string[] = [];
  const held: { args: Args; done: ReturnType<typeof deferred> }[] = [];
  const requests: Args[] = [];
  const markers: [Model, unknown][] = [];
  const cleared: Model[] = [];
  const registered: string[] = [];
  const client = {
    lspEnsure: async () => { if (ensure instanceof Error) throw ensure; return ensure; },
    lspNotify: (args: Args) => {
      invoked.push(args.method as string);
      if (opts.instant) { sent.push(args); return Promise.resolve(); }
      const done = deferred();
      held.push({ args, done });
      return done.promise.then(() => { sent.push(args); });
    },
    lspRequest: async (args: Args) => { requests.push(args); return { contents: 'hi' }; },
  };
  const docs = new LspDocuments<Model>(client, {
    registerLanguage: (id) => registered.push(id),
    setMarkers: (m, d) => markers.push([m, d]),
    clearMarkers: (m) => cleared.push(m),
  }, clock);
  const file = { project: 4, folder: 'ab'.repeat(16), folderPath: '/w/my shop', path: 'src/a.rs' };
  return { clock, sent, invoked, held, requests, markers, cleared, registered, client, docs, file };
}

test('didOpen once the server is ready; one didChange of the whole text after 150 ms of quiet; a save sends it first', async () => {
  const t = rig({ state: 'starting' }, { instant: true });
  const model = new Model('fn main() {}');
  const handle = t.docs.attach(model, t.file, 'rust')!;
  assert.ok(handle);
  await settle();
  assert.deepEqual(t.sent, [{
    project: 4, folder: t.file.folder, language: 'rust', method: 'textDocument/didOpen',
    params: { textDocument: { uri: 'file:///w/my%20shop/src/a.rs', languageId: 'rust', version: 1, text: 'fn main() {}' } },
  }]);
  // Three characters within 100 ms: one change, version 2.
  model.type('a');
  t.clock.advance(40);
  model.type('b');
  t.clock.advance(40);
  model.type('c');
  t.clock.advance(149);
  assert.equal(t.sent.length, 1);
  t.clock.advance(1);
  await settle();
  assert.deepEqual(t.sent[1]!.params, { textDocument: { uri: 'file:///w/my%20shop/src/a.rs', version: 2 }, contentChanges: [{ text: 'fn main() {}abc' }] });
  // An edit, and a save 50 ms later: the change goes first, then the save, and no change after.
  model.type('d');
  t.clock.advance(50);
  handle.didSave('fn main() {}abcd');
  t.clock.advance(500);
  await settle();
  assert.deepEqual(t.sent.slice(2).map((a) => [a.method, a.params]), [
    ['textDocument/didChange', { textDocument: { uri: 'file:///w/my%20shop/src/a.rs', version: 3 }, contentChanges: [{ text: 'fn main() {}abcd' }] }],
    ['textDocument/didSave', { textDocument: { uri: 'file:///w/my%20shop/src/a.rs' }, text: 'fn main() {}abcd' }],
  ]);
  handle.dispose();
  await settle();
  assert.deepEqual(t.sent.at(-1), { project: 4, folder: t.file.folder, language: 'rust', method: 'textDocument/didClose', params: { textDocument: { uri: 'file:///w/my%20shop/src/a.rs' } } });
  assert.deepEqual(t.cleared, [model]);
  // After the close, edits send nothing.
  model.type('e');
  t.clock.advance(500);
  await settle();
  assert.equal(t.sent.length, 5);
});

test('each notification of a document waits for the one before, and a failed one does not stop the rest', async () => {
  const t = rig();
  const model = new Model('x');
  const handle = t.docs.attach(model, t.file, 'rust')!;
  await settle();
  model.type('1');
  t.clock.advance(150);
  handle.didSave('x1');
  handle.dispose();
  await settle();
  // Only didOpen is invoked until it answers.
  assert.deepEqual(t.invoked, ['textDocument/didOpen']);
  t.held[0]!.done.reject(new Error('the background process did not answer'));
  await settle();
  assert.deepEqual(t.invoked, ['textDocument/didOpen', 'textDocument/didChange']);
  t.held[1]!.done.resolve(null);
  await settle();
  assert.deepEqual(t.invoked, ['textDocument/didOpen', 'textDocument/didChange', 'textDocument/didSave']);
  t.held[2]!.done.resolve(null);
  await settle();
  t.held[3]!.done.resolve(null);
  await settle();
  assert.deepEqual(t.invoked, ['textDocument/didOpen', 'textDocument/didChange', 'textDocument/didSave', 'textDocument/didClose']);
  assert.deepEqual(t.sent.map((a) => a.method), ['textDocument/didChange', 'textDocument/didSave', 'textDocument/didClose']);
});

test('a missing or failed server, or a failed ensure, sends nothing and answers no question', async () => {
  for (const ensure of [{ state: 'missing', reason: 'not on PATH' }, { state: 'failed' }, new Error('no connection'), null]) {
    const t = rig(ensure, { instant: true });
    const model = new Model('x');
    const handle = t.docs.attach(model, t.file, 'rust')!;
    await settle();
    model.type('y');
    t.clock.advance(200);
    handle.didSave('xy');
    assert.equal(await t.docs.ask(model, 'textDocument/hover', { position: { line: 0, character: 0 } }), null);
    handle.dispose();
    await settle();
    assert.deepEqual(t.invoked, [], JSON.stringify(ensure));
    assert.deepEqual(t.requests, []);
  }
});

test('an ensure answered after the detach sends no didOpen', async () => {
  const t = rig(undefined, { instant: true });
  const late = deferred();
  t.client.lspEnsure = () => late.promise;
  const handle = t.docs.attach(new Model('x'), t.file, 'rust')!;
  handle.dispose();
  late.resolve({ state: 'ready' });
  await settle();
  assert.deepEqual(t.invoked, []);
});

test('no language, or a client without ensure, attaches nothing; providers register once per editor language', async () => {
  const t = rig(undefined, { instant: true });
  assert.equal(t.docs.attach(new Model(''), { ...t.file, path: 'README' }, 'plaintext'), null);
  const a = t.docs.attach(new Model(''), t.file, 'rust')!;
  t.docs.attach(new Model(''), { ...t.file, path: 'src/b.rs' }, 'rust');
  t.docs.attach(new Model(''), { ...t.file, path: 'x.ts' }, 'typescript');
  assert.deepEqual(t.registered, ['rust', 'typescript']);
  a.dispose();
  const bare = new LspDocuments<Model>({ lspNotify: async () => null }, { registerLanguage() {}, setMarkers() {}, clearMarkers() {} }, t.clock);
  assert.equal(bare.attach(new Model(''), t.file, 'rust'), null);
});

test('questions go with the document and the extra parameters; diagnostics reach the attached model only', async () => {
  const t = rig(undefined, { instant: true });
  const model = new Model('x');
  const handle = t.docs.attach(model, t.file, 'rust')!;
  await settle();
  assert.deepEqual(await t.docs.ask(model, 'textDocument/hover', { position: { line: 1, character: 2 } }), { contents: 'hi' });
  assert.deepEqual(t.requests, [{
    project: 4, folder: t.file.folder, language: 'rust', method: 'textDocument/hover',
    params: { textDocument: { uri: 'file:///w/my%20shop/src/a.rs' }, position: { line: 1, character: 2 } },
  }]);
  assert.equal(t.docs.modelOf('file:///w/my%20shop/src/a.rs'), model);
  const diags = [{ range: { start: { line: 0, character: 0 }, end: { line: 0, character: 1 } }, message: 'bad' }];
  t.docs.diagnostics({ project: 4, folder: t.file.folder, path: 'src/a.rs', diagnostics: diags });
  t.docs.diagnostics({ project: 4, folder: t.file.folder, path: 'src/other.rs', diagnostics: diags });
  t.docs.diagnostics({ project: 5, folder: t.file.folder, path: 'src/a.rs', diagnostics: diags });
  assert.deepEqual(t.markers, [[model, diags]]);
  // A second model of the same file takes the indexes; disposing the first leaves them.
  const again = new Model('x');
  t.docs.attach(again, t.file, 'rust');
  handle.dispose();
  assert.equal(t.docs.modelOf('file:///w/my%20shop/src/a.rs'), again);
  t.docs.diagnostics({ project: 4, folder: t.file.folder, path: 'src/a.rs', diagnostics: [] });
  assert.deepEqual(t.markers.at(-1), [again, []]);
  // Attaching the same model again disposes its old handle first (one didClose).
  await settle();
  const before = t.sent.filter((a) => a.method === 'textDocument/didClose').length;
  t.docs.attach(again, t.file, 'rust');
  await settle();
  assert.equal(t.sent.filter((a) => a.method === 'textDocument/didClose').length, before + 1);
});
