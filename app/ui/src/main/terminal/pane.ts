// A terminal pane in the page: its header (the folder, the close button), the emulator's screen,
// the notice over it and the ended text under it, all driven by the pane's workings.
import type { TerminalRecord } from '../../core/checks.js';
import type { MainClient } from '../../core/ipc/client.js';
import { inUse } from '../../core/keys/forms.js';
import { consoleLog } from '../../core/log.js';
import type { TerminalList } from '../../core/terminal/list.js';
import { PaneCore, type FolderFacts, type PaneAgent } from '../../core/terminal/pane.js';
import { el } from '../../shared/dom.js';
import { withKeys } from '../frame/keys.js';
import { takeActions } from '../keys/dispatch.js';
import { XtermScreen } from './xterm.js';

export interface PaneOwner {
  folder(record: TerminalRecord): FolderFacts;
  close(terminal: string): void;
  focus(terminal: string): void;
  newShellFailed(terminal: string, reason: string): void;
  newShellRuns(): void;
  // The live agents of the terminal (for their seen marks).
  agents(terminal: string): readonly PaneAgent[];
}

export class TerminalPane {
  readonly node: HTMLElement;
  readonly core: PaneCore;
  readonly screen: XtermScreen;
  private readonly title: HTMLElement;
  private readonly noticeNode: HTMLElement;
  private readonly endedNode: HTMLElement;
  private readonly resize: ResizeObserver;

  constructor(readonly terminal: string, client: MainClient, list: TerminalList, owner: PaneOwner) {
    this.title = el('div', { className: 'terminal-title' });
    const close = el('button', { className: 'terminal-close', text: '×', attrs: { type: 'button', 'aria-label': 'Close the terminal' } });
    const body = withKeys(el('div', { className: 'terminal-body' }), 'terminal');
    this.noticeNode = el('div', { className: 'terminal-notice', attrs: { hidden: '', role: 'status' } });
    this.endedNode = el('div', { className: 'terminal-ended', attrs: { hidden: '', role: 'status' } });
    this.node = el('div', { className: 'terminal-pane', attrs: { 'data-terminal': terminal } },
      el('div', { className: 'terminal-header' }, this.title, close), body, this.noticeNode, this.endedNode);
    this.screen = new XtermScreen(body, {
      prompt: () => this.core.prompt(),
      reset: (error) => {
        consoleLog('Brelk reset the display of a terminal after output it could not show.', error);
        this.core.index.reset();
      },
      // A refused address opens nothing, and says nothing: the output is the program's.
      openLink: (url) => { client.openTerminalLink({ url }).catch(() => {}); },
    });
    this.takeFindKeys(body);
    this.core = new PaneCore(terminal, client, this.screen, {
      measure: () => (this.node.isConnected && this.node.offsetParent !== null ? this.screen.measure() : null),
      notice: (text) => show(this.noticeNode, text),
      ended: (text) => show(this.endedNode, text),
      folder: (record) => owner.folder(record),
      newShellFailed: (reason) => owner.newShellFailed(terminal, reason),
      newShellRuns: () => owner.newShellRuns(),
      agents: () => owner.agents(terminal),
      setTimer: (run, ms) => setTimeout(run, ms),
      clearTimer: (t) => clearTimeout(t as ReturnType<typeof setTimeout>),
      log: consoleLog,
    }, list);
    this.screen.term.attachCustomKeyEventHandler((event) => {
      if (event.type !== 'keydown') return true;
      // Copy (Ctrl+Shift+C here: Ctrl+C is the shell's) copies the selection of the screen.
      if (inUse.read(event, { terminal: true }) === 'cmd+KeyC' && this.screen.term.hasSelection()) {
        event.preventDefault();
        client.copyText({ text: this.screen.term.getSelection() })
          .catch((failure: unknown) => consoleLog('Brelk cannot copy the selection of the terminal.', failure));
        return false;
      }
      const modifiers = event.shiftKey || event.ctrlKey || event.altKey || event.metaKey;
      if (this.core.key(event.key, modifiers)) {
        event.preventDefault();
        return false;
      }
      return true;
    });
    close.addEventListener('click', () => owner.close(terminal));
    this.node.addEventListener('focusin', () => owner.focus(terminal));
    this.node.addEventListener('pointerdown', () => owner.focus(terminal));
    this.resize = new ResizeObserver(() => this.core.fit());
    this.resize.observe(body);
  }

  // The find bar's keys, while the focus is in the pane.
  private takeFindKeys(body: HTMLElement): void {
    takeActions(body, {
      find: () => this.screen.openFind(),
      'use-selection-for-find': () => this.screen.openFind(),
      'find-next': () => this.screen.findAgain(false),
      'find-previous': () => this.screen.findAgain(true),
    });
  }

  // The record or the list changed.
  refresh(record: TerminalRecord | undefined, folder: FolderFacts | null): void {
    this.title.textContent = folder?.shown ?? record?.folder ?? '';
    this.node.classList.toggle('ended', record !== undefined && !record.running);
    this.core.refresh();
  }

  focusScreen(): void {
    this.screen.term.focus();
  }

  dispose(): void {
    this.resize.disconnect();
    this.core.dispose();
    this.screen.dispose();
    this.node.remove();
  }
}

function show(node: HTMLElement, text: string | null): void {
  node.hidden = text === null;
  node.textContent = text ?? '';
}
