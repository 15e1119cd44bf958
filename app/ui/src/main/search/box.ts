// The box both searches show in: a modal dialog in the context of keys "goto-box" with its
// input, a bar of tools, a summary, the groups of rows, the notes and an empty state. Its owner
// fills it; the box moves the selection (arrow keys), picks (Enter or a click) and closes
// (Escape, a press outside). Outside text goes in as text nodes only.
import { el } from '../../shared/dom.js';
import type { Range } from '../../core/search/goto.js';
import { takeActions } from '../keys/dispatch.js';
import { withKeys } from '../frame/keys.js';

export interface BoxRow {
  node: HTMLElement;
  pick(): void;
}
export interface BoxGroup {
  head?: HTMLElement;
  rows: BoxRow[];
}

export interface BoxOwner {
  label: string;
  placeholder: string;
  onInput(query: string): void;
  onClose(): void;
  // The box's actions of the registry that the owner carries out (by id).
  actions: Record<string, () => void>;
}

// A text with its ranges marked.
export function marked(text: string, ranges: readonly Range[], className = 'search-text'): HTMLElement {
  const node = el('span', { className });
  let at = 0;
  for (const [from, to] of ranges) {
    if (from < at || to > text.length) continue;
    if (from > at) node.append(document.createTextNode(text.slice(at, from)));
    node.append(el('mark', { text: text.slice(from, to) }));
    at = to;
  }
  if (at < text.length) node.append(document.createTextNode(text.slice(at)));
  return node;
}

let serial = 0;

export class SearchBox {
  readonly dialog: HTMLDialogElement;
  readonly input: HTMLInputElement;
  readonly tools = el('div', { className: 'search-tools' });
  readonly summary = el('div', { className: 'search-summary' });
  private readonly list: HTMLElement;
  private readonly notes = el('div', { className: 'search-notes' });
  private readonly empty = el('div', { className: 'search-empty' });
  private readonly live = el('div', { className: 'search-live', attrs: { 'aria-live': 'polite', role: 'status' } });
  private rows: BoxRow[] = [];
  private selected = -1;
  private shown = false;
  // The user moved the selection since the query last changed.
  private movedSince = false;
  private readonly id = `search-box-${++serial}`;

  constructor(host: HTMLElement, private readonly owner: BoxOwner, kind: string) {
    this.input = el('input', {
      className: 'search-input',
      attrs: {
        type: 'text', role: 'combobox', 'aria-expanded': 'true', 'aria-controls': `${this.id}-list`, 'aria-autocomplete': 'list',
        spellcheck: 'false', autocomplete: 'off', placeholder: owner.placeholder, 'aria-label': owner.label,
      },
    });
    this.list = el('div', { className: 'search-list', attrs: { id: `${this.id}-list`, role: 'listbox', 'aria-label': owner.label } });
    this.dialog = withKeys(el('dialog', { className: 'search-box', attrs: { 'aria-label': owner.label, 'data-search': kind } },
      this.input, this.tools, this.summary, this.list, this.empty, this.notes, this.live), 'goto-box');
    host.append(this.dialog);
    this.input.addEventListener('input', () => {
      this.movedSince = false;
      owner.onInput(this.input.value);
    });
    this.dialog.addEventListener('keydown', (event) => {
      if (event.isComposing) return;
      const step = { ArrowDown: 1, ArrowUp: -1 }[event.key];
      if (step !== undefined) {
        event.preventDefault();
        this.movedSince = true;
        if (this.rows.length) this.select((this.selected + step + this.rows.length) % this.rows.length);
      } else if (event.key === 'Enter' && event.target === this.input && this.selected >= 0) {
        event.preventDefault();
        this.rows[this.selected]!.pick();
      }
    });
    this.dialog.addEventListener('cancel', (event) => {
      event.preventDefault();
      this.close();
    });
    this.dialog.addEventListener('mousedown', (event) => {
      if (event.target === this.dialog) this.close();
    });
    takeActions(this.dialog, Object.fromEntries(Object.entries(owner.actions).map(([id, run]) => [id, () => { run(); }])));
  }

  get open(): boolean {
    return this.shown;
  }

  // Whether the user chose a row with the arrow keys since the query last changed.
  get moved(): boolean {
    return this.movedSince;
  }

  show(query: string): void {
    this.input.value = query;
    this.movedSince = false;
    if (!this.shown) {
      this.shown = true;
      this.dialog.showModal();
    }
    this.input.focus();
    this.input.select();
  }

  close(): void {
    if (!this.shown) return;
    this.shown = false;
    this.dialog.close();
    this.owner.onClose();
  }

  // The groups of rows; the selection stays on the row of the same key when it is still there,
  // else goes to the row of the key `prefer`, else to the first.
  setGroups(groups: BoxGroup[], keep = false, prefer: string | null = null): void {
    const before = keep && this.selected >= 0 ? this.rows[this.selected]?.node.dataset.key : undefined;
    this.rows = [];
    const nodes: HTMLElement[] = [];
    for (const group of groups) {
      if (group.head) nodes.push(group.head);
      for (const row of group.rows) {
        const index = this.rows.length;
        row.node.setAttribute('role', 'option');
        row.node.id = `${this.id}-row-${index}`;
        row.node.classList.add('search-row');
        row.node.addEventListener('mousedown', (event) => event.preventDefault());
        row.node.addEventListener('click', () => row.pick());
        this.rows.push(row);
        nodes.push(row.node);
      }
    }
    this.list.replaceChildren(...nodes);
    const at = (key: string | null | undefined) => (key == null ? -1 : this.rows.findIndex((r) => r.node.dataset.key === key));
    const again = at(before) >= 0 ? at(before) : at(prefer);
    this.select(again >= 0 ? again : this.rows.length ? 0 : -1);
  }

  setNotes(notes: readonly string[]): void {
    this.notes.replaceChildren(...notes.map((text) => el('p', { className: 'search-note', text })));
  }

  setEmpty(node: HTMLElement | null): void {
    this.empty.replaceChildren(...(node ? [node] : []));
    this.empty.hidden = node === null;
  }

  setLive(text: string): void {
    if (this.live.textContent !== text) this.live.textContent = text;
  }

  private select(index: number): void {
    this.selected = index;
    this.rows.forEach((row, i) => row.node.setAttribute('aria-selected', String(i === index)));
    if (index >= 0) {
      this.input.setAttribute('aria-activedescendant', this.rows[index]!.node.id);
      this.rows[index]!.node.scrollIntoView({ block: 'nearest' });
    } else {
      this.input.removeAttribute('aria-activedescendant');
    }
  }
}
