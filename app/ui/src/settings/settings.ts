// The Settings window's module: its client, its root and its views. The view holds the page
// frame (./frame.ts), whose section places the sections' rows fill; `settingsWindow()`
// (./window.ts) gives both. At start the page listens to the settings and the appearance before
// anything else (keeping the last of each that comes early), reads the settings, applies the
// appearance, then shows the section the native side keeps.
import './settings.css';
import { appearanceOf, followAppearance, type Appearance, type Choice } from '../core/appearance.js';
import { fontStyles } from '../core/fonts.js';
import { consoleLog } from '../core/log.js';
import type { SettingsClient } from '../core/ipc/client.js';
import { KeymapsStore, loadKeymaps } from '../core/keys/store.js';
import type { Obj } from '../core/read.js';
import { NOT_SAVED_LEAD, NOT_SAVED_REST, SettingsSaver, readFirst as readAnswer } from '../core/records/index.js';
import type { Section, SettingsRecord } from '../core/subscriptions.js';
import { el } from '../shared/dom.js';
import { showAfterFirstRender } from '../shared/show.js';
import { settingsFrame } from './frame.js';
import { mountHarnesses } from './harnesses/harnesses.js';
import { mountKeyboard } from './keyboard/keyboard.js';
import { changeChoice } from './sections/choice.js';
import { mountAppearance } from './sections/appearance.js';
import { mountGeneral } from './sections/general.js';
import { setSettingsWindow, settingsWindow } from './window.js';

export { settingsWindow, type SettingsWindow } from './window.js';
// For the page tests, which mount a section on a window of their own.
export { mountAppearance, mountGeneral };

export const CANNOT_READ = 'Brelk cannot read the settings. The controls of the Settings window are off.';
export const CANNOT_CLOSE = 'Brelk cannot close the Settings window.';

interface First {
  record: SettingsRecord | null;  // null: unread
  section: Section;
  choice: Choice;
}

// The answer of "settings_read": the settings with the section and the appearance choice; the
// defaults of an unread start when it fails or does not read.
async function readFirst(native: SettingsClient): Promise<First> {
  try {
    const answer = await native.call('settingsRead');
    const first = readAnswer(answer);
    if (!first) throw new Error(`the answer does not read: ${JSON.stringify(answer)}`);
    return first;
  } catch (failure) {
    console.error(CANNOT_READ, failure);
    return { record: null, section: 'general', choice: 'system' };
  }
}

// The callout of settings that apply but were not saved.
function notSaved(): HTMLElement {
  return el('div', { className: 'callout not-saved', attrs: { role: 'status', hidden: '' } },
    el('span', { className: 'sign', text: '⚠', attrs: { 'aria-hidden': 'true' } }),
    el('p', {}, el('strong', { text: NOT_SAVED_LEAD }), ' ', NOT_SAVED_REST));
}

