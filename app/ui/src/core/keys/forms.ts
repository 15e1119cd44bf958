// Key texts: their grammar (the same as the native keymaps record's), the stroke of a key event,
// and the printed forms of a key, with one key table per platform.
//
// A stroke text is the modifiers that are set, strictly in the order ctrl, alt, shift, cmd, each
// followed by "+", then a code of the closed list ("alt+shift+KeyP"). A key text is one stroke,
// two strokes joined by one blank (a chord), or "ShiftShift" alone (Shift tapped twice).
//
//   parseStroke(text), strokeText(s)   a stroke text and its flags, both ways (null: no stroke).
//   parseKey(text)        the strokes of a key text, SHIFT_SHIFT, or null when it does not parse.
//   canonical(value)      the key text when the value is one in canonical form, else null.
//   firstStroke(key), isChord(key)
//   isTypingStroke(s)     no ctrl, alt or cmd, and a code that types or moves in text.
//   accelerator(key)      the menu's form of a single stroke ("Alt+CmdOrCtrl+Backspace"); null
//                         for a chord, ShiftShift or a text that does not parse.
//   mac, linux, inUse     the key tables: the reserved keys, the glyph and spelled forms, the
//                         stroke of a key event, and the modifiers that the texts list.
//
// Linux reads the keys with its own keyboard model: cmd is the Control key, ctrl the Super key.
// The key texts stay the same on every platform; only the reading and the printing differ.
import type { KeyRow } from './registry.js';
import { LINUX_RESERVED, MAC_RESERVED } from './tables.js';

export const SHIFT_SHIFT = 'ShiftShift';

const NAMED_CODES: readonly string[] = [
  'ArrowUp', 'ArrowDown', 'ArrowLeft', 'ArrowRight', 'Enter', 'Escape', 'Backspace', 'Delete', 'Tab',
  'Space', 'Home', 'End', 'PageUp', 'PageDown', 'Backquote', 'Minus', 'Equal', 'BracketLeft',
  'BracketRight', 'Backslash', 'Semicolon', 'Quote', 'Comma', 'Period', 'Slash',
];

// The punctuation codes and the character each stands for.
const PUNCTUATION: Readonly<Record<string, string>> = {
  Minus: '-', Equal: '=', BracketLeft: '[', BracketRight: ']', Backslash: '\\', Semicolon: ';',
  Quote: "'", Comma: ',', Period: '.', Slash: '/', Backquote: '`',
};

// Codes that move or edit in a text field: with no ctrl, alt or cmd they belong to the field.
const TEXT_KEYS: readonly string[] = [
  'Tab', 'Backspace', 'Delete', 'Enter', 'ArrowUp', 'ArrowDown', 'ArrowLeft', 'ArrowRight', 'Home', 'End',
  'PageUp', 'PageDown',
];

export function isCode(text: string): boolean {
  if (NAMED_CODES.includes(text)) return true;
  return /^Key[A-Z]$/.test(text) || /^Digit[0-9]$/.test(text) || /^F([1-9]|1[0-9]|20)$/.test(text);
}

// Letters, digits, Space and the punctuation codes: they type a character.
export function isTypingKey(code: string): boolean {
  return /^Key[A-Z]$/.test(code) || /^Digit[0-9]$/.test(code) || code === 'Space' || code in PUNCTUATION;
}

export interface Stroke {
  readonly ctrl: boolean;
  readonly alt: boolean;
  readonly shift: boolean;
  readonly cmd: boolean;
  readonly code: string;
}

const MODIFIERS = ['ctrl', 'alt', 'shift', 'cmd'] as const;

export function parseStroke(text: string): Stroke | null {
  const segments = text.split('+');
  const code = segments.pop() as string;
  if (!isCode(code)) return null;
  const flags = { ctrl: false, alt: false, shift: false, cmd: false };
  let next = 0;
  for (const segment of segments) {
    const at = MODIFIERS.indexOf(segment as (typeof MODIFIERS)[number]);
    if (at < next) return null;  // unknown (-1), out of order or repeated
    flags[MODIFIERS[at] as (typeof MODIFIERS)[number]] = true;
    next = at + 1;
  }
  return { ...flags, code };
}

export function strokeText(s: Stroke): string {
  return MODIFIERS.filter((m) => s[m]).map((m) => `${m}+`).join('') + s.code;
}

export type Key = readonly Stroke[] | typeof SHIFT_SHIFT;

export function parseKey(text: string): Key | null {
  if (text === SHIFT_SHIFT) return SHIFT_SHIFT;
  const texts = text.split(' ');
  if (texts.length > 2) return null;
  const strokes: Stroke[] = [];
  for (const one of texts) {
    const stroke = parseStroke(one);
    if (!stroke) return null;
    strokes.push(stroke);
  }
  return strokes;
}

// A text that parses prints back as itself: the grammar admits only the canonical form.
export function canonical(value: unknown): string | null {
  if (typeof value !== 'string') return null;
  const key = parseKey(value);
  if (!key) return null;
  const printed = key === SHIFT_SHIFT ? key : key.map(strokeText).join(' ');
  return printed === value ? value : null;
}

