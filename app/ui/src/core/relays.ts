// The window-state relays of the web UI, without the page: what the main window tells the
// native side about its keys and its editors, how it runs native menu items, how it answers a
// held quit, how it opens the Settings window, and the Settings window's key recording.
//
//   relayMenuKeys(store, client)    the menu's keys of the active keymap, sent with menu_keys once
//                                   the store is loaded and again whenever they change.
//   runMenuAction(client, run)      the key bindings that stand for native menu items: taken (the
//                                   key goes no further), and menu_item called unless the key
//                                   repeats or a sheet is open; "settings" opens the Settings window.
//   OpenEditors                     the main window's open editors: names, unsaved edits, save.
//   relayEditorState(editors, client)   editor_state after each change of the open editors.
//   saveCurrent(editors)            "brelk:save": the editor in front saves.
//   answerQuit(stop, editors, ask, client)   a held quit: asks about unsaved edits, saves or
//                                   not, then quit_confirmed; Cancel leaves the quit held.
//   openSettingsAt(client, section) open_settings, its failure logged (or not, for agent starts).
//   KeyRecording                    the keys_record state of the Settings window's keymap editor.
import type { KeymapsStore } from './keys/store.js';
import { menuKeysOf, type MenuKeys } from './keys/menu.js';
import { consoleLog, jsonText, type Log } from './log.js';
import type { Section } from './subscriptions.js';

type Call = (args: Record<string, unknown>) => Promise<unknown>;

export const MENU_KEYS_FAILED = 'Brelk cannot send the keys of the menus.';
export const EDITOR_STATE_FAILED = 'Brelk cannot tell the app the state of the editor.';
export const QUIT_FAILED = 'Brelk cannot answer the quit.';
export const OPEN_SETTINGS_FAILED = 'Brelk cannot open the Settings window.';
export const RECORD_FAILED = 'Brelk cannot record a key.';
export const STOP_RECORD_FAILED = 'Brelk cannot stop recording a key.';
export const cannotRun = (id: string): string => `Brelk cannot run ${id}.`;

// ---- menu keys ----------------------------------------------------------------------------

// Sends the menu keys of the loaded store, then of each change of them; the function given back
// stops. A send that fails is logged, and the next change of the keymaps sends again.
export function relayMenuKeys(store: KeymapsStore, client: { menuKeys: Call }, log: Log = consoleLog): () => void {
  let sent: string | null = null;
  const send = () => {
    const state = store.state;
    if (!state.loaded) return;
    const keys: MenuKeys = menuKeysOf(state.active);
    const text = jsonText(keys);
    if (text === sent) return;
    sent = text;
    client.menuKeys({ keys }).catch((failure: unknown) => {
      if (sent === text) sent = null;
      log(MENU_KEYS_FAILED, failure);
    });
  };
  const stop = store.subscribe(send);
  send();
  return stop;
}

// ---- native menu items from key bindings --------------------------------------------------

export const MENU_ACTIONS: readonly string[] = [
  'save', 'close-item', 'quit', 'quit-and-stop', 'appearance-system', 'appearance-light', 'appearance-dark',
];

export interface ActionRun {
  readonly id: string;
  // The key is held down.
  readonly repeat: boolean;
  // A modal surface of the main window (a sheet, the "Go to…" box) is open.
  readonly modal: boolean;
}

// Whether the action is one of the menu's: then it is taken, and the item runs when it may.
// Save and Close act under a sheet too (a sheet may hold an editor); the others wait for it.
export function runMenuAction(client: { menuItem: Call; openSettings: Call }, run: ActionRun,
  log: Log = consoleLog): boolean {
  const settings = run.id === 'settings';
  if (!settings && !MENU_ACTIONS.includes(run.id)) return false;
  if (run.repeat) return true;
  if (run.modal && run.id !== 'save' && run.id !== 'close-item') return true;
  if (settings) {
    void openSettingsAt(client, 'general', log);
    return true;
  }
  client.menuItem({ id: run.id }).catch((failure: unknown) => log(cannotRun(run.id), failure));
  return true;
}

// ---- editors --------------------------------------------------------------------------------

export interface EditorEntry {
  // The shown name of its document (the quit sheet names a single one).
  name: string;
  // It has unsaved edits.
  dirty: boolean;
  // Its buffer can be saved now.
  canSave: boolean;
  // Saves it; false (or a failure) when the save did not happen.
  save(): Promise<boolean>;
}

export interface EditorSummary {
  canSave: boolean;
  dirty: number;
}

export class OpenEditors {
  private entries: EditorEntry[] = [];
  private front: EditorEntry | null = null;
  private readonly listeners = new Set<() => void>();

  get all(): readonly EditorEntry[] {
    return this.entries;
  }

  // The editor in front, which ⌘S saves.
  get current(): EditorEntry | null {
    return this.front;
  }

