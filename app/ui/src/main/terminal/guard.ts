// What keeps a program's output from stopping a pane's emulator. Escape sequences whose
// parameter is a count (repeat, insert, delete, erase, scroll, cursor moves) act on at most
// what the screen holds, as terminals clamp them: unclamped, "repeat the last character two
// billion times" makes the emulator ask for gigabytes, and "insert two billion lines" loops for
// minutes. An exception the emulator still throws while it parses a chunk would leave its write
// queue stuck for good (no output, no echo of what is typed); it is caught instead: the
// emulator is reset, a line says so in place of the chunk, and the next chunk goes on.
//
// The clamps change the parameters the emulator's own handlers read, so they hook the
// emulator's core (the public parser hooks get a copy of the parameters); the pinned version's
// shape is checked by the tests that write hostile output through a real emulator.
import type { IDisposable, IFunctionIdentifier, Terminal } from '@xterm/xterm';

export const RESET_LINE = "Brelk reset this terminal's display after output it could not show.";

// The emulator's parameters of a sequence, as its own handlers read them.
interface CoreParams {
  readonly length: number;
  readonly params: Int32Array;
}

interface Core {
  registerCsiHandler(id: IFunctionIdentifier, handler: (params: CoreParams) => boolean): IDisposable;
  _inputHandler: { parse(data: string | Uint8Array, promiseResult?: boolean): void | Promise<boolean> };
}

// What bounds a parameter: the line's columns, the screen's rows, or the columns left on the
// cursor's line.
type Bound = 'cols' | 'rows' | 'left';

const COUNTED: readonly [IFunctionIdentifier, readonly Bound[]][] = [
  [{ final: 'b' }, ['left']], // REP
  [{ final: '@' }, ['cols']], // ICH
  [{ final: 'P' }, ['cols']], // DCH
  [{ final: 'X' }, ['cols']], // ECH
  [{ intermediates: ' ', final: '@' }, ['cols']], // SL
  [{ intermediates: ' ', final: 'A' }, ['cols']], // SR
  [{ intermediates: "'", final: '}' }, ['cols']], // DECIC
  [{ intermediates: "'", final: '~' }, ['cols']], // DECDC
  [{ final: 'L' }, ['rows']], // IL
  [{ final: 'M' }, ['rows']], // DL
  [{ final: 'S' }, ['rows']], // SU
  [{ final: 'T' }, ['rows']], // SD
  [{ final: 'A' }, ['rows']], // CUU
  [{ final: 'B' }, ['rows']], // CUD
  [{ final: 'E' }, ['rows']], // CNL
  [{ final: 'F' }, ['rows']], // CPL
  [{ final: 'd' }, ['rows']], // VPA
  [{ final: 'e' }, ['rows']], // VPR
  [{ final: 'C' }, ['cols']], // CUF
  [{ final: 'D' }, ['cols']], // CUB
  [{ final: 'G' }, ['cols']], // CHA
  [{ final: '`' }, ['cols']], // HPA
  [{ final: 'a' }, ['cols']], // HPR
  [{ final: 'I' }, ['cols']], // CHT
  [{ final: 'Z' }, ['cols']], // CBT
  [{ final: 'H' }, ['rows', 'cols']], // CUP
  [{ final: 'f' }, ['rows', 'cols']], // HVP
];

// Installs the clamps and the catch on a terminal; `reset` hears of each reset (with what the
// emulator threw) before the emulator forgets its screen.
export function guardEmulator(term: Terminal, reset: (error: unknown) => void): void {
  const core = (term as unknown as { _core: Core })._core;
  const limit = (bound: Bound): number => {
    if (bound === 'rows') return term.rows;
    if (bound === 'cols') return term.cols;
    return Math.max(1, term.cols - term.buffer.active.cursorX);
  };
  for (const [id, bounds] of COUNTED) {
    core.registerCsiHandler(id, (p) => {
      for (let i = 0; i < bounds.length && i < p.length; i += 1) {
        const most = limit(bounds[i]!);
        if (p.params[i]! > most) p.params[i] = most;
      }
      return false;
    });
  }
  const handler = core._inputHandler;
  const parse = handler.parse.bind(handler);
  // In band, so that the parser leaves the sequence it was in: CAN ends it, RIS resets the
  // parser with the screen (a reset from outside keeps the parser's state).
  const line = `\x18\x1bc${RESET_LINE}\r\n`;
  handler.parse = (data, promiseResult) => {
    try {
      return parse(data, promiseResult);
    } catch (error) {
      reset(error);
      return parse(line);
    }
  };
}
