// The Settings window's mount point: its client and the element its views fill, once started.
import type { Appearance, Choice, Follower } from '../core/appearance.js';
import type { SettingsClient } from '../core/ipc/client.js';
import type { KeymapsStore } from '../core/keys/store.js';
import type { SettingsRecord } from '../core/subscriptions.js';
import type { Frame } from './frame.js';

export interface SettingsWindow {
  client: SettingsClient;
  root: HTMLElement;
  view: HTMLElement;
  appearance: Follower;
  // The page frame, whose section places the sections fill.
  frame: Frame;
  // The settings as last read or announced; null while they are unread.
  settings(): SettingsRecord | null;
  // A control's change of some members: applied at once, then written with the rest.
  change(partial: Record<string, unknown>): Promise<void>;
  // The window's keymaps store, which its keymap editor reads and writes.
  keymaps: KeymapsStore;
  // Shows (or hides) the callout of changes that apply but were not saved.
  notSaved(shown: boolean): void;
  // The listener runs after each change of the settings (their first read included) and of the
  // appearance; the function given back removes it.
  listen(listener: () => void): () => void;
  // The appearance choice and the kind shown now.
  now(): { choice: Choice; appearance: Appearance };
  // Changes the appearance choice: at once in the page, then natively.
  setChoice(choice: Choice): Promise<void>;
}

let started: SettingsWindow | null = null;

export function settingsWindow(): SettingsWindow {
  if (!started) throw new Error('The Settings window has not started yet.');
  return started;
}

export function setSettingsWindow(window: SettingsWindow): void {
  started = window;
}
