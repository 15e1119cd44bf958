// The idea composer: a text area for what to build, the harness and folder chips with their
// menus, the slug editor, Start and its notes. One idea state is shared by every composer of the
// window (the inline one and the sheet); the parent choice belongs to each composer. The rules
// are in ../../core/ideas/idea.ts.
import type { Harness } from '../../core/harnesses.js';
import {
  CANNOT_PANEL, DEFAULT_PARENT, NOT_READY, OLDER, PLACEHOLDER, SLOW, TEXT_AREA_LIMIT, TITLE, WORKING,
  canStart, failureMessage, ideaHarness, noPrompt, targetOf, type IdeaState,
} from '../../core/ideas/idea.js';
import { el } from '../../shared/dom.js';
import { takeActions } from '../keys/dispatch.js';

export type Readiness = 'ready' | 'older' | 'waiting';

export interface ComposerParts {
  state: IdeaState;
  harnesses(): readonly Harness[];
  settings(): { idea_folder?: unknown; idea_folder_shown?: unknown; default_harness?: unknown };
  readiness(): Readiness;
  // Listens to changes of the readiness; the function given back stops.
  onReadiness(listener: () => void): () => void;
  sendKey(): string;
  ideaStart(slug: string, name: string, parent: 'default' | 'panel'): Promise<unknown>;
  chooseIdeaParent(): Promise<unknown>;
  started(project: Record<string, unknown>, idea: string, harness: Harness): void;
  // The wait before the slow-answer note (the page tests shorten it).
  slowAfter(): number;
  // The sheet's close button, when the composer is in the sheet.
  close?: () => void;
}

export interface Composer {
  readonly node: HTMLElement;
  readonly text: HTMLTextAreaElement;
  start(): void;
  stop(): void;
}

const glyph = (h: Harness | undefined): HTMLElement => {
  if (h?.icon) {
    return el('img', { className: 'idea-glyph', attrs: { alt: '', src: `data:image/svg+xml;charset=utf-8,${encodeURIComponent(h.icon)}` } });
  }
  return el('span', { className: 'idea-glyph', text: '◆', attrs: { 'aria-hidden': 'true' } });
};

