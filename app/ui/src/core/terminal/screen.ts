// What the terminal's modules need of the screen that draws a terminal: the adapter over the
// emulator gives it in the page, a fake gives it in the tests. Rows count from the top of the
// whole buffer (scrollback and screen).
export interface Marker {
  // The marker's row now; it moves up as the scrollback drops rows at its top.
  readonly line: number;
  // Disposed by its owner or by the screen, when its row left the buffer.
  readonly isDisposed: boolean;
  dispose(): void;
}

export interface FindOptions {
  caseSensitive?: boolean;
  wholeWord?: boolean;
  regex?: boolean;
}

export interface Screen {
  // Writes the bytes and calls `drawn` once the screen has drawn them.
  write(bytes: Uint8Array, drawn: () => void): void;
  // A marker at the cursor's row, or none when the screen cannot place one.
  marker(): Marker | null;
  // The cursor's row, from the top of the whole buffer.
  cursorRow(): number;
  // Whether the row continues the one above it (a long line wrapped on screen).
  isWrapped(row: number): boolean;
  // The rows the buffer holds.
  rows(): number;
  cols(): number;
  resize(cols: number, rows: number): void;
  // Clears the screen and its scrollback: all of it for a reset of the stream; for the user's
  // clear (`keepLine`), all but the cursor's line, where the shell's prompt waits.
  clear(keepLine?: boolean): void;
  // Opens the find bar on the query and finds from that row, or from the top with none; `note`
  // is shown with it.
  find(query: string, options: FindOptions, fromRow: number | null, note: string | null): void;
  // Typed data (text) and data the emulator sends as bytes.
  onData(handler: (data: string) => void): void;
  onBinary(handler: (data: string) => void): void;
}
