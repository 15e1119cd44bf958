// The frame of the "Go to…" palette: a box with its input, the list of entries and a note under
// them. The palette's owner (its modes, ranking and sources) fills the list as the query
// changes and is told which entry was picked; the frame knows no kind of entry.
import { el } from '../../shared/dom.js';
import { withKeys } from './keys.js';

export interface PaletteEntry {
  title: string;
  subtitle?: string;
  // The text at the right side (a file and line, a key).
  right?: string;
  // A short mark at the left (a letter for a kind).
  lead?: string;
  // The entry's name for assistive technology, when it differs from its title.
  label?: string;
}

export interface PaletteOwner {
  placeholder?: string;
  query?: string;
  onQuery(query: string): void;
  onPick(index: number): void;
  onClose?(): void;
}

export class Palette {
  private readonly dialog: HTMLDialogElement;
  private readonly input: HTMLInputElement;
  private readonly list: HTMLElement;
  private readonly note: HTMLElement;
  private owner: PaletteOwner | null = null;
  private entries: PaletteEntry[] = [];
  private selected = -1;

  constructor(host: HTMLElement) {
    this.input = el('input', {
      className: 'palette-input',
      attrs: { type: 'text', role: 'combobox', 'aria-expanded': 'true', 'aria-controls': 'palette-list', 'aria-autocomplete': 'list', spellcheck: 'false', autocomplete: 'off' },
    });
    this.list = el('div', { className: 'palette-list', attrs: { id: 'palette-list', role: 'listbox', 'aria-label': 'Go to' } });
    this.note = el('p', { className: 'palette-note' });
    this.note.hidden = true;
    this.dialog = withKeys(el('dialog', { className: 'palette', attrs: { 'aria-label': 'Go to' } }, this.input, this.list, this.note), 'goto-box');
    host.append(this.dialog);
    this.input.addEventListener('input', () => this.owner?.onQuery(this.input.value));
    this.input.addEventListener('keydown', (event) => {
      if (event.isComposing) return;
      const step = { ArrowDown: 1, ArrowUp: -1 }[event.key];
      if (step !== undefined) {
        event.preventDefault();
        if (this.entries.length) this.select((this.selected + step + this.entries.length) % this.entries.length);
      } else if (event.key === 'Enter' && this.selected >= 0) {
        event.preventDefault();
        this.owner?.onPick(this.selected);
      }
    });
    this.dialog.addEventListener('cancel', (event) => {
      event.preventDefault();
      this.close();
    });
    // A press outside the box closes it, as elsewhere.
    this.dialog.addEventListener('mousedown', (event) => {
      if (event.target === this.dialog) this.close();
    });
  }

  get open(): boolean {
    return this.owner !== null;
  }

  get query(): string {
    return this.input.value;
  }

  // Opens the palette for an owner; one already open is closed first.
  show(owner: PaletteOwner): void {
    if (this.owner) this.close();
    this.owner = owner;
    this.input.placeholder = owner.placeholder ?? '';
    this.input.value = owner.query ?? '';
    this.setEntries([]);
    this.dialog.showModal();
    this.input.focus();
    this.input.select();
    owner.onQuery(this.input.value);
  }

  // The entries for the query now, the first selected; a note under them when there is one (a
  // list of texts is one line each).
  setEntries(entries: PaletteEntry[], note?: string | readonly string[]): void {
    this.entries = entries;
    this.list.replaceChildren(...entries.map((entry, index) => {
      const row = el('div', {
        className: 'palette-entry',
        attrs: { role: 'option', id: `palette-entry-${index}`, 'aria-selected': 'false', ...(entry.label ? { 'aria-label': entry.label } : {}) },
      },
      el('span', { className: 'palette-lead', text: entry.lead ?? '' }),
      el('span', { className: 'palette-title', text: entry.title }),
      entry.subtitle ? el('span', { className: 'palette-subtitle', text: entry.subtitle }) : null,
      entry.right ? el('span', { className: 'palette-right', text: entry.right }) : null);
      row.addEventListener('mousedown', (event) => event.preventDefault());  // the input keeps the focus
      row.addEventListener('click', () => this.owner?.onPick(index));
      return row;
    }));
    const lines = typeof note === 'string' ? [note] : note ?? [];
    this.note.replaceChildren(...lines.flatMap((line, i) => (i ? [el('br'), line] : [line])));
    this.note.hidden = lines.every((line) => line === '');
    this.select(entries.length ? 0 : -1);
  }

  close(): void {
    const owner = this.owner;
    if (!owner) return;
    this.owner = null;
    this.dialog.close();
    owner.onClose?.();
  }

  private select(index: number): void {
    this.selected = index;
    for (const [i, row] of [...this.list.children].entries()) row.setAttribute('aria-selected', String(i === index));
    if (index >= 0) {
      this.input.setAttribute('aria-activedescendant', `palette-entry-${index}`);
      this.list.children[index]?.scrollIntoView({ block: 'nearest' });
    } else {
      this.input.removeAttribute('aria-activedescendant');
    }
  }
}
