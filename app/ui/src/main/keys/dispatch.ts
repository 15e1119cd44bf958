// The main window's key handler: it listens on the window in the capture phase to key presses,
// key releases and pointer presses, and hands them to the dispatcher with the active keymap.
// Running an action sends the action event at the focus; a view that carries it out takes it
// (takeActions below, or a listener of its own that sets `taken` and stops the event).
import {
  ACTION_EVENT, KeyDispatcher, type ActionDetail, type KeyNode, type PressEvent,
} from '../../core/keys/dispatch.js';
import type { KeymapsStore } from '../../core/keys/store.js';

export { ACTION_EVENT, type ActionDetail };

// The fixed actions whose menu items the page runs (menu_item "quit", open_settings).
export const FIXED_RUNS: readonly string[] = ['quit', 'settings'];

// Sends the action event at the target (else the focused element, else the page's body) and
// answers whether a view took it.
export function runAction(id: string, options: { target?: Element | null; repeat?: boolean; stroke?: string } = {}): boolean {
  const target = options.target ?? document.activeElement ?? document.body;
  const detail: ActionDetail = { id, repeat: options.repeat === true, taken: false };
  if (options.stroke !== undefined) detail.stroke = options.stroke;
  target.dispatchEvent(new CustomEvent<ActionDetail>(ACTION_EVENT, { bubbles: true, detail }));
  return detail.taken;
}

// A view takes the actions of these ids when they reach `at` (an element, for actions of its
// contexts, or the window, for actions of the whole window). A handler that answers false
// leaves the action to others. The function given back stops.
export function takeActions(at: EventTarget, handlers: Record<string, (detail: ActionDetail) => boolean | void>): () => void {
  const listener = (event: Event) => {
    const detail = (event as CustomEvent<ActionDetail>).detail;
    if (!detail || detail.taken || !Object.prototype.hasOwnProperty.call(handlers, detail.id)) return;
    if (handlers[detail.id]!(detail) === false) return;
    detail.taken = true;
    event.stopPropagation();
  };
  at.addEventListener(ACTION_EVENT, listener);
  return () => at.removeEventListener(ACTION_EVENT, listener);
}

const asNode = (target: EventTarget | null): (Element & KeyNode) | null =>
  target instanceof Element ? (target as Element & KeyNode) : null;

function press(e: KeyboardEvent): PressEvent<Element & KeyNode> {
  // A key press in an open shadow tree reaches the window at its host: look at the focus itself.
  const inner = e.composedPath()[0] ?? e.target;
  return {
    code: e.code, key: e.key, ctrlKey: e.ctrlKey, altKey: e.altKey, shiftKey: e.shiftKey, metaKey: e.metaKey,
    repeat: e.repeat, isComposing: e.isComposing || e.keyCode === 229, target: asNode(inner),
  };
}

// Installs the handler; the function given back removes it.
export function installKeys(keymaps: KeymapsStore): () => void {
  const dispatcher = new KeyDispatcher<Element & KeyNode>({
    keymap: () => keymaps.state.active,
    run: (id, target, repeat, stroke) => runAction(id, { target, repeat, stroke }),
    now: () => performance.now(),
    setTimer: (run, ms) => setTimeout(run, ms),
    clearTimer: (t) => clearTimeout(t as ReturnType<typeof setTimeout>),
    // The menu has no accelerators on Linux: Quit and Settings come through here too.
    fixedRuns: FIXED_RUNS,
  });
  const down = (e: KeyboardEvent) => {
    const outcome = dispatcher.keyDown(press(e));
    if (outcome.prevent) e.preventDefault();
    if (outcome.stop) e.stopPropagation();
  };
  const up = (e: KeyboardEvent) => dispatcher.keyUp(press(e));
  const pointer = () => dispatcher.pointerDown();
  window.addEventListener('keydown', down, true);
  window.addEventListener('keyup', up, true);
  window.addEventListener('pointerdown', pointer, true);
  return () => {
    window.removeEventListener('keydown', down, true);
    window.removeEventListener('keyup', up, true);
    window.removeEventListener('pointerdown', pointer, true);
  };
}
