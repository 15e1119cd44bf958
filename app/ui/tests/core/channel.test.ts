import assert from 'node:assert/strict';
import { test } from 'node:test';
import { NO_BRIDGE, pageShell, shellOver } from '../../src/core/shell.js';
import { FakeShim } from './fake.js';

const chunk = (n: number) => new Uint8Array([n]);

test('chunks reach the handler once and in order, and the end marker releases the channel', () => {
  const shim = new FakeShim();
  const got: number[] = [];
  const channel = shellOver(shim).channel((b) => got.push(b[0]!));
  const send = shim.channels.get(channel.id)!;
  send(chunk(2), 2);      // early: held
  send(null, 4);          // the end after 0..3: held until they are handed over
  send(chunk(0), 0);
  assert.deepEqual(got, [0]);
  send(chunk(0), 0);      // again: once only
  send(chunk(1), 1);
  assert.deepEqual(got, [0, 1, 2]);
  assert.equal(channel.released, false);
  send(chunk(3), 3);
  assert.deepEqual(got, [0, 1, 2, 3]);
  assert.equal(channel.released, true);
  assert.deepEqual(shim.closed, [channel.id]);
  send(chunk(9), 5);      // nothing after the end
  assert.deepEqual(got, [0, 1, 2, 3]);
});

test('each channel has an id of its own, and the adapter reads the label and shows the window', async () => {
  const shim = new FakeShim();
  shim.label = 'settings';
  const shell = shellOver(shim);
  const a = shell.channel(() => {});
  const b = shell.channel(() => {});
  assert.notEqual(a.id, b.id);
  assert.equal(shell.label, 'settings');
  await shell.showWindow();
  assert.equal(shim.shown, 1);
});

test('a page without the bridge is an error, not a stand-in', () => {
  assert.throws(() => pageShell(), { message: NO_BRIDGE });
});
