// The Settings window's mount point: its client and the element its views fill, once started.
import type { Follower } from '../core/appearance.js';
import type { SettingsClient } from '../core/ipc/client.js';

export interface SettingsWindow {
  client: SettingsClient;
  root: HTMLElement;
  view: HTMLElement;
  appearance: Follower;
}

let started: SettingsWindow | null = null;

export function settingsWindow(): SettingsWindow {
  if (!started) throw new Error('The Settings window has not started yet.');
  return started;
}

export function setSettingsWindow(window: SettingsWindow): void {
  started = window;
}
