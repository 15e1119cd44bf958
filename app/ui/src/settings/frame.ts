// The frame of the Settings page: a column of the four section tabs, the section places (each
// built the first time it shows, then kept hidden while another shows, so it keeps its state),
// the window's height fitted to the shown section, the folded header, and the callout of
// settings that could not be read. The rows of the sections are the sections' own.
import { SECTIONS, type Section } from '../core/subscriptions.js';
import { el } from '../shared/dom.js';

const TITLES: Record<Section, string> = {
  general: 'General',
  appearance: 'Appearance',
  keyboard: 'Keyboard',
  harnesses: 'Harnesses',
};
const ICONS: Record<Section, string> = {
  general: '⚙',
  appearance: '◐',
  keyboard: '⌨',
  harnesses: '▦',
};
// The sections whose wanted height is bounded, so that their long lists scroll.
const BOUNDED: ReadonlySet<Section> = new Set<Section>(['appearance', 'keyboard']);
const BOUND = 720;
const FOLD_AFTER = 4;

export const CANNOT_FIT = 'Brelk cannot fit the window to its tab.';
export const CANNOT_KEEP = 'Brelk cannot keep the section.';

// Builds the rows of one section into its place.
export type SectionBuilder = (place: HTMLElement) => void;

// The native side of the frame: "settings_fit" and "settings_section".
export interface FrameNative {
  fit(height: number): Promise<unknown>;
  keep(section: Section): Promise<unknown>;
}

export interface Frame {
  readonly node: HTMLElement;
  readonly section: Section;
  // Shows a section; `keep` also tells the native side (a tab the user picked).
  show(section: Section, keep: boolean): void;
  // The unread callout, and no input to the content, while the settings are unread.
  setUnread(unread: boolean): void;
  // Asks for the height the shown section wants, when it changed.
  fit(): void;
  stop(): void;
}

export function settingsFrame(native: FrameNative, builders: Partial<Record<Section, SectionBuilder>> = {}): Frame {
  const tabs = SECTIONS.map((s) => el('button', { className: 'tab', attrs: { role: 'tab', 'data-section': s, 'aria-selected': 'false', tabindex: '-1' } },
    el('span', { className: 'icon', text: ICONS[s], attrs: { 'aria-hidden': 'true' } }),
    el('span', { className: 'label', text: TITLES[s] })));
  const title = el('h1', { className: 'title' });
  const header = el('header', { className: 'head' }, title);
  const callout = el('div', { className: 'callout unread', attrs: { role: 'alert', hidden: '' } },
    el('span', { className: 'sign', text: '⚠', attrs: { 'aria-hidden': 'true' } }),
    el('p', {}, el('strong', { text: 'Brelk cannot read its settings file.' }),
      ' It changes nothing until it can. Close Settings and open it again.'));
  const places = new Map<Section, HTMLElement>();
  const host = el('div', { className: 'places' });
  const content = el('div', { className: 'content' }, callout, host);
  const scroll = el('div', { className: 'scroll' }, content);
  const nav = el('nav', { className: 'tabs', attrs: { role: 'tablist', 'aria-orientation': 'vertical' } }, ...tabs);
  const node = el('div', { className: 'settings-frame' }, nav, el('div', { className: 'pane' }, header, scroll));

  let current: Section = 'general';
  let asked: number | null = null;

  const fit = () => {
    const fixed = window.innerHeight - scroll.clientHeight;
    let wanted = Math.ceil(fixed + content.getBoundingClientRect().height);
    if (BOUNDED.has(current)) wanted = Math.min(wanted, BOUND);
    if (wanted <= fixed || wanted === asked) return;
    asked = wanted;
    native.fit(wanted).catch((e: unknown) => console.error(CANNOT_FIT, e));
  };

  const show = (section: Section, keep: boolean) => {
    current = section;
    for (const tab of tabs) {
      const on = tab.dataset.section === section;
      tab.classList.toggle('current', on);
      tab.setAttribute('aria-selected', on ? 'true' : 'false');
      tab.tabIndex = on ? 0 : -1;
    }
    title.textContent = TITLES[section];
    let place = places.get(section);
    if (!place) {
      place = el('section', { className: 'section', attrs: { 'data-section': section } });
      places.set(section, place);
      host.append(place);
      builders[section]?.(place);
    }
    for (const [s, p] of places) p.hidden = s !== section;
    scroll.scrollTop = 0;
    header.classList.remove('fold');
    if (keep) native.keep(section).catch((e: unknown) => console.error(CANNOT_KEEP, e));
    fit();
  };

  tabs.forEach((tab, i) => {
    tab.addEventListener('click', () => show(SECTIONS[i]!, true));
    tab.addEventListener('keydown', (e) => {
      const step = e.key === 'ArrowRight' || e.key === 'ArrowDown' ? 1 : e.key === 'ArrowLeft' || e.key === 'ArrowUp' ? -1 : 0;
      if (step === 0) return;
      e.preventDefault();
      const next = i + step;
      if (next < 0 || next >= tabs.length) return;  // the ends stop the way
      show(SECTIONS[next]!, true);
      tabs[next]!.focus();
    });
  });
  scroll.addEventListener('scroll', () => header.classList.toggle('fold', scroll.scrollTop > FOLD_AFTER));
  const sized = new ResizeObserver(() => fit());
  sized.observe(content);

  return {
    node,
    get section() { return current; },
    show,
    setUnread(unread) {
      callout.hidden = !unread;
      host.inert = unread;
    },
    fit,
    stop() { sized.disconnect(); },
  };
}
