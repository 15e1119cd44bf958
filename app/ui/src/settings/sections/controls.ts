// The controls the General and Appearance sections share: groups and rows, switches, sliders,
// number fields and menus. Each control reads its value through `get` when `update` runs and
// hands a change to `set`; `update(off)` also turns it off while the settings are unread.
import { inUse } from '../../core/keys/forms.js';
import { el } from '../../shared/dom.js';
import type { SettingsWindow } from '../window.js';
import { canStep, formatted, spoken, stepped, typedValue, UNITS, valueOf, type Scale } from './scales.js';

export interface Control {
  readonly node: HTMLElement;
  update(off: boolean): void;
}

export function group(title: string, rows: (HTMLElement | null)[], foot?: HTMLElement | string): HTMLElement {
  const node = el('section', { className: 'sg-group', attrs: { 'aria-label': title } },
    el('h2', { className: 'sg-title', text: title }), el('div', { className: 'sg-rows' }, ...rows));
  if (foot !== undefined) node.append(typeof foot === 'string' ? el('p', { className: 'sg-foot', text: foot }) : foot);
  return node;
}

export function row(label: string, control: HTMLElement, note?: HTMLElement | string | null): HTMLElement {
  const node = el('div', { className: 'sg-row', attrs: { 'data-row': label } },
    el('div', { className: 'sg-label', text: label }), el('div', { className: 'sg-control' }, control));
  if (note !== undefined && note !== null) {
    node.append(typeof note === 'string' ? el('p', { className: 'sg-note', text: note }) : note);
  }
  return node;
}

// A switch: its boolean setting changes at once. While unread it shows `unreadValue`.
export function switchControl(text: string, get: () => boolean, set: (on: boolean) => void, unreadValue?: boolean): Control {
  const input = el('input', { className: 'sg-switch-input', attrs: { type: 'checkbox', role: 'switch', 'aria-label': text } });
  const node = el('label', { className: 'sg-switch' }, input, el('span', { className: 'sg-switch-text', text }));
  input.addEventListener('change', () => set(input.checked));
  return {
    node,
    update(off) {
      input.checked = off && unreadValue !== undefined ? unreadValue : get();
      input.disabled = off;
    },
  };
}

// A slider over a scale, with marks under it; its spoken value says what the number means.
export function slider(s: Scale, label: string, get: () => unknown, set: (value: number) => void,
  marks: { value: number; text: string }[]): Control {
  const input = el('input', { className: 'sg-slider', attrs: {
    type: 'range', min: String(s.least), max: String(s.most), step: String(s.step), 'aria-label': label,
  } });
  const scaleMarks = el('div', { className: 'sg-marks', attrs: { 'aria-hidden': 'true' } }, ...marks.map((m) => {
    const mark = el('span', { className: 'sg-mark', text: m.text });
    mark.style.left = `${((m.value - s.least) / (s.most - s.least)) * 100}%`;
    return mark;
  }));
  const node = el('div', { className: 'sg-slider-box' }, input, scaleMarks);
  const show = (value: number) => {
    input.value = String(value);
    input.setAttribute('aria-valuetext', spoken(s, value));
  };
  input.addEventListener('input', () => input.setAttribute('aria-valuetext', spoken(s, Number(input.value))));
  input.addEventListener('change', () => {
    const value = Number(input.value);
    if (value !== valueOf(s, get())) set(value);
  });
  return {
    node,
    update(off) {
      show(valueOf(s, get()));
      input.disabled = off;
    },
  };
}

