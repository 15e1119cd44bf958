// The languages the code editor colours: Monaco's tokenizers of the languages found in projects
// (each one a small chunk, loaded when a file of it is first shown), and two of our own for the
// languages the language servers know that Monaco has no tokenizer for without its language
// services (JSON, Nix). Only tokenizers: diagnostics, completions and the rest come from the
// background process's language servers.
import * as monaco from 'monaco-editor/editor/editor.api.js';
import 'monaco-editor/languages/definitions/bat/register.js';
import 'monaco-editor/languages/definitions/cpp/register.js';
import 'monaco-editor/languages/definitions/csharp/register.js';
import 'monaco-editor/languages/definitions/css/register.js';
import 'monaco-editor/languages/definitions/dart/register.js';
import 'monaco-editor/languages/definitions/dockerfile/register.js';
import 'monaco-editor/languages/definitions/go/register.js';
import 'monaco-editor/languages/definitions/graphql/register.js';
import 'monaco-editor/languages/definitions/hcl/register.js';
import 'monaco-editor/languages/definitions/html/register.js';
import 'monaco-editor/languages/definitions/ini/register.js';
import 'monaco-editor/languages/definitions/java/register.js';
import 'monaco-editor/languages/definitions/javascript/register.js';
import 'monaco-editor/languages/definitions/kotlin/register.js';
import 'monaco-editor/languages/definitions/less/register.js';
import 'monaco-editor/languages/definitions/lua/register.js';
import 'monaco-editor/languages/definitions/markdown/register.js';
import 'monaco-editor/languages/definitions/perl/register.js';
import 'monaco-editor/languages/definitions/php/register.js';
import 'monaco-editor/languages/definitions/powershell/register.js';
import 'monaco-editor/languages/definitions/protobuf/register.js';
import 'monaco-editor/languages/definitions/python/register.js';
import 'monaco-editor/languages/definitions/r/register.js';
import 'monaco-editor/languages/definitions/ruby/register.js';
import 'monaco-editor/languages/definitions/rust/register.js';
import 'monaco-editor/languages/definitions/scala/register.js';
import 'monaco-editor/languages/definitions/scss/register.js';
import 'monaco-editor/languages/definitions/shell/register.js';
import 'monaco-editor/languages/definitions/sql/register.js';
import 'monaco-editor/languages/definitions/swift/register.js';
import 'monaco-editor/languages/definitions/typescript/register.js';
import 'monaco-editor/languages/definitions/xml/register.js';
import 'monaco-editor/languages/definitions/yaml/register.js';

// Shell scripts of zsh are shell scripts too.
monaco.languages.register({ id: 'shell', extensions: ['.zsh'] });

// JSON, and JSON with comments: keys, strings, numbers, the three words, comments.
monaco.languages.register({ id: 'json', extensions: ['.json', '.jsonc', '.json5', '.code-workspace'] });
monaco.languages.setLanguageConfiguration('json', {
  comments: { lineComment: '//', blockComment: ['/*', '*/'] },
  brackets: [['{', '}'], ['[', ']']],
  autoClosingPairs: [{ open: '{', close: '}' }, { open: '[', close: ']' }, { open: '"', close: '"', notIn: ['string'] }],
});
monaco.languages.setMonarchTokensProvider('json', {
  tokenizer: {
    root: [
      [/"(?:[^"\\]|\\.)*"(?=\s*:)/, 'type'],
      [/"(?:[^"\\]|\\.)*"?/, 'string'],
      [/-?\d+(?:\.\d+)?(?:[eE][+-]?\d+)?/, 'number'],
      [/\b(?:true|false|null)\b/, 'keyword'],
      [/\/\/.*$/, 'comment'],
      [/\/\*/, 'comment', '@comment'],
      [/[{}[\],:]/, 'delimiter'],
    ],
    comment: [[/[^*]+/, 'comment'], [/\*\//, 'comment', '@pop'], [/\*/, 'comment']],
  },
});

// Nix: comments, strings (both kinds, with their interpolations), paths, numbers and keywords.
monaco.languages.register({ id: 'nix', extensions: ['.nix'] });
monaco.languages.setLanguageConfiguration('nix', {
  comments: { lineComment: '#', blockComment: ['/*', '*/'] },
  brackets: [['{', '}'], ['[', ']'], ['(', ')']],
});
monaco.languages.setMonarchTokensProvider('nix', {
  keywords: ['assert', 'else', 'if', 'in', 'inherit', 'let', 'or', 'rec', 'then', 'with', 'import', 'true', 'false', 'null'],
  tokenizer: {
    root: [
      [/#.*$/, 'comment'],
      [/\/\*/, 'comment', '@comment'],
      [/"/, 'string', '@string'],
      [/''/, 'string', '@indented'],
      [/(?:\.{0,2}|~)\/[\w.+\-/]+|<[\w.+\-/]+>/, 'string.link'],
      [/\d+(?:\.\d+)?/, 'number'],
      [/[a-zA-Z_][\w'-]*/, { cases: { '@keywords': 'keyword', '@default': 'identifier' } }],
      [/[{}()[\];=:.,@?]/, 'delimiter'],
    ],
    comment: [[/[^*]+/, 'comment'], [/\*\//, 'comment', '@pop'], [/\*/, 'comment']],
    string: [[/\$\{/, 'delimiter', '@interpolated'], [/\\./, 'string.escape'], [/"/, 'string', '@pop'], [/[^"\\$]+|\$/, 'string']],
    indented: [[/\$\{/, 'delimiter', '@interpolated'], [/'''|''\$|''\\./, 'string.escape'], [/''/, 'string', '@pop'], [/[^'$]+|['$]/, 'string']],
    interpolated: [[/\}/, 'delimiter', '@pop'], { include: '@root' }],
  },
});

// The language the editor knows for a path: by the file's whole name first (Dockerfile), then by
// its extension; plain text otherwise.
export function editorLanguageOf(path: string): string {
  const name = path.slice(path.lastIndexOf('/') + 1);
  const lower = name.toLowerCase();
  const dot = lower.lastIndexOf('.');
  const extension = dot > 0 ? lower.slice(dot) : '';
  const languages = monaco.languages.getLanguages();
  const byName = languages.find((l) => l.filenames?.some((f) => f === name || f.toLowerCase() === lower));
  if (byName) return byName.id;
  if (!extension) return 'plaintext';
  return languages.find((l) => l.extensions?.some((e) => e.toLowerCase() === extension))?.id ?? 'plaintext';
}