  // Opens an editor (it comes to the front); the function given back closes it.
  add(entry: EditorEntry): () => void {
    this.entries.push(entry);
    this.front = entry;
    this.changed();
    return () => {
      const at = this.entries.indexOf(entry);
      if (at < 0) return;
      this.entries.splice(at, 1);
      if (this.front === entry) this.front = this.entries[this.entries.length - 1] ?? null;
      this.changed();
    };
  }

  focus(entry: EditorEntry): void {
    if (this.entries.includes(entry)) this.front = entry;
  }

  // An editor's fields changed.
  changed(): void {
    for (const listener of [...this.listeners]) listener();
  }

  dirty(): EditorEntry[] {
    return this.entries.filter((e) => e.dirty);
  }

  summary(): EditorSummary {
    return { canSave: this.entries.some((e) => e.canSave), dirty: this.dirty().length };
  }

  subscribe(listener: () => void): () => void {
    this.listeners.add(listener);
    return () => { this.listeners.delete(listener); };
  }
}

// Tells the native side whether Save can act and how many editors hold unsaved edits (the quit
// gate holds a quit on them), each time that changes.
export function relayEditorState(editors: OpenEditors, client: { editorState: Call }, log: Log = consoleLog): () => void {
  let last: string | null = jsonText(editors.summary());
  return editors.subscribe(() => {
    const summary = editors.summary();
    const text = jsonText(summary);
    if (text === last) return;
    last = text;
    client.editorState({ canSave: summary.canSave, dirty: summary.dirty }).catch((failure: unknown) => {
      last = null;
      log(EDITOR_STATE_FAILED, failure);
    });
  });
}

async function saved(entry: EditorEntry): Promise<boolean> {
  try {
    return (await entry.save()) === true;
  } catch {
    return false;
  }
}

// The editor in front saves, when it can.
export async function saveCurrent(editors: OpenEditors): Promise<boolean> {
  const entry = editors.current;
  if (!entry || !entry.canSave) return false;
  return saved(entry);
}

// ---- the quit -------------------------------------------------------------------------------

export type QuitChoice = 'cancel' | 'discard' | 'save';

export interface QuitQuestion {
  message: string;
  detail: string;
}

export const QUIT_DETAIL = 'Unsaved edits are lost if the computer restarts.';

export function quitQuestion(dirty: readonly EditorEntry[]): QuitQuestion {
  const what = dirty.length === 1 ? dirty[0]!.name : `${dirty.length} files`;
  return { message: `Save the changes to ${what}?`, detail: QUIT_DETAIL };
}

export type QuitOutcome = 'confirmed' | 'cancelled' | 'not-saved';

// The answer to a held quit. `ask` shows the question (Cancel when it cannot be shown); Save
// saves each editor in turn and stops at the first that fails, leaving the app running.
export async function answerQuit(stop: boolean, editors: OpenEditors, ask: (q: QuitQuestion) => Promise<QuitChoice>,
  client: { quitConfirmed: Call }, log: Log = consoleLog): Promise<QuitOutcome> {
  const dirty = editors.dirty();
  if (dirty.length > 0) {
    const choice = await ask(quitQuestion(dirty));
    if (choice === 'cancel') return 'cancelled';
    if (choice === 'save') {
      for (const entry of dirty) {
        if (!(await saved(entry))) return 'not-saved';
      }
    }
  }
  try {
    await client.quitConfirmed({ stop });
  } catch (failure) {
    log(QUIT_FAILED, failure);
  }
  return 'confirmed';
}

// ---- the Settings window ------------------------------------------------------------------

// Opens the Settings window on a section; `quiet`: a failure is dropped (the agent starts).
export async function openSettingsAt(client: { openSettings: Call }, section: Section, log: Log = consoleLog,
  quiet = false): Promise<boolean> {
  try {
    await client.openSettings({ section });
    return true;
  } catch (failure) {
    if (!quiet) log(OPEN_SETTINGS_FAILED, failure);
    return false;
  }
}

// The key recording of the Settings window's keymap editor: while it is on, the menu's
// accelerators let the keys through to the page. A recording belongs to one action at a time;
// the filter field records while it has the focus. Each holder sends only changes of its own
// state; a new recording stops the running one first.
export class KeyRecording {
  private action: string | null = null;
  private filtering = false;

  constructor(private readonly client: { keysRecord: Call }, private readonly log: Log = consoleLog) {}

  get recording(): string | null {
    return this.action;
  }

  start(action: string): void {
    if (this.action !== null) this.stop();
    this.action = action;
    this.send(true);
  }

  // The recording ends: keys taken, abandoned, the row left, or cancelled.
  stop(): void {
    if (this.action === null) return;
    this.action = null;
    this.send(false);
  }

  filter(focused: boolean): void {
    if (focused === this.filtering) return;
    this.filtering = focused;
    this.send(focused);
  }

  // The editor goes away.
  end(): void {
    this.stop();
    this.filter(false);
  }

  private send(on: boolean): void {
    this.client.keysRecord({ on }).catch((failure: unknown) => this.log(on ? RECORD_FAILED : STOP_RECORD_FAILED, failure));
  }
}
