// The main window's mount point: its client and the element its views fill, once started.
import type { Follower } from '../core/appearance.js';
import type { MainClient } from '../core/ipc/client.js';

export interface MainWindow {
  client: MainClient;
  // The element "app".
  root: HTMLElement;
  // The element that the window's views fill.
  view: HTMLElement;
  appearance: Follower;
}

let started: MainWindow | null = null;

export function mainWindow(): MainWindow {
  if (!started) throw new Error('The main window has not started yet.');
  return started;
}

export function setMainWindow(window: MainWindow): void {
  started = window;
}
