// The main window's mount point: its client, the element its views fill, and the state its
// views share, once started.
import type { Follower } from '../core/appearance.js';
import type { MainClient } from '../core/ipc/client.js';
import type { KeymapsStore } from '../core/keys/store.js';
import type { OpenEditors } from '../core/relays.js';
import type { Section } from '../core/subscriptions.js';

export interface MainWindow {
  client: MainClient;
  // The element "app".
  root: HTMLElement;
  // The element that the window's views fill.
  view: HTMLElement;
  appearance: Follower;
  // The window's keymaps store: the active keymap and its changes.
  keymaps: KeymapsStore;
  // The open editors: what the quit asks about and what ⌘S saves.
  editors: OpenEditors;
  // Opens the Settings window on a section; `quiet`: a failure is not logged.
  openSettings(section: Section, quiet?: boolean): Promise<boolean>;
}

let started: MainWindow | null = null;

export function mainWindow(): MainWindow {
  if (!started) throw new Error('The main window has not started yet.');
  return started;
}

export function setMainWindow(window: MainWindow): void {
  started = window;
}