// A number field: Enter and leaving read the typed text (one that does not read shows the
// current value again, and nothing is written); Escape puts the current value back; Up and Down
// and the two small buttons step.
export function numberField(s: Scale, label: string, get: () => unknown, set: (value: number) => void): Control {
  const input = el('input', { className: `sg-number${s.kind === 'lines' ? ' wide' : ''}`, attrs: {
    type: 'text', inputmode: 'decimal', 'aria-label': label, spellcheck: 'false', autocomplete: 'off',
  } });
  const down = el('button', { className: 'sg-step down', text: '−', attrs: { type: 'button', 'aria-label': `${label}, one step down`, tabindex: '-1' } });
  const up = el('button', { className: 'sg-step up', text: '+', attrs: { type: 'button', 'aria-label': `${label}, one step up`, tabindex: '-1' } });
  const unit = UNITS[s.kind];
  const node = el('span', { className: 'sg-number-box' }, input, el('span', { className: 'sg-steps' }, up, down),
    unit ? el('span', { className: 'sg-unit', text: unit }) : null);
  let off = false;
  const current = () => valueOf(s, get());
  const showCurrent = () => {
    const value = current();
    input.value = formatted(s, value);
    down.disabled = off || !canStep(s, value, -1);
    up.disabled = off || !canStep(s, value, 1);
  };
  const take = (value: number) => {
    if (value !== current()) set(value);
    showCurrent();
  };
  const read = () => {
    const value = typedValue(s, input.value);
    if (value === null) showCurrent();
    else take(value);
  };
  input.addEventListener('keydown', (e) => {
    if (e.key === 'Enter') { e.preventDefault(); read(); }
    else if (e.key === 'Escape') { e.preventDefault(); e.stopPropagation(); showCurrent(); }
    else if (e.key === 'ArrowUp' || e.key === 'ArrowDown') {
      e.preventDefault();
      take(stepped(s, current(), e.key === 'ArrowUp' ? 1 : -1));
    }
  });
  input.addEventListener('blur', read);
  up.addEventListener('click', () => take(stepped(s, current(), 1)));
  down.addEventListener('click', () => take(stepped(s, current(), -1)));
  return {
    node,
    update(next) {
      off = next;
      input.disabled = off;
      // A text being typed stays until it is read.
      if (document.activeElement !== input) showCurrent();
      else {
        down.disabled = off || !canStep(s, current(), -1);
        up.disabled = off || !canStep(s, current(), 1);
      }
    },
  };
}

export interface Option {
  value: string;
  label: string;
  disabled?: boolean;
}

// A menu: `options` give its entries at each update, `get` the value chosen.
export function menu(label: string, options: () => Option[], get: () => string, set: (value: string) => void): Control & { select: HTMLSelectElement } {
  const select = el('select', { className: 'sg-menu', attrs: { 'aria-label': label } });
  select.addEventListener('change', () => {
    if (select.value !== get()) set(select.value);
  });
  return {
    node: select,
    select,
    update(off) {
      const entries = options();
      const same = select.options.length === entries.length && entries.every((o, i) => {
        const x = select.options[i]!;
        return x.value === o.value && x.textContent === o.label && x.disabled === !!o.disabled;
      });
      if (!same) {
        select.replaceChildren(...entries.map((o) => {
          const option = el('option', { text: o.label, attrs: { value: o.value } });
          option.disabled = !!o.disabled;
          return option;
        }));
      }
      select.value = get();
      select.disabled = off;
    },
  };
}

// A segmented choice: a click or the arrow keys (to the next or previous item, stopping at the
// ends) change it.
export function segmented(label: string, items: { value: string; text: string }[], get: () => string,
  set: (value: string) => void): Control {
  const buttons = items.map((item) => el('button', { className: 'sg-segment', text: item.text, attrs: {
    type: 'button', role: 'radio', 'data-value': item.value,
  } }));
  const node = el('div', { className: 'sg-segmented', attrs: { role: 'radiogroup', 'aria-label': label } }, ...buttons);
  const pick = (i: number) => {
    const item = items[i];
    if (!item) return;
    if (item.value !== get()) set(item.value);
    buttons[i]!.focus();
  };
  buttons.forEach((button, i) => {
    button.addEventListener('click', () => pick(i));
    button.addEventListener('keydown', (e) => {
      const by = e.key === 'ArrowRight' || e.key === 'ArrowDown' ? 1 : e.key === 'ArrowLeft' || e.key === 'ArrowUp' ? -1 : 0;
      if (by === 0) return;
      e.preventDefault();
      pick(Math.min(items.length - 1, Math.max(0, i + by)));
    });
  });
  return {
    node,
    update(off) {
      const value = get();
      buttons.forEach((b, i) => {
        const on = items[i]!.value === value;
        b.setAttribute('aria-checked', on ? 'true' : 'false');
        b.classList.toggle('on', on);
        b.tabIndex = on ? 0 : -1;
        b.disabled = off;
      });
    },
  };
}

// A key as the notes show it.
export const keyChip = (text: string): HTMLElement => el('kbd', { className: 'sg-key', text });

// The first key of an action in the window's keymap, as the notes show it; null without one.
export function keyOf(win: SettingsWindow, action: string): string | null {
  const binding = win.keymaps.state.active.bindings.get(action)?.[0];
  return binding ? inUse.glyph(binding.key) : null;
}
