// The main window's window-state relays, on its page: the menu's keys from the keymaps store,
// the editors' state and ⌘S, the quit sheet, the key bindings that stand for native menu items
// (taken from the action bus), and the opening of the Settings window.
import type { MainClient } from '../core/ipc/client.js';
import { ACTION_EVENT } from '../core/keys/dispatch.js';
import type { KeymapsStore } from '../core/keys/store.js';
import {
  answerQuit, openSettingsAt, relayEditorState, relayMenuKeys, runMenuAction, saveCurrent, type OpenEditors,
} from '../core/relays.js';
import type { Section } from '../core/subscriptions.js';
import type { Frame } from './frame/frame.js';
import { askQuit } from './quit.js';

export { ACTION_EVENT };
interface ActionDetail {
  id: unknown;
  repeat?: unknown;
  taken?: unknown;
}

// Opens the Settings window on a section (the Settings key and the window's settings entry ask
// for General, the harness set-up for Harnesses); `quiet`: a failure is not logged, as an agent
// start wants.
export function openSettings(client: MainClient, section: Section, quiet = false): Promise<boolean> {
  return openSettingsAt(client, section, undefined, quiet);
}

// Starts the relays; the function given back stops them.
export function startRelays(client: MainClient, frame: Frame, keymaps: KeymapsStore, editors: OpenEditors): () => void {
  const stops = [
    relayMenuKeys(keymaps, client),
    relayEditorState(editors, client),
    client.onSave(() => { void saveCurrent(editors); }),
    client.onQuitAsked((stop) => {
      void answerQuit(stop, editors, (question) => askQuit(frame.sheets, question), client);
    }),
  ];
  // After the views: one that carries out the action itself has taken it on its way up.
  const onAction = (event: Event) => {
    const detail = (event as CustomEvent<ActionDetail>).detail;
    if (!detail || typeof detail.id !== 'string' || detail.taken === true) return;
    const run = { id: detail.id, repeat: detail.repeat === true, modal: frame.sheets.current !== null || frame.palette.open };
    if (!runMenuAction(client, run)) return;
    detail.taken = true;
    event.stopPropagation();
  };
  window.addEventListener(ACTION_EVENT, onAction);
  stops.push(() => window.removeEventListener(ACTION_EVENT, onAction));
  return () => { for (const stop of stops) stop(); };
}
