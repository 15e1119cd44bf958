// Key dispatch of the main window without the page: the contexts of a focus, the key index of a
// keymap, the decision for one stroke, the Shift tap detector and the dispatcher that holds a
// pending chord with its timer. The page's capture handler (src/main/keys/) feeds it events and
// applies what it answers.
//
//   ACTION_EVENT, ActionDetail   the action event: bubbling, at the focus; a view that carries
//                        the action out sets `taken` and stops the event.
//   contextsOf(node)     the contexts of a focus, deepest first (see below).
//   keyIndex(keymap)     first stroke → the bindings that begin with it, built once per keymap.
//   decide(stroke, contexts, index, pending)   "run" (an action), "start" (a chord) or "pass".
//   ShiftTaps            two clean Shift releases at most 400 ms apart make the stroke ShiftShift.
//   KeyDispatcher        key presses, releases and pointer presses in; what to do with each out.
//
// How a view marks its element (any element of the page, plain data in the tests):
//   data-keys="name …"           the contexts named there hold inside the element;
//   data-keys="terminal"         the element is a terminal (its own text fields are not text boxes);
//   data-keys="editor-text"      the element is a code editor (so is any element with the class
//                                "monaco-editor");
//   class "find-widget"          inside a code editor: the editor's find widget ("find-row").
import { inUse, isChord, isTypingStroke, firstStroke, SHIFT_SHIFT, type KeyEventLike, type KeyTable } from './forms.js';
import type { EffectiveKeymap } from './keymap.js';
import { actionOf, contextOf } from './registry.js';

export const ACTION_EVENT = 'brelk-action';
export const CHORD_MS = 2000;
export const SHIFT_TAP_MS = 400;

export interface ActionDetail {
  id: string;
  repeat: boolean;
  stroke?: string;
  taken: boolean;
}

// ---- contexts -------------------------------------------------------------------------------

// What the context list needs of an element: a DOM element has all of it.
export interface KeyNode {
  readonly tagName: string;
  readonly parentElement: KeyNode | null;
  readonly isContentEditable?: boolean;
  readonly classList?: { contains(name: string): boolean };
  getAttribute(name: string): string | null;
}

export const KEYS_ATTRIBUTE = 'data-keys';
const TEXT_TAGS = ['INPUT', 'TEXTAREA', 'SELECT'];

const namesOf = (node: KeyNode): string[] => (node.getAttribute(KEYS_ATTRIBUTE) ?? '').split(/\s+/).filter(Boolean);
const isTerminal = (node: KeyNode): boolean => namesOf(node).includes('terminal');
const isEditor = (node: KeyNode): boolean =>
  namesOf(node).includes('editor-text') || node.classList?.contains('monaco-editor') === true;
const isTextField = (node: KeyNode): boolean =>
  TEXT_TAGS.includes(node.tagName.toUpperCase()) || node.isContentEditable === true;
const isTyping = (context: string): boolean => contextOf(context)?.typing === true;
const depthOf = (context: string): number => contextOf(context)?.depth ?? 0;

export function contextsOf(target: KeyNode | null): string[] {
  const chain: KeyNode[] = [];
  for (let at = target; at; at = at.parentElement) chain.push(at);
  // within[i]: chain[i] is a terminal or a code editor, or lies in one.
  const within: boolean[] = new Array(chain.length).fill(false);
  for (let i = chain.length - 1, inside = false; i >= 0; i -= 1) {
    inside = inside || isTerminal(chain[i]!) || isEditor(chain[i]!);
    within[i] = inside;
  }
  const found: string[] = [];
  const add = (name: string) => { if (!found.includes(name)) found.push(name); };
  if (target && isTextField(target) && !within[0]) add('text-box');
  let pastCard = false;
  chain.forEach((node, i) => {
    if (isTerminal(node)) add('terminal');
    if (isEditor(node)) add('editor-text');
    if (node.classList?.contains('find-widget') && within[i]) add('find-row');
    const names = namesOf(node);
    for (const name of names) {
      if (pastCard && isTyping(name)) continue;
      add(name);
    }
    // Keys typed in a thread card are the card's: outer typing contexts no longer hold.
    if (names.includes('thread-card') && !within[i]) pastCard = true;
  });
  // The Go to… box is a text field with keys of its own.
  if (found.includes('goto-box') && found.includes('text-box')) found.splice(found.indexOf('text-box'), 1);
  if (!found.includes('settings-window')) add('window');
  // Deepest first; Array.prototype.sort is stable, so equal depths keep their order.
  return found.sort((a, b) => depthOf(b) - depthOf(a));
}

