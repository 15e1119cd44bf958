// The keymap registry: one constant object with the groups, the contexts in which keys act, the
// bindable actions, the two built-in keymaps, the allowed overlaps (`shadows`) and the reserved
// keys of the platform table in use; and the relations between contexts.
//
//   registry                  `v`, `groups`, `contexts`, `actions`, `keymaps`, `unverified`,
//                             `shadows`, `reserved` (the data is in tables.ts).
//   contextOf(id), actionOf(id)   a context or an action by id; undefined when there is none.
//   ancestors(c)              c itself and, recursively, the contexts in its `in` list.
//   overlap(a, b)             a and b are equal or one is an ancestor of the other.
//   liesInside(a, b)          a differs from b and b is among a's ancestors.
//   isBuiltIn(name)           "brelk" or "vscode".
//   defaultsOf(keymap, id)    the default keys of an action in a built-in keymap.
import { inUse } from './forms.js';
import { ACTIONS, CONTEXTS, GROUPS, SHADOWS, UNVERIFIED } from './tables.js';

export const BUILT_IN = ['brelk', 'vscode'] as const;
export type BuiltIn = (typeof BUILT_IN)[number];
export const BUILT_IN_NAMES: Readonly<Record<BuiltIn, string>> = { brelk: 'Brelk', vscode: 'VS Code' };

// A default key: a key text binds in the action's context, an entry in its own context.
export type DefaultKey = string | { readonly key: string; readonly context: string };

export interface ContextRow {
  readonly id: string;
  readonly name: string;
  readonly in: readonly string[];
  readonly typing: boolean;
}

export interface ActionRow {
  readonly id: string;
  readonly name: string;
  readonly group: string;
  readonly context: string;
  readonly fixed?: boolean;
  readonly menu?: readonly string[];
  readonly editor?: string;
  readonly brelk: readonly DefaultKey[];
  readonly vscode: readonly DefaultKey[];
}

export interface ShadowRow {
  readonly keymap: BuiltIn;
  readonly key: string;
  readonly narrow: string;
  readonly wide: readonly string[];
  readonly why: string;
}

// A reserved key: the canonical stroke, what it does, and the action that owns it (when one does).
export interface KeyRow {
  readonly key: string;
  readonly what: string;
  readonly owner?: string;
}

export interface Context extends ContextRow {
  readonly depth: number;
}

export interface Action {
  readonly id: string;
  readonly name: string;
  readonly group: string;
  readonly context: string;
  readonly fixed: boolean;
  readonly menu: readonly string[];
  readonly editor: string | null;
}

export interface Registry {
  readonly v: 1;
  readonly groups: readonly string[];
  readonly contexts: readonly Context[];
  readonly actions: readonly Action[];
  readonly keymaps: Readonly<Record<BuiltIn, ReadonlyMap<string, readonly DefaultKey[]>>>;
  readonly unverified: { readonly vscode: readonly string[] };
  readonly shadows: readonly ShadowRow[];
  readonly reserved: readonly KeyRow[];
}

const contextRows = new Map(CONTEXTS.map((c) => [c.id, c]));

// The length of the longest chain of `in` links up from a context.
function depthOf(id: string, seen: readonly string[] = []): number {
  const row = contextRows.get(id);
  if (!row || seen.includes(id)) return 0;
  let most = -1;
  for (const parent of row.in) most = Math.max(most, depthOf(parent, [...seen, id]));
  return most + 1;
}

const contexts: readonly Context[] = CONTEXTS.map((c) => ({ ...c, depth: depthOf(c.id) }));
const contextById = new Map(contexts.map((c) => [c.id, c]));

const actions: readonly Action[] = ACTIONS.map((a) => ({
  id: a.id, name: a.name, group: a.group, context: a.context, fixed: a.fixed === true,
  menu: a.menu ?? [], editor: a.editor ?? null,
}));
const actionById = new Map(actions.map((a) => [a.id, a]));

function keymapOf(name: BuiltIn): ReadonlyMap<string, readonly DefaultKey[]> {
  return new Map(ACTIONS.map((a) => [a.id, a[name]]));
}

// The reserved keys are those of the platform this build runs on.
export const registry: Registry = {
  v: 1,
  groups: GROUPS,
  contexts,
  actions,
  keymaps: { brelk: keymapOf('brelk'), vscode: keymapOf('vscode') },
  unverified: UNVERIFIED,
  shadows: SHADOWS,
  reserved: inUse.reserved,
};

export const contextOf = (id: string): Context | undefined => contextById.get(id);
export const actionOf = (id: string): Action | undefined => actionById.get(id);
export const isBuiltIn = (name: unknown): name is BuiltIn => name === 'brelk' || name === 'vscode';

export function defaultsOf(keymap: BuiltIn, action: string): readonly DefaultKey[] {
  return registry.keymaps[keymap].get(action) ?? [];
}

const ancestorSets = new Map<string, ReadonlySet<string>>();

export function ancestors(id: string): ReadonlySet<string> {
  let found = ancestorSets.get(id);
  if (!found) {
    const out = new Set<string>();
    const walk = (c: string) => {
      if (out.has(c)) return;
      out.add(c);
      for (const parent of contextRows.get(c)?.in ?? []) walk(parent);
    };
    walk(id);
    found = out;
    ancestorSets.set(id, found);
  }
  return found;
}

export const overlap = (a: string, b: string): boolean => ancestors(a).has(b) || ancestors(b).has(a);
export const liesInside = (a: string, b: string): boolean => a !== b && ancestors(a).has(b);
