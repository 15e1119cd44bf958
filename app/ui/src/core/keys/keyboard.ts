// The Keyboard section of the Settings window without the page: the bodies its changes write,
// the names and ids of new copies, the rows of the action list with their sub-lines and chips,
// the filters, and what a key pressed while recording does.
//
//   copyName(shown, copies)        the name of a new copy of the keymap so named.
//   newCopyId(copies, random)      8 characters of a-z and 0-9 not in use.
//   duplicate(body, keymap, random)   the body with a new active copy of the shown keymap, or
//                                  null at the limit of copies.
//   renamed(body, id, name)        the body with the copy renamed, "same", or "invalid".
//   removed(body, id)              the body without the copy (its parent active if it was).
//   footText(keymap)               the line under the picker.
//   actionRows(keymap, body, recording, table)   the groups with their rows.
//   filterRows(rows, filter, …)    the rows the filters keep, and the text when none is left.
//   isEditingKey(stroke)           a key of the filter field that stays the field's.
//   recordKey(keymap, body, action, stroke, table)   the outcome of a recorded key.
//   withKeysOf(body, copy, action, keys)   the body with the action's keys (none of its own when
//                                  they equal the parent's defaults).
import { LIMITS, isCopyName, type Body, type Copy } from './body.js';
import { firstStroke, inUse, parseStroke, type KeyEventLike, type KeyTable } from './forms.js';
import { conflict, keyProblems, keysOf, problemText, type EffectiveKeymap } from './keymap.js';
import { actionOf, BUILT_IN_NAMES, contextOf, defaultsOf, registry, type BuiltIn } from './registry.js';
import { effectiveKeymap } from './keymap.js';

export const TEXTS = {
  subtitle: 'Menus, tips and Go to… show the keys of this keymap.',
  builtIn: 'Built in',
  copies: 'Your copies',
  limit: `Brelk keeps ${LIMITS.copies} copies at most. Delete a copy to make a new one.`,
  readOnly: 'These keymaps were saved by a newer Brelk. The keys show here, and nothing changes.',
  press: 'Press the new keys',
  noKey: 'No key',
  fixed: 'This key does not change.',
  nameLabel: 'Name of the copy',
  badName: `Use a name of 1 to ${LIMITS.name} characters that no other copy has.`,
  filter: 'Filter by action or key',
  changedOnly: 'Show changed only',
  noChange: 'No key changed yet.',
} as const;

export const builtInText = (name: string): string => `${name} is a built-in keymap. Make a copy to change this key.`;
export const differencesText = (other: string): string => `Only differences from ${other}`;
export const noMatch = (text: string): string => (text ? `No action matches “${text}”.` : 'No action matches.');

const sameName = (a: string, b: string) => a.toLowerCase() === b.toLowerCase();
const has = (o: object, key: string) => Object.prototype.hasOwnProperty.call(o, key);

// ---- copies ---------------------------------------------------------------------------------

export function copyName(shown: string, copies: readonly Copy[]): string {
  const base = shown.replace(/ \(copy( \d+)?\)$/, '');
  const free = (name: string) => isCopyName(name) && !copies.some((c) => sameName(c.name, name));
  for (let n = 1; n <= 18; n += 1) {
    const name = `${base} (copy${n === 1 ? '' : ` ${n}`})`;
    if (free(name)) return name;
  }
  return `${base} (copy)`;
}

const ID_CHARS = 'abcdefghijklmnopqrstuvwxyz0123456789';

// `random` fills a byte array (crypto.getRandomValues in the page).
export function newCopyId(copies: readonly Copy[], random: (bytes: Uint8Array) => Uint8Array): string {
  for (;;) {
    let id = '';
    while (id.length < 8) {
      for (const byte of random(new Uint8Array(16))) {
        // 252 = 7 × 36: the bytes above would favour the first characters.
        if (byte < 252 && id.length < 8) id += ID_CHARS[byte % 36];
      }
    }
    if (!copies.some((c) => c.id === id)) return id;
  }
}

