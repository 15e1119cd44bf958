// The Keyboard section of the Settings window: the keymap picker with Duplicate, Rename and
// Delete of copies, the foot text, the read-only callout, the filters and the action list whose
// key chips record new keys. It always shows the active keymap of the window's keymaps store;
// every change is a write of the whole body through the store. The rules are in
// core/keys/keyboard.ts; this module builds and updates the elements.
import { checkWrite, LIMITS, type Body } from '../../core/keys/body.js';
import { inUse, parseStroke } from '../../core/keys/forms.js';
import {
  actionRows, copyOf, differencesText, filterRows, footText, isEditingKey, KeyboardEditor, NO_FILTER, otherBuiltIn,
  removed, renamed, TEXTS, type Filter,
} from '../../core/keys/keyboard.js';
import { BUILT_IN, BUILT_IN_NAMES } from '../../core/keys/registry.js';
import { KeyRecording } from '../../core/relays.js';
import { el } from '../../shared/dom.js';
import type { SettingsWindow } from '../window.js';
import './keyboard.css';

export function mountKeyboard(place: HTMLElement, win: SettingsWindow): () => void {
  const store = win.keymaps;
  const recording = new KeyRecording(win.client);
  let rendering = false;
  const editor = new KeyboardEditor({
    state: () => store.state,
    write: async (body: Body) => {
      if (checkWrite(body) !== null) return 'cannot';
      const answer = await store.write(body, win.client);
      if (answer !== 'refused') win.notSaved(answer === 'waiting');
      return answer;
    },
    recording: { start: (a) => recording.start(a), stop: () => recording.stop() },
    random: (bytes) => crypto.getRandomValues(bytes),
  }, () => render());
  let filter: Filter = NO_FILTER;
  let renaming = false;
  let deleting = false;

  // The picker and the copy's commands.
  const picker = el('select', { className: 'kb-picker', attrs: { 'aria-label': 'Keymap' } });
  const duplicateButton = el('button', { className: 'kb-duplicate', text: 'Duplicate', attrs: { type: 'button' } });
  const renameButton = el('button', { className: 'kb-rename', text: 'Rename…', attrs: { type: 'button' } });
  const deleteButton = el('button', { className: 'kb-delete', text: 'Delete…', attrs: { type: 'button' } });
  const limit = el('p', { className: 'kb-limit', text: TEXTS.limit, attrs: { hidden: '' } });
  const nameField = el('input', { className: 'kb-name-field', attrs: { type: 'text', 'aria-label': TEXTS.nameLabel, placeholder: TEXTS.nameLabel } });
  const nameProblem = el('p', { className: 'kb-name-problem', text: TEXTS.badName, attrs: { hidden: '' } });
  const renameRow = el('div', { className: 'kb-rename-row', attrs: { hidden: '' } }, nameField, nameProblem);
  const deleteText = el('span', { className: 'kb-ask' });
  const deleteYes = el('button', { className: 'kb-delete-yes', text: 'Delete', attrs: { type: 'button' } });
  const deleteNo = el('button', { className: 'kb-delete-no', text: 'Cancel', attrs: { type: 'button' } });
  const deleteRow = el('div', { className: 'kb-delete-row', attrs: { hidden: '', role: 'alertdialog' } }, deleteText, deleteYes, deleteNo);
  const foot = el('p', { className: 'kb-foot' });
  const readOnly = el('div', { className: 'callout kb-read-only', attrs: { role: 'status', hidden: '' } },
    el('span', { className: 'sign', text: '⚠', attrs: { 'aria-hidden': 'true' } }), el('p', { text: TEXTS.readOnly }));
  const sectionNotice = el('p', { className: 'kb-notice', attrs: { role: 'status', hidden: '' } });

  // The filters.
  const text = el('input', { className: 'kb-filter', attrs: { type: 'search', placeholder: TEXTS.filter, 'aria-label': TEXTS.filter } });
  const keyChip = el('button', { className: 'kb-key-filter', attrs: { type: 'button', hidden: '', 'aria-label': 'Clear the key filter' } });
  const differences = el('input', { attrs: { type: 'checkbox' } });
  const differencesLabel = el('span');
  const changedOnly = el('input', { attrs: { type: 'checkbox' } });
  const changedLabel = el('label', { className: 'kb-changed' }, changedOnly, TEXTS.changedOnly);
  const filters = el('div', { className: 'kb-filters' }, text, keyChip,
    el('label', { className: 'kb-differences' }, differences, differencesLabel), changedLabel);
  const list = el('div', { className: 'kb-list' });
  const empty = el('p', { className: 'kb-empty', attrs: { hidden: '' } });

  place.append(
    el('div', { className: 'kb-head' }, el('div', { className: 'kb-picker-row' }, picker, duplicateButton, renameButton, deleteButton),
      el('p', { className: 'kb-subtitle', text: TEXTS.subtitle }), limit, renameRow, deleteRow, foot),
    readOnly, sectionNotice, filters, list, empty);

  const shownCopy = () => copyOf(store.state.body, store.state.active.id);

  function renderPicker(): void {
    const { body, active } = store.state;
    const builtIn = el('optgroup', { attrs: { label: TEXTS.builtIn } },
      ...BUILT_IN.map((id) => el('option', { text: BUILT_IN_NAMES[id], attrs: { value: id } })));
    const groups: HTMLElement[] = [builtIn];
    if (body.copies.length > 0) {
      groups.push(el('optgroup', { attrs: { label: TEXTS.copies } },
        ...body.copies.map((c) => el('option', { text: c.name, attrs: { value: c.id } }))));
    }
    picker.replaceChildren(...groups);
    picker.value = active.id;
    const locked = store.state.readOnly;
    picker.disabled = locked;
    const full = body.copies.length >= LIMITS.copies;
    duplicateButton.disabled = locked || full;
    limit.hidden = !full;
    renameButton.hidden = deleteButton.hidden = active.builtIn;
    renameButton.disabled = deleteButton.disabled = locked;
    foot.textContent = footText(active);
    readOnly.hidden = !locked;
    differencesLabel.textContent = differencesText(BUILT_IN_NAMES[otherBuiltIn(active.parent)]);
    changedLabel.hidden = active.builtIn;
    if (active.builtIn) renaming = deleting = false;
    renameRow.hidden = !renaming;
    deleteRow.hidden = !deleting;
    deleteText.textContent = `Delete ${active.name}?`;
  }

  function renderList(): void {
    const { body, active } = store.state;
    const groups = actionRows(active, body, editor.recording);
    const shown = filterRows(groups, { ...filter, changedOnly: filter.changedOnly && !active.builtIn }, active, body);
    const notice = editor.notice;
    const nodes: HTMLElement[] = [];
    let focus: HTMLElement | null = null;
    for (const group of shown.groups) {
      nodes.push(el('h3', { className: 'kb-group', text: group.name }));
      for (const row of group.rows) {
        const chips = (row.chips.length ? row.chips : [TEXTS.noKey]).map((glyph, i) => {
          const recordingHere = editor.recording === row.id && i === 0;
          const chip = el('button', {
            className: `kb-chip${row.chips.length ? '' : ' none'}${recordingHere ? ' recording' : ''}`,
            text: recordingHere ? TEXTS.press : glyph, attrs: { type: 'button', 'data-action': row.id },
          });
          chip.disabled = row.fixed || store.state.readOnly;
          chip.addEventListener('click', () => editor.chip(row.id));
          if (recordingHere) {
            focus = chip;
            chip.addEventListener('keydown', (e) => {
              if (!editor.press(e)) return;
              e.preventDefault();
              e.stopPropagation();
            });
            chip.addEventListener('blur', () => { if (!rendering) editor.stop(); });
          }
          return chip;
        });
        const keys = el('div', { className: 'kb-keys' }, ...chips);
        if (row.changed && !store.state.readOnly) {
          const reset = el('button', { className: 'kb-reset', text: 'reset', attrs: { type: 'button' } });
          reset.addEventListener('click', () => { void editor.reset(row.id); });
          keys.append(reset);
        }
        const node = el('div', { className: `kb-row${row.changed ? ' changed' : ''}`, attrs: { 'data-action': row.id } },
          el('div', { className: 'kb-label' }, el('div', { className: 'kb-action', text: row.name }),
            row.sub ? el('div', { className: 'kb-sub', text: row.sub }) : null),
          keys);
        nodes.push(node);
        if (notice && notice.action === row.id) nodes.push(noticeNode(notice));
      }
    }
    list.replaceChildren(...nodes);
    empty.hidden = shown.empty === null;
    empty.textContent = shown.empty ?? '';
    sectionNotice.hidden = !(notice && notice.kind === 'text' && notice.action === null);
    sectionNotice.textContent = notice && notice.kind === 'text' && notice.action === null ? notice.text : '';
    if (focus) (focus as HTMLElement).focus();
  }

  function noticeNode(notice: NonNullable<KeyboardEditor['notice']>): HTMLElement {
    const node = el('div', { className: `kb-row-notice ${notice.kind}`, attrs: { role: 'status' } }, el('span', { text: notice.text }));
    if (notice.kind === 'clash' || notice.kind === 'built-in') {
      const yes = el('button', { className: 'kb-yes', text: notice.kind === 'clash' ? 'Replace' : 'Duplicate and Edit', attrs: { type: 'button' } });
      const no = el('button', { className: 'kb-no', text: 'Cancel', attrs: { type: 'button' } });
      yes.addEventListener('click', () => {
        if (notice.kind === 'clash') void editor.replace();
        else void editor.duplicateAndEdit(notice.action);
      });
      no.addEventListener('click', () => editor.dismiss());
      node.append(yes, no);
    }
    return node;
  }

  function render(): void {
    rendering = true;
    try {
      renderPicker();
      renderList();
    } finally {
      rendering = false;
    }
  }

  picker.addEventListener('change', () => {
    void editor.write({ ...store.state.body, active: picker.value }, null);
  });
  duplicateButton.addEventListener('click', () => { void editor.duplicate(); });
  renameButton.addEventListener('click', () => {
    renaming = true;
    deleting = false;
    nameField.value = store.state.active.name;
    nameField.removeAttribute('aria-invalid');
    nameProblem.hidden = true;
    render();
    nameField.focus();
    nameField.select();
  });
  const closeRename = () => {
    renaming = false;
    render();
  };
  nameField.addEventListener('keydown', (e) => {
    if (e.key === 'Escape') {
      e.preventDefault();
      closeRename();
      return;
    }
    if (e.key !== 'Enter') return;
    e.preventDefault();
    const copy = shownCopy();
    if (!copy) return closeRename();
    const next = renamed(store.state.body, copy.id, nameField.value);
    if (next === 'invalid') {
      nameField.setAttribute('aria-invalid', 'true');
      nameProblem.hidden = false;
      return;
    }
    renaming = false;
    if (next === 'same') return render();
    void editor.write(next, null);
  });
  nameField.addEventListener('blur', () => { if (!rendering && renaming) closeRename(); });
  deleteButton.addEventListener('click', () => {
    deleting = true;
    renaming = false;
    render();
    deleteNo.focus();
  });
  deleteNo.addEventListener('click', () => { deleting = false; render(); });
  deleteYes.addEventListener('click', () => {
    const copy = shownCopy();
    deleting = false;
    if (copy) void editor.write(removed(store.state.body, copy.id), null);
    else render();
  });

  // While the filter field has the focus, the menu's accelerators let its keys through.
  text.addEventListener('focus', () => recording.filter(true));
  text.addEventListener('blur', () => recording.filter(false));
  text.addEventListener('input', () => { filter = { ...filter, text: text.value }; render(); });
  text.addEventListener('keydown', (e) => {
    const stroke = inUse.read(e);
    const s = stroke === null ? null : parseStroke(stroke);
    if (!stroke || !s || !(s.cmd || s.ctrl || s.alt) || isEditingKey(stroke)) return;
    e.preventDefault();
    e.stopPropagation();
    filter = { ...filter, key: stroke };
    keyChip.textContent = `${inUse.glyph(stroke)} ×`;
    keyChip.hidden = false;
    render();
  });
  keyChip.addEventListener('click', () => {
    filter = { ...filter, key: null };
    keyChip.hidden = true;
    render();
  });
  differences.addEventListener('change', () => { filter = { ...filter, differences: differences.checked }; render(); });
  changedOnly.addEventListener('change', () => { filter = { ...filter, changedOnly: changedOnly.checked }; render(); });

  // Leaving the section ends the recording.
  const hidden = new MutationObserver(() => {
    if (!place.hidden) return;
    editor.stop();
    recording.filter(false);
  });
  hidden.observe(place, { attributes: true, attributeFilter: ['hidden'] });
  const unsubscribe = store.subscribe(() => render());
  render();
  return () => {
    hidden.disconnect();
    unsubscribe();
    editor.stop();
    recording.end();
  };
}
