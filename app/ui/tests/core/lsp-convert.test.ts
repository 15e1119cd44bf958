import assert from 'node:assert/strict';
import { test } from 'node:test';
// The editor's own enumerations, without its DOM.
import {
  CompletionItemInsertTextRule, CompletionItemKind, MarkerSeverity,
} from 'monaco-editor/editor/common/standalone/standaloneEnums.js';
import {
  codeActionsOf, completionsOf, editsOf, hoverOf, inlayHintsOf, locationsOf, lspPosition, lspRange, markdown, markersOf,
  signatureHelpOf, workspaceEditOf, type EditorEnums,
} from '../../src/core/lsp/convert.js';

const enums = { CompletionItemKind, CompletionItemInsertTextRule, MarkerSeverity } as unknown as EditorEnums;
const r = (sl: number, sc: number, el: number, ec: number) => ({ start: { line: sl, character: sc }, end: { line: el, character: ec } });
const er = (sl: number, sc: number, el: number, ec: number) => ({ startLineNumber: sl, startColumn: sc, endLineNumber: el, endColumn: ec });
const uri = (address: string) => `uri(${address})`;

test('positions go to the protocol less 1, never below 0; ranges come back plus 1', () => {
  assert.deepEqual(lspPosition({ lineNumber: 3, column: 5 }), { line: 2, character: 4 });
  assert.deepEqual(lspPosition({ lineNumber: 0, column: 0 }), { line: 0, character: 0 });
  assert.deepEqual(lspRange(er(1, 1, 2, 7)), r(0, 0, 1, 6));
  assert.deepEqual(locationsOf({ uri: 'file:///a', range: r(0, 0, 1, 6) }, uri), [{ uri: 'uri(file:///a)', range: er(1, 1, 2, 7) }]);
});

test('diagnostics become markers: severities by name, a missing one an error, another number information', () => {
  const markers = markersOf([
    { range: r(0, 1, 0, 4), message: 'no severity' },
    { range: r(1, 0, 1, 2), message: 'e', severity: 1, source: 'rustc', code: 'E0308' },
    { range: r(1, 0, 1, 2), message: 'w', severity: 2, source: '', code: 77 },
    { range: r(1, 0, 1, 2), message: 'i', severity: 3 },
    { range: r(1, 0, 1, 2), message: 'h', severity: 4 },
    { range: r(1, 0, 1, 2), message: 'seven', severity: 7 },
    { range: r(1, 0, 1, 2), message: 42 },
    { range: { start: { line: 1 } }, message: 'no range' },
    'not an object',
  ], enums);
  assert.deepEqual(markers.map((m) => [m.message, m.severity]), [
    ['no severity', MarkerSeverity.Error], ['e', MarkerSeverity.Error], ['w', MarkerSeverity.Warning],
    ['i', MarkerSeverity.Info], ['h', MarkerSeverity.Hint], ['seven', MarkerSeverity.Info],
  ]);
  assert.deepEqual(markers[0], { ...er(1, 2, 1, 5), severity: MarkerSeverity.Error, message: 'no severity' });
  assert.deepEqual([markers[1]!.source, markers[1]!.code], ['rustc', 'E0308']);
  assert.deepEqual([markers[2]!.source, markers[2]!.code], [undefined, '77']);
});