export const copyOf = (body: Body, id: string): Copy | undefined => body.copies.find((c) => c.id === id);

export function duplicate(body: Body, keymap: EffectiveKeymap, random: (bytes: Uint8Array) => Uint8Array): Body | null {
  if (body.copies.length >= LIMITS.copies) return null;
  const from = keymap.builtIn ? undefined : copyOf(body, keymap.id);
  const keys: Record<string, string[]> = {};
  for (const [action, list] of Object.entries(from?.keys ?? {})) {
    Object.defineProperty(keys, action, { value: [...list], enumerable: true, writable: true, configurable: true });
  }
  const copy: Copy = { id: newCopyId(body.copies, random), name: copyName(keymap.name, body.copies), parent: keymap.parent, keys };
  return { ...body, active: copy.id, copies: [...body.copies, copy] };
}

export function renamed(body: Body, id: string, name: string): Body | 'same' | 'invalid' {
  const copy = copyOf(body, id);
  if (!copy) return 'invalid';
  if (name === copy.name) return 'same';
  if (!isCopyName(name) || body.copies.some((c) => c.id !== id && sameName(c.name, name))) return 'invalid';
  return { ...body, copies: body.copies.map((c) => (c.id === id ? { ...c, name } : c)) };
}

export function removed(body: Body, id: string): Body {
  const copy = copyOf(body, id);
  const active = body.active === id ? copy?.parent ?? 'brelk' : body.active;
  return { ...body, active, copies: body.copies.filter((c) => c.id !== id) };
}

export function footText(keymap: EffectiveKeymap): string {
  if (keymap.builtIn && keymap.id === 'brelk') return "Brelk is built from IntelliJ's keymap, with Ctrl in place of Cmd. Duplicate it to change keys.";
  if (keymap.builtIn) return 'VS Code is the VS Code defaults, with Ctrl in place of Cmd. Duplicate it to change keys.';
  return `A copy of ${BUILT_IN_NAMES[keymap.parent]}. A change in a later Brelk version reaches every key that the copy did ` +
    "not change. Copies live in Brelk's data folder.";
}

// ---- the action list ------------------------------------------------------------------------

export interface ActionRowView {
  readonly id: string;
  readonly name: string;
  readonly sub: string;
  readonly keys: readonly string[];
  readonly chips: readonly string[];
  readonly fixed: boolean;
  // The copy sets keys of its own for it.
  readonly changed: boolean;
}

export interface GroupView {
  readonly name: string;
  readonly rows: readonly ActionRowView[];
}

const defaultKeys = (parent: BuiltIn, action: string): string[] =>
  [...new Set(defaultsOf(parent, action).map((k) => (typeof k === 'string' ? k : k.key)))];

// The default bindings of an action that the copy displaced, each with the names of the copy's
// actions that took its key.
function displaced(keymap: EffectiveKeymap, body: Body, action: string, table: KeyTable): string[] {
  const copy = copyOf(body, keymap.id);
  if (!copy) return [];
  const texts: string[] = [];
  for (const d of keymap.dropped.filter((x) => x.action === action)) {
    const contexts = defaultsOf(keymap.parent, action).filter((k) => (typeof k === 'string' ? k : k.key) === d.key)
      .map((k) => (typeof k === 'string' ? actionOf(action)?.context ?? 'window' : k.context));
    const takers: string[] = [];
    for (const other of Object.keys(copy.keys)) {
      const hit = (keymap.bindings.get(other) ?? []).some((b) => contexts.some((context) =>
        conflict({ action, key: d.key, context }, { ...b, action: other }, keymap.parent)));
      const name = actionOf(other)?.name;
      if (hit && name && !takers.includes(name)) takers.push(name);
    }
    texts.push(`${table.glyph(d.key)} now belongs to ${takers.length ? takers.join(', ') : 'another action'} in this copy. ` +
      'This action has no key.');
  }
  return texts;
}