// ---- the key index and the decision ---------------------------------------------------------

export interface Candidate {
  readonly action: string;
  readonly key: string;
  readonly context: string;
}

export type KeyIndex = ReadonlyMap<string, readonly Candidate[]>;

const indexes = new WeakMap<EffectiveKeymap, KeyIndex>();

export function keyIndex(keymap: EffectiveKeymap): KeyIndex {
  let index = indexes.get(keymap);
  if (!index) {
    const built = new Map<string, Candidate[]>();
    for (const [action, list] of keymap.bindings) {
      for (const b of list) {
        const first = firstStroke(b.key);
        if (!built.has(first)) built.set(first, []);
        built.get(first)!.push({ action, key: b.key, context: b.context });
      }
    }
    index = built;
    indexes.set(keymap, index);
  }
  return index;
}

export type Decision =
  // `fixed`: the fixed action whose key it is (the system carries those out).
  | { readonly kind: 'pass'; readonly fixed?: string }
  | { readonly kind: 'start' }
  | { readonly kind: 'run'; readonly action: string; readonly context: string; readonly key: string };

const PASS: Decision = { kind: 'pass' };
const START: Decision = { kind: 'start' };

// `pending`: the first stroke of a chord typed before this one, or null.
export function decide(stroke: string, contexts: readonly string[], index: KeyIndex, pending: string | null): Decision {
  const sought = pending === null ? stroke : `${pending} ${stroke}`;
  // A typing stroke belongs to the first typing context: bindings further out cannot take it.
  let limit = contexts.length;
  if (pending === null && isTypingStroke(stroke)) {
    const at = contexts.findIndex(isTyping);
    if (at >= 0) limit = at;
  }
  let mayStart = false;
  let kept: Candidate | null = null;
  let keptAt = Infinity;
  for (const c of index.get(pending ?? stroke) ?? []) {
    const at = contexts.indexOf(c.context);
    if (at < 0 || at > limit) continue;
    if (pending !== null && c.key !== sought) continue;
    if (pending === null && isChord(c.key) && actionOf(c.action)?.fixed === false) mayStart = true;
    if (at < keptAt) {
      kept = c;
      keptAt = at;
    }
  }
  const inEditor = contexts.includes('editor-text');
  const fallback = mayStart && inEditor ? START : PASS;
  if (!kept) return PASS;
  const action = actionOf(kept.action);
  if (action?.fixed && fallback === PASS) return { kind: 'pass', fixed: action.id };
  if (!action || action.fixed || (action.editor !== null && inEditor)) return fallback;
  if (pending === null && isChord(kept.key)) return START;
  return { kind: 'run', action: kept.action, context: kept.context, key: kept.key };
}

// ---- the Shift tap detector -----------------------------------------------------------------

export interface TapEvent {
  readonly key: string;
  readonly code: string;
  readonly ctrlKey: boolean;
  readonly altKey: boolean;
  readonly metaKey: boolean;
  readonly repeat: boolean;
}

const isShift = (e: TapEvent): boolean => e.key === 'Shift' || e.code === 'ShiftLeft' || e.code === 'ShiftRight';

export class ShiftTaps {
  // A Shift key is down with no other key, modifier or repeat.
  private clean = false;
  private last: number | null = null;

  constructor(private readonly now: () => number) {}

