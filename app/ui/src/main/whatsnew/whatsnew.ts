// What's New: a card that walks through the essentials of the window one step at a time, opened
// by Help › What's New…, the Settings window's button or the walkthrough's action, and a pill in
// the status bar while steps wait unseen (unless the settings turn it off). A step counts as
// seen once the card shows it; the seen steps are the walkthrough record.
import type { KeymapsStore } from '../../core/keys/store.js';
import { withKeys } from '../../core/keys/keymap.js';
import { readSeen } from '../../core/records/view.js';
import { el } from '../../shared/dom.js';
import type { Frame } from '../frame/frame.js';
import type { Sheet } from '../frame/sheets.js';
import { takeActions } from '../keys/dispatch.js';
import type { MainState } from '../state.js';
import './whatsnew.css';

export interface Step {
  id: string;
  title: string;
  // The text, with the key of `action` in the active keymap after `label` when it has one.
  text(key: (label: string, action: string) => string): string;
}

export const STEPS: readonly Step[] = [
  {
    id: 'open-folder', title: 'Open a folder of your work',
    text: (k) => `${k('Open Folder…', 'open-folder')} makes a project of a folder. Its terminals, agents and changes show here, and Brelk keeps them while the window is closed.`,
  },
  {
    id: 'terminals', title: 'Terminals side by side',
    text: (k) => `${k('New Terminal', 'new-terminal')} opens a shell in the selected project's folder, beside the others in the Main Stage. Ctrl+Shift+C copies and Ctrl+Shift+V pastes in a terminal; Ctrl+C stays the program's.`,
  },
  {
    id: 'go-to', title: 'Go to a file',
    text: (k) => `${k('Go to… on files', 'go-to-files')} finds a file of the project by its name; the files you opened last come first.`,
  },
  {
    id: 'inspector', title: 'The Inspector',
    text: (k) => `Specs, Files, Threads, pull requests and Agents of the selected project sit at the right. ${k('Toggle Inspector', 'toggle-inspector')} and ${k('Toggle Sidebar', 'toggle-sidebar')} make room for the terminals.`,
  },
  {
    id: 'settings', title: 'Settings and keys',
    text: (k) => `${k('Settings…', 'settings')} holds the appearance, your agents' harnesses and the keymaps; any key can be changed in its Keyboard section.`,
  },
];

export const TITLE = "What's New";
export const PILL = "What's New";
export const stepCount = (at: number, of: number) => `Step ${at} of ${of}`;

// The first step not seen, else the first.
export function firstUnseen(seen: ReadonlySet<string>, steps: readonly Step[] = STEPS): number {
  const at = steps.findIndex((s) => !seen.has(s.id));
  return at < 0 ? 0 : at;
}

export interface WhatsNew {
  readonly seen: ReadonlySet<string>;
  open(): boolean;
}

export function startWhatsNew(frame: Frame, state: MainState, keymaps: KeymapsStore): WhatsNew {
  let seen = new Set<string>();
  let sheet: Sheet | null = null;
  const unseen = () => STEPS.some((s) => !seen.has(s.id));
  const pill = el('button', { className: 'whats-new-pill', text: PILL, attrs: { type: 'button', name: 'whats-new', hidden: '' } });
  pill.title = 'Steps of the walkthrough wait unseen';
  pill.addEventListener('click', () => { open(); });
  frame.status.add(pill, 'end');
  const drawPill = () => {
    const settings = state.settings.value as { show_whats_new_indicator?: unknown } | null;
    pill.hidden = !state.ready.value || settings?.show_whats_new_indicator === false || !unseen();
  };
  // The kept steps join those seen here already (a card opened before the state came); a set
  // that grew is put again.
  const take = () => {
    const kept = readSeen(state.walkthrough.value);
    const joined = new Set([...kept, ...seen]);
    const grew = joined.size > kept.length;
    seen = joined;
    drawPill();
    if (grew && state.ready.value) void state.putWalkthrough(seen);
  };
  state.walkthrough.follow(take);
  state.settings.follow(drawPill);
  state.ready.follow((ready) => {
    drawPill();
    if (ready && seen.size > readSeen(state.walkthrough.value).length) void state.putWalkthrough(seen);
  });
  take();

  const markSeen = (id: string) => {
    if (seen.has(id)) return;
    seen.add(id);
    drawPill();
    void state.putWalkthrough(seen);
  };

  function open(): boolean {
    if (sheet) return true;
    let at = firstUnseen(seen);
    const title = el('h2', { className: 'whats-new-title', text: TITLE });
    const count = el('p', { className: 'whats-new-count' });
    const heading = el('h3', { className: 'whats-new-step' });
    const text = el('p', { className: 'whats-new-text' });
    const back = el('button', { className: 'button', text: 'Back', attrs: { type: 'button', name: 'back' } });
    const next = el('button', { className: 'button primary', text: 'Next', attrs: { type: 'button', name: 'next' } });
    const view = el('div', { className: 'whats-new', attrs: { 'data-sheet': 'whats-new' } },
      title, count, heading, text, el('div', { className: 'ask-buttons' }, back, next));
    const key = (label: string, action: string) => withKeys(label, keymaps.state.active, action);
    const draw = () => {
      const step = STEPS[at]!;
      view.dataset.step = step.id;
      count.textContent = stepCount(at + 1, STEPS.length);
      heading.textContent = step.title;
      text.textContent = step.text(key);
      back.disabled = at === 0;
      next.textContent = at === STEPS.length - 1 ? 'Done' : 'Next';
      markSeen(step.id);
    };
    back.addEventListener('click', () => {
      if (at > 0) at -= 1;
      draw();
    });
    next.addEventListener('click', () => {
      if (at === STEPS.length - 1) return sheet?.close();
      at += 1;
      draw();
    });
    sheet = frame.sheets.open(view, { label: TITLE, focus: next, onClose: () => { sheet = null; } });
    if (!sheet) return false;
    draw();
    return true;
  }

  takeActions(window, { 'open-walkthrough': () => open() });
  return { get seen() { return seen; }, open };
}
