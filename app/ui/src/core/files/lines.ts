// What the file viewer shows for a read: the text in the editor (with the note that makes it
// read-only, when one holds), or a line with its hint and buttons. Sizes are written in the
// units of the line texts.
import { isObject } from '../read.js';
import { asFailure, type Entry, type Failure } from './lister.js';

// Sizes: the first unit that fits, to one decimal and without ".0" when whole.
export function sizeText(bytes: number): string {
  const units: [number, string][] = [[1_000_000_000, 'GB'], [1_000_000, 'MB'], [1_000, 'KB']];
  for (const [unit, name] of units) {
    if (bytes >= unit) {
      const value = Math.round((bytes / unit) * 10) / 10;
      return `${Number.isInteger(value) ? value.toFixed(0) : value.toFixed(1)} ${name}`;
    }
  }
  return `${bytes} bytes`;
}

export const NOTES = {
  review: 'This is a review section, so it is read-only. Open the file to edit it.',
  link: 'This file is a link, so Brelk shows it read-only.',
  lossy: 'This file is not valid UTF-8, so Brelk shows it read-only.',
  older: 'The background process is older than this window, so Brelk shows this file read-only.',
  mixed: 'This file mixes line ends, so Brelk shows it read-only.',
} as const;
export const LOSSY_LINE = 'This file is not valid UTF-8. Each byte that Brelk cannot read shows as �.';
export const REVEAL = 'Reveal in the File Manager';
export const TRY_AGAIN = 'Try Again';

// A carriage return alone, or both CRLF and a bare LF in one text.
export function mixesLineEnds(text: string): boolean {
  if (/\r(?!\n)/.test(text)) return true;
  return text.includes('\r\n') && /(^|[^\r])\n/.test(text);
}

export interface TextRead {
  kind: 'text';
  text: string;
  lossy: boolean;
  real?: string;
  stamp?: { mtime: string; size: number };
}

// The note that makes a text read-only: the first that holds, or null (the text can be edited).
export function readOnlyNote(read: TextRead, review = false): string | null {
  if (review) return NOTES.review;
  if (read.real !== undefined) return NOTES.link;
  if (read.lossy) return NOTES.lossy;
  if (read.stamp === undefined) return NOTES.older;
  if (mixesLineEnds(read.text)) return NOTES.mixed;
  return null;
}

// A line in place of the text.
export interface Line {
  line: string;
  hint?: string;
  detail?: string;
  glyph?: 'folder';
  buttons: (typeof REVEAL | typeof TRY_AGAIN)[];
  gone?: boolean;
}

export interface Names {
  name: string;     // the file's name
  path: string;     // its path in the folder
  folder: string;   // the folder's shown name
}

const SPECIAL_WORDS: Record<string, string> = { fifo: 'pipe', socket: 'socket', device: 'device' };

export const NO_PERMISSION = 'You do not have permission to read it.';
export const NOT_PERMITTED = 'The system does not let Brelk read it.';
export const SYSTEM_ERROR = 'The system gives this error:';

// The hint of a failed read, chosen from the reason the background process gives.
export function hintOf(reason: string): { hint: string; detail?: string } {
  if (/permission denied|os error 13\b/i.test(reason)) return { hint: NO_PERMISSION };
  if (/operation not permitted|os error 1\b/i.test(reason)) return { hint: NOT_PERMITTED };
  return { hint: SYSTEM_ERROR, detail: reason };
}

export const missingFolder = (n: Names): Line => ({
  line: `${n.folder} is missing.`,
  hint: `${n.name} shows again when the folder comes back. Relink the folder from the tab Folders.`,
  glyph: 'folder', buttons: [],
});

const cannotRead = (n: Names, reason: string): Line => ({ line: `Brelk cannot read ${n.name}.`, ...hintOf(reason), buttons: [REVEAL] });

// What an answer of `file_read` shows, other than a text: null for a text (the editor shows it).
export function lineOfRead(read: unknown, n: Names): Line | null {
  const r = isObject(read) ? read : {};
  switch (r.kind) {
    case 'text': return null;
    case 'binary': return { line: `${n.name} is a binary file, ${sizeText(r.size as number)}.`, hint: 'Brelk shows text files.', buttons: [REVEAL] };
    case 'too-large':
      return { line: `${n.name} is too large to show, ${sizeText(r.size as number)}.`, hint: 'Brelk shows text files up to 5 MB.', buttons: [REVEAL] };
    case 'link':
      return { line: `${n.name} is a link to ${String(r.target)}, outside ${n.folder}.`, hint: 'Brelk shows only the files inside the folder.', buttons: [REVEAL] };
    case 'special': {
      const word = SPECIAL_WORDS[String(r.type)];
      if (word) return { line: `${n.name} is a ${word}.`, hint: 'Brelk shows text files.', buttons: [REVEAL] };
      return cannotRead(n, String(r.type));
    }
    default: return cannotRead(n, `the answer is of no known kind: ${String(r.kind)}`);
  }
}

// What a failed `file_read` shows; `entry` is the file's entry in its ready parent level, if any.
export function lineOfFailure(e: unknown, n: Names, entry?: Entry): Line {
  const failure: Failure = asFailure(e);
  if (failure.code === 'not-found') {
    if (entry?.kind === 'link-missing' && entry.target !== undefined) {
      return { line: `${n.name} is a link to ${entry.target}, which is not there.`, buttons: [REVEAL] };
    }
    return { line: `${n.path} is no longer in ${n.folder}.`, hint: 'It shows again when the file comes back.', buttons: [], gone: true };
  }
  if (failure.code === 'error' && failure.reason === 'the folder does not answer') {
    return {
      line: `${n.folder} does not answer, so Brelk cannot read ${n.name}.`,
      hint: 'A folder on a network volume can stop answering.', glyph: 'folder', buttons: [TRY_AGAIN],
    };
  }
  return cannotRead(n, failure.reason);
}
