// The main window's start: the events that change its state are followed first (what comes
// before the state is in place is held and applied once it is), then "read_state" is asked
// until it answers; the answer feeds the stores (the keymaps through the window's keymaps
// store, which takes them from `first`), restores the layout and the open items (or
// the defaults, written at once) and gives the first notice. The two writers of the layout and
// the open items send at once while the connection is not connected and one at a time while
// it is; their answers turn the disk-full state on ("waiting") and off ("saved").
//
// Beside them the window's other records: the view choices (written when the user switches one,
// restored once from the first answer of the shared "layout_get"), the walkthrough's seen steps,
// the recent files of each project (1,000 ms after its last change) and the frame's widths in
// the layout.
import type { Choice, Follower } from '../core/appearance.js';
import { appearanceOf } from '../core/appearance.js';
import type { ConnectionState } from '../core/checks.js';
import type { MainClient } from '../core/ipc/client.js';
import {
  RecordWriter, Store, defaultLayout, fromConnection, pruneFolds, readNotice, readStateLoop, restoreFrom, within,
  type Layout, type Restored,
} from '../core/records/index.js';
import {
  CANNOT_READ_VIEW, Debounced, readRecents, readSeen, recentBody, recentName, walkthroughBody, type KeptRecent, type ViewChoice, type WalkthroughBody,
} from '../core/records/view.js';
import type { SettingsRecord } from '../core/subscriptions.js';
import type { TerminalList } from '../core/terminal/list.js';
import type { Frame, Widths } from './frame/frame.js';
import { NoticeStrip } from './strip.js';
import { onViewSwitched, viewChoices, viewOptions } from './view.js';

export const CANNOT_RESTORE = 'Brelk cannot restore the layout that came, so it opens the default layout.';
const FIRST_WAIT = 50;
const RECENT_WAIT = 1000;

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
  putWalkthrough(seen: Iterable<string>): Promise<boolean>;
  // The files of a project's recent files changed: they are put 1,000 ms after the last change.
  recentChanged(project: number, files: () => readonly { folder: string; path: string; at: number }[]): void;
  // The terminal list, whose state allows the writes of the view choices and the walkthrough.
  followTerminals(list: TerminalList): void;
  // The frame's widths: restored from the layout, put in it when the user settles on one.
  followFrame(frame: Frame): void;
  // The identifiers of the projects (null while the list is loading), whose folds a layout keeps.
  followProjects(ids: () => readonly number[] | null): void;
}

// Every "layout_get" of the main window goes through one call: an asker while one is in flight
// gets its answer; each answer goes to the followers.
let layoutInFlight: Promise<unknown> | null = null;
const layoutFollowers = new Set<(answer: unknown) => void>();
export function sharedLayoutGet(client: Pick<MainClient, 'layoutGet'>): Promise<unknown> {
  if (layoutInFlight) return layoutInFlight;
  const call = client.layoutGet().then((answer) => {
    for (const follow of [...layoutFollowers]) follow(answer);
    return answer;
  });
  layoutInFlight = call;
  const done = () => { if (layoutInFlight === call) layoutInFlight = null; };
  call.then(done, done);
  return call;
}

const sleep = (ms: number) => new Promise<void>((resolve) => setTimeout(resolve, ms));

let started: MainState | null = null;

// The state of this window once started (null before).
export function mainState(): MainState | null {
  return started;
}

