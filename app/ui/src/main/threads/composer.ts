// The composer of one draft comment: a new thread, a reply or an edit. The thread cards beside a
// file's text use it for all three; its text lives in the draft, so a card drawn again (a change
// on disk, the threads read again) shows what was typed. The send key and the button send through
// the controller; Escape and Cancel drop the draft.
//
//   composer(draft, parts)   the element; its box is the textarea.thread-draft-text[data-draft]
import { firstGlyph } from '../../core/keys/keymap.js';
import type { KeymapsStore } from '../../core/keys/store.js';
import { PRIVATE_NOTE, VISIBILITY_LABEL, composerTexts, githubChoice, movedNote } from '../../core/threads/cards.js';
import type { Draft, Drafts, Visibility } from '../../core/threads/drafts.js';
import type { ThreadController } from '../../core/threads/writes.js';
import { el } from '../../shared/dom.js';
import { takeActions } from '../keys/dispatch.js';

export interface ComposerParts {
  drafts: Drafts;
  controller: ThreadController;
  keymaps: KeymapsStore;
  // The file's name, for the box's label.
  fileName: string;
  // The draft's range as the view shows it (a new draft's line kept within the file).
  at: { line: number; span: number };
  // The switch between a private note and a reply on GitHub, when the thread can take one; the
  // pull request's number when known.
  github?: { pull?: number };
  // Where the focus goes once the draft is dropped.
  left: () => void;
}

const SEND_WORDS: Record<Draft['kind'], string> = { new: 'Comment', reply: 'Reply', edit: 'Save' };

export function composer(d: Draft, parts: ComposerParts): HTMLElement {
  const key = firstGlyph(parts.keymaps.state.active, 'text-box-send') || 'Ctrl+Enter';
  const texts = () => composerTexts({ ...parts.drafts.get(d.id) ?? d, ...parts.at }, parts.fileName, key);
  const shown = texts();
  const hintId = `thread-hint-${d.id}`;
  const box = el('textarea', {
    className: 'thread-draft-text',
    attrs: { placeholder: shown.placeholder, 'aria-label': shown.label, 'aria-describedby': hintId, 'data-draft': d.id },
  });
  box.value = d.text;
  box.addEventListener('input', () => parts.drafts.patch(d.id, { text: box.value }));
  const send = el('button', { className: 'button primary', text: SEND_WORDS[d.kind], attrs: { type: 'button' } });
  send.disabled = d.phase === 'sending';
  const cancel = el('button', { className: 'button', text: 'Cancel', attrs: { type: 'button' } });
  const go = () => { void parts.controller.send(d.id); };
  const drop = () => {
    parts.drafts.remove(d.id);
    parts.left();
  };
  send.addEventListener('click', go);
  cancel.addEventListener('click', drop);
  box.addEventListener('keydown', (e) => {
    if (e.key === 'Escape') {
      e.preventDefault();
      e.stopPropagation();
      drop();
    }
    if (e.key === 'Enter' && (e.ctrlKey || e.metaKey)) {
      e.preventDefault();
      go();
    }
  });
  let choice: HTMLElement | null = null;
  if (parts.github && d.kind !== 'new') {
    const select = el('select', { className: 'thread-draft-visibility', attrs: { 'aria-label': VISIBILITY_LABEL } },
      el('option', { text: PRIVATE_NOTE, attrs: { value: 'local' } }),
      el('option', { text: githubChoice(parts.github.pull), attrs: { value: 'github' } }));
    select.value = d.visibility;
    select.addEventListener('change', () => {
      parts.drafts.patch(d.id, { visibility: select.value as Visibility });
      box.placeholder = texts().placeholder;
    });
    choice = el('label', { className: 'thread-draft-choice' }, el('span', { text: VISIBILITY_LABEL }), select);
  }
  const node = el('div', { className: `thread-composer ${d.kind}`, attrs: { 'data-draft': d.id, 'data-phase': d.phase } },
    choice,
    box,
    // The hint is for the screen reader: the box names it as its description.
    el('span', { className: 'thread-draft-hint', text: shown.hint, attrs: { id: hintId } }),
    d.kind === 'new' && d.moved ? el('p', { className: 'thread-draft-moved', text: movedNote(d.line) }) : null,
    el('div', { className: 'thread-draft-actions' }, cancel, send));
  takeActions(node, { 'text-box-send': go });
  return node;
}
