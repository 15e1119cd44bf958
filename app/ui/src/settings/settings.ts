// The Settings window's module: its client, its root and its views. The views are built into
// the view element that `settingsWindow()` gives; it starts empty.
import './settings.css';
import { followAppearance, type Appearance, type Choice, type Follower } from '../core/appearance.js';
import type { SettingsClient } from '../core/ipc/client.js';
import { el } from '../shared/dom.js';
import { showAfterFirstRender } from '../shared/show.js';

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

export function start({ native, root, html, scheme }: {
  native: SettingsClient; root: HTMLElement; html: HTMLElement; scheme: MediaQueryList;
}): void {
  const view = el('main', { className: 'view', attrs: { 'data-window': 'settings' } });
  root.replaceChildren(view);
  const appearance = followAppearance('system', scheme, html);
  started = { client: native, root, view, appearance };
  native.onAppearance((payload) => {
    const p = payload as { choice?: unknown; appearance?: unknown } | null;
    if ((p?.appearance !== 'dark' && p?.appearance !== 'light') || !['system', 'light', 'dark'].includes(p.choice as string)) return;
    appearance.change({ choice: p.choice as Choice, appearance: p.appearance as Appearance });
  });
  void showAfterFirstRender(() => native.showWindow());
}
