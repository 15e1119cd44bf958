// The Settings window's module: its client, its root and its views. The views are built into
// the view element that `settingsWindow()` (./window.ts) gives; it starts empty.
import './settings.css';
import { appearanceOf, followAppearance } from '../core/appearance.js';
import type { SettingsClient } from '../core/ipc/client.js';
import { el } from '../shared/dom.js';
import { showAfterFirstRender } from '../shared/show.js';
import { setSettingsWindow } from './window.js';

export { settingsWindow, type SettingsWindow } from './window.js';

export function start({ native, root, html, scheme }: {
  native: SettingsClient; root: HTMLElement; html: HTMLElement; scheme: MediaQueryList;
}): void {
  const view = el('main', { className: 'view', attrs: { 'data-window': 'settings' } });
  root.replaceChildren(view);
  const appearance = followAppearance('system', scheme, html);
  setSettingsWindow({ client: native, root, view, appearance });
  native.onAppearance((payload) => {
    const next = appearanceOf(payload);
    if (next) appearance.change(next);
  });
  void showAfterFirstRender(() => native.showWindow());
}
