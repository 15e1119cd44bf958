// The ask dialog: a question as an alert sheet, with its message, an optional detail, Cancel
// first (it takes the focus) and the confirming button. Escape answers Cancel, and so does
// any ask made while another sheet is shown.
import { el } from '../../shared/dom.js';
import type { Sheets } from './sheets.js';

export interface Question {
  message: string;
  detail?: string;
  confirm: string;
  // The confirming button does something that cannot be undone.
  dangerous?: boolean;
}

export function ask(sheets: Sheets, question: Question): Promise<boolean> {
  return new Promise((answer) => {
    const cancel = el('button', { className: 'button', text: 'Cancel', attrs: { type: 'button' } });
    const confirm = el('button', {
      className: question.dangerous ? 'button danger' : 'button primary', text: question.confirm, attrs: { type: 'button' },
    });
    const view = el('div', { className: 'ask' },
      el('h2', { className: 'ask-message', text: question.message }),
      question.detail ? el('p', { className: 'ask-detail', text: question.detail }) : null,
      el('div', { className: 'ask-buttons' }, cancel, confirm));
    let confirmed = false;
    const sheet = sheets.open(view, {
      label: question.message, alert: true, focus: cancel, onClose: () => answer(confirmed),
    });
    if (!sheet) return answer(false);
    cancel.addEventListener('click', () => sheet.close());
    confirm.addEventListener('click', () => {
      confirmed = true;
      sheet.close();
    });
  });
}
