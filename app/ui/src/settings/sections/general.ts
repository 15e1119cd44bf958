// The General section of the Settings window: ideas, worktree projects, agents, the quick
// responses, What's New and tasks. Every change goes through the page's settings writer; while
// the settings are unread the page shows the defaults and the controls are off. The rules are
// in the pure modules beside this one.
import { harness, harnesses } from '../../core/harnesses.js';
import { isObject, type Obj } from '../../core/read.js';
import { el } from '../../shared/dom.js';
import type { SettingsWindow } from '../window.js';
import { cliCanCheck, cliCheck, cliNote, type CliState } from './cli.js';
import { group, keyChip, keyOf, menu, row, switchControl, type Control } from './controls.js';
import { DEFAULTS } from './defaults.js';
import { mountQuick } from './quick-view.js';
import { TRACKER_BAD, TRACKER_EXAMPLE, TRACKER_NOTE, trackerSave, trackerValid } from './tracker.js';
import './sections.css';

export const CHOOSER_FAILURES = {
  idea_folder: 'Brelk cannot choose the idea folder.',
  session_parent: 'Brelk cannot choose the parent folder of the session folders.',
} as const;
export const CANNOT_OPEN_WHATS_NEW = 'Brelk cannot open What\'s New.';

const svgImage = (svg: string): HTMLImageElement =>
  el('img', { className: 'sg-harness-icon', attrs: { alt: '', src: `data:image/svg+xml;charset=utf-8,${encodeURIComponent(svg)}` } });

