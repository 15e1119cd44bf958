// The Inspector: the tabs Specs, Files, Threads, PRs and Agents, each a place of its own. Every
// tab's view stays mounted while another tab is shown, so it keeps its scroll and its state.
import { el } from '../../shared/dom.js';
import { withKeys } from './keys.js';
import { place, type Place } from './place.js';

export const INSPECTOR_TABS = [
  { id: 'specs', label: 'Specs' },
  { id: 'files', label: 'Files' },
  { id: 'threads', label: 'Threads' },
  { id: 'prs', label: 'PRs' },
  { id: 'agents', label: 'Agents' },
] as const;

export type TabId = (typeof INSPECTOR_TABS)[number]['id'];

export class Inspector {
  readonly node: HTMLElement;
  private readonly tabs = new Map<TabId, { button: HTMLButtonElement; place: Place }>();
  private shown: TabId = 'specs';
  private readonly listeners = new Set<(id: TabId) => void>();

  constructor() {
    const bar = withKeys(el('div', { className: 'tab-bar', attrs: { role: 'tablist', 'aria-label': 'Inspector' } }), 'tab-bar');
    const panels = el('div', { className: 'inspector-panels' });
    for (const { id, label } of INSPECTOR_TABS) {
      const button = el('button', {
        className: 'tab', text: label,
        attrs: { type: 'button', role: 'tab', id: `inspector-tab-${id}`, 'aria-controls': `inspector-${id}`, 'data-tab': id },
      });
      const panel = withKeys(el('div', {
        className: 'inspector-panel',
        attrs: { role: 'tabpanel', id: `inspector-${id}`, 'aria-labelledby': `inspector-tab-${id}`, 'data-tab': id },
      }), 'list');
      button.addEventListener('click', () => this.show(id));
      bar.append(button);
      panels.append(panel);
      this.tabs.set(id, { button, place: place(panel) });
    }
    // Arrow keys, Home and End move along the tabs, as in any tab list.
    bar.addEventListener('keydown', (event) => {
      const ids = INSPECTOR_TABS.map((t) => t.id);
      const at = ids.indexOf(this.shown);
      const to = { ArrowRight: at + 1, ArrowLeft: at - 1, Home: 0, End: ids.length - 1 }[event.key];
      if (to === undefined) return;
      event.preventDefault();
      const id = ids[(to + ids.length) % ids.length]!;
      this.show(id);
      this.tabs.get(id)!.button.focus();
    });
    this.node = el('aside', { className: 'inspector', attrs: { 'aria-label': 'Inspector' } }, bar, panels);
    this.show('specs');
  }

  get current(): TabId {
    return this.shown;
  }

  tab(id: TabId): Place {
    return this.tabs.get(id)!.place;
  }

  show(id: TabId): void {
    const changed = id !== this.shown;
    this.shown = id;
    for (const [tab, { button, place }] of this.tabs) {
      const on = tab === id;
      button.setAttribute('aria-selected', String(on));
      button.tabIndex = on ? 0 : -1;
      place.node.hidden = !on;
    }
    if (changed) for (const listener of this.listeners) listener(id);
  }

  onShow(listener: (id: TabId) => void): () => void {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  }
}