export function actionRows(keymap: EffectiveKeymap, body: Body, recording: string | null,
  table: KeyTable = inUse): GroupView[] {
  const copy = keymap.builtIn ? undefined : copyOf(body, keymap.id);
  return registry.groups.map((group) => ({
    name: group,
    rows: registry.actions.filter((a) => a.group === group).map((a) => {
      const keys = keysOf(keymap, a.id);
      let sub: string;
      if (recording === a.id) {
        sub = TEXTS.press;
      } else {
        const lost = displaced(keymap, body, a.id, table);
        sub = lost.length ? lost.join(' ') : a.context === 'window' ? '' : contextOf(a.context)?.name ?? a.context;
      }
      if (a.fixed) sub = `${sub} ${TEXTS.fixed}`.trim();
      return {
        id: a.id, name: a.name, sub, keys, chips: keys.map((k) => table.glyph(k)), fixed: a.fixed,
        changed: copy !== undefined && has(copy.keys, a.id),
      };
    }),
  }));
}

export interface Filter {
  readonly text: string;
  // A stroke typed into the filter field with cmd, ctrl or alt.
  readonly key: string | null;
  readonly differences: boolean;
  readonly changedOnly: boolean;
}

export const NO_FILTER: Filter = { text: '', key: null, differences: false, changedOnly: false };

export const otherBuiltIn = (parent: BuiltIn): BuiltIn => (parent === 'brelk' ? 'vscode' : 'brelk');

const sameSet = (a: readonly string[], b: readonly string[]) =>
  a.length === b.length && [...a].sort().join('\n') === [...b].sort().join('\n');

export function filterRows(groups: readonly GroupView[], filter: Filter, keymap: EffectiveKeymap,
  body: Body): { groups: GroupView[]; empty: string | null } {
  const text = filter.text.trim().toLowerCase();
  const other = filter.differences ? effectiveKeymap(body, otherBuiltIn(keymap.parent)) : null;
  const keep = (row: ActionRowView) => {
    if (text && !row.name.toLowerCase().includes(text) && !row.chips.some((c) => c.toLowerCase().includes(text))) return false;
    if (filter.key && !row.keys.some((k) => k === filter.key || firstStroke(k) === filter.key)) return false;
    if (other && sameSet(row.keys, keysOf(other, row.id))) return false;
    if (filter.changedOnly && !row.changed) return false;
    return true;
  };
  const out = groups.map((g) => ({ name: g.name, rows: g.rows.filter(keep) })).filter((g) => g.rows.length > 0);
  if (out.length > 0) return { groups: out, empty: null };
  const copy = copyOf(body, keymap.id);
  if (filter.changedOnly && (!copy || Object.keys(copy.keys).length === 0)) return { groups: out, empty: TEXTS.noChange };
  return { groups: out, empty: noMatch(filter.text.trim()) };
}

// Keys of the filter field that edit its text: they never become a key filter.
export function isEditingKey(stroke: string): boolean {
  const s = parseStroke(stroke);
  if (!s) return true;
  if (!s.cmd && !s.ctrl && !s.alt) return true;
  const arrows = ['ArrowUp', 'ArrowDown', 'ArrowLeft', 'ArrowRight'];
  if (s.cmd && !s.ctrl && !s.alt && (['KeyA', 'KeyC', 'KeyV', 'KeyX', 'KeyZ', 'Backspace', 'Delete'].includes(s.code) ||
    arrows.includes(s.code))) return true;
  if (s.alt && !s.cmd && !s.ctrl && ['Backspace', 'Delete', 'ArrowLeft', 'ArrowRight'].includes(s.code)) return true;
  return false;
}

// ---- recording ------------------------------------------------------------------------------