export function start({ native, root, html, scheme }: {
  native: SettingsClient; root: HTMLElement; html: HTMLElement; scheme: MediaQueryList;
}): void {
  let record: SettingsRecord | null = null;
  let early: { settings?: SettingsRecord; appearance?: { choice: Choice; appearance: Appearance } } = {};
  let ready = false;
  // The sections' listeners, told of every change of the settings and of the appearance.
  const listeners = new Set<() => void>();
  const notify = () => { for (const listener of [...listeners]) listener(); };
  const appearance = followAppearance('system', scheme, html, () => notify());
  // The fonts of the settings as style values; the interface size is not the Settings window's.
  const callout = notSaved();
  let saver: SettingsSaver | null = null;
  const onSettings = (r: SettingsRecord) => {
    record = r;
    saver?.take(r.settings);
    for (const [name, value] of Object.entries(fontStyles(r.settings))) html.style.setProperty(name, value);
    notify();
  };
  const onAppearance = (a: { choice: Choice; appearance: Appearance }) => appearance.change(a);
  const stops = [
    native.onSettings((r) => (ready ? onSettings(r) : (early.settings = r))),
    native.onAppearance((payload) => {
      const a = appearanceOf(payload);
      if (!a) return;
      if (ready) onAppearance(a);
      else early.appearance = a;
    }),
  ];

  const frame = settingsFrame({
    fit: (height) => native.call('settingsFit', { height }),
    keep: (section) => native.call('settingsSection', { section }),
  }, {
    general: (place) => { stops.push(mountGeneral(place, settingsWindow())); },
    appearance: (place) => { stops.push(mountAppearance(place, settingsWindow())); },
    keyboard: (place) => { stops.push(mountKeyboard(place, settingsWindow())); },
    harnesses: (place) => { stops.push(mountHarnesses(place, settingsWindow())); },
  });
  const view = el('main', { className: 'view', attrs: { 'data-window': 'settings' } }, frame.node);
  root.replaceChildren(view);
  // Below the frame's callout of unread settings, at the head of the content.
  const unread = frame.node.querySelector('.content > .callout');
  if (unread) unread.after(callout);
  else frame.node.querySelector('.content')?.prepend(callout);
  // A control's change: applied in the page at once, then written (off while unread).
  // The writes under way, which a close waits for.
  const writes = new Set<Promise<void>>();
  const change = (partial: Obj): Promise<void> => {
    if (!saver || !record) return Promise.resolve();
    const write = saver.change(partial);
    writes.add(write);
    const done = () => { writes.delete(write); };
    write.then(done, done);
    return write;
  };
  // The keymaps of this window, for its keymap editor.
  const keymaps = new KeymapsStore();
  stops.push(loadKeymaps(keymaps, native));
  setSettingsWindow({
    client: native, root, view, appearance, frame, settings: () => record, change, keymaps,
    notSaved: (shown) => { callout.hidden = !shown; },
    listen: (listener) => {
      listeners.add(listener);
      return () => { listeners.delete(listener); };
    },
    now: () => appearance.current(),
    setChoice: (choice) => changeChoice(choice, {
      current: () => appearance.current(),
      apply: (next) => appearance.change(next),
      set: (c) => native.call('appearanceSet', { choice: c }),
      system: () => (scheme.matches ? 'dark' : 'light'),
      log: consoleLog,
    }),
  });
  stops.push(native.onSection((section) => frame.show(section, false)));
  // Escape closes the window, as it closes the sheets of the main window, and so does the key of
  // Settings Window: Close (Ctrl+W); a key that a control used (a recording, a menu) is its own.
  // Nothing typed is lost: the focused field gives up the focus first, so it commits what it
  // holds, and the window closes once the writes have ended; a field whose text cannot be kept
  // as it is (marked invalid) keeps the window open, showing why.
  const closeKeys = (e: KeyboardEvent) => {
    if (e.defaultPrevented || e.isComposing || e.altKey || e.shiftKey || e.metaKey) return;
    const close = (e.key === 'Escape' && !e.ctrlKey) || (e.code === 'KeyW' && e.ctrlKey);
    if (!close || document.querySelector('.kb-chip.recording')) return;
    const active = document.activeElement;
    if (active instanceof HTMLElement && active.getAttribute('aria-invalid') === 'true') return;
    e.preventDefault();
    if (active instanceof HTMLElement && active !== document.body) active.blur();
    void Promise.allSettled([...writes])
      .then(() => native.call('settingsClose'))
      .catch((failure: unknown) => consoleLog(CANNOT_CLOSE, failure));
  };
  window.addEventListener('keydown', closeKeys);
  stops.push(() => window.removeEventListener('keydown', closeKeys));

  void readFirst(native).then((first) => {
    if (first.record) {
      saver = new SettingsSaver(first.record.settings, {
        write: (body) => native.call('settingsWrite', { body }),
        read: () => native.call('settingsRead'),
        show: (settings) => { if (record) onSettings({ ...record, settings }); },
        callout: (shown) => { callout.hidden = !shown; },
      });
      onSettings(first.record);
    }
    frame.setUnread(first.record === null);
    notify();
    appearance.change({ choice: first.choice, appearance: first.choice === 'system' ? (scheme.matches ? 'dark' : 'light') : first.choice });
    ready = true;
    if (early.settings) onSettings(early.settings);
    if (early.appearance) onAppearance(early.appearance);
    early = {};
    frame.show(first.section, false);
    root.dataset.ready = 'true';
  });
  window.addEventListener('pagehide', () => {
    for (const stop of stops) stop();
    appearance.stop();
    frame.stop();
  }, { once: true });
  void showAfterFirstRender(() => native.showWindow());
}
