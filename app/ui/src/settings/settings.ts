// The Settings window's module: its views over the Settings window client.
import './settings.css';
import type { Shell } from '../core/shell.js';
import { settingsSubscriptions, SECTIONS, type Section } from '../core/subscriptions.js';
import { ConnectionLine } from '../shared/connection.js';
import { el } from '../shared/dom.js';

const TITLES: Record<Section, string> = {
  general: 'General',
  appearance: 'Appearance',
  keyboard: 'Keyboard',
  harnesses: 'Harnesses',
};

export function start(shell: Shell, root: HTMLElement): void {
  const events = settingsSubscriptions(shell);
  const line = new ConnectionLine();
  const tabs = SECTIONS.map((s) => el('button', { className: 'tab', text: TITLES[s], attrs: { 'data-section': s } }));
  const select = (section: Section) => {
    for (const tab of tabs) tab.classList.toggle('current', tab.dataset.section === section);
  };
  tabs.forEach((tab) => tab.addEventListener('click', () => select(tab.dataset.section as Section)));
  root.replaceChildren(el('header', { className: 'bar' }, el('h1', { text: 'Settings' }), line.node), el('nav', { className: 'tabs' }, ...tabs));
  select('general');
  events.onSection(select);
  events.onConnection((state) => line.show(state));
}
