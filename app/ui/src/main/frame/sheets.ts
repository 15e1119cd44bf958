// The sheet container: one modal sheet at a time over the window, closed by its owner, by
// Escape, or by the frame. While a sheet is shown, the rest of the window takes no input; the
// focus goes back where it was when the sheet closes.
import { el } from '../../shared/dom.js';

export type Closed = 'escape' | 'closed';

export interface SheetOptions {
  // The sheet's name for assistive technology.
  label: string;
  // An alert sheet (a question that needs an answer) rather than a plain dialog.
  alert?: boolean;
  // The element that takes the focus when the sheet opens (by default the first that can).
  focus?: HTMLElement;
  onClose?(how: Closed): void;
}

export interface Sheet {
  readonly node: HTMLElement;
  close(): void;
}

export class Sheets {
  private shown: { sheet: Sheet; dialog: HTMLDialogElement } | null = null;

  constructor(private readonly host: HTMLElement) {}

  get current(): Sheet | null {
    return this.shown?.sheet ?? null;
  }

  // Shows the view as the sheet; null when a sheet is shown already (it stays).
  open(view: Node, options: SheetOptions): Sheet | null {
    if (this.shown) return null;
    const dialog = el('dialog', {
      className: 'sheet',
      attrs: { 'aria-label': options.label, ...(options.alert ? { role: 'alertdialog' } : {}) },
    }, view);
    const before = document.activeElement instanceof HTMLElement ? document.activeElement : null;
    const finish = (how: Closed) => {
      if (this.shown?.dialog !== dialog) return;
      this.shown = null;
      dialog.close();
      dialog.remove();
      if (before?.isConnected) before.focus();
      options.onClose?.(how);
    };
    const sheet: Sheet = { node: dialog, close: () => finish('closed') };
    // Escape: the dialog's cancel, which this container carries out itself.
    dialog.addEventListener('cancel', (event) => {
      event.preventDefault();
      finish('escape');
    });
    this.shown = { sheet, dialog };
    this.host.append(dialog);
    dialog.showModal();
    options.focus?.focus();
    return sheet;
  }
}
