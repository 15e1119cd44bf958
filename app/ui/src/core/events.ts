// The events that the window's native side emits to a page, and the subscriptions over them.
import { consoleLog, cut, jsonText, type Log } from './log.js';
import { UNREADABLE, type Reader } from './read.js';
import type { Shell } from './shell.js';

// The 45 names: 41 with the prefix "brelk:", four without.
export const EVENT_NAMES = [
  'brelk:close-item', 'brelk:waiting', 'brelk:appearance', 'brelk:settings', 'brelk:keymaps',
  'brelk:install', 'brelk:install-state', 'brelk:settings-section', 'brelk:notice', 'brelk:connection',
  'brelk:notices', 'brelk:projects', 'brelk:folder-state', 'brelk:open-folder', 'brelk:project-removed',
  'brelk:remove-project', 'brelk:shell-command', 'brelk:terminal', 'brelk:terminal-ended',
  'brelk:terminal-closed', 'brelk:panes-flag', 'brelk:stages-flag', 'brelk:new-terminal',
  'brelk:close-terminal', 'brelk:files-changed', 'brelk:files-indexed', 'brelk:save', 'brelk:quit-asked',
  'brelk:viewed-changed', 'brelk:git-status', 'brelk:threads', 'brelk:agents', 'brelk:project-changes',
  'brelk:project-start-failed', 'brelk:pulls', 'brelk:pull-detail', 'brelk:avatars', 'brelk:brief-changed',
  'brelk:start-idea', 'brelk:lsp-diagnostics', 'brelk:lsp-status',
  'specs-changed', 'specs-waits', 'spec-file-changed', 'holds-changed',
] as const;
export type EventName = (typeof EVENT_NAMES)[number];

export type Unsubscribe = () => void;

// Subscribes to `event` for this page; `text` says what stops working when the shell cannot
// listen. The handler gets each payload until the unsubscribe function is called; a delivery
// that comes after it (the listen request was not answered yet) never reaches the handler.
export function follow(shell: Shell, event: string, text: string, handler: (payload: unknown) => void,
  log: Log = consoleLog): Unsubscribe {
  let stopped = false;
  let unlisten: (() => void) | null = null;
  shell.listen(event, (payload) => {
    if (!stopped) handler(payload);
  }).then((stop) => {
    if (stopped) stop();
    else unlisten = stop;
  }, (failure: unknown) => {
    log(`Brelk cannot listen to ${event}, so ${text}.`, failure);
  });
  return () => {
    if (stopped) return;
    stopped = true;
    if (unlisten) {
      const stop = unlisten;
      unlisten = null;
      stop();
    }
  };
}

// The log line of a payload that does not read.
export function unreadablePayload(event: string, payload: unknown): string {
  return `Brelk cannot read a payload of ${event}: ${cut(jsonText(payload))}`;
}

// As follow, but the handler gets what `reader` reads of each payload; one that does not read
// is dropped with its log line (`dropped` gives another line for it), and later ones are read
// again.
export function followRead<T>(shell: Shell, event: string, text: string, reader: Reader<T>,
  handler: (value: T) => void, log: Log = consoleLog,
  dropped: (payload: unknown) => string = (p) => unreadablePayload(event, p)): Unsubscribe {
  return follow(shell, event, text, (payload) => {
    let read: ReturnType<Reader<T>>;
    try {
      read = reader(payload);
    } catch {
      read = UNREADABLE;
    }
    if (read === UNREADABLE) {
      log(dropped(payload));
      return;
    }
    handler(read);
  }, log);
}