export function startState(client: MainClient, appearance: Follower, scheme: { matches: boolean }): MainState {
  const strip = new NoticeStrip(() => client.noticeClose({ notice: 'store-corrupt' }));
  const state: Omit<MainState, 'putLayout' | 'putOpenItems' | 'putWalkthrough' | 'recentChanged' | 'followTerminals' | 'followFrame' | 'followProjects' | 'first'> = {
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

  const answered = (answer: unknown) => {
    if (answer === 'waiting') state.diskFull.set(true);
    else if (answer === 'saved') state.diskFull.set(false);
  };
  const sendAtOnce = () => connection !== 'connected';
  const layoutWriter = new RecordWriter<Layout>({ label: 'write_layout', write: (body) => client.writeLayout({ body }), onAnswer: answered, sendAtOnce });
  const itemsWriter = new RecordWriter<unknown[]>({ label: 'write_open_items', write: (body) => client.writeOpenItems({ body }), onAnswer: answered, sendAtOnce });

  // The view choices and the walkthrough are written only while the terminal list is loaded,
  // not stale, and the connection is connected.
  let terminals: TerminalList | null = null;
  let projectIds: () => readonly number[] | null = () => null;
  const putLayout = (layout: Layout) => layoutWriter.put(pruneFolds(layout, projectIds()));
  const allowed = () => connection === 'connected' && terminals !== null && terminals.actionable && !terminals.stale;
  const viewWriter = new RecordWriter<ViewChoice>({
    label: 'record_write view', write: (body) => client.recordWrite({ name: 'view', body }), allowed,
  });
  const walkthroughWriter = new RecordWriter<WalkthroughBody>({
    label: 'record_write walkthrough', write: (body) => client.recordWrite({ name: 'walkthrough', body }), allowed,
  });
  // The last seen steps put, put again when the terminal list next loads (a put made while
  // writes were not allowed was dropped).
  let lastWalkthrough: WalkthroughBody | null = null;
  onViewSwitched((value) => { void viewWriter.put(value); });
  // The restore, once, from the first answer of "layout_get" that reaches the window.
  const restoreView = (answer: unknown) => {
    if (viewChoices.restored) return;
    const restored = viewChoices.restore(answer !== null && typeof answer === 'object' ? (answer as { view?: unknown }).view : undefined);
    stopRestore();
    if (!restored) return;
    viewWriter.base(restored.base);
    viewOptions.set(restored.value);
    if (restored.put) void viewWriter.put(restored.value);
  };
  layoutFollowers.add(restoreView);
  const stopRestore = () => layoutFollowers.delete(restoreView);
  const askView = () => {
    if (viewChoices.restored) return;
    sharedLayoutGet(client).catch((failure: unknown) => console.error(CANNOT_READ_VIEW, failure));
  };

  // The recent files of each project, by their own writer.
  const recentWriters = new Map<number, RecordWriter<unknown>>();
  const recentWriter = (project: number) => {
    let writer = recentWriters.get(project);
    if (!writer) {
      const name = recentName(project);
      writer = new RecordWriter<unknown>({ label: `record_write ${name}`, write: (body) => client.recordWrite({ name, body }) });
      recentWriters.set(project, writer);
    }
    return writer;
  };
  const recentFiles = new Map<number, () => readonly { folder: string; path: string; at: number }[]>();
  const recents = new Debounced(RECENT_WAIT, (project) => {
    const files = recentFiles.get(project);
    if (files) void recentWriter(project).put(recentBody(files()));
  }, { set: (run, ms) => setTimeout(run, ms), clear: (t) => clearTimeout(t as ReturnType<typeof setTimeout>) });

  // A file opened within the wait of closing is still kept.
  window.addEventListener('pagehide', () => { closed = true; recents.flush(); }, { once: true });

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
    walkthroughWriter.base(restored.walkthrough ? walkthroughBody(readSeen(restored.walkthrough)) : undefined);
    for (const [project, files] of byProject(readRecents(restored.recentItems))) recentWriter(project).base(recentBody(files));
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
    putLayout,
    putOpenItems: (items) => itemsWriter.put(items),
    putWalkthrough: (seen) => {
      lastWalkthrough = walkthroughBody(seen);
      return walkthroughWriter.put(lastWalkthrough);
    },
    recentChanged(project, files) {
      recentFiles.set(project, files);
      recents.changed(project);
    },
    followTerminals(list) {
      terminals = list;
      // Asked again when the list is next loaded while connected, until it is restored.
      // Each load also puts the view choices again: a switch made while the list was loading
      // was dropped (the writer skips a value equal to what the record holds).
      list.listen({
        ready: () => {
          if (connection !== 'connected') return;
          askView();
          if (viewChoices.restored && viewChoices.switchedAny) void viewWriter.put(viewChoices.value);
          if (lastWalkthrough) void walkthroughWriter.put(lastWalkthrough);
        },
      });
      if (list.isConnected) askView();
    },
    followProjects(ids) {
      projectIds = ids;
    },
    followFrame(frame) {
      const apply = () => {
        const widths = state.layout.value.widths;
        if (widths !== null && typeof widths === 'object') frame.setWidths(widths as Record<string, unknown>);
      };
      state.layout.follow(apply);
      apply();
      // Until the kept layout is in place a settled width is only held: the layout it would
      // join is the default one, whose put would replace the kept folds. Once restored, the
      // held width goes into the kept layout.
      // held width goes into the kept layout (and back onto the frame, which the restore moved).
      let heldWidths: Widths | null = null;
      const putWidths = (widths: Widths) => {
        const layout = { ...state.layout.value, widths };
        state.layout.set(layout);
        void putLayout(layout);
      };
      frame.onWidths((widths) => {
        if (!state.ready.value) heldWidths = { ...widths };
        else putWidths(widths);
      });
      const stopReady = state.ready.follow((ready) => {
        if (!ready) return;
        stopReady();
        const held = heldWidths;
        heldWidths = null;
        if (held) putWidths(held);
      });
    },
  };
  return started;
}

function byProject(rows: readonly KeptRecent[]): Map<number, KeptRecent[]> {
  const out = new Map<number, KeptRecent[]>();
  // Newest first, as the writers put them.
  for (const row of [...rows].reverse()) {
    if (!out.has(row.project)) out.set(row.project, []);
    out.get(row.project)!.push(row);
  }
  return out;
}
