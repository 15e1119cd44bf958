// The effective keymap of a keymaps body, the rule by which two bindings conflict, and the
// problems of a key that the user gives an action.
//
//   effectiveKeymap(body, name)   the bindings of the built-in keymap or the copy so named (the
//                        Brelk keymap when nothing has that name), with `dropped`: the default
//                        bindings of the parent that a copy's own keys displaced.
//   bindingContexts(action, parent)   where an action's own keys bind: its context, then the
//                        contexts of the parent's default entries for it.
//   collision(a, b)      the key by which two key texts collide: the same text, or a single
//                        stroke that is the first stroke of the other (a chord); null if none.
//   conflict(a, b, keymap)   two bindings of different actions whose keys collide in
//                        overlapping contexts, unless a shadow of that built-in keymap allows it.
//   keyProblems(keymap, action, key, table)   reserved, typing (only in a copy) and clashes;
//   problemText(problem, key, table)          the text of one (null for a clash with an action
//                        whose key can change: the user settles that one).
//   keysOf, firstGlyph, withKeys   the keys of an action as menus, tips and Go to… show them.
import type { Body, Copy } from './body.js';
import { canonical, firstStroke, inUse, isChord, isTypingStroke, parseStroke, type KeyTable } from './forms.js';
import {
  actionOf, BUILT_IN, BUILT_IN_NAMES, defaultsOf, isBuiltIn, liesInside, overlap, registry, type Action, type BuiltIn,
  type ShadowRow,
} from './registry.js';

export interface Binding {
  readonly key: string;
  readonly context: string;
}

export interface Bound extends Binding {
  readonly action: string;
}

export interface Dropped {
  readonly action: string;
  readonly key: string;
}

export interface EffectiveKeymap {
  readonly id: string;
  readonly name: string;
  readonly builtIn: boolean;
  readonly parent: BuiltIn;
  readonly bindings: ReadonlyMap<string, readonly Binding[]>;
  readonly dropped: readonly Dropped[];
}

const shadowsByKeymap = new Map<BuiltIn, readonly ShadowRow[]>(
  BUILT_IN.map((k) => [k, registry.shadows.filter((s) => s.keymap === k)]));

export function collision(a: string, b: string): string | null {
  if (a === b) return a;
  if (!isChord(a) && isChord(b) && firstStroke(b) === a) return a;
  if (isChord(a) && !isChord(b) && firstStroke(a) === b) return b;
  return null;
}

// A binding of the narrow action inside the context of a wide one may share the key.
function shadowed(inner: Bound, outer: Bound, key: string, keymap: BuiltIn): boolean {
  return liesInside(inner.context, outer.context) && (shadowsByKeymap.get(keymap) ?? []).some(
    (s) => s.key === key && s.narrow === inner.action && s.wide.includes(outer.action));
}

export function conflict(a: Bound, b: Bound, keymap: BuiltIn): boolean {
  if (a.action === b.action) return false;
  const key = collision(a.key, b.key);
  if (key === null || !overlap(a.context, b.context)) return false;
  return !shadowed(a, b, key, keymap) && !shadowed(b, a, key, keymap);
}

function defaultBindings(action: Action, parent: BuiltIn): Binding[] {
  return defaultsOf(parent, action.id).map((k) => (typeof k === 'string' ? { key: k, context: action.context } : k));
}

export function bindingContexts(action: Action, parent: BuiltIn): string[] {
  const out = [action.context];
  for (const k of defaultsOf(parent, action.id)) {
    if (typeof k !== 'string' && !out.includes(k.context)) out.push(k.context);
  }
  return out;
}

// The keys that a copy sets for an action, if it sets any.
function ownKeys(copy: Copy | undefined, action: string): readonly string[] | undefined {
  return copy && Object.prototype.hasOwnProperty.call(copy.keys, action) ? copy.keys[action] : undefined;
}

