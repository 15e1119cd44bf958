// The tracker address of the Tasks group: the whole rule of the settings record, so that the
// page refuses every text the record would refuse (a space included), with one text for all.
import { bytes, hasControl, hasWhiteSpace } from './defaults.js';

export const TRACKER_NOTE = 'A ticket id in a task file links here. Empty: plain text.';
export const TRACKER_BAD = 'The address needs {id} and must start with http:// or https://.';
export const TRACKER_EXAMPLE = 'https://tracker.example.com/browse/{id}';

export function trackerValid(text: string): boolean {
  if (text === '') return true;
  const n = bytes(text);
  return n >= 5 && n <= 1024 && text.includes('{id}') && (text.startsWith('https://') || text.startsWith('http://')) &&
    !hasWhiteSpace(text) && !hasControl(text);
}

// What Enter or leaving the field saves: the new setting (null for an empty text), or
// undefined when nothing is to be written (a text that is not valid, or no change).
export function trackerSave(text: string, current: unknown): string | null | undefined {
  if (!trackerValid(text)) return undefined;
  const next = text === '' ? null : text;
  const held = typeof current === 'string' && current !== '' ? current : null;
  return next === held ? undefined : next;
}
