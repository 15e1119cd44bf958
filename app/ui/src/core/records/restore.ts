// What the main window takes from the answer of "read_state": the layout and the open items it
// restores (or the defaults, with the rewrites and notices of a failure), and the records that
// go to the stores.
import { isObject } from '../read.js';
import { readNotice, type Notice } from './notices.js';

export type Layout = Record<string, unknown>;
export const defaultLayout = (): Layout => ({ folds: {} });
// The members by which a layout of an older shape is known.
const OLDER = ['left', 'right', 'bottom', 'list'];

export interface Restored {
  layout: Layout;
  openItems: unknown[];
  // The writers' bases: none for a layout that failed or was older, none for failed items.
  layoutBase?: Layout;
  itemsBase?: unknown[];
  // Written at once: the default layout, an empty list of items.
  rewriteLayout: boolean;
  rewriteItems: boolean;
  // The notices "restore" and "restoreItems".
  restore: boolean;
  restoreItems: boolean;
  choice: 'system' | 'light' | 'dark';
  settings: unknown;
  keymaps: unknown;
  walkthrough: unknown;
  recentItems: unknown;
  recent: unknown;
  notice: Notice | null;
}

export type Accepts = (value: unknown) => boolean;
const anyLayout: Accepts = (v) => isObject(v);
const anyItems: Accepts = (v) => Array.isArray(v);

// Throws on an answer that is not an object: the window then opens the default layout.
export function restoreFrom(answer: unknown, acceptsLayout: Accepts = anyLayout, acceptsItems: Accepts = anyItems): Restored {
  if (!isObject(answer)) throw new Error('the state is not an object');
  const unreadable = Array.isArray(answer.unreadable) ? answer.unreadable : [];
  const out: Restored = {
    layout: defaultLayout(), openItems: [], rewriteLayout: false, rewriteItems: false, restore: false, restoreItems: false,
    choice: answer.choice === 'light' || answer.choice === 'dark' ? answer.choice : 'system',
    settings: answer.settings, keymaps: answer.keymaps, walkthrough: answer.walkthrough,
    recentItems: answer.recentItems, recent: answer.recent, notice: readNotice(answer.notice),
  };
  const layout = answer.layout;
  if (unreadable.includes('layout') || (layout !== null && layout !== undefined && !acceptsLayout(layout))) {
    out.restore = true;
    out.rewriteLayout = true;
  } else if (isObject(layout) && OLDER.some((k) => k in layout)) {
    out.rewriteLayout = true;
  } else if (isObject(layout)) {
    out.layout = layout;
    out.layoutBase = layout;
  }
  const items = answer.openItems === null || answer.openItems === undefined ? [] : answer.openItems;
  if (unreadable.includes('openItems') || !acceptsItems(items)) {
    out.restoreItems = true;
    out.rewriteItems = true;
  } else {
    out.openItems = items as unknown[];
    out.itemsBase = items as unknown[];
  }
  return out;
}

// The layout as it is written: its folds keep the entry "sidebar" and the entries whose first
// path segment names a project that exists; `projects` null (the list is still loading) keeps
// them all.
export function pruneFolds(layout: Layout, projects: readonly number[] | null): Layout {
  if (projects === null || !isObject(layout.folds)) return layout;
  const ids = new Set(projects.map(String));
  const folds = Object.fromEntries(Object.entries(layout.folds).filter(([key]) => key === 'sidebar' || ids.has(key.split('/')[0]!)));
  return { ...layout, folds };
}
