// The quit sheet: the question about unsaved edits when a quit is held, as an alert sheet of the
// frame with Cancel, Don't Save and Save (the default, which takes the focus). Escape answers
// Cancel, and so does a quit asked while another sheet is shown.
import type { QuitChoice, QuitQuestion } from '../core/relays.js';
import { el } from '../shared/dom.js';
import type { Sheets } from './frame/sheets.js';

export function askQuit(sheets: Sheets, question: QuitQuestion): Promise<QuitChoice> {
  return new Promise((answer) => {
    const button = (text: string, choice: QuitChoice, primary = false) => {
      const node = el('button', {
        className: primary ? 'button primary' : 'button', text, attrs: { type: 'button', 'data-choice': choice },
      });
      node.addEventListener('click', () => {
        chosen = choice;
        sheet?.close();
      });
      return node;
    };
    let chosen: QuitChoice = 'cancel';
    const save = button('Save', 'save', true);
    const view = el('div', { className: 'ask quit-ask' },
      el('h2', { className: 'ask-message', text: question.message }),
      el('p', { className: 'ask-detail', text: question.detail }),
      el('div', { className: 'ask-buttons' }, button('Cancel', 'cancel'), button("Don't Save", 'discard'), save));
    const sheet = sheets.open(view, {
      label: question.message, alert: true, focus: save, onClose: () => answer(chosen),
    });
    if (!sheet) answer('cancel');
  });
}