test('completion kinds map by name; an unknown kind is text; an item without a string label is dropped', () => {
  const range = er(1, 1, 1, 4);
  const got = completionsOf({
    isIncomplete: true,
    items: [
      { label: 'push', kind: 2, detail: 'fn(&mut self)', documentation: { kind: 'markdown', value: 'Appends.' }, sortText: '1', filterText: 'pu' },
      { label: 'Vec', kind: 22 },
      { label: 'T', kind: 25 },
      { label: 'odd', kind: 99 },
      { label: 'none' },
      { label: 'snip', kind: 15, insertText: 'fn $1()', insertTextFormat: 2 },
      { label: 'edit', textEdit: { newText: 'edited', range: r(0, 0, 0, 2) } },
      { label: 'insertReplace', textEdit: { newText: 'ir', insert: r(0, 1, 0, 3), replace: r(0, 1, 0, 5) } },
      { label: 42 },
      { kind: 2 },
    ],
  }, range, enums);
  assert.equal(got.incomplete, true);
  assert.deepEqual(got.suggestions.map((s) => [s.label, s.kind]), [
    ['push', CompletionItemKind.Method], ['Vec', CompletionItemKind.Struct], ['T', CompletionItemKind.TypeParameter],
    ['odd', CompletionItemKind.Text], ['none', CompletionItemKind.Text], ['snip', CompletionItemKind.Snippet],
    ['edit', CompletionItemKind.Text], ['insertReplace', CompletionItemKind.Text],
  ]);
  // The protocol's Method (2) is not the editor's 2 (Constructor).
  assert.notEqual(CompletionItemKind.Method, 2);
  const [push, , , , none, snip, edit, ir] = got.suggestions;
  assert.deepEqual(push, {
    label: 'push', kind: CompletionItemKind.Method, insertText: 'push', range, detail: 'fn(&mut self)',
    documentation: markdown('Appends.'), sortText: '1', filterText: 'pu',
  });
  assert.deepEqual([none!.insertText, none!.range, none!.insertTextRules], ['none', range, undefined]);
  assert.deepEqual([snip!.insertText, snip!.insertTextRules], ['fn $1()', CompletionItemInsertTextRule.InsertAsSnippet]);
  assert.deepEqual([edit!.insertText, edit!.range], ['edited', er(1, 1, 1, 3)]);
  assert.deepEqual([ir!.insertText, ir!.range], ['ir', er(1, 2, 1, 4)]);
  // A bare list, and shapes that are no list.
  assert.equal(completionsOf([{ label: 'a' }], range, enums).suggestions.length, 1);
  assert.equal(completionsOf([{ label: 'a' }], range, enums).incomplete, false);
  for (const odd of [null, 'x', { items: 'x' }, 7]) assert.deepEqual(completionsOf(odd, range, enums), { suggestions: [], incomplete: false });
});

test('a hover is markdown that runs nothing; code goes fenced; empty items drop', () => {
  const untrusted = { isTrusted: false, supportHtml: false };
  assert.deepEqual(hoverOf({ contents: 'plain **md**', range: r(0, 0, 0, 3) }), {
    contents: [{ value: 'plain **md**', ...untrusted }], range: er(1, 1, 1, 4),
  });
  assert.deepEqual(hoverOf({ contents: [{ language: 'rust', value: 'fn main()' }, { kind: 'markdown', value: 'Doc' }, '', { value: '' }, 7] }), {
    contents: [{ value: '```rust\nfn main()\n```', ...untrusted }, { value: 'Doc', ...untrusted }],
  });
  // A value holding a fence cannot close the block it sits in.
  assert.equal(hoverOf({ contents: { language: 'md', value: 'a\n```\nb' } })!.contents[0]!.value, '````md\na\n```\nb\n````');
  for (const none of [null, {}, { contents: [] }, { contents: ['', { value: '' }] }, 'text']) assert.equal(hoverOf(none), null);
  // An address with user information makes the hover plain text; one without stays markdown.
  for (const [text, plain] of [
    ['[bank](https://bank.example:pw@evil.example/)', true], ['<https://bank.example@evil.example>', true],
    ['see HTTPS:/\\\\bank.example@evil.example', true], ['[docs](https://docs.example/a@b)', false],
    ['mail me@example.com', false], ['[bank](https://bank.example/)', false],
  ] as const) {
    const value = hoverOf({ contents: { kind: 'markdown', value: text } })!.contents[0]!.value;
    assert.equal(value, plain ? '```\n' + text + '\n```' : text, text);
  }
  // A range that does not count is left out.
  assert.deepEqual(hoverOf({ contents: 'x', range: { start: { line: 0, character: 0 } } }), { contents: [{ value: 'x', ...untrusted }] });
});

