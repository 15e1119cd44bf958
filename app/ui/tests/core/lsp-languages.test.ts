import assert from 'node:assert/strict';
import { test } from 'node:test';
import { attachable, documentAddress, languageOf, locate, pathOfAddress } from '../../src/core/lsp/languages.js';

test('a file\'s language comes from its last extension, any case', () => {
  const cases: [string, string | null][] = [
    ['src/main.rs', 'rust'], ['MAIN.RS', 'rust'], ['a.ts', 'typescript'], ['a.mts', 'typescript'], ['a.cts', 'typescript'],
    ['a.tsx', 'typescriptreact'], ['a.js', 'javascript'], ['a.mjs', 'javascript'], ['a.cjs', 'javascript'],
    ['a.jsx', 'javascriptreact'], ['a.py', 'python'], ['a.pyi', 'python'], ['x/y.go', 'go'], ['flake.nix', 'nix'],
    ['package.json', 'json'], ['tsconfig.jsonc', 'json'], ['ci.yaml', 'yaml'], ['ci.yml', 'yaml'],
    ['archive.tar.ts', 'typescript'], ['a.rs.bak', null],
    // No extension, a leading dot only, a trailing dot, an unknown extension.
    ['Makefile', null], ['.rs', null], ['src/.rs', null], ['notes.', null], ['a.c', null], ['a.md', null],
    // The folders of the path do not count.
    ['my.rs/README', null],
  ];
  for (const [path, want] of cases) assert.equal(languageOf(path), want, path);
});

test('a document address joins the folder and the path and encodes each segment', () => {
  const cases: [string, string, string][] = [
    ['/home/me/shop', 'src/a.rs', 'file:///home/me/shop/src/a.rs'],
    ['/home/me/shop/', '/src/a.rs', 'file:///home/me/shop/src/a.rs'],
    ['/home/me/my shop', 'src/a b.rs', 'file:///home/me/my%20shop/src/a%20b.rs'],
    ['/w', 'c#/x#1.rs', 'file:///w/c%23/x%231.rs'],
    ['/w', 'q?.rs', 'file:///w/q%3F.rs'],
    ['/w', 'é%.rs', 'file:///w/%C3%A9%25.rs'],
    ['relative/root', 'a.rs', 'file:///relative/root/a.rs'],
  ];
  for (const [folder, path, want] of cases) assert.equal(documentAddress(folder, path), want, `${folder} ${path}`);
  // And back.
  assert.equal(pathOfAddress('file:///home/me/my%20shop/src/a%20b.rs'), '/home/me/my shop/src/a b.rs');
  assert.equal(pathOfAddress('file:///w/c%23/x%231.rs'), '/w/c#/x#1.rs');
  assert.equal(pathOfAddress('file://localhost/w/a.rs'), '/w/a.rs');
  assert.equal(pathOfAddress('file://other/w/a.rs'), null);
  assert.equal(pathOfAddress('https://x/a.rs'), null);
  assert.equal(pathOfAddress('file:///w/%E0%A4%A.rs'), null);
});

test('the bridge attaches to files of ordinary folders in plain editors only', () => {
  const file = { project: 1, folder: 'ab'.repeat(16), folderPath: '/w', path: 'a.rs' };
  assert.equal(attachable(file), true);
  assert.equal(attachable(file, true), false);
  assert.equal(attachable({ ...file, folder: 'spec:3' }), false);
  assert.equal(attachable({ ...file, path: '' }), false);
  assert.equal(attachable({ folder: file.folder, folderPath: '/w', path: 'a.rs' }), false);
});

test('an address opens in the first folder that holds it with a path inside', () => {
  const folders = [
    { project: 1, folder: 'f1', folderPath: '/w/shop' },
    { project: 2, folder: 'f2', folderPath: '/w/shop/' },
    { project: 3, folder: 'f3', folderPath: '/w' },
  ];
  assert.deepEqual(locate('file:///w/shop/src/a%20b.rs', folders), { project: 1, folder: 'f1', folderPath: '/w/shop', path: 'src/a b.rs' });
  assert.deepEqual(locate('file:///w/shopping/a.rs', folders), { project: 3, folder: 'f3', folderPath: '/w', path: 'shopping/a.rs' });
  // The folder itself has no path inside.
  assert.deepEqual(locate('file:///w/shop', folders), { project: 3, folder: 'f3', folderPath: '/w', path: 'shop' });
  assert.equal(locate('file:///w', folders), null);
  assert.equal(locate('file:///elsewhere/a.rs', folders), null);
});
