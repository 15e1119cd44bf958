// The quick-responses editor of the General section, without the DOM: the rows on screen, the
// checks of each field with their texts, the foot, and which rows are written. Only the valid
// rows are written, and only when they differ from what was last written; invalid rows stay on
// screen unsaved. The suggested presets come from the replies the user sent often.
import { DEFAULT_QUICK, type QuickResponse } from './defaults.js';
import { LIMITS, bytes, fieldFault, rowFault, validRows, type Field } from '../../core/threads/quick.js';

export type { QuickResponse } from './defaults.js';
export { FIELDS, fieldFault, quickOf, rowFault, validRows, type Field } from '../../core/threads/quick.js';

export const MAX_PRESETS = 12;

export const QUICK_TEXTS = {
  heads: ['Emoji', 'Label', 'Reply text'],
  none: 'No quick response. The card shows no quick response button.',
  notSaved: ' The row is not saved, and the pill shows only the saved presets.',
  empty: 'With no preset, a thread card shows no quick response button.',
  full: 'The list holds 12 presets. Delete one to add another.',
  plain: 'Each one is a button of the pill on a thread card. A click adds its text as a comment that is not sent.',
  add: '+ Add',
  restore: 'Restore Defaults',
  suggested: 'Suggested',
  addPreset: '+ Add preset',
  emoji: '💬',
  cannotRead: 'Brelk cannot read the replies that you sent often.',
};

export const sameList = (a: readonly QuickResponse[], b: readonly QuickResponse[]): boolean =>
  a.length === b.length && a.every((r, i) => {
    const o = b[i]!;
    return r.id === o.id && r.emoji === o.emoji && r.label === o.label && r.text === o.text;
  });

export const isDefaultList = (rows: readonly QuickResponse[]): boolean => sameList(rows, DEFAULT_QUICK);

// The name of a row in its buttons: its label, else its text, else "preset {n}".
export const presetName = (row: QuickResponse, index: number): string => row.label || row.text || `preset ${index + 1}`;

export function footNote(rows: readonly QuickResponse[]): string {
  for (const row of rows) {
    const fault = rowFault(row);
    if (fault) return fault + QUICK_TEXTS.notSaved;
  }
  if (rows.length === 0) return QUICK_TEXTS.empty;
  if (rows.length >= MAX_PRESETS) return QUICK_TEXTS.full;
  return QUICK_TEXTS.plain;
}

export const countText = (rows: readonly QuickResponse[]): string => `${rows.length} of ${MAX_PRESETS}`;

// For each of the first six valid rows (by index), the number of its quick-response action.
export function keyNumbers(rows: readonly QuickResponse[]): Map<number, number> {
  const out = new Map<number, number>();
  rows.forEach((r, i) => {
    if (out.size < 6 && rowFault(r) === null) out.set(i, out.size + 1);
  });
  return out;
}

export type Random = (bytes: Uint8Array) => Uint8Array;

// "q-" and 8 lower-case hexadecimal digits that no row uses.
export function newId(rows: readonly QuickResponse[], random: Random): string {
  for (;;) {
    const id = 'q-' + [...random(new Uint8Array(4))].map((b) => b.toString(16).padStart(2, '0')).join('');
    if (!rows.some((r) => r.id === id)) return id;
  }
}

// ---- the suggested presets -------------------------------------------------------------------

export interface Reply {
  text: string;
  uses: number;
}

// A run of emoji at the head of a text, with the space after it.
const LEADING_EMOJI = /^(?:[\p{Extended_Pictographic}\p{Emoji_Modifier}\p{Regional_Indicator}\u{FE0F}\u{200D}\u{20E3}])+ ?/u;

export function presetMatches(preset: QuickResponse, reply: string): boolean {
  if (reply === preset.text || reply === `${preset.emoji} ${preset.text}`) return true;
  const head = LEADING_EMOJI.exec(reply);
  return head !== null && reply.slice(head[0].length) === preset.text;
}

// The reply cut to at most `limit` bytes of UTF-8 at a character boundary.
export function cutToBytes(text: string, limit: number): string {
  let out = '';
  let used = 0;
  for (const ch of text) {
    const n = bytes(ch);
    if (used + n > limit) break;
    out += ch;
    used += n;
  }
  return out;
}

// Up to three replies that would make a valid preset and that no row matches.
export function suggestions(replies: readonly Reply[], rows: readonly QuickResponse[]): Reply[] {
  return replies.filter((r) => fieldFault('text', r.text) === null && !rows.some((p) => presetMatches(p, r.text))).slice(0, 3);
}

export const usesText = (uses: number): string => (uses === 1 ? '1 time' : `${uses} times`);

export function presetOf(reply: string, emoji: string, id: string): QuickResponse {
  return { id, emoji, label: cutToBytes(reply, LIMITS.label), text: reply };
}

// ---- the editor ---------------------------------------------------------------------------------

export interface EditorDeps {
  // Writes the valid rows as the setting.
  write(list: QuickResponse[]): void;
  random: Random;
}

export class QuickEditor {
  rows: QuickResponse[];
  // What was last written, or last came as the saved presets.
  private written: QuickResponse[];

  constructor(saved: readonly QuickResponse[], private readonly deps: EditorDeps) {
    this.rows = saved.map((r) => ({ ...r }));
    this.written = saved.map((r) => ({ ...r }));
  }

  get full(): boolean {
    return this.rows.length >= MAX_PRESETS;
  }

  // The saved presets as the settings now hold them. A change from outside (not the echo of a
  // write of this editor) replaces the rows unless a field of the list has the focus.
  take(saved: readonly QuickResponse[], focused: boolean): void {
    if (sameList(saved, this.written)) return;
    this.written = saved.map((r) => ({ ...r }));
    if (!focused) this.rows = saved.map((r) => ({ ...r }));
  }

  edit(index: number, field: Field, value: string): void {
    const row = this.rows[index];
    if (!row) return;
    row[field] = value;
    this.flush();
  }

  // A new empty row; its id, or null when the list is full.
  add(): string | null {
    if (this.full) return null;
    const id = newId(this.rows, this.deps.random);
    this.rows.push({ id, emoji: '', label: '', text: '' });
    this.flush();
    return id;
  }

  remove(index: number): void {
    if (index < 0 || index >= this.rows.length) return;
    this.rows.splice(index, 1);
    this.flush();
  }

  move(index: number, by: 1 | -1): void {
    const to = index + by;
    if (index < 0 || to < 0 || to >= this.rows.length || index >= this.rows.length) return;
    const [row] = this.rows.splice(index, 1);
    this.rows.splice(to, 0, row!);
    this.flush();
  }

  restore(): void {
    this.rows = DEFAULT_QUICK.map((r) => ({ ...r }));
    this.flush();
  }

  // Adds a suggested reply as a preset; false when the list is full or the emoji is not valid.
  addSuggested(reply: string, emoji: string): boolean {
    if (this.full || fieldFault('emoji', emoji) !== null) return false;
    this.rows.push(presetOf(reply, emoji, newId(this.rows, this.deps.random)));
    this.flush();
    return true;
  }

  // The focus left the list: when the saved presets differ from the valid rows, they come back.
  leave(saved: readonly QuickResponse[]): void {
    if (!sameList(saved, validRows(this.rows))) this.rows = saved.map((r) => ({ ...r }));
  }

  private flush(): void {
    const valid = validRows(this.rows);
    if (sameList(valid, this.written)) return;
    this.written = valid;
    this.deps.write(valid.map((r) => ({ ...r })));
  }
}
