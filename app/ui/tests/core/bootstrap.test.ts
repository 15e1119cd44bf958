import assert from 'node:assert/strict';
import { test } from 'node:test';
import { appearanceOf, followAppearance } from '../../src/core/appearance.js';
import { EMPTY_HARNESSES, firstHarness, harness, harnesses, launchName, loadHarnesses } from '../../src/core/harnesses.js';
import { scrollingMark } from '../../src/core/scrolling.js';
import { recorder } from './fake.js';

class Scheme {
  matches = false;
  listeners = new Set<() => void>();
  addEventListener(_: 'change', l: () => void) { this.listeners.add(l); }
  removeEventListener(_: 'change', l: () => void) { this.listeners.delete(l); }
  flip(dark: boolean) { this.matches = dark; for (const l of this.listeners) l(); }
}

test('the appearance follower follows the system only while the choice is "system"', () => {
  const scheme = new Scheme();
  const theme: string[] = [];
  const root = { setAttribute: (name: string, value: string) => { assert.equal(name, 'data-theme'); theme.push(value); } };
  const applied: string[] = [];
  const f = followAppearance('system', scheme, root, (a) => applied.push(a));
  scheme.flip(true);
  assert.deepEqual(theme, ['light', 'dark']);
  f.change({ choice: 'light', appearance: 'light' });
  scheme.flip(false);
  scheme.flip(true);
  assert.deepEqual(theme, ['light', 'dark', 'light']);
  assert.deepEqual(applied, theme);
  f.stop();
  assert.equal(scheme.listeners.size, 0);
  const fixed: string[] = [];
  followAppearance('dark', new Scheme(), { setAttribute: (_n, v) => fixed.push(v) });
  assert.deepEqual(fixed, ['dark']);
  assert.deepEqual(appearanceOf({ choice: 'system', appearance: 'dark' }), { choice: 'system', appearance: 'dark' });
  for (const bad of [null, 'dark', { choice: 'blue', appearance: 'dark' }, { choice: 'light', appearance: 'grey' }]) {
    assert.equal(appearanceOf(bad), null);
  }
});

test('the scrolling mark stays while scrolls come and goes 800 ms after the last', () => {
  let now = 0;
  const timers: { at: number; job: () => void }[] = [];
  const mark = scrollingMark({ now: () => now, setTimeout: (job, ms) => timers.push({ at: now + ms, job }) });
  const classes = new Set<string>();
  const target = { classList: { add: (c: string) => classes.add(c), remove: (c: string) => classes.delete(c) } };
  const runUntil = (t: number) => {
    for (;;) {
      timers.sort((a, b) => a.at - b.at);
      const next = timers[0];
      if (!next || next.at > t) break;
      timers.shift();
      now = next.at;
      next.job();
    }
    now = t;
  };
  let removedAt = -1;
  for (let t = 0; t <= 2000; t += 100) {
    runUntil(t);
    assert.ok(t === 0 || classes.has('scrolling'), `marked at ${t}`);
    mark(target);
  }
  for (let t = 2000; t <= 3500 && removedAt < 0; t += 10) {
    runUntil(t);
    if (!classes.has('scrolling')) removedAt = t;
  }
  assert.equal(removedAt, 2800);
  assert.equal(timers.length, 0);
});

test('the harness list and its accessors', async () => {
  const { lines, log } = recorder();
  await loadHarnesses(() => Promise.reject('Command harness_list not found'), log);
  assert.deepEqual(lines, ['Brelk cannot read the list of harnesses.']);
  assert.deepEqual(harnesses(), []);
  assert.throws(firstHarness, { message: EMPTY_HARNESSES });
  const a = { id: 'a', name: 'A', short_name: 'A', icon: 'a.svg' };
  const b = { id: 'b', name: 'B', short_name: 'B', icon: 'b.svg', launch: 'b-cli' };
  await loadHarnesses(async (command) => (command === 'harness_list' ? [a, b] : null), log);
  assert.deepEqual(harnesses(), [a, b]);
  assert.equal(harness('b'), harnesses()[1]);
  assert.equal(harness('c'), undefined);
  assert.equal(launchName(harness('a')!), 'a');
  assert.equal(launchName(harness('b')!), 'b-cli');
  assert.equal(firstHarness().id, 'a');
});
