// The idea composer's places in the main window: the sheet "Start from an Idea" (from the menu,
// the idea action and the empty project list) and the inline composer of the Main Stage while no
// project is selected and no pane is open; and what a started idea does in the window: the new
// project selected with its Inspector open, and its harness started in a terminal of its home
// folder with the idea as its prompt.
import { harnesses, type Harness } from '../../core/harnesses.js';
import { IdeaState, SLOW_ANSWER, ideaLine, noPrompt, TITLE } from '../../core/ideas/idea.js';
import type { MainClient } from '../../core/ipc/client.js';
import { firstGlyph } from '../../core/keys/keymap.js';
import type { KeymapsStore } from '../../core/keys/store.js';
import { isObject } from '../../core/read.js';
import { el } from '../../shared/dom.js';
import type { Frame } from '../frame/frame.js';
import type { Sheet } from '../frame/sheets.js';
import { takeActions } from '../keys/dispatch.js';
import type { MainProjects } from '../projects/projects.js';
import type { MainState } from '../state.js';
import { mainTerminals } from '../terminal/grid.js';
import { makeComposer, type Composer, type ComposerParts, type Readiness } from './composer.js';
import './ideas.css';

const FIRST_PROMPT_WAIT = 2000;
const PANE_WAIT = 5000;

export interface MainIdeas {
  state: IdeaState;
  // Opens the sheet (false when it cannot open now).
  open(): boolean;
  readonly sheet: Composer | null;
  readonly inline: Composer | null;
  // The wait before the slow-answer note, in milliseconds.
  slowAfter: number;
}

let started: MainIdeas | null = null;

export function mainIdeas(): MainIdeas | null {
  return started;
}

