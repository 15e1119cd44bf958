// The quick responses of the settings, without the DOM: one preset, the checks of its fields with
// their texts, and the presets a settings value holds. The Settings window edits them; a thread
// card offers the valid ones, the first six of them on keys.
export interface QuickResponse {
  id: string;
  emoji: string;
  label: string;
  text: string;
}

// The bytes of a text in UTF-8, as the native checks count them.
const encoder = new TextEncoder();
export const bytes = (text: string): number => encoder.encode(text).length;

export const hasControl = (text: string): boolean => /[\u0000-\u001f\u007f-\u009f]/.test(text);
export const hasDirectionMark = (text: string): boolean => /[\u061c\u200b\u200e\u200f\u202a-\u202e\u2066-\u2069\ufeff]/.test(text);

export const FIELDS = ['emoji', 'label', 'text'] as const;
export type Field = (typeof FIELDS)[number];

const NAMES: Record<Field, string> = { emoji: 'emoji', label: 'label', text: 'reply text' };
export const LIMITS: Record<Field, number> = { emoji: 16, label: 40, text: 200 };

const trimmed = (text: string): string => text.replace(/^\p{White_Space}+|\p{White_Space}+$/gu, '');

// The message of a field that is not valid, or null.
export function fieldFault(field: Field, value: string): string | null {
  const name = NAMES[field];
  if (field === 'emoji' ? trimmed(value) === '' : value === '') return `The ${name} is empty.`;
  if (bytes(value) > LIMITS[field]) return `The ${name} is longer than ${LIMITS[field]} bytes.`;
  if (field !== 'emoji' && hasDirectionMark(value)) return `The ${name} holds a direction mark.`;
  if (hasControl(value)) return `The ${name} holds a control character.`;
  return null;
}

export function rowFault(row: QuickResponse): string | null {
  for (const field of FIELDS) {
    const fault = fieldFault(field, row[field]);
    if (fault) return fault;
  }
  return null;
}

export const validRows = (rows: readonly QuickResponse[]): QuickResponse[] =>
  rows.filter((r) => rowFault(r) === null).map((r) => ({ ...r }));

// The presets a settings value holds (the record's checks passed natively); [] for anything else.
export function quickOf(value: unknown): QuickResponse[] {
  if (!Array.isArray(value)) return [];
  return value.filter((q): q is QuickResponse => typeof q === 'object' && q !== null &&
    ['id', 'emoji', 'label', 'text'].every((k) => typeof (q as Record<string, unknown>)[k] === 'string'))
    .map((q) => ({ id: q.id, emoji: q.emoji, label: q.label, text: q.text }));
}

// What a thread card offers of a settings record: the presets whose three fields pass the checks,
// in the list's order; the first six are on the keys "thread-quick-1" to "thread-quick-6".
export function cardQuick(settings: unknown): QuickResponse[] {
  const list = typeof settings === 'object' && settings !== null ? (settings as Record<string, unknown>).quick_responses : undefined;
  return validRows(quickOf(list));
}

export const QUICK_KEYS = ['thread-quick-1', 'thread-quick-2', 'thread-quick-3', 'thread-quick-4', 'thread-quick-5', 'thread-quick-6'] as const;