export function mountGeneral(place: HTMLElement, win: SettingsWindow): () => void {
  const settings = (): Obj => win.settings()?.settings ?? DEFAULTS;
  const unread = () => win.settings() === null;
  const change = (partial: Obj) => { void win.change(partial); };
  const controls: Control[] = [];
  const updates: (() => void)[] = [];

  // A folder chooser: the native side checks, saves and announces the folder it picks.
  async function choose(method: 'chooseIdeaFolder' | 'chooseSessionParent', key: 'idea_folder' | 'session_parent') {
    const before = settings()[key];
    try {
      const answer = await win.client.call(method);
      if (answer === null) return;
      win.notSaved(!(isObject(answer) && answer.write === 'saved'));
    } catch (failure) {
      console.error(CHOOSER_FAILURES[key], failure);
      try {
        const again = await win.client.call('settingsRead');
        if (isObject(again) && isObject(again.settings) && again.settings[key] !== before) win.notSaved(true);
      } catch (readFailure) {
        console.error('Brelk cannot read the settings.', readFailure);
      }
    }
  }

  // Ideas.
  const ideaPill = el('span', { className: 'sg-pill' });
  const ideaDefault = el('span', { className: 'sg-default', text: 'Default' });
  const ideaChoose = el('button', { className: 'sg-choose-idea', text: 'Choose…', attrs: { type: 'button' } });
  ideaChoose.addEventListener('click', () => void choose('chooseIdeaFolder', 'idea_folder'));
  const ideaNote = el('p', { className: 'sg-note' });
  updates.push(() => {
    const record = win.settings();
    const folder = settings().idea_folder;
    ideaPill.textContent = record?.idea_folder_shown ?? (typeof folder === 'string' ? folder : '~/Brelk');
    ideaDefault.hidden = folder !== null && folder !== undefined;
    ideaChoose.disabled = unread();
    const key = keyOf(win, 'idea');
    ideaNote.replaceChildren('Start from an Idea ', ...(key ? [keyChip(key), ' '] : []), 'opens here. The sheet can pick another.');
  });

  const harnessIcon = el('span', { className: 'sg-harness-icon-box' });
  const known = (id: unknown) => typeof id === 'string' && harness(id) !== undefined;
  const harnessMenu = menu('Harness for new ideas', () => harnesses().map((h) => ({ value: h.id, label: h.name })),
    () => (known(settings().default_harness) ? settings().default_harness as string : harnesses()[0]?.id ?? ''),
    (id) => change({ default_harness: id }));
  controls.push(harnessMenu);
  updates.push(() => {
    const shown = harness(harnessMenu.select.value);
    harnessIcon.replaceChildren(...(shown?.icon ? [svgImage(shown.icon)] : []));
  });

  // Worktree projects.
  const parentPill = el('span', { className: 'sg-pill' });
  const parentChoose = el('button', { className: 'sg-choose-parent', text: 'Choose…', attrs: { type: 'button' } });
  const parentDefault = el('button', { className: 'sg-parent-default', text: 'Use Default', attrs: { type: 'button' } });
  parentChoose.addEventListener('click', () => void choose('chooseSessionParent', 'session_parent'));
  parentDefault.addEventListener('click', () => change({ session_parent: null }));
  updates.push(() => {
    const parent = settings().session_parent;
    parentPill.textContent = typeof parent === 'string' ? parent : 'Next to each project';
    parentDefault.hidden = typeof parent !== 'string';
    parentChoose.disabled = parentDefault.disabled = unread();
  });

  // Agents, What's New.
  const recap = switchControl('Ask agents for a recap when you leave a project', () => settings().ask_recap === true,
    (on) => change({ ask_recap: on }), false);
  const indicator = switchControl('Show the What\'s New indicator in the titlebar', () => settings().show_whats_new_indicator === true,
    (on) => change({ show_whats_new_indicator: on }), true);
  controls.push(recap, indicator);
  const whatsNew = el('button', { className: 'sg-whats-new', text: 'Open What\'s New…', attrs: { type: 'button' } });
  whatsNew.addEventListener('click', () => {
    win.client.call('openWhatsNew').catch((failure: unknown) => console.error(CANNOT_OPEN_WHATS_NEW, failure));
  });
  updates.push(() => { whatsNew.disabled = unread(); });

  // Tasks: the command line of the task lists.
  let cli: CliState = { kind: 'unchecked' };
  const cliSign = el('span', { className: 'sg-sign', attrs: { 'aria-hidden': 'true' } });
  const cliCheckButton = el('button', { className: 'sg-cli-check', text: 'Check', attrs: { type: 'button' } });
  const cliText = el('p', { className: 'sg-note sg-cli-note' });
  const showCli = () => {
    const state: CliState = unread() ? { kind: 'unread' } : cli;
    cliSign.textContent = state.kind === 'found' ? '✓' : state.kind === 'missing' ? '✕' : state.kind === 'checking' ? '◌' : '';
    cliSign.className = `sg-sign ${state.kind}`;
    cliText.textContent = cliNote(state);
    cliText.classList.toggle('warn', state.kind === 'missing');
    cliCheckButton.disabled = !cliCanCheck(state);
  };
  cliCheckButton.addEventListener('click', () => {
    void cliCheck(cli, () => win.client.call('specsCli'), (s) => { cli = s; showCli(); }, console.error);
  });
  updates.push(showCli);

  // Tasks: the tracker address.
  const tracker = el('input', { className: 'sg-tracker', attrs: {
    type: 'text', 'aria-label': 'Tracker address', placeholder: TRACKER_EXAMPLE, spellcheck: 'false', autocomplete: 'off',
  } });
  const trackerNote = el('p', { className: 'sg-note sg-tracker-note' });
  let typing: string | null = null;
  const showTracker = () => {
    const held = settings().tracker_address;
    if (typing === null) tracker.value = typeof held === 'string' ? held : '';
    const bad = typing !== null && !trackerValid(typing);
    trackerNote.textContent = bad ? TRACKER_BAD : TRACKER_NOTE;
    trackerNote.classList.toggle('bad', bad);
    if (bad) trackerNote.setAttribute('role', 'alert');
    else trackerNote.removeAttribute('role');
    tracker.setAttribute('aria-invalid', bad ? 'true' : 'false');
    tracker.disabled = unread();
  };
  const saveTracker = () => {
    if (typing === null || !trackerValid(typing)) return;
    const next = trackerSave(typing, settings().tracker_address);
    typing = null;
    if (next !== undefined) change({ tracker_address: next });
    showTracker();
  };
  tracker.addEventListener('input', () => { typing = tracker.value; showTracker(); });
  tracker.addEventListener('keydown', (e) => { if (e.key === 'Enter') { e.preventDefault(); saveTracker(); } });
  tracker.addEventListener('blur', saveTracker);
  updates.push(showTracker);

  const quick = mountQuick(win);

  place.append(
    group('Ideas', [
      row('Folder for new ideas', el('div', { className: 'sg-inline' }, ideaPill, ideaDefault, ideaChoose), ideaNote),
      row('Harness for new ideas', el('div', { className: 'sg-inline' }, harnessIcon, harnessMenu.node)),
    ]),
    group('Worktree Projects', [
      row('Parent folder', el('div', { className: 'sg-inline' }, parentPill, parentChoose, parentDefault),
        el('p', { className: 'sg-note' }, 'New worktrees go in ', el('code', { text: '<parent>/<project>-<branch>' }))),
    ]),
    group('Agents', [
      row('Ask for a recap when you leave', recap.node, 'An hour after you leave a project, each live agent that worked records what it did and what is next. Each recap costs one agent turn.'),
    ]),
    group('Quick responses', [quick.node]),
    group('What\'s New', [
      row('Show What\'s New indicator in titlebar', indicator.node, 'A small pill beside Settings while updates wait unseen. Help › What\'s New… and Go to… stay available.'),
      row('What\'s New', whatsNew, 'See what shipped, and the essentials of the window.'),
    ]),
    group('Tasks', [
      row('OpenSpec CLI', el('div', { className: 'sg-inline' }, cliSign, cliCheckButton), cliText),
      row('Tracker address', tracker, trackerNote),
    ], el('p', { className: 'sg-foot' }, 'Brelk runs ', el('code', { text: 'openspec' }), ' only to read, on your click. It never writes through it.')),
  );

  const update = () => {
    const off = unread();
    for (const c of controls) c.update(off);
    for (const u of updates) u();
    quick.update();
  };
  update();
  const stops = [win.listen(update), win.keymaps.subscribe(update)];
  return () => { for (const stop of stops) stop(); quick.stop(); };
}
