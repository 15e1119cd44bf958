// The input a pane keeps while its terminal cannot take it yet (the stream is not attached, a
// replay is being drawn, the connection is coming back): what the person typed is kept in order
// and sent once the terminal takes input. The emulator's own answers (focus, cursor position,
// device attribute, mode and window reports, mouse reports, OSC and DCS answers) are not kept:
// sent later they would answer nothing, and answers to replayed output would reach the program
// as if typed.

// One answer of the emulator, as it sends them (one at a time).
const REPLY = new RegExp('^\\x1b(?:' + [
  '\\[[IO]', // focus
  '\\[\\??\\d+;\\d+R', // cursor position
  '\\[\\d*n', // status
  '\\[[?>][\\d;]*c', // device attributes
  '\\[\\??\\d+;\\d+\\$y', // mode
  '\\[\\d+(?:;\\d+)*t', // window
  '\\[<\\d+;\\d+;\\d+[Mm]', // mouse (SGR)
  '\\[\\d+;\\d+;\\d+M', // mouse (URXVT)
  '\\[M[\\s\\S]{3}', // mouse (X10)
  '\\][\\s\\S]*(?:\\x07|\\x1b\\\\)', // OSC
  'P[\\s\\S]*\\x1b\\\\', // DCS
].join('|') + ')$');

export const isEmulatorReply = (data: string): boolean => REPLY.test(data);

export class HeldInput {
  private texts: string[] = [];

  get size(): number {
    return this.texts.length;
  }

  // Keeps typed text; answers whether it was kept.
  keep(data: string): boolean {
    if (isEmulatorReply(data)) return false;
    this.texts.push(data);
    return true;
  }

  // What was kept, in order, as one text ("" when nothing was), and forgets it.
  take(): string {
    return this.texts.splice(0).join('');
  }
}
