import assert from 'node:assert/strict';
import { test } from 'node:test';
import { isEmulatorReply } from '../../src/core/terminal/input.js';
import { findLinks } from '../../src/core/terminal/links.js';

test('the addresses of a line of output, without the punctuation around them', () => {
  const cases: [string, string[]][] = [
    ['see https://example.com/b for more', ['https://example.com/b']],
    ['(at http://example.com/a_(b)) and.', ['http://example.com/a_(b)']],
    ['"https://example.com/q?x=1&y=2", then https://example.com/z.', ['https://example.com/q?x=1&y=2', 'https://example.com/z']],
    ['mail mailto:ada@example.com?subject=hi; HTTPS://EXAMPLE.COM/', ['mailto:ada@example.com?subject=hi', 'HTTPS://EXAMPLE.COM/']],
    ['<https://example.com/in-angles>', ['https://example.com/in-angles']],
    ['https://user:pw@example.com/c', ['https://user:pw@example.com/c']],
    ['no scheme: example.com, ftp://example.com/f, file:///etc/passwd, https://', []],
    ['xhttps://example.com/glued', []],
  ];
  for (const [line, urls] of cases) {
    const found = findLinks(line);
    assert.deepEqual(found.map((f) => f.url), urls, line);
    for (const f of found) assert.equal(line.slice(f.start, f.end), f.url);
  }
});

test('the emulator\'s own answers are told from typed keys', () => {
  const replies = ['\x1b[I', '\x1b[O', '\x1b[12;40R', '\x1b[?12;40R', '\x1b[0n', '\x1b[?1;2c',
    '\x1b[>0;276;0c', '\x1b[?2004;1$y', '\x1b[8;24;80t', '\x1b[<0;10;5M', '\x1b[<0;10;5m', '\x1b[32;10;5M',
    '\x1b[M !!', '\x1b]11;rgb:0000/0000/0000\x1b\\', '\x1b]10;rgb:ffff/ffff/ffff\x07', '\x1bP1$r0m\x1b\\'];
  const typed = ['a', 'echo hi\r', '\x1b[A', '\x1b[15~', '\x1b[Z', '\x1bx', '\x1bOP', '\x1b', '\x03', '\x1b[200~pasted\x1b[201~'];
  for (const r of replies) assert.equal(isEmulatorReply(r), true, JSON.stringify(r));
  for (const t of typed) assert.equal(isEmulatorReply(t), false, JSON.stringify(t));
});
