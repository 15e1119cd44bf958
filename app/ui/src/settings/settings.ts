// The Settings window's module: the page frame over the Settings window client. It listens to
// the settings and the appearance before anything else (keeping what arrives early), reads the
// settings, applies the appearance, then shows the section the native side keeps.
import './settings.css';
import type { Shell } from '../core/shell.js';
import { settingsSubscriptions, readSettings, SECTIONS, type Section, type SettingsRecord } from '../core/subscriptions.js';
import { UNREADABLE } from '../core/read.js';
import { ConnectionLine } from '../shared/connection.js';
import { el } from '../shared/dom.js';
import { settingsFrame } from './frame.js';

export const CANNOT_READ = 'Brelk cannot read the settings. The controls of the Settings window are off.';

type Choice = 'system' | 'light' | 'dark';
const CHOICES: readonly Choice[] = ['system', 'light', 'dark'];

interface Start {
  record: SettingsRecord | null;  // null: unread
  section: Section;
  choice: Choice;
}

// The answer of "settings_read": the settings with the section and the appearance choice.
async function readStart(shell: Shell): Promise<Start> {
  try {
    const answer = await shell.invoke('settings_read');
    const record = readSettings(answer);
    if (record === UNREADABLE) throw new Error(`the answer does not read: ${JSON.stringify(answer)}`);
    const o = answer as { section?: unknown; choice?: unknown };
    const section = SECTIONS.find((s) => s === o.section) ?? 'general';
    const choice = CHOICES.find((c) => c === o.choice) ?? 'system';
    return { record, section, choice };
  } catch (e) {
    console.error(CANNOT_READ, e);
    return { record: null, section: 'general', choice: 'system' };
  }
}

export function start(shell: Shell, root: HTMLElement): void {
  const events = settingsSubscriptions(shell);
  // Before anything else: what arrives while the settings are read is kept, the last of each.
  let early: { settings?: SettingsRecord; appearance?: unknown } = {};
  let started = false;
  let record: SettingsRecord | null = null;
  let choice: Choice = 'system';
  const system = matchMedia('(prefers-color-scheme: dark)');
  const applyAppearance = (shown?: unknown) => {
    const kind = shown === 'dark' || shown === 'light' ? shown : choice === 'system' ? (system.matches ? 'dark' : 'light') : choice;
    root.dataset.appearance = kind;
    root.dataset.choice = choice;
  };
  const onSettings = (r: SettingsRecord) => { record = r; };
  const onAppearance = (p: unknown) => {
    const o = p as { choice?: unknown; appearance?: unknown } | null;
    const c = CHOICES.find((x) => x === o?.choice);
    if (c) choice = c;
    applyAppearance(o?.appearance);
  };
  const stops = [
    events.onSettings((r) => (started ? onSettings(r) : (early.settings = r))),
    events.onAppearance((p) => (started ? onAppearance(p) : (early.appearance = p))),
  ];

  const line = new ConnectionLine();
  const frame = settingsFrame(shell);
  root.replaceChildren(el('div', { className: 'bar settings-bar' }, line.node), frame.node);
  stops.push(events.onConnection((state) => line.show(state)));
  stops.push(events.onSection((section) => frame.show(section, false)));
  const followScheme = () => applyAppearance();
  system.addEventListener('change', followScheme);

  void readStart(shell).then((first) => {
    record = first.record;
    choice = first.choice;
    frame.setUnread(first.record === null);
    applyAppearance();
    started = true;
    if (early.settings) onSettings(early.settings);
    if (early.appearance !== undefined) onAppearance(early.appearance);
    early = {};
    frame.show(first.section, false);
    root.dataset.ready = 'true';
  });
  window.addEventListener('pagehide', () => {
    for (const stop of stops) stop();
    system.removeEventListener('change', followScheme);
    frame.stop();
  }, { once: true });
}
