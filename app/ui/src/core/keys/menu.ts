// The keys that the main window hands the native menu: for each custom item of the menu that
// takes its key from the page, the accelerator of its action's key in the effective keymap, or
// null when the action has no key that the menu may show.
//
//   MENU_ITEMS            the items that take keys from the page, in the menu's order.
//   menuKeysOf(keymap)    item id → accelerator text or null, in the order of MENU_ITEMS.
//
// A menu accelerator acts before the page sees the key, in every context of the window, so an
// item gets a key only when that key means its action alone there: a single stroke, not a
// double Shift, not a key that types, not the start of a chord, not a key of another action,
// and not a key that the desktop keeps for itself.
import { accelerator, firstStroke, isChord, isTypingKey, parseStroke, SHIFT_SHIFT, inUse, type KeyTable } from './forms.js';
import { keysOf, type EffectiveKeymap } from './keymap.js';
import { registry } from './registry.js';

export const MENU_ITEMS = [
  'appearance-dark', 'appearance-light', 'appearance-system', 'close-item', 'close-terminal', 'focus-stage',
  'new-terminal', 'open-folder', 'quit-and-stop', 'remove-project', 'save', 'settings', 'start-idea',
  'toggle-comments', 'toggle-inspector', 'toggle-main', 'toggle-sidebar', 'whats-new',
] as const;

// Items whose keys the page never sets: the fixed Settings key and the appearance check items.
const NOT_SENT: readonly string[] = ['settings', 'appearance-system', 'appearance-light', 'appearance-dark'];

export type MenuKeys = Record<string, string | null>;

// A letter, digit, punctuation key or Space without ctrl, alt or cmd: it types in the page.
function typesText(stroke: string): boolean {
  const s = parseStroke(stroke);
  return s !== null && !s.ctrl && !s.alt && !s.cmd && isTypingKey(s.code);
}

export function menuKeysOf(keymap: EffectiveKeymap, table: KeyTable = inUse): MenuKeys {
  // Every binding holds in the window or inside it, but those of the Settings window.
  const starts = new Map<string, Set<string>>();
  const chordStarts = new Set<string>();
  for (const [action, list] of keymap.bindings) {
    for (const b of list) {
      if (b.context === 'settings-window') continue;
      const first = firstStroke(b.key);
      if (!starts.has(first)) starts.set(first, new Set());
      starts.get(first)!.add(action);
      if (isChord(b.key)) chordStarts.add(first);
    }
  }
  const menuKey = (action: string): string | null => keysOf(keymap, action).find((key) =>
    !isChord(key) && key !== SHIFT_SHIFT && !typesText(key) && !chordStarts.has(key) &&
    [...(starts.get(key) ?? [])].every((a) => a === action) &&
    !table.reserved.some((r) => r.key === key && r.owner !== action)) ?? null;

  const given = new Map<string, string | null>();
  for (const action of registry.actions) {
    if (action.menu.length === 0) continue;
    const key = menuKey(action.id);
    action.menu.forEach((item, i) => given.set(item, i === 0 && key !== null ? accelerator(key) : null));
  }
  const out: MenuKeys = {};
  for (const item of MENU_ITEMS) {
    if (NOT_SENT.includes(item) || !given.has(item)) continue;
    out[item] = given.get(item)!;
  }
  return out;
}