export function withKeysOf(body: Body, copyId: string, action: string, keys: readonly string[] | null): Body {
  return {
    ...body,
    copies: body.copies.map((c) => {
      if (c.id !== copyId) return c;
      const next: Record<string, readonly string[]> = {};
      for (const [a, list] of Object.entries(c.keys)) {
        if (a !== action) Object.defineProperty(next, a, { value: list, enumerable: true, writable: true, configurable: true });
      }
      if (keys !== null && !sameSet(keys, defaultKeys(c.parent, action))) {
        Object.defineProperty(next, action, { value: [...keys], enumerable: true, writable: true, configurable: true });
      }
      return { ...c, keys: next };
    }),
  };
}

export type Recorded =
  // The action's only key already: recording stops, nothing changes.
  | { readonly kind: 'same' }
  // Refused: the text shows; `goOn`, recording goes on.
  | { readonly kind: 'refused'; readonly text: string; readonly goOn: boolean }
  // Clashes for the user to settle: Replace writes `replace`.
  | { readonly kind: 'clash'; readonly text: string; readonly actions: readonly string[]; readonly replace: Body }
  | { readonly kind: 'set'; readonly body: Body };

export function clashText(glyph: string, names: readonly string[]): string {
  return `${glyph} is the key of ${names.join(', ')}. Replace gives it to this action only.`;
}

export function recordKey(keymap: EffectiveKeymap, body: Body, action: string, stroke: string,
  table: KeyTable = inUse): Recorded {
  const current = keysOf(keymap, action);
  if (current.length === 1 && current[0] === stroke) return { kind: 'same' };
  const problems = keyProblems(keymap, action, stroke, table);
  for (const kind of ['reserved', 'typing'] as const) {
    const p = problems.find((x) => x.kind === kind);
    if (p) return { kind: 'refused', text: problemText(p, stroke, table) ?? '', goOn: true };
  }
  const clashes = problems.filter((p) => p.kind === 'clash');
  const fixed = clashes.find((p) => actionOf(p.action)?.fixed);
  if (fixed) return { kind: 'refused', text: problemText(fixed, stroke, table) ?? '', goOn: false };
  const set = withKeysOf(body, keymap.id, action, [stroke]);
  if (clashes.length === 0) return { kind: 'set', body: set };
  let replace = body;
  const actions: string[] = [];
  for (const p of clashes) {
    if (p.kind !== 'clash' || actions.includes(p.action)) continue;
    actions.push(p.action);
  }
  for (const other of actions) {
    const dropped = new Set(clashes.filter((p) => p.kind === 'clash' && p.action === other).map((p) => (p as { key: string }).key));
    replace = withKeysOf(replace, keymap.id, other, keysOf(keymap, other).filter((k) => !dropped.has(k)));
  }
  replace = withKeysOf(replace, keymap.id, action, [stroke]);
  const names = actions.map((a) => actionOf(a)?.name ?? a);
  return { kind: 'clash', text: clashText(table.glyph(stroke), names), actions, replace };
}

// ---- the editor's state -----------------------------------------------------------------------

// A key press while a chip records: Tab abandons, Escape cancels, a press without a stroke (a
// modifier alone) does nothing, any other is the new key.
export type Press = { readonly kind: 'abandon' | 'cancel' | 'none' } | { readonly kind: 'key'; readonly stroke: string };

export function pressOf(e: KeyEventLike, table: KeyTable = inUse): Press {
  const stroke = table.read(e);
  if (stroke === null) return { kind: 'none' };
  const s = parseStroke(stroke);
  if (s && s.code === 'Tab' && !s.cmd && !s.ctrl && !s.alt) return { kind: 'abandon' };
  if (stroke === 'Escape') return { kind: 'cancel' };
  return { kind: 'key', stroke };
}

export interface EditorHost {
  // The keymaps as the window's store holds them now.
  state(): { readonly body: Body; readonly readOnly: boolean; readonly active: EffectiveKeymap };
  // Writes a body: "ok", "waiting", "refused", or "cannot" when the body cannot be written.
  write(body: Body): Promise<'ok' | 'waiting' | 'refused' | 'cannot'>;
  // keys_record on and off.
  recording: { start(action: string): void; stop(): void };
  random(bytes: Uint8Array): Uint8Array;
  table?: KeyTable;
}

