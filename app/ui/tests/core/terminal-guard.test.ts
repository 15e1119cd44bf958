// The pane's emulator (the real one, without a page) under hostile output: each sequence ends
// with the words written after it on the screen, the buffer within its rows and scrollback, and
// an exception of the emulator resets it with a line instead of stopping it for good.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { Terminal } from '@xterm/xterm';
import { guardEmulator, RESET_LINE } from '../../src/main/terminal/guard.js';

const COLS = 80;
const ROWS = 24;
const SCROLLBACK = 1000;

function emulator() {
  const term = new Terminal({ cols: COLS, rows: ROWS, scrollback: SCROLLBACK, allowProposedApi: true });
  const resets: unknown[] = [];
  guardEmulator(term, (e) => resets.push(e));
  const write = (data: string) => new Promise<void>((resolve) => term.write(data, resolve));
  const lines = () => {
    const b = term.buffer.active;
    const out: string[] = [];
    for (let i = 0; i < b.length; i += 1) out.push(b.getLine(i)!.translateToString(true));
    return out;
  };
  return { term, resets, write, lines };
}

const BIG = 2_000_000_000;
const CASES: [string, string][] = [
  ['REP', `A\x1b[${BIG}b`],
  ['ICH', `abc\x1b[${BIG}@`],
  ['DCH', `abc\x1b[${BIG}P`],
  ['ECH', `abc\x1b[${BIG}X`],
  ['IL', `abc\x1b[${BIG}L`],
  ['DL', `abc\x1b[${BIG}M`],
  ['SU', `abc\x1b[${BIG}S`],
  ['SD', `abc\x1b[${BIG}T`],
  ['CHT', `abc\x1b[${BIG}I`],
  ['CUP', `\x1b[${BIG};${BIG}H`],
  ['a CSI of 1,000 parameters', `\x1b[${'1;'.repeat(999)}1m`],
  ['an OSC of 8 MB', `\x1b]0;${'x'.repeat(8 * 1024 * 1024)}\x07`],
  ['a DCS never ended', `\x1bPq${'#0;2;0;0;0'.repeat(100_000)}`],
  ['1 MB without a line feed', 'y'.repeat(1024 * 1024)],
];

for (const [name, hostile] of CASES) {
  test(`the words after ${name} show`, async () => {
    const e = emulator();
    await e.write(hostile);
    // What a shell writes next (its prompt's colour ends a sequence left open).
    await e.write('\x1b[m\r\nEND-42 after\r\n');
    assert.ok(e.lines().some((l) => l.startsWith('END-42 after')), e.lines().slice(-5).join('\n'));
    assert.ok(e.term.buffer.active.length <= ROWS + SCROLLBACK);
    assert.deepEqual(e.resets, []);
  });
}

test('a repeat fills the rest of the line and no more', async () => {
  const e = emulator();
  await e.write(`ab\x1b[5Cx\x1b[${BIG}b\r\nnext`);
  assert.deepEqual(e.lines().slice(0, 2), [`ab     ${'x'.repeat(COLS - 7)}`, 'next']);
});

test('an exception of the emulator resets it with a line, and the next chunk shows', async () => {
  const e = emulator();
  // Stand in for faults of the emulator: sequences whose handlers throw.
  e.term.parser.registerCsiHandler({ final: 'y' }, () => { throw new RangeError('Out of memory'); });
  e.term.parser.registerOscHandler(777, () => { throw new RangeError('Out of memory'); });
  await e.write('before\r\n');
  await e.write('lost\x1b[1y');
  await e.write('next chunk\r\n');
  assert.equal(e.resets.length, 1);
  assert.match(String(e.resets[0]), /Out of memory/);
  assert.deepEqual(e.lines().filter(Boolean), [RESET_LINE, 'next chunk']);
  // It stays usable: a second fault resets it again.
  await e.write('\x1b]777;x\x07lost too');
  await e.write('and on');
  assert.equal(e.resets.length, 2);
  assert.deepEqual(e.lines().filter(Boolean), [`${RESET_LINE}`, 'and on']);
});