export const firstStroke = (key: string): string => key.split(' ')[0] as string;
export const isChord = (key: string): boolean => key.includes(' ');

export function isTypingStroke(text: string): boolean {
  const s = parseStroke(text);
  return s !== null && !s.ctrl && !s.alt && !s.cmd && (isTypingKey(s.code) || TEXT_KEYS.includes(s.code));
}

export function accelerator(key: string): string | null {
  if (isChord(key)) return null;
  const s = parseStroke(key);
  if (!s) return null;
  const words: [boolean, string][] = [[s.ctrl, 'Ctrl'], [s.alt, 'Alt'], [s.shift, 'Shift'], [s.cmd, 'CmdOrCtrl']];
  return [...words.filter(([on]) => on).map(([, word]) => word), s.code].join('+');
}

// What the stroke reader needs of a key event.
export interface KeyEventLike {
  readonly code: string;
  readonly ctrlKey: boolean;
  readonly altKey: boolean;
  readonly shiftKey: boolean;
  readonly metaKey: boolean;
}

export interface KeyTable {
  readonly name: 'mac' | 'linux';
  readonly reserved: readonly KeyRow[];
  // The modifiers that make a key a shortcut, as the texts list them ("Add ⌘, ⌃ or ⌥.").
  readonly modifierList: string;
  glyph(key: string): string;
  spelled(key: string): string;
  // The stroke text of a key event, or null when its code is outside the closed list; `terminal`:
  // the focus is in a terminal pane.
  read(event: KeyEventLike, where?: { readonly terminal?: boolean }): string | null;
}

// The key of a spelled form: punctuation as its character, letters and digits bare, other codes
// as they are.
function spelledCode(code: string): string {
  if (/^(Key|Digit)/.test(code)) return code.slice(code.startsWith('Key') ? 3 : 5);
  return PUNCTUATION[code] ?? code;
}

const MAC_GLYPHS: Readonly<Record<string, string>> = {
  ArrowUp: '↑', ArrowDown: '↓', ArrowLeft: '←', ArrowRight: '→', Enter: '↩', Escape: '⎋', Backspace: '⌫',
  Delete: '⌦', Tab: '⇥', Space: 'Space', Equal: '+',
};

// A key printed stroke by stroke, strokes joined by one blank; a text that does not parse is
// printed as it is.
function printed(key: string, stroke: (s: Stroke) => string, shiftShift: string): string {
  const parsed = parseKey(key);
  if (!parsed) return key;
  return parsed === SHIFT_SHIFT ? shiftShift : parsed.map(stroke).join(' ');
}

function strokeOf(code: string, ctrl: boolean, alt: boolean, shift: boolean, cmd: boolean): string | null {
  return isCode(code) ? strokeText({ ctrl, alt, shift, cmd, code }) : null;
}

export const mac: KeyTable = {
  name: 'mac',
  reserved: MAC_RESERVED,
  modifierList: '⌘, ⌃ or ⌥',
  glyph: (key) => printed(key, (s) => (s.ctrl ? '⌃' : '') + (s.alt ? '⌥' : '') + (s.shift ? '⇧' : '') +
    (s.cmd ? '⌘' : '') + (MAC_GLYPHS[s.code] ?? spelledCode(s.code)), '⇧⇧'),
  spelled: (key) => printed(key, (s) => [...(s.ctrl ? ['Control'] : []), ...(s.alt ? ['Alt'] : []),
    ...(s.shift ? ['Shift'] : []), ...(s.cmd ? ['Meta'] : []), spelledCode(s.code)].join('+'), 'Shift+Shift'),
  read: (e) => strokeOf(e.code, e.ctrlKey, e.altKey, e.shiftKey, e.metaKey),
};

// Linux writes the modifiers as their keys are labelled, the Control key (cmd) first.
function linuxStroke(s: Stroke, control: string): string {
  return [...(s.cmd ? [control] : []), ...(s.ctrl ? ['Super'] : []), ...(s.alt ? ['Alt'] : []),
    ...(s.shift ? ['Shift'] : []), spelledCode(s.code)].join('+');
}

export const linux: KeyTable = {
  name: 'linux',
  reserved: LINUX_RESERVED,
  modifierList: 'Ctrl, Super or Alt',
  glyph: (key) => printed(key, (s) => linuxStroke(s, 'Ctrl'), 'Shift Shift'),
  spelled: (key) => printed(key, (s) => linuxStroke(s, 'Control'), 'Shift+Shift'),
  read: (e, where) => {
    // In a terminal pane Control and Alt keys belong to the program that runs there; Control with
    // Shift is the app's Control key (Ctrl+Shift+C copies).
    if (where?.terminal) {
      if (e.ctrlKey && !e.shiftKey) return null;
      if (e.altKey && !e.ctrlKey) return null;
      return strokeOf(e.code, e.metaKey, e.altKey, e.shiftKey && !e.ctrlKey, e.ctrlKey);
    }
    return strokeOf(e.code, e.metaKey, e.altKey, e.shiftKey, e.ctrlKey);
  },
};

// This build runs on Linux.
export const inUse: KeyTable = linux;
