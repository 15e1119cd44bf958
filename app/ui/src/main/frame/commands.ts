// The View menu's items and their keys: the Sidebar, the Main Stage and the Inspector shown or
// hidden, the focus to the Main Stage; and the editors' view choices (Wrap Lines, Diff: Side by
// Side). The menu's clicks come as `brelk:shell-command` with the
// item's id and run the action of that id, as its key does (Toggle Comments is the margin's
// action; "whats-new" runs What's New).
import type { MainClient } from '../../core/ipc/client.js';
import { consoleLog } from '../../core/log.js';
import { runAction, takeActions } from '../keys/dispatch.js';
import { switchView } from '../view.js';
import type { Frame, Side } from './frame.js';

export const VIEW_ITEMS = ['toggle-sidebar', 'toggle-main', 'toggle-inspector', 'focus-stage', 'toggle-comments'] as const;
// The menu's What's New item runs the walkthrough's action.
const ACTION_OF: Record<string, string> = { 'whats-new': 'open-walkthrough' };

export function startViewCommands(client: MainClient, frame: Frame): () => void {
  const toggle = (side: Side) => frame.setShown(side, !frame.shown(side));
  const focusStage = () => {
    frame.setShown('stage', true);
    const stage = frame.stage.node;
    // The focused pane's terminal first, else the first element of the stage that takes the focus
    // (hidden ones do not), else the stage itself.
    const candidates = [
      ...stage.querySelectorAll<HTMLElement>('.terminal-pane.focused .xterm-helper-textarea'),
      ...stage.querySelectorAll<HTMLElement>('.xterm-helper-textarea, textarea, input, button, [tabindex]:not([tabindex="-1"])'),
    ];
    for (const target of candidates) {
      target.focus();
      if (document.activeElement === target) return;
    }
    stage.tabIndex = -1;
    stage.focus();
  };
  const stopActions = takeActions(window, {
    'toggle-sidebar': () => toggle('sidebar'),
    'toggle-main': () => toggle('stage'),
    'toggle-inspector': () => toggle('inspector'),
    'focus-stage': () => focusStage(),
    // The view choices of the viewer and the diff view.
    'wrap-lines': () => switchView('wrap'),
    'diff-side-by-side': () => switchView('side_by_side'),
  });
  const stopEvents = client.onShellCommand((id) => {
    const action = ACTION_OF[id] ?? id;
    if (!(VIEW_ITEMS as readonly string[]).includes(id) && action === id) {
      consoleLog(`Brelk has no action for the menu item ${JSON.stringify(id)}.`);
      return;
    }
    if (!runAction(action)) consoleLog(`Brelk cannot run the menu item ${JSON.stringify(id)} now.`);
  });
  return () => {
    stopActions();
    stopEvents();
  };
}
