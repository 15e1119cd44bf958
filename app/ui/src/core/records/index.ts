// The records of the web UI: the writer of each record, the fitting of pane layouts, the main
// window's first read of its state and the notice strip's choice.
export { RecordWriter, sortedText, type WriterOptions } from './writer.js';
export { PaneWrites, fitPanes, bytesOf, LIMIT, type PaneBody, type Pane, type PaneItem, type Fitted } from './panes.js';
export { readStateLoop, within, NO_LAYOUT_YET, readAfter, FIRST_DELAY, LAST_DELAY, type StartDeps } from './start.js';
export {
  KINDS, CLOSABLE, pick, textOf, readNotice, fromConnection, type Kind, type Notice, type Shown, type StripState,
} from './notices.js';
export { restoreFrom, defaultLayout, pruneFolds, type Restored, type Layout, type Accepts } from './restore.js';
export { Store } from './store.js';
export {
  SettingsSaver, readFirst, CANNOT_SAVE, CANNOT_READ_AGAIN, NOT_SAVED_LEAD, NOT_SAVED_REST, type FirstRead, type SaverDeps,
} from './settings.js';
