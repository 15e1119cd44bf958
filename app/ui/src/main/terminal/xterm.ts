// The terminal emulator behind the Screen that the pane's workings use: writes with a drawn
// callback, markers at the cursor row, wrapped rows, the typed and binary data, the fit of the
// pane's area, and a find bar that can start from a given row.
import '@xterm/xterm/css/xterm.css';
import { FitAddon } from '@xterm/addon-fit';
import { SearchAddon } from '@xterm/addon-search';
import { Terminal } from '@xterm/xterm';
import type { FindOptions, Marker, Screen } from '../../core/terminal/screen.js';
import { el } from '../../shared/dom.js';

const SCROLLBACK = 10_000;

export class XtermScreen implements Screen {
  readonly term: Terminal;
  private readonly fitter = new FitAddon();
  private readonly search = new SearchAddon();
  private readonly bar: HTMLElement;
  private readonly query: HTMLInputElement;
  private readonly note: HTMLElement;
  private options: FindOptions = {};

  constructor(host: HTMLElement, onPrompt: () => void) {
    this.term = new Terminal({
      scrollback: SCROLLBACK,
      allowProposedApi: true,
      fontFamily: 'monospace',
      fontSize: 13,
      cursorBlink: false,
    });
    this.term.loadAddon(this.fitter);
    this.term.loadAddon(this.search);
    const screen = el('div', { className: 'terminal-screen' });
    this.query = el('input', { className: 'terminal-find-query', attrs: { type: 'search', 'aria-label': 'Find in the terminal' } });
    this.note = el('div', { className: 'terminal-find-note' });
    const close = el('button', { className: 'terminal-find-close', text: 'Done', attrs: { type: 'button' } });
    this.bar = el('div', { className: 'terminal-find', attrs: { hidden: '' } }, this.query, close, this.note);
    host.append(this.bar, screen);
    this.term.open(screen);
    // The shell integration's prompt mark; the mark stays the emulator's to ignore.
    this.term.parser.registerOscHandler(133, (data) => {
      if (data.startsWith('A')) onPrompt();
      return false;
    });
    this.query.addEventListener('keydown', (event) => {
      if (event.key === 'Enter') {
        event.preventDefault();
        if (event.shiftKey) this.search.findPrevious(this.query.value, this.options);
        else this.search.findNext(this.query.value, this.options);
      } else if (event.key === 'Escape') {
        event.preventDefault();
        this.closeFind();
      }
    });
    close.addEventListener('click', () => this.closeFind());
  }

  write(bytes: Uint8Array, drawn: () => void): void {
    this.term.write(bytes, drawn);
  }

  marker(): Marker | null {
    return this.term.registerMarker(0) ?? null;
  }

  cursorRow(): number {
    const b = this.term.buffer.active;
    return b.baseY + b.cursorY;
  }

  isWrapped(row: number): boolean {
    return this.term.buffer.active.getLine(row)?.isWrapped ?? false;
  }

  rows(): number {
    return this.term.buffer.active.length;
  }

  cols(): number {
    return this.term.cols;
  }

  resize(cols: number, rows: number): void {
    if (cols !== this.term.cols || rows !== this.term.rows) this.term.resize(cols, rows);
  }

  clear(keepLine = false): void {
    if (keepLine) this.term.clear();
    else this.term.reset();
  }

  // The columns and rows the pane's area holds, or null while it has no size.
  measure(): { cols: number; rows: number } | null {
    const d = this.fitter.proposeDimensions();
    return d && Number.isFinite(d.cols) && Number.isFinite(d.rows) ? { cols: d.cols, rows: d.rows } : null;
  }

  find(query: string, options: FindOptions, fromRow: number | null, note: string | null): void {
    this.options = options;
    this.bar.hidden = false;
    this.query.value = query;
    this.note.textContent = note ?? '';
    this.search.clearDecorations();
    if (fromRow === null) this.term.clearSelection();
    else {
      this.term.select(0, fromRow, 1);
      this.term.scrollToLine(fromRow);
    }
    this.search.findNext(query, options);
    this.query.focus();
  }

  private closeFind(): void {
    this.bar.hidden = true;
    this.search.clearDecorations();
    this.term.focus();
  }

  onData(handler: (data: string) => void): void {
    this.term.onData(handler);
  }

  onBinary(handler: (data: string) => void): void {
    this.term.onBinary(handler);
  }

  dispose(): void {
    this.term.dispose();
  }
}