export function makeComposer(parts: ComposerParts): Composer {
  const { state } = parts;
  const s = parts.settings();
  const setting = typeof s.idea_folder === 'string' && s.idea_folder !== '' ? s.idea_folder : null;
  const shownSetting = typeof s.idea_folder_shown === 'string' && s.idea_folder_shown !== '' ? s.idea_folder_shown : setting;
  let parent: { shown: string; choice: 'default' | 'panel' } = { shown: shownSetting ?? DEFAULT_PARENT, choice: 'default' };
  let busy = false;
  let failure: string | null = null;
  let slow = false;
  let bad = false;
  let editing = false;
  let menu: 'harness' | 'folder' | null = null;
  let alive = true;

  const heading = el('h2', { className: 'idea-title' }, el('span', { className: 'idea-icon', text: '✦', attrs: { 'aria-hidden': 'true' } }), TITLE);
  const head = el('div', { className: 'idea-head' }, heading);
  if (parts.close) {
    const close = el('button', { className: 'button idea-close', text: '×', attrs: { type: 'button', title: 'Cancel (⎋)', 'aria-label': 'Cancel (⎋)' } });
    close.addEventListener('click', () => parts.close!());
    head.append(close);
  }
  const text = el('textarea', {
    className: 'idea-text',
    attrs: { 'aria-label': PLACEHOLDER, placeholder: PLACEHOLDER, spellcheck: 'false', maxlength: String(TEXT_AREA_LIMIT), rows: '4' },
  });
  const harnessChip = el('button', { className: 'chip idea-harness', attrs: { type: 'button', 'aria-haspopup': 'menu' } });
  const folderChip = el('button', { className: 'chip idea-folder', attrs: { type: 'button', 'aria-haspopup': 'menu' } });
  const slugField = el('input', { className: 'idea-slug', attrs: { type: 'text', 'aria-label': 'Folder name', spellcheck: 'false' } });
  const menuNode = el('div', { className: 'idea-menu', attrs: { role: 'menu', hidden: '' } });
  const startButton = el('button', { className: 'button primary idea-start', attrs: { type: 'button' } });
  const notes = el('div', { className: 'idea-notes' });
  const node = el('div', { className: 'idea-composer', attrs: { 'data-keys': 'text-box', 'aria-label': TITLE, role: 'group' } },
    head, text, el('div', { className: 'idea-bar' }, harnessChip, folderChip, slugField, el('span', { className: 'idea-gap' }), startButton),
    menuNode, notes);

  const current = () => ideaHarness(parts.harnesses(), state.harness, parts.settings().default_harness);
  const ready = () => parts.readiness() === 'ready';
  const can = () => canStart({ idea: state.idea, slug: state.slug, busy, ready: ready() });

  const draw = () => {
    if (text.value !== state.idea) text.value = state.idea;
    const h = current();
    harnessChip.replaceChildren(glyph(h), el('span', { text: h?.name ?? '' }), el('span', { className: 'chev', text: '⌄', attrs: { 'aria-hidden': 'true' } }));
    harnessChip.setAttribute('aria-label', `Harness: ${h?.name ?? ''}`);
    folderChip.replaceChildren(el('span', { className: 'idea-folder-icon', text: '▤', attrs: { 'aria-hidden': 'true' } }),
      el('span', { text: state.slug }), el('span', { className: 'chev', text: '⌄', attrs: { 'aria-hidden': 'true' } }));
    folderChip.setAttribute('aria-label', `Folder: ${state.slug}`);
    folderChip.title = targetOf(parent.shown, state.slug);
    folderChip.classList.toggle('bad', bad);
    folderChip.hidden = editing;
    slugField.hidden = !editing;
    slugField.classList.toggle('bad', bad);
    if (slugField.value !== state.slug) slugField.value = state.slug;
    const key = parts.sendKey();
    startButton.replaceChildren('Start', ...(key ? [' ', el('kbd', { text: key })] : []));
    startButton.disabled = !can();
    const lines: HTMLElement[] = [];
    if (h && !h.prompt_argument) lines.push(el('p', { className: 'idea-note', text: noPrompt(h.name) }));
    if (failure !== null) lines.push(el('p', { className: 'idea-failure', text: failure, attrs: { role: 'alert' } }));
    else if (busy) {
      lines.push(el('p', { className: 'idea-working' }, el('span', { className: 'spinner', attrs: { 'aria-hidden': 'true' } }), WORKING));
      if (slow) lines.push(el('p', { className: 'idea-slow', text: SLOW, attrs: { role: 'status' } }));
    }
    const r = parts.readiness();
    if (r === 'older') lines.push(el('p', { className: 'idea-not-ready', text: OLDER }));
    else if (r === 'waiting') lines.push(el('p', { className: 'idea-not-ready', text: NOT_READY }));
    notes.replaceChildren(...lines);
  };

  const closeMenu = () => {
    menu = null;
    menuNode.hidden = true;
    menuNode.replaceChildren();
  };
  const item = (label: string, run: (() => void) | null, extra?: { checked?: boolean; note?: string }) => {
    const b = el('button', {
      className: 'idea-item', text: label,
      attrs: { type: 'button', role: extra?.checked !== undefined ? 'menuitemradio' : 'menuitem', ...(extra?.checked !== undefined ? { 'aria-checked': String(extra.checked) } : {}) },
    });
    if (extra?.note) b.append(el('span', { className: 'idea-item-note', text: extra.note }));
    if (run) b.addEventListener('click', () => { closeMenu(); run(); });
    else b.disabled = true;
    return b;
  };
  const openMenu = (which: 'harness' | 'folder', anchor: HTMLElement) => {
    if (menu === which) return closeMenu();
    menu = which;
    menuNode.setAttribute('aria-label', which === 'harness' ? 'Harness' : 'Folder');
    if (which === 'harness') {
      const h = current();
      menuNode.replaceChildren(...parts.harnesses().map((x) => item(x.name, () => state.setHarness(x.id), { checked: x.id === h?.id })));
    } else {
      menuNode.replaceChildren(
        item('Rename the Folder', () => openEditor()),
        item('Choose Another Parent…', () => void chooseParent()),
        item(`in ${parent.shown}`, null, parent.choice === 'default' ? { note: 'default' } : undefined));
    }
    menuNode.style.left = `${anchor.offsetLeft}px`;
    menuNode.style.top = `${anchor.offsetTop + anchor.offsetHeight + 4}px`;
    menuNode.hidden = false;
    (menuNode.querySelector('button:not([disabled])') as HTMLElement | null)?.focus();
  };
  const openEditor = () => {
    editing = true;
    draw();
    slugField.focus();
    slugField.select();
  };
  const closeEditor = (focus: boolean) => {
    editing = false;
    draw();
    if (focus) folderChip.focus();
  };
  const chooseParent = async () => {
    try {
      const answer = await parts.chooseIdeaParent();
      if (!alive || typeof answer !== 'string') return;
      parent = { shown: answer, choice: 'panel' };
      draw();
    } catch (failure) {
      console.error(CANNOT_PANEL, failure);
    }
  };

  const start = () => {
    if (!can()) return;
    busy = true;
    failure = null;
    slow = false;
    const idea = state.idea;
    const h = current()!;
    const shownParent = parent.shown;
    draw();
    const timer = setTimeout(() => {
      if (busy && alive) {
        slow = true;
        draw();
      }
    }, parts.slowAfter());
    parts.ideaStart(state.slug, state.name, parent.choice).then((project) => {
      clearTimeout(timer);
      busy = false;
      slow = false;
      // The project exists now, whether or not this composer still shows (its sheet closed during
      // the wait): the window enters it and starts its harness all the same.
      state.startedWith(idea);
      parts.started(project as Record<string, unknown>, idea, h);
    }, (f: unknown) => {
      clearTimeout(timer);
      busy = false;
      slow = false;
      if (!alive) return;
      failure = failureMessage(f, shownParent);
      if (f && typeof f === 'object' && (f as { code?: unknown }).code === 'exists') {
        bad = true;
        openEditor();
      }
      draw();
    });
  };

  text.addEventListener('input', () => state.setIdea(text.value));
  harnessChip.addEventListener('click', () => openMenu('harness', harnessChip));
  folderChip.addEventListener('click', () => openMenu('folder', folderChip));
  menuNode.addEventListener('keydown', (e) => {
    if (e.key !== 'Escape') return;
    e.stopPropagation();
    e.preventDefault();
    const back = menu === 'harness' ? harnessChip : folderChip;
    closeMenu();
    back.focus();
  });
  slugField.addEventListener('input', () => {
    bad = false;
    state.setSlug(slugField.value);
  });
  slugField.addEventListener('keydown', (e) => {
    if (e.key !== 'Escape' && e.key !== 'Enter') return;
    e.preventDefault();
    e.stopPropagation();
    closeEditor(true);
  });
  slugField.addEventListener('blur', () => { if (editing && !bad) closeEditor(false); });
  startButton.addEventListener('click', start);
  const outside = (e: MouseEvent) => {
    if (menu && e.target instanceof Node && !menuNode.contains(e.target) && e.target !== harnessChip && e.target !== folderChip
      && !harnessChip.contains(e.target) && !folderChip.contains(e.target)) closeMenu();
  };
  document.addEventListener('mousedown', outside);
  const stops = [state.listen(draw), parts.onReadiness(draw), takeActions(node, { 'text-box-send': () => { start(); } })];
  draw();
  return {
    node, text, start,
    stop() {
      alive = false;
      for (const stop of stops) stop();
      document.removeEventListener('mousedown', outside);
    },
  };
}
