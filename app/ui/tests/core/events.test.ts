import assert from 'node:assert/strict';
import { test } from 'node:test';
import { EVENT_NAMES, follow, followRead } from '../../src/core/events.js';
import { UNREADABLE } from '../../src/core/read.js';
import { shellOver } from '../../src/core/shell.js';
import { FakeShim, recorder, settle } from './fake.js';

test('there are 45 event names, 41 of them with the prefix', () => {
  assert.equal(new Set(EVENT_NAMES).size, 45);
  assert.equal(EVENT_NAMES.filter((n) => n.startsWith('brelk:')).length, 41);
});

test('an unsubscribe called twice removes the listener once, and nothing reaches the handler after it', async () => {
  const shim = new FakeShim();
  const got: unknown[] = [];
  const stop = follow(shellOver(shim), 'brelk:save', 'x', (p) => got.push(p));
  await settle();
  shim.emit('brelk:save', 1);
  stop();
  stop();
  shim.emit('brelk:save', 2);
  assert.deepEqual(got, [1]);
  assert.deepEqual(shim.removed, ['brelk:save']);
});

test('a delivery after the unsubscribe but before the listen answered is stopped, and the listener goes once it answers', async () => {
  const shim = new FakeShim();
  const got: unknown[] = [];
  const stop = follow(shellOver(shim), 'brelk:save', 'x', (p) => got.push(p));
  stop();                       // the listen request is not answered yet
  shim.emit('brelk:save', 1);
  assert.deepEqual(got, []);
  assert.deepEqual(shim.removed, []);
  await settle();
  assert.deepEqual(shim.removed, ['brelk:save']);
  stop();
  assert.deepEqual(shim.removed, ['brelk:save']);
});

test('a listen that fails logs its line and the subscription stays silent', async () => {
  const shim = new FakeShim();
  shim.failListen = 'no listeners today';
  const { lines, log } = recorder();
  const got: unknown[] = [];
  const stop = follow(shellOver(shim), 'brelk:save', '⌘S saves nothing', (p) => got.push(p), log);
  await settle();
  assert.deepEqual(lines, ['Brelk cannot listen to brelk:save, so ⌘S saves nothing.']);
  stop();
  assert.deepEqual(got, []);
});

test('followRead drops a payload that does not read, with its first 500 characters, and reads the next', async () => {
  const shim = new FakeShim();
  const { lines, log } = recorder();
  const got: unknown[] = [];
  followRead(shellOver(shim), 'brelk:pulls', 'x', (v) => (typeof v === 'number' ? v * 2 : UNREADABLE), (v) => got.push(v), log);
  await settle();
  const long = 'a'.repeat(2000);
  shim.emit('brelk:pulls', long);
  shim.emit('brelk:pulls', { short: true });
  shim.emit('brelk:pulls', 21);
  assert.deepEqual(got, [42]);
  assert.equal(lines[0], `Brelk cannot read a payload of brelk:pulls: "${'a'.repeat(499)}…`);
  assert.equal(lines[1], 'Brelk cannot read a payload of brelk:pulls: {"short":true}');
});

test('a payload without a JSON form is logged by its text form', async () => {
  const shim = new FakeShim();
  const { lines, log } = recorder();
  followRead(shellOver(shim), 'brelk:pulls', 'x', () => UNREADABLE, () => {}, log);
  await settle();
  shim.emit('brelk:pulls', undefined);
  shim.emit('brelk:pulls', 10n);
  assert.deepEqual(lines, ['Brelk cannot read a payload of brelk:pulls: undefined', 'Brelk cannot read a payload of brelk:pulls: 10']);
});
