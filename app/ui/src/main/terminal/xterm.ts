// The terminal emulator behind the Screen that the pane's workings use: writes with a drawn
// callback, markers at the cursor row, wrapped rows, the typed and binary data, the fit of the
// pane's area, and a find bar that can start from a given row. Its output cannot stop it (see
// guard.ts), its links go to the window's checked opener, and a paste cannot end a bracketed
// paste early.
import '@xterm/xterm/css/xterm.css';
import { FitAddon } from '@xterm/addon-fit';
import { SearchAddon } from '@xterm/addon-search';
import { Terminal, type IBufferCellPosition, type ILink } from '@xterm/xterm';
import { findLinks } from '../../core/terminal/links.js';
import type { FindOptions, Marker, Screen } from '../../core/terminal/screen.js';
import { el } from '../../shared/dom.js';
import { guardEmulator } from './guard.js';

export interface ScreenParts {
  // The shell integration's prompt mark reached the screen.
  prompt(): void;
  // The emulator was reset after output it could not show.
  reset(error: unknown): void;
  // A link of the output was clicked (the window checks it and opens it, or refuses it).
  openLink(url: string): void;
}

const SCROLLBACK = 10_000;

export class XtermScreen implements Screen {
  readonly term: Terminal;
  private readonly fitter = new FitAddon();
  private readonly search = new SearchAddon();
  private readonly bar: HTMLElement;
  private readonly query: HTMLInputElement;
  private readonly note: HTMLElement;
  private options: FindOptions = {};
  // A middle click went down: the next paste is the primary selection's.
  private primaryPaste = false;

  constructor(host: HTMLElement, parts: ScreenParts) {
    this.term = new Terminal({
      scrollback: SCROLLBACK,
      allowProposedApi: true,
      fontFamily: 'monospace',
      fontSize: 13,
      cursorBlink: false,
      // Links of OSC 8: the window checks every scheme, so none is left out here.
      linkHandler: { activate: (_event, url) => parts.openLink(url), allowNonHttpProtocols: true },
    });
    guardEmulator(this.term, (error) => parts.reset(error));
    this.term.registerLinkProvider({ provideLinks: (y, done) => done(this.linksAt(y, parts.openLink)) });
    this.term.loadAddon(this.fitter);
    this.term.loadAddon(this.search);
    const screen = el('div', { className: 'terminal-screen' });
    this.query = el('input', { className: 'terminal-find-query', attrs: { type: 'search', 'aria-label': 'Find in the terminal' } });
    this.note = el('div', { className: 'terminal-find-note' });
    const close = el('button', { className: 'terminal-find-close', text: 'Done', attrs: { type: 'button' } });
    this.bar = el('div', { className: 'terminal-find', attrs: { hidden: '' } }, this.query, close, this.note);
    host.append(this.bar, screen);
    // Pastes go through pasteText, before the emulator's own handler. The paste event of a
    // middle click carries the clipboard, not the primary selection that the web view then
    // inserts into the emulator's text field: the input event takes that from there.
    screen.addEventListener('paste', (event) => {
      event.stopPropagation();
      if (this.primaryPaste) {
        this.primaryPaste = false;
        return;
      }
      const text = event.clipboardData?.getData('text/plain') ?? '';
      event.preventDefault();
      if (text) this.pasteText(text);
    }, true);
    screen.addEventListener('input', (event) => {
      const field = this.term.textarea;
      if (!field || event.target !== field || (event as InputEvent).inputType !== 'insertFromPaste') return;
      event.stopPropagation();
      const text = field.value;
      field.value = '';
      if (text) this.pasteText(text);
    }, true);
    // A middle click pastes the primary selection, as Linux terminals do (unless the program
    // reads the mouse): the web view pastes into the text field under the pointer when the
    // button goes up, so the emulator's text field goes under the pointer when it goes down.
    screen.addEventListener('mousedown', (event) => {
      const field = this.term.textarea;
      this.primaryPaste = event.button === 1 && !!field && this.term.modes.mouseTrackingMode === 'none';
      if (!this.primaryPaste || !field) return;
      const box = (field.offsetParent ?? screen).getBoundingClientRect();
      Object.assign(field.style, {
        left: `${event.clientX - box.left - 10}px`, top: `${event.clientY - box.top - 10}px`,
        width: '20px', height: '20px', zIndex: '1000',
      });
      field.focus();
    }, true);
    this.term.open(screen);
    // The shell integration's prompt mark; the mark stays the emulator's to ignore.
    this.term.parser.registerOscHandler(133, (data) => {
      if (data.startsWith('A')) parts.prompt();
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

  // While the program asked for bracketed paste, ESC leaves the pasted text, so that the text
  // cannot end the bracket early and run as typed keys.
  private pasteText(text: string): void {
    this.term.paste(this.term.modes.bracketedPasteMode ? text.replace(/\x1b/g, '') : text);
  }

  // The find bar on its key: on the selection when there is one, else on the last query.
  openFind(): void {
    const selected = this.term.hasSelection() ? this.term.getSelection().split('\n')[0]! : '';
    this.bar.hidden = false;
    if (selected) this.query.value = selected;
    this.note.textContent = '';
    this.query.focus();
    this.query.select();
    if (this.query.value) this.search.findNext(this.query.value, this.options);
  }

  findAgain(back: boolean): void {
    if (!this.query.value) {
      this.openFind();
      return;
    }
    if (back) this.search.findPrevious(this.query.value, this.options);
    else this.search.findNext(this.query.value, this.options);
  }

  // The web and mail addresses of the logical line (its wrapped rows joined) at buffer row `y`
  // (counted from 1), with the cells each one covers.
  private linksAt(y: number, open: (url: string) => void): ILink[] | undefined {
    const b = this.term.buffer.active;
    let first = y - 1;
    while (first > 0 && b.getLine(first)?.isWrapped) first -= 1;
    let last = y - 1;
    while (b.getLine(last + 1)?.isWrapped) last += 1;
    let text = '';
    const cells: IBufferCellPosition[] = [];
    for (let row = first; row <= last; row += 1) {
      const line = b.getLine(row);
      if (!line) break;
      for (let x = 0; x < line.length; x += 1) {
        const cell = line.getCell(x);
        if (!cell || cell.getWidth() === 0) continue;
        const chars = cell.getChars() || ' ';
        text += chars;
        for (let k = 0; k < chars.length; k += 1) cells.push({ x: x + 1, y: row + 1 });
      }
    }
    const links = findLinks(text).map((f): ILink => ({
      text: f.url,
      range: { start: cells[f.start]!, end: cells[f.end - 1]! },
      activate: () => open(f.url),
    })).filter((l) => l.range.start.y <= y && l.range.end.y >= y);
    return links.length ? links : undefined;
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
