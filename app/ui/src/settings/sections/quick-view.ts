// The quick-responses editor on screen: the heads, one row per preset with its three fields,
// its key and its buttons, the foot, and the suggested presets. The rules are in ./quick.ts.
import { el } from '../../shared/dom.js';
import type { SettingsWindow } from '../window.js';
import { keyChip, keyOf } from './controls.js';
import { DEFAULTS } from './defaults.js';
import {
  FIELDS, QUICK_TEXTS, QuickEditor, countText, fieldFault, footNote, isDefaultList, keyNumbers, presetName, quickOf,
  suggestions, usesText, type Field, type Reply,
} from './quick.js';

const FIELD_LABELS: Record<Field, string> = { emoji: 'Emoji', label: 'Label', text: 'Reply text' };

export function mountQuick(win: SettingsWindow): { node: HTMLElement; update(): void; stop(): void } {
  const saved = () => quickOf((win.settings()?.settings ?? DEFAULTS).quick_responses);
  const unread = () => win.settings() === null;
  const editor = new QuickEditor(saved(), {
    write: (list) => { void win.change({ quick_responses: list }); },
    random: (b) => crypto.getRandomValues(b),
  });

  const heads = el('div', { className: 'sg-quick-heads', attrs: { 'aria-hidden': 'true' } },
    ...QUICK_TEXTS.heads.map((h) => el('span', { text: h })));
  const list = el('div', { className: 'sg-quick-list', attrs: { role: 'list' } });
  const none = el('p', { className: 'sg-quick-none', text: QUICK_TEXTS.none });
  const add = el('button', { className: 'sg-quick-add', text: QUICK_TEXTS.add, attrs: { type: 'button' } });
  const count = el('span', { className: 'sg-quick-count' });
  const restore = el('button', { className: 'sg-quick-restore', text: QUICK_TEXTS.restore, attrs: { type: 'button' } });
  const note = el('p', { className: 'sg-note sg-quick-note' });
  const suggestedList = el('div', { className: 'sg-suggested-list' });
  const suggested = el('div', { className: 'sg-suggested', attrs: { hidden: '' } },
    el('h3', { className: 'sg-suggested-title', text: QUICK_TEXTS.suggested }), suggestedList);
  const box = el('div', { className: 'sg-quick' }, heads, list, none,
    el('div', { className: 'sg-quick-foot' }, add, count, restore), note, suggested);

  const fieldFocused = () => {
    const active = document.activeElement;
    return active instanceof HTMLInputElement && box.contains(active) && active.classList.contains('sg-quick-field');
  };
  const indexOf = (id: string) => editor.rows.findIndex((r) => r.id === id);

  function rowNode(id: string): HTMLElement {
    const fields = FIELDS.map((field) => {
      const input = el('input', { className: `sg-quick-field ${field}`, attrs: {
        type: 'text', 'data-field': field, spellcheck: 'false', autocomplete: 'off',
      } });
      input.addEventListener('input', () => {
        editor.edit(indexOf(id), field, input.value);
        render();
      });
      return input;
    });
    const button = (cls: string, text: string, act: () => void) => {
      const b = el('button', { className: `sg-quick-${cls}`, text, attrs: { type: 'button' } });
      b.addEventListener('click', act);
      return b;
    };
    return el('div', { className: 'sg-quick-row', attrs: { role: 'listitem', 'data-id': id } }, ...fields,
      el('span', { className: 'sg-quick-key' }),
      button('up', '↑', () => { editor.move(indexOf(id), -1); render(); }),
      button('down', '↓', () => { editor.move(indexOf(id), 1); render(); }),
      button('delete', '✕', () => { editor.remove(indexOf(id)); render(); }));
  }

  // The suggested replies, their emoji fields kept by reply across renders.
  let replies: Reply[] = [];
  const emojis = new Map<string, string>();
  let shownSuggestions = '';
  function renderSuggestions(off: boolean): void {
    const shown = suggestions(replies, editor.rows);
    const texts = JSON.stringify(shown.map((r) => [r.text, r.uses]));
    if (texts !== shownSuggestions) {
      shownSuggestions = texts;
      suggestedList.replaceChildren(...shown.map((reply) => {
        const emoji = el('input', { className: 'sg-suggested-emoji', attrs: { type: 'text', 'aria-label': `Emoji for ${reply.text}` } });
        emoji.value = emojis.get(reply.text) ?? QUICK_TEXTS.emoji;
        const addPreset = el('button', { className: 'sg-suggested-add', text: QUICK_TEXTS.addPreset, attrs: { type: 'button' } });
        emoji.addEventListener('input', () => { emojis.set(reply.text, emoji.value); render(); });
        addPreset.addEventListener('click', () => {
          if (editor.addSuggested(reply.text, emoji.value)) render();
        });
        return el('div', { className: 'sg-suggested-row', attrs: { 'data-reply': reply.text } },
          el('span', { className: 'sg-suggested-text', text: reply.text }),
          el('span', { className: 'sg-suggested-uses', text: usesText(reply.uses) }), emoji, addPreset);
      }));
    }
    suggested.hidden = shown.length === 0;
    for (const rowNode of suggestedList.children) {
      const text = (rowNode as HTMLElement).dataset.reply ?? '';
      const emoji = (emojis.get(text) ?? QUICK_TEXTS.emoji);
      const b = rowNode.querySelector<HTMLButtonElement>('.sg-suggested-add')!;
      b.disabled = off || editor.full || fieldFault('emoji', emoji) !== null;
      rowNode.querySelector<HTMLInputElement>('.sg-suggested-emoji')!.disabled = off;
    }
  }

  function render(): void {
    const off = unread();
    const rows = editor.rows;
    // The row elements follow the rows by id; a field being typed in keeps its element.
    const have = new Map([...list.children].map((n) => [(n as HTMLElement).dataset.id!, n as HTMLElement]));
    const nodes = rows.map((r) => have.get(r.id) ?? rowNode(r.id));
    const same = nodes.length === list.children.length && nodes.every((n, i) => list.children[i] === n);
    if (!same) {
      const focused = document.activeElement;
      list.replaceChildren(...nodes);
      if (focused instanceof HTMLElement && box.contains(focused) && focused !== document.activeElement) focused.focus();
    }
    const keys = keyNumbers(rows);
    rows.forEach((r, i) => {
      const node = nodes[i]!;
      const name = presetName(r, i);
      for (const field of FIELDS) {
        const input = node.querySelector<HTMLInputElement>(`.sg-quick-field.${field}`)!;
        if (document.activeElement !== input && input.value !== r[field]) input.value = r[field];
        input.setAttribute('aria-label', `${FIELD_LABELS[field]} of ${name}`);
        input.setAttribute('aria-invalid', fieldFault(field, r[field]) ? 'true' : 'false');
        input.disabled = off;
      }
      const number = keys.get(i);
      const key = number === undefined ? null : keyOf(win, `thread-quick-${number}`);
      node.querySelector('.sg-quick-key')!.replaceChildren(...(key ? [keyChip(key)] : []));
      const up = node.querySelector<HTMLButtonElement>('.sg-quick-up')!;
      const down = node.querySelector<HTMLButtonElement>('.sg-quick-down')!;
      const del = node.querySelector<HTMLButtonElement>('.sg-quick-delete')!;
      up.setAttribute('aria-label', `Move ${name} up`);
      down.setAttribute('aria-label', `Move ${name} down`);
      del.setAttribute('aria-label', `Delete ${name}`);
      up.disabled = off || i === 0;
      down.disabled = off || i === rows.length - 1;
      del.disabled = off;
    });
    none.hidden = rows.length > 0;
    heads.hidden = rows.length === 0;
    add.disabled = off || editor.full;
    restore.disabled = off || isDefaultList(rows);
    count.textContent = countText(rows);
    note.textContent = footNote(rows);
    note.classList.toggle('bad', rows.some((r) => FIELDS.some((f) => fieldFault(f, r[f]) !== null)));
    renderSuggestions(off);
  }


  add.addEventListener('click', () => {
    const id = editor.add();
    render();
    if (id) list.querySelector<HTMLInputElement>(`.sg-quick-row[data-id="${id}"] .sg-quick-field.emoji`)?.focus();
  });
  restore.addEventListener('click', () => { editor.restore(); render(); });
  box.addEventListener('focusout', (e) => {
    const to = (e as FocusEvent).relatedTarget;
    if (to instanceof Node && list.contains(to)) return;
    if (!(e.target instanceof Node) || !list.contains(e.target)) return;
    editor.leave(saved());
    render();
  });

  win.client.call('threadCommonReplies').then((answer) => {
    replies = Array.isArray(answer) ? answer as Reply[] : [];
    render();
  }, (failure: unknown) => console.error(QUICK_TEXTS.cannotRead, failure));

  return {
    node: box,
    update() {
      editor.take(saved(), fieldFocused());
      render();
    },
    stop() {},
  };
}