export type Notice =
  | { readonly kind: 'text'; readonly action: string | null; readonly text: string }
  | { readonly kind: 'clash'; readonly action: string; readonly text: string; readonly replace: Body }
  | { readonly kind: 'built-in'; readonly action: string; readonly text: string };

// The state of the section's editing: the row that records, and the notice shown (one at a
// time). `changed` is called after each change of either.
export class KeyboardEditor {
  recording: string | null = null;
  notice: Notice | null = null;
  private readonly table: KeyTable;

  constructor(private readonly host: EditorHost, private readonly changed: () => void = () => {}) {
    this.table = host.table ?? inUse;
  }

  private set(recording: string | null, notice: Notice | null): void {
    if (recording !== this.recording) {
      if (this.recording !== null) this.host.recording.stop();
      if (recording !== null) this.host.recording.start(recording);
      this.recording = recording;
    }
    this.notice = notice;
    this.changed();
  }

  // A click on a key chip (or on "No key") of an action.
  chip(action: string): void {
    const { active, readOnly } = this.host.state();
    if (readOnly || actionOf(action)?.fixed) return;
    if (active.builtIn) {
      this.set(null, { kind: 'built-in', action, text: builtInText(active.name) });
      return;
    }
    this.set(action, null);
  }

  // "Duplicate and Edit": a copy of the built-in keymap, then the action records.
  async duplicateAndEdit(action: string): Promise<void> {
    if (await this.duplicate()) this.set(action, null);
  }

  async duplicate(): Promise<boolean> {
    const { body, active, readOnly } = this.host.state();
    if (readOnly) return false;
    const next = duplicate(body, active, this.host.random);
    if (!next) return false;
    return this.write(next, null);
  }

  // The recording ends without a key (Escape, Tab, the chip left, the section left).
  stop(): void {
    if (this.recording !== null) this.set(null, this.notice);
  }

  dismiss(): void {
    this.set(this.recording, null);
  }

  // A key press on the recording chip; whether the press is the chip's (stopped).
  press(e: KeyEventLike): boolean {
    const action = this.recording;
    if (action === null) return false;
    const p = pressOf(e, this.table);
    if (p.kind === 'abandon') {
      this.set(null, null);
      return false;
    }
    if (p.kind === 'cancel') {
      this.set(null, null);
      return true;
    }
    if (p.kind !== 'key') return true;
    const { body, active } = this.host.state();
    const r = recordKey(active, body, action, p.stroke, this.table);
    switch (r.kind) {
      case 'same':
        this.set(null, null);
        break;
      case 'refused':
        this.set(r.goOn ? action : null, { kind: 'text', action, text: r.text });
        break;
      case 'clash':
        this.set(null, { kind: 'clash', action, text: r.text, replace: r.replace });
        break;
      case 'set':
        this.set(null, null);
        void this.write(r.body, action);
        break;
    }
    return true;
  }

  async replace(): Promise<void> {
    const n = this.notice;
    if (n?.kind !== 'clash') return;
    await this.write(n.replace, n.action);
  }

  // "reset" on a changed row: the action takes the parent's keys again.
  async reset(action: string): Promise<void> {
    const { body, active } = this.host.state();
    if (active.builtIn) return;
    await this.write(withKeysOf(body, active.id, action, null), action);
  }

  // Writes a body; the outcome's text shows on the row (or the section).
  async write(body: Body, action: string | null): Promise<boolean> {
    if (this.host.state().readOnly) return false;
    const answer = await this.host.write(body);
    if (answer === 'cannot') this.set(this.recording, { kind: 'text', action, text: 'Brelk cannot make that change.' });
    else if (answer === 'refused') this.set(this.recording, { kind: 'text', action, text: 'Brelk could not save the keymaps. Nothing changed.' });
    else this.set(this.recording, null);
    return answer === 'ok' || answer === 'waiting';
  }
}