  down(e: TapEvent): void {
    if (isShift(e) && !e.ctrlKey && !e.altKey && !e.metaKey && !e.repeat) {
      this.clean = true;
      return;
    }
    this.reset();
  }

  // A release; true when it is the second clean release in time.
  up(e: TapEvent): boolean {
    if (!isShift(e) || !this.clean) return false;
    this.clean = false;
    const now = this.now();
    if (this.last !== null && now - this.last <= SHIFT_TAP_MS) {
      this.last = null;
      return true;
    }
    this.last = now;
    return false;
  }

  reset(): void {
    this.clean = false;
    this.last = null;
  }
}

// ---- the dispatcher -------------------------------------------------------------------------

export interface PressEvent<T> extends KeyEventLike, TapEvent {
  readonly isComposing: boolean;
  readonly target: T | null;
}

export interface Outcome {
  // Prevent the key's default action.
  readonly prevent: boolean;
  // Stop the key event's way through the page.
  readonly stop: boolean;
}

const NOTHING: Outcome = { prevent: false, stop: false };
const STOPPED: Outcome = { prevent: true, stop: true };

export interface DispatchHost<T extends KeyNode> {
  // The active keymap now.
  keymap(): EffectiveKeymap;
  // Runs the action at the target; whether a view took it.
  run(action: string, target: T | null, repeat: boolean, stroke: string): boolean;
  now(): number;
  setTimer(run: () => void, ms: number): unknown;
  clearTimer(timer: unknown): void;
  table?: KeyTable;
  // Fixed actions that no native accelerator carries out here: the page runs them too.
  fixedRuns?: readonly string[];
}

interface Pending {
  readonly stroke: string;
  readonly keymap: EffectiveKeymap;
  readonly timer: unknown;
}

export class KeyDispatcher<T extends KeyNode> {
  private readonly taps: ShiftTaps;
  private chord: Pending | null = null;
  private readonly table: KeyTable;

  constructor(private readonly host: DispatchHost<T>) {
    this.taps = new ShiftTaps(() => host.now());
    this.table = host.table ?? inUse;
  }

  // The first stroke of the chord being typed, if any.
  get pending(): string | null {
    return this.chord?.stroke ?? null;
  }

  keyDown(e: PressEvent<T>): Outcome {
    if (e.isComposing) return NOTHING;
    this.taps.down(e);
    const contexts = contextsOf(e.target);
    const stroke = this.table.read(e, { terminal: contexts.includes('terminal') });
    const keymap = this.host.keymap();
    if (this.chord && this.chord.keymap !== keymap) this.drop();
    if (stroke === null) return NOTHING;
    const first = this.pending;
    this.drop();
    const d = decide(stroke, contexts, keyIndex(keymap), first);
    const inEditor = contexts.includes('editor-text');
    if (d.kind === 'start') {
      const timer = this.host.setTimer(() => { if (this.chord?.timer === timer) this.chord = null; }, CHORD_MS);
      this.chord = { stroke, keymap, timer };
      return inEditor ? NOTHING : STOPPED;
    }
    if (d.kind === 'pass') {
      if (d.fixed === undefined || !this.host.fixedRuns?.includes(d.fixed)) return NOTHING;
      return this.host.run(d.fixed, e.target, e.repeat, stroke) ? STOPPED : NOTHING;
    }
    if (!this.host.run(d.action, e.target, e.repeat, stroke)) return NOTHING;
    return { prevent: true, stop: !(first !== null && inEditor) };
  }

  keyUp(e: PressEvent<T>): void {
    if (e.isComposing || !this.taps.up(e)) return;
    const d = decide(SHIFT_SHIFT, contextsOf(e.target), keyIndex(this.host.keymap()), null);
    if (d.kind === 'run') this.host.run(d.action, e.target, false, SHIFT_SHIFT);
  }

  pointerDown(): void {
    this.taps.reset();
  }

  private drop(): void {
    if (!this.chord) return;
    this.host.clearTimer(this.chord.timer);
    this.chord = null;
  }
}
