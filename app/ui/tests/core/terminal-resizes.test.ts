import assert from 'node:assert/strict';
import { test } from 'node:test';
import { DRAG_SPACING, SizeSends, type Size } from '../../src/core/terminal/resizes.js';
import { settle } from './fake.js';

// A clock and timers the test moves by hand, and sends that answer when the test says.
function rig() {
  let now = 1000;
  const timers: { at: number; run: () => void; cleared: boolean }[] = [];
  const sent: { at: number; size: string }[] = [];
  const answers: ((ok: boolean) => void)[] = [];
  let failed = 0;
  const sends = new SizeSends({
    send: (size: Size) => {
      sent.push({ at: now, size: `${size.cols}x${size.rows}` });
      return new Promise((resolve, reject) => answers.push((ok) => (ok ? resolve(null) : reject(new Error('no')))));
    },
    failed: () => { failed += 1; },
    now: () => now,
    setTimer: (run, ms) => { timers.push({ at: now + ms, run, cleared: false }); return timers.length - 1; },
    clearTimer: (t) => { timers[t as number]!.cleared = true; },
  });
  // Moves the clock, running the timers that come due on the way.
  const advance = async (ms: number) => {
    const end = now + ms;
    for (;;) {
      const due = timers.filter((t) => !t.cleared && t.at <= end).sort((a, b) => a.at - b.at)[0];
      if (!due) break;
      now = Math.max(now, due.at);
      due.cleared = true;
      due.run();
      await settle();
    }
    now = end;
  };
  const answer = async (ok = true) => {
    answers.shift()!(ok);
    await settle();
  };
  return { sends, sent, advance, answer, failed: () => failed, at: () => now };
}

type Step = [kind: 'size', cols: number] | [kind: 'wait', ms: number] | [kind: 'answer'] | [kind: 'start'] | [kind: 'end'];

const cases: { name: string; steps: Step[]; sends: [at: number, cols: number][] }[] = [
  {
    name: 'without a drag each size goes when the one before it is answered, the newest queued next',
    steps: [['size', 80], ['size', 81], ['size', 82], ['answer'], ['answer']],
    sends: [[0, 80], [0, 82]],
  },
  {
    name: 'the first send of a drag waits 100 ms from its start',
    steps: [['start'], ['wait', 30], ['size', 70], ['wait', 69], ['wait', 1]],
    sends: [[100, 70]],
  },
  {
    name: 'sends during a drag start at least 100 ms apart, answered at once or late',
    steps: [['start'], ['wait', 150], ['size', 70], ['answer'], ['wait', 20], ['size', 60], ['size', 55], ['wait', 100],
      ['wait', 10], ['size', 50], ['wait', 200], ['answer'], ['answer']],
    sends: [[150, 70], [250, 55], [480, 50]],
  },
  {
    name: 'the end of a drag sends the queued size at once',
    steps: [['start'], ['size', 70], ['wait', 40], ['end']],
    sends: [[40, 70]],
  },
  {
    name: 'a size queued while one is in flight at the end goes when that one is answered',
    steps: [['start'], ['wait', 100], ['size', 70], ['size', 60], ['end'], ['wait', 5], ['answer']],
    sends: [[100, 70], [105, 60]],
  },
  {
    name: 'after a drag, sizes go without spacing again',
    steps: [['start'], ['end'], ['size', 70], ['answer'], ['size', 60]],
    sends: [[0, 70], [0, 60]],
  },
];

test('the size sends of a pane: one at a time, spaced while a border is dragged', async () => {
  for (const c of cases) {
    const r = rig();
    const start = r.at();
    for (const step of c.steps) {
      if (step[0] === 'size') r.sends.queue({ cols: step[1], rows: 20 });
      else if (step[0] === 'wait') await r.advance(step[1]);
      else if (step[0] === 'answer') await r.answer();
      else if (step[0] === 'start') r.sends.dragStart();
      else r.sends.dragEnd();
    }
    assert.deepEqual(r.sent.map((s) => [s.at - start, Number(s.size.split('x')[0])]), c.sends, c.name);
    const apart = r.sent.slice(1).map((s, i) => s.at - r.sent[i]!.at);
    if (c.steps.some((s) => s[0] === 'start') && !c.steps.some((s) => s[0] === 'end')) {
      assert.ok(apart.every((d) => d >= DRAG_SPACING), `${c.name}: ${apart}`);
    }
  }
});

test('a failed send is told, and the next size still goes; a stopped pane sends nothing more', async () => {
  const r = rig();
  r.sends.queue({ cols: 80, rows: 24 });
  r.sends.queue({ cols: 90, rows: 24 });
  await r.answer(false);
  assert.equal(r.failed(), 1);
  assert.deepEqual(r.sent.map((s) => s.size), ['80x24', '90x24']);
  r.sends.dragStart();
  r.sends.queue({ cols: 70, rows: 24 });
  r.sends.stop();
  await r.answer();
  await r.advance(500);
  assert.deepEqual(r.sent.map((s) => s.size), ['80x24', '90x24']);
});