export function effectiveKeymap(body: Body, name: string): EffectiveKeymap {
  const copy: Copy | undefined = isBuiltIn(name) ? undefined : body.copies.find((c) => c.id === name);
  const parent: BuiltIn = isBuiltIn(name) ? name : copy && isBuiltIn(copy.parent) ? copy.parent : 'brelk';
  const bindings = new Map<string, Binding[]>();
  const own: Bound[] = [];
  for (const action of registry.actions) {
    const keys = ownKeys(copy, action.id);
    if (!keys) {
      bindings.set(action.id, defaultBindings(action, parent));
      continue;
    }
    const contexts = bindingContexts(action, parent);
    const list: Binding[] = [];
    for (const key of new Set(keys.filter((k) => canonical(k) !== null))) {
      for (const context of contexts) list.push({ key, context });
    }
    bindings.set(action.id, list);
    own.push(...list.map((b) => ({ ...b, action: action.id })));
  }

  const dropped: Dropped[] = [];
  if (copy) {
    for (const action of registry.actions) {
      if (ownKeys(copy, action.id)) continue;
      const kept = (bindings.get(action.id) ?? []).filter((b) => {
        if (!own.some((o) => conflict({ ...b, action: action.id }, o, parent))) return true;
        if (!dropped.some((d) => d.action === action.id && d.key === b.key)) dropped.push({ action: action.id, key: b.key });
        return false;
      });
      bindings.set(action.id, kept);
    }
  }
  return {
    id: copy ? copy.id : parent,
    name: copy ? copy.name : BUILT_IN_NAMES[parent],
    builtIn: !copy,
    parent,
    bindings,
    dropped,
  };
}

export type KeyProblem =
  | { readonly kind: 'reserved'; readonly key: string; readonly what: string }
  | { readonly kind: 'typing' }
  | { readonly kind: 'clash'; readonly action: string; readonly key: string; readonly context: string };

const typingContexts = registry.contexts.filter((c) => c.typing).map((c) => c.id);

export function keyProblems(keymap: EffectiveKeymap, actionId: string, key: string,
  table: KeyTable = inUse): KeyProblem[] {
  const out: KeyProblem[] = [];
  const first = firstStroke(key);
  const action = actionOf(actionId);

  const reserved = table.reserved.find((r) => r.key === first && r.owner !== actionId);
  if (reserved) out.push({ kind: 'reserved', key: reserved.key, what: reserved.what });

  if (!keymap.builtIn) {
    const s = parseStroke(first);
    const tab = s !== null && s.code === 'Tab' && !s.ctrl && !s.alt && !s.cmd;
    const inText = action !== undefined && typingContexts.some((c) => overlap(action.context, c));
    if (tab || (isTypingStroke(first) && inText)) out.push({ kind: 'typing' });
  }

  const contexts = action ? bindingContexts(action, keymap.parent) : [];
  for (const context of contexts) {
    for (const [other, list] of keymap.bindings) {
      for (const b of list) {
        if (!conflict({ action: actionId, key, context }, { ...b, action: other }, keymap.parent)) continue;
        const known = out.some((p) => p.kind === 'clash' && p.action === other && p.key === b.key &&
          p.context === b.context);
        if (!known) out.push({ kind: 'clash', action: other, key: b.key, context: b.context });
      }
    }
  }
  return out;
}

export function problemText(problem: KeyProblem, key: string, table: KeyTable = inUse): string | null {
  switch (problem.kind) {
    case 'reserved':
      return `${table.glyph(key)} belongs to ${problem.what}. Press other keys.`;
    case 'typing':
      return `A key that types a character cannot start a shortcut in text. Add ${table.modifierList}.`;
    case 'clash': {
      const other = actionOf(problem.action);
      return other?.fixed ? `${table.glyph(key)} is ${other.name}, and its key does not change.` : null;
    }
  }
}

// The keys of an action in binding order, each once.
export function keysOf(keymap: EffectiveKeymap, action: string): string[] {
  return [...new Set((keymap.bindings.get(action) ?? []).map((b) => b.key))];
}

export function firstGlyph(keymap: EffectiveKeymap, action: string, table: KeyTable = inUse): string {
  const first = keysOf(keymap, action)[0];
  return first === undefined ? '' : table.glyph(first);
}

export function withKeys(label: string, keymap: EffectiveKeymap, action: string, table: KeyTable = inUse): string {
  const glyph = firstGlyph(keymap, action, table);
  return glyph ? `${label} (${glyph})` : label;
}