export function startIdeas(client: MainClient, frame: Frame, state: MainState, projects: MainProjects, keymaps: KeymapsStore): MainIdeas {
  const idea = new IdeaState();
  let connection: { state?: unknown; age?: unknown } = {};
  const readinessListeners = new Set<() => void>();
  const readiness = (): Readiness => {
    if (connection.state === 'otherProtocol' && connection.age === 'older') return 'older';
    return connection.state === 'connected' && state.ready.value ? 'ready' : 'waiting';
  };
  const changed = () => { for (const listener of [...readinessListeners]) listener(); };
  client.onConnection((s) => { connection = s; changed(); });
  client.connectionGet().then((now) => {
    const s = (now as { state?: unknown }).state;
    if (isObject(s)) {
      connection = s;
      changed();
    }
  }, () => { /* the connection line logs it */ });
  state.ready.follow(() => changed());

  const paneOf = async (terminal: string) => {
    const end = Date.now() + PANE_WAIT;
    while (Date.now() < end) {
      const pane = mainTerminals()?.panes.get(terminal);
      if (pane) return pane;
      await new Promise((r) => setTimeout(r, 50));
    }
    return null;
  };

  // The project is in the window: its harness goes into a terminal of its home folder.
  const launch = async (project: Record<string, unknown>, text: string, h: Harness) => {
    const folders = Array.isArray(project.folders) ? project.folders : [];
    const home = isObject(folders[0]) && typeof folders[0].id === 'string' ? folders[0].id : null;
    const grid = mainTerminals();
    if (home === null || !grid) return;
    const terminal = await grid.open(home);
    if (terminal === null) return;
    const pane = await paneOf(terminal);
    if (pane) await pane.core.firstPrompt(FIRST_PROMPT_WAIT);
    const made = ideaLine(h, text, grid.list.records.get(terminal)?.shell);
    try {
      await client.terminalInput({ terminal, data: `${made.line}\r` });
    } catch (failure) {
      console.error('Brelk cannot type the start line into the terminal.', failure);
    }
    if (!made.passed && h.prompt_argument) {
      const shown = frame.notices.show({ text: noPrompt(h.name), actions: [{ label: 'Dismiss', run: () => shown.close() }] });
    }
  };

  let sheet: { sheet: Sheet; composer: Composer } | null = null;
  const parts = (close?: () => void): ComposerParts => ({
    state: idea,
    harnesses: () => harnesses(),
    settings: () => (isObject(state.settings.value) ? state.settings.value : {}),
    readiness,
    onReadiness: (listener) => {
      readinessListeners.add(listener);
      return () => { readinessListeners.delete(listener); };
    },
    slowAfter: () => started?.slowAfter ?? SLOW_ANSWER,
    sendKey: () => firstGlyph(keymaps.state.active, 'text-box-send'),
    ideaStart: (slug, name, parent) => client.ideaStart({ slug, name, parent }),
    chooseIdeaParent: () => client.chooseIdeaParent(),
    started: (project, text, h) => {
      sheet?.sheet.close();
      projects.enter(project);
      frame.setShown('inspector', true);
      void launch(project, text, h);
    },
    ...(close ? { close } : {}),
  });

  const open = (): boolean => {
    if (sheet || frame.sheets.current) return false;
    frame.palette.close?.();
    const composer = makeComposer(parts(() => sheet?.sheet.close()));
    const shown = frame.sheets.open(composer.node, {
      label: TITLE,
      focus: composer.text,
      onClose: () => {
        composer.stop();
        sheet = null;
        if (idea.idea.trim() === '') idea.empty();
      },
    });
    if (!shown) {
      composer.stop();
      return false;
    }
    shown.node.classList.add('idea-sheet');
    // A click outside the sheet (on its backdrop) closes it.
    shown.node.addEventListener('mousedown', (e) => { if (e.target === shown.node) shown.close(); });
    sheet = { sheet: shown, composer };
    return true;
  };

  // The inline composer: in the Main Stage while no project is selected and no pane is open.
  let inline: Composer | null = null;
  const grid = mainTerminals();
  const welcome = (grid?.node.querySelector(':scope > .editor') as HTMLElement | null) ?? null;
  const inlineHost = el('div', { className: 'idea-inline', attrs: { hidden: '' } });
  const caption = el('p', { className: 'idea-caption' });
  const drawInline = () => {
    const show = projects.selected === null && (welcome === null || !welcome.hidden);
    if (show && !inline) {
      inline = makeComposer(parts());
      inlineHost.replaceChildren(inline.node, caption);
    } else if (!show && inline) {
      inline.stop();
      inline = null;
      inlineHost.replaceChildren();
    }
    inlineHost.hidden = !show;
    const key = firstGlyph(keymaps.state.active, 'open-folder');
    caption.textContent = `or open a folder ${key}`.trim();
    caption.hidden = readiness() !== 'ready';
  };
  if (grid) {
    grid.node.insertBefore(inlineHost, welcome && welcome.parentNode === grid.node ? welcome : null);
    if (welcome) new MutationObserver(drawInline).observe(welcome, { attributes: true, attributeFilter: ['hidden'] });
  }
  projects.onChange(drawInline);
  readinessListeners.add(drawInline);
  keymaps.subscribe(() => drawInline());

  // The empty project list says so, and its way in stands below that, beside Open Folder….
  const none = el('p', { className: 'no-project', text: 'No project open' });
  const fromIdea = el('button', { className: 'button start-idea', text: 'Start from an Idea…', attrs: { type: 'button', name: 'start-idea' } });
  fromIdea.addEventListener('click', () => { open(); });
  projects.tools.prepend(none, fromIdea);
  const drawTools = () => { fromIdea.hidden = none.hidden = projects.list.length > 0; };
  projects.onChange(drawTools);
  drawTools();
  takeActions(window, { idea: () => { open(); } });
  client.onStartIdea(() => { open(); });
  drawInline();
  started = {
    state: idea, open, slowAfter: SLOW_ANSWER,
    get sheet() { return sheet?.composer ?? null; },
    get inline() { return inline; },
  };
  return started;
}
