// The main window's start: the events that change its state are followed first (what comes
// before the state is in place is held and applied once it is), then "read_state" is asked
// until it answers; the answer feeds the stores (the keymaps through the window's keymaps
// store, which takes them from `first`), restores the layout and the open items (or
// the defaults, written at once) and gives the first notice. The two writers of the layout and
// the open items send at once while the connection is not connected and one at a time while
// it is; their answers turn the disk-full state on ("waiting") and off ("saved").
import type { Choice, Follower } from '../core/appearance.js';
import { appearanceOf } from '../core/appearance.js';
import type { ConnectionState } from '../core/checks.js';
import type { MainClient } from '../core/ipc/client.js';
import {
  RecordWriter, Store, defaultLayout, fromConnection, readNotice, readStateLoop, restoreFrom, within,
  type Layout, type Restored,
} from '../core/records/index.js';
import type { SettingsRecord } from '../core/subscriptions.js';
import { NoticeStrip } from './strip.js';

export const CANNOT_RESTORE = 'Brelk cannot restore the layout that came, so it opens the default layout.';
const FIRST_WAIT = 50;

export interface MainState {
  choice: Store<Choice>;
  settings: Store<unknown>;
  walkthrough: Store<unknown>;
  recentItems: Store<unknown>;
  recent: Store<unknown>;
  layout: Store<Layout>;
  openItems: Store<unknown[]>;
  diskFull: Store<boolean>;
  // Whether the answer of "read_state" is in place.
  ready: Store<boolean>;
  // The answer of "read_state" (null when the window closed first), whose keymaps the
  // window's keymaps store takes in.
  first: Promise<unknown>;
  strip: NoticeStrip;
  // The whole layout object after a change of the layout state.
  putLayout(layout: Layout): Promise<boolean>;
  putOpenItems(items: unknown[]): Promise<boolean>;
}

const sleep = (ms: number) => new Promise<void>((resolve) => setTimeout(resolve, ms));

let started: MainState | null = null;

// The state of this window once started (null before).
export function mainState(): MainState | null {
  return started;
}

export function startState(client: MainClient, appearance: Follower, scheme: { matches: boolean }): MainState {
  const strip = new NoticeStrip(() => client.noticeClose({ notice: 'store-corrupt' }));
  const state: Omit<MainState, 'putLayout' | 'putOpenItems' | 'first'> = {
    choice: new Store<Choice>('system'), settings: new Store<unknown>(null),
    walkthrough: new Store<unknown>(null), recentItems: new Store<unknown>(null), recent: new Store<unknown>(null),
    layout: new Store<Layout>(defaultLayout()), openItems: new Store<unknown[]>([]), diskFull: new Store(false),
    ready: new Store(false), strip,
  };
  let connection = 'starting';
  let closed = false;
  let servingNow: (() => void)[] = [];
  const onConnection = (s: ConnectionState) => {
    connection = s.state;
    if (connection === 'connected') {
      const waiting = servingNow;
      servingNow = [];
      for (const go of waiting) go();
    }
  };
  const onDaemonNotices = (list: unknown) => {
    const read = fromConnection(list);
    strip.update({ connection: read.notices, connectionDisk: read.disk });
  };
  state.diskFull.follow((on) => strip.update({ diskFull: on }));

  // Held until the state is in place: only the last of each.
  const held = new Map<string, () => void>();
  const when = (name: string, apply: () => void) => {
    if (state.ready.value) apply();
    else held.set(name, apply);
  };
  const applyChoice = (choice: Choice) => {
    state.choice.set(choice);
    appearance.change({ choice, appearance: choice === 'system' ? (scheme.matches ? 'dark' : 'light') : choice });
  };
  client.onAppearance((payload) => {
    const next = appearanceOf(payload);
    if (next) when('appearance', () => { state.choice.set(next.choice); appearance.change(next); });
  });
  client.onSettings((record: SettingsRecord) => when('settings', () => state.settings.set(record.settings)));
  client.onWaiting((waiting) => when('waiting', () => state.diskFull.set(waiting === true)));
  client.onNotice((payload) => when('notice', () => strip.update({ last: readNotice(payload) })));
  client.onNotices((list) => onDaemonNotices(list));
  client.onConnection(onConnection);
  client.connectionGet().then((now) => {
    const o = now as { state: ConnectionState | null; notices?: unknown };
    if (o.state) onConnection(o.state);
    onDaemonNotices(o.notices);
  }, (failure: unknown) => console.error('Brelk cannot read the state of the connection.', failure));
  window.addEventListener('pagehide', () => { closed = true; }, { once: true });

  const answered = (answer: unknown) => {
    if (answer === 'waiting') state.diskFull.set(true);
    else if (answer === 'saved') state.diskFull.set(false);
  };
  const sendAtOnce = () => connection !== 'connected';
  const layoutWriter = new RecordWriter<Layout>({ label: 'write_layout', write: (body) => client.writeLayout({ body }), onAnswer: answered, sendAtOnce });
  const itemsWriter = new RecordWriter<unknown[]>({ label: 'write_open_items', write: (body) => client.writeOpenItems({ body }), onAnswer: answered, sendAtOnce });

  const apply = (answer: unknown) => {
    let restored: Restored;
    try {
      restored = restoreFrom(answer);
    } catch (failure) {
      console.error(CANNOT_RESTORE, failure);
      restored = restoreFrom({ layout: null, openItems: null, unreadable: ['layout'] });
    }
    applyChoice(restored.choice);
    if (restored.settings !== undefined) state.settings.set(restored.settings);
    state.walkthrough.set(restored.walkthrough ?? null);
    state.recentItems.set(restored.recentItems ?? null);
    state.recent.set(restored.recent ?? null);
    state.layout.set(restored.layout);
    state.openItems.set(restored.openItems);
    layoutWriter.base(restored.layoutBase);
    itemsWriter.base(restored.itemsBase);
    strip.update({ started: restored.notice, restore: restored.restore, restoreItems: restored.restoreItems });
    if (restored.rewriteLayout) void layoutWriter.put(restored.layout);
    if (restored.rewriteItems) void itemsWriter.put([]);
    state.ready.set(true);
    for (const go of held.values()) go();
    held.clear();
  };

  const first = readStateLoop({
    readState: () => client.readState(),
    serving: () => (connection === 'connected' ? Promise.resolve() : new Promise<void>((go) => servingNow.push(go))),
    sleep,
    closed: () => closed,
  });
  // The skeleton shows while the first answer is more than 50 ms away.
  void within(first, FIRST_WAIT, sleep).then((soon) => {
    if (soon === undefined) document.documentElement.dataset.skeleton = 'true';
  });
  void first.then((answer) => {
    delete document.documentElement.dataset.skeleton;
    if (answer !== null) apply(answer);
  });

  started = {
    ...state,
    first,
    putLayout: (layout) => layoutWriter.put(layout),
    putOpenItems: (items) => itemsWriter.put(items),
  };
  return started;
}
