import assert from 'node:assert/strict';
import { test } from 'node:test';
import { initials, readInitials } from '../../src/core/initials.js';

test('initials take the first letters of the first and last words that hold a letter', () => {
  const cases: [unknown, string][] = [
    ['Ada Lovelace', 'AL'],
    ['ada', 'A'],
    ['Grace Brewster Murray Hopper', 'GH'],
    ['  ada   lovelace  ', 'AL'],
    ["'Ada' (Lovelace)", 'AL'],
    ['Ada 42 -- Lovelace', 'AL'],
    ['Ada 42', 'A'],
    ["o'neil\tóscar", 'OÓ'],
    ['émile zola', 'ÉZ'],
    ['李 小龙', '李小'],
    ['42 --', 'Y'],
    ['', 'Y'],
    [null, 'Y'],
    [7, 'Y'],
  ];
  for (const [name, want] of cases) assert.equal(initials(name), want, JSON.stringify(name));
});

test('initials are "Y" when the name cannot be read', async () => {
  assert.equal(await readInitials(async () => 'Ada Lovelace'), 'AL');
  assert.equal(await readInitials(async () => null), 'Y');
  assert.equal(await readInitials(async () => { throw new Error('no'); }), 'Y');
});
