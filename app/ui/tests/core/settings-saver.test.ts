import assert from 'node:assert/strict';
import { test } from 'node:test';
import { CANNOT_READ_AGAIN, CANNOT_SAVE, SettingsSaver, readFirst } from '../../src/core/records/index.js';
import { recorder, settle } from './fake.js';

function rig(read: () => Promise<unknown> = () => Promise.reject('no read')) {
  const writes: { body: Record<string, unknown>; resolve: (v: unknown) => void; reject: (e: unknown) => void }[] = [];
  const callouts: boolean[] = [];
  const shown: Record<string, unknown>[] = [];
  const { lines, log } = recorder();
  const saver = new SettingsSaver({ a: 1, b: 1, c: 1 }, {
    write: (body) => new Promise((resolve, reject) => writes.push({ body, resolve, reject })),
    read,
    show: (s) => shown.push(s),
    callout: (on) => callouts.push(on),
    log,
  });
  return { saver, writes, callouts, shown, lines };
}

test('the first read counts only when settings, section and choice all read', () => {
  const good = { settings: { a: 1 }, shells: ['/bin/sh'], section: 'keyboard', choice: 'dark' };
  assert.deepEqual(readFirst(good), { record: { settings: { a: 1 }, shells: ['/bin/sh'] }, section: 'keyboard', choice: 'dark' });
  assert.equal(readFirst({ ...good, section: 'colors' }), null);
  assert.equal(readFirst({ ...good, choice: 'Dark' }), null);
  assert.equal(readFirst({ ...good, settings: 'x' }), null);
  assert.equal(readFirst(null), null);
});

test('a change applies at once; those made during a write are merged and written once it ends', async () => {
  const r = rig();
  const first = r.saver.change({ a: 2 });
  assert.deepEqual(r.shown.at(-1), { a: 2, b: 1, c: 1 });
  assert.equal(r.writes.length, 1);
  void r.saver.change({ b: 2 });
  void r.saver.change({ b: 3, c: 3 });
  assert.deepEqual(r.shown.at(-1), { a: 2, b: 3, c: 3 });
  assert.equal(r.writes.length, 1);
  r.writes[0]!.resolve('waiting');
  await settle();
  assert.equal(r.writes.length, 2);
  assert.deepEqual(r.writes[1]!.body, { a: 2, b: 3, c: 3 });
  r.writes[1]!.resolve('saved');
  await first;
  assert.equal(r.writes.length, 2);
  // "waiting" shows the callout, the later "saved" hides it.
  assert.deepEqual(r.callouts, [true, false]);
});

test('the announcement of a write under way keeps the changes made since, which are written next', async () => {
  const r = rig();
  const first = r.saver.change({ a: 2 });
  void r.saver.change({ b: 2 });
  // The native side announces what the first write saved before it answers.
  r.saver.take({ a: 2, b: 1, c: 1 });
  assert.deepEqual(r.saver.settings, { a: 2, b: 2, c: 1 });
  r.writes[0]!.resolve('saved');
  await settle();
  assert.deepEqual(r.writes[1]!.body, { a: 2, b: 2, c: 1 });
  r.writes[1]!.resolve('saved');
  await first;
  // With nothing pending, an announcement is taken as it is.
  r.saver.take({ a: 9, b: 9, c: 9 });
  assert.deepEqual(r.saver.settings, { a: 9, b: 9, c: 9 });
});

test('a failed write reads the settings again: the same settings show the callout, a failed read too', async () => {
  let answer: unknown = { settings: { a: 5, b: 1, c: 1 }, shells: [] };
  const r = rig(() => Promise.resolve(answer));
  let done = r.saver.change({ a: 5 });
  r.writes[0]!.reject('the background process did not answer the write of the record settings in 30000 ms');
  await done;
  assert.deepEqual(r.callouts, [true]);
  assert.deepEqual(r.lines, [CANNOT_SAVE]);

  // Refused with nothing changed: the page takes the settings read, no callout.
  answer = { settings: { a: 5, b: 1, c: 1 }, shells: [] };
  done = r.saver.change({ b: 99 });
  r.writes[1]!.reject('the b is not a number');
  await done;
  assert.deepEqual(r.saver.settings, { a: 5, b: 1, c: 1 });
  assert.deepEqual(r.shown.at(-1), { a: 5, b: 1, c: 1 });
  assert.deepEqual(r.callouts, [true]);

  answer = 'not settings';
  done = r.saver.change({ c: 2 });
  r.writes[2]!.reject('closed');
  await done;
  assert.deepEqual(r.callouts, [true, true]);
  assert.deepEqual(r.lines, [CANNOT_SAVE, CANNOT_SAVE, CANNOT_SAVE, CANNOT_READ_AGAIN]);
});