test('definitions take locations and links, the selection range first', () => {
  assert.deepEqual(locationsOf(null, uri), []);
  assert.deepEqual(locationsOf([
    { uri: 'file:///a.rs', range: r(1, 2, 1, 5) },
    { targetUri: 'file:///b.rs', targetRange: r(0, 0, 9, 0), targetSelectionRange: r(3, 4, 3, 8) },
    { targetUri: 'file:///c.rs', targetRange: r(5, 0, 6, 0) },
    { uri: 'file:///d.rs' },
    { targetUri: 'file:///e.rs' },
    'x',
  ], uri), [
    { uri: 'uri(file:///a.rs)', range: er(2, 3, 2, 6) },
    { uri: 'uri(file:///b.rs)', range: er(4, 5, 4, 9) },
    { uri: 'uri(file:///c.rs)', range: er(6, 1, 7, 1) },
  ]);
});

test('signature help needs signatures with labels; parameters by label or offsets', () => {
  assert.equal(signatureHelpOf({ signatures: [] }), null);
  assert.equal(signatureHelpOf({ signatures: [{ label: 3 }] }), null);
  assert.deepEqual(signatureHelpOf({
    signatures: [
      { label: 'f(a, b)', documentation: 'Does f.', parameters: [{ label: 'a', documentation: { value: 'the a' } }, { label: [5, 6] }, { label: 3 }, { label: [1] }] },
      { nolabel: true },
    ],
    activeParameter: 1,
  }), {
    signatures: [{ label: 'f(a, b)', documentation: markdown('Does f.'), parameters: [{ label: 'a', documentation: markdown('the a') }, { label: [5, 6] }] }],
    activeSignature: 0, activeParameter: 1,
  });
});

test('formatting, rename and code actions take only edits of the right form', () => {
  assert.deepEqual(editsOf([{ range: r(0, 0, 0, 1), newText: 'x' }, { range: r(0, 0, 0, 1) }, { newText: 'y' }]), [{ range: er(1, 1, 1, 2), text: 'x' }]);
  assert.deepEqual(editsOf(null), []);
  assert.deepEqual(workspaceEditOf({
    changes: { 'file:///a.rs': [{ range: r(0, 0, 0, 3), newText: 'new' }], 'file:///b.rs': [] },
    documentChanges: [{ textDocument: { uri: 'file:///c.rs', version: 2 }, edits: [{ range: r(1, 0, 1, 1), newText: 'n' }] }, { kind: 'create', uri: 'file:///d.rs' }],
  }, uri), {
    edits: [
      { resource: 'uri(file:///a.rs)', textEdit: { range: er(1, 1, 1, 4), text: 'new' }, versionId: undefined },
      { resource: 'uri(file:///c.rs)', textEdit: { range: er(2, 1, 2, 2), text: 'n' }, versionId: undefined },
    ],
  });
  assert.equal(workspaceEditOf({ changes: {} }, uri), null);
  const actions = codeActionsOf([
    { title: 'Fix', kind: 'quickfix', isPreferred: true, edit: { changes: { 'file:///a.rs': [{ range: r(0, 0, 0, 1), newText: 'f' }] } } },
    { title: 'Run', command: { command: 'x' } },
    { title: 'Empty', edit: { changes: {} } },
    { edit: { changes: { 'file:///a.rs': [{ range: r(0, 0, 0, 1), newText: 'f' }] } } },
  ], uri);
  assert.deepEqual(actions.map((a) => [a.title, a.kind, a.isPreferred]), [['Fix', 'quickfix', true]]);
});

test('inlay hints need a position and a label, parts joined', () => {
  assert.deepEqual(inlayHintsOf([
    { position: { line: 0, character: 4 }, label: ': i32', kind: 1, paddingLeft: true },
    { position: { line: 2, character: 0 }, label: [{ value: 'name' }, { value: ':' }], kind: 2, paddingRight: true },
    { position: { line: 2, character: 0 }, label: '' },
    { position: { line: 2 }, label: 'x' },
    { label: 'x' },
  ]), [
    { position: { lineNumber: 1, column: 5 }, label: ': i32', kind: 1, paddingLeft: true },
    { position: { lineNumber: 3, column: 1 }, label: 'name:', kind: 2, paddingRight: true },
  ]);
});
