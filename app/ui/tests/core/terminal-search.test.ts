import assert from 'node:assert/strict';
import { test } from 'node:test';
import { TerminalMenu, failureNotice } from '../../src/core/terminal/menu.js';
import { TerminalSearch, searchRecord, type SearchShown } from '../../src/core/terminal/search.js';
import { recorder, settle } from './fake.js';

test('the search record sends true options only and cuts its scope to 64', () => {
  const ids = Array.from({ length: 70 }, (_, i) => `t${i}`);
  assert.deepEqual(searchRecord('  ls ', { regex: true, caseSensitive: false }, { terminals: ids }),
    { query: 'ls', regex: true, terminals: ids.slice(0, 64) });
  assert.deepEqual(searchRecord('x', {}, { projects: [3] }), { query: 'x', projects: [3] });
});

test('searches wait 150 ms after the last change, only the latest answer counts, and idle cancels', async () => {
  const timers: { run: () => void; ms: number; cleared?: boolean }[] = [];
  const sent: Record<string, unknown>[] = [];
  const answers: ((v: unknown) => void)[] = [];
  const shown: SearchShown[] = [];
  const { log } = recorder();
  const s = new TerminalSearch({
    search: (r) => { sent.push(r); return new Promise((resolve) => answers.push(resolve)); },
    show: (x) => shown.push(x), log,
    setTimer: (run, ms) => { timers.push({ run, ms }); return timers.length - 1; },
    clearTimer: (t) => { timers[t as number]!.cleared = true; },
  });
  s.change('a', {}, { terminals: ['t1'] });
  s.change('ab', {}, { terminals: ['t1'] });
  assert.deepEqual(timers.map((t) => [t.ms, !!t.cleared]), [[150, true], [150, false]]);
  timers[1]!.run();
  s.change('abc', {}, { terminals: ['t1'] });
  timers[2]!.run();
  answers[0]!({ terminals: [], more: false, stopped: false, cancelled: false, invalid: null });
  answers[1]!({ terminals: [{ terminal: 't1', count: 1, hits: [] }], more: false, stopped: false, cancelled: false, invalid: null });
  await settle();
  assert.deepEqual(sent.map((r) => r.query), ['ab', 'abc']);
  assert.equal(shown.length, 1);
  assert.equal(shown[0]!.kind, 'hits');
  s.change('q', {}, { projects: [] });
  assert.deepEqual(shown.at(-1), { kind: 'none' });
  s.stop();
  assert.deepEqual(sent.at(-1), { query: '' });
  s.stop();
  assert.equal(sent.length, 3);
});

test('the File menu gets a pair once, and again after a failed send', async () => {
  const sent: unknown[] = [];
  let fail = false;
  const { lines, log } = recorder();
  const menu = new TerminalMenu((flags) => { sent.push(flags); return fail ? Promise.reject(new Error('x')) : Promise.resolve(null); }, log);
  menu.set({ newTerminal: true, closeTerminal: false });
  menu.set({ newTerminal: true, closeTerminal: false });
  fail = true;
  menu.set({ newTerminal: true, closeTerminal: true });
  await settle();
  fail = false;
  menu.set({ newTerminal: true, closeTerminal: true });
  assert.equal(sent.length, 3);
  assert.deepEqual(lines, ['Brelk cannot set the File menu, so it sends the state again at the next change.']);
  assert.equal(failureNotice('open a terminal', '~/w', 'It is gone.'), 'Brelk could not open a terminal in ~/w. It is gone.');
  assert.equal(failureNotice('close the terminal', '', 'No.'), 'Brelk could not close the terminal. No.');
  // A path with an override: isolated in the sentence and in the reason that quotes it.
  assert.equal(failureNotice('open a terminal', '~/\u202Eevil', 'the path ~/\u202Eevil is gone'),
    'Brelk could not open a terminal in \u2068~/\u202Eevil\u2069. the path \u2068~/\u202Eevil\u2069 is gone');
});
