// The connection notice of the main window: which notice a state of the link gives, its texts and
// buttons, and when a passing state shows at all. No DOM here; the view is main/connection/.
//
//   noticeOf(state, context)   the notice of a state (null: none), as if it showed now
//   NoticeFollower             follows the states, the page's load, the log path and the quit
//                              key, and gives the notice to show (the 1,000 ms rule of passing
//                              states, on the clock the view gives it)
//   BUTTONS, failureLine       each action's button and command, and the line of its failure
import type { ConnectionState } from '../checks.js';

export type NoticeTone = 'neutral' | 'flagged';
export type NoticeAction = 'restart' | 'stopOther' | 'stopHung' | 'retry' | 'tryAgain' | 'quit';
// A segment of the rest of a notice: plain text, or a path (shown as a path).
export type Segment = string | { path: string };

export interface ConnectionNotice {
  // The row the notice comes from ("stopping.other", "cannotStart.newerSchema", ...).
  row: string;
  tone: NoticeTone;
  lead: string;
  rest: Segment[];
  actions: NoticeAction[];
}

export interface NoticeContext {
  // Whether the window has finished loading.
  loaded: boolean;
  // The daemon's log path ("" while unknown).
  log: string;
  // The key bound to quitting, as the window prints it ("" when none is bound).
  quitKey: string;
}

// The main window's command of each action: the client method it calls.
export type ActionMethod = 'daemonRestart' | 'daemonStopOther' | 'daemonStopHung' | 'crashRetry' | 'stopTryAgain' | 'quitAndStop';

export const BUTTONS: Readonly<Record<NoticeAction, { label: string; name: string; method: ActionMethod }>> = {
  restart: { label: 'Restart…', name: 'Restart the background process', method: 'daemonRestart' },
  stopOther: { label: 'Stop It…', name: "Stop the other copy's background process", method: 'daemonStopOther' },
  stopHung: { label: 'Stop It…', name: 'Stop the background process that does not answer', method: 'daemonStopHung' },
  retry: { label: 'Retry', name: 'Retry starting the background process', method: 'crashRetry' },
  tryAgain: { label: 'Try Again', name: 'Try stopping the background process again', method: 'stopTryAgain' },
  quit: { label: 'Quit Brelk', name: 'Quit Brelk', method: 'quitAndStop' },
};

export const failureLine = (action: NoticeAction): string => `Brelk cannot run the action ${action} of the notice.`;

// The states whose notice waits: shown only after 1,000 ms of passing states without a break.
export const PASSING_MS = 1000;
const PASSING = new Set(['starting', 'connecting', 'reconnecting', 'afterShutdown', 'stopping']);

export function isPassing(state: ConnectionState, loaded: boolean): boolean {
  return PASSING.has(state.state) || (state.state === 'connected' && !loaded);
}

const FILLS_IN = ' The window fills in when it answers.';
const NOT_AGAIN = ' Brelk does not start it again on its own.';
const CANNOT_START = 'The background process cannot start.';

const notice = (row: string, tone: NoticeTone, lead: string, rest: Segment[], actions: NoticeAction[] = []): ConnectionNotice =>
  ({ row, tone, lead, rest, actions });

const text = (v: unknown): string => (typeof v === 'string' ? v : String(v));

// "Quit Brelk with {quit key} and open it again", or without the key when none is bound.
const quitAndOpen = (quitKey: string): string =>
  (quitKey ? ` Quit Brelk with ${quitKey} and open it again` : ' Quit Brelk and open it again');

const STOPPING: Record<string, [string, string]> = {
  restart: ['Stopping the terminals.', ' The background process of this build starts when they end.'],
  other: ['Stopping the other background process.', ' This copy starts its own when it ends.'],
  hung: ['Stopping the background process.', ' Brelk starts a new one when it ends.'],
  quit: ['Stopping the terminals.', ' Brelk quits when they end.'],
};

export function noticeOf(state: ConnectionState, context: NoticeContext): ConnectionNotice | null {
  const log: Segment = { path: context.log };
  switch (state.state) {
    case 'starting':
      return notice('starting', 'neutral', 'Starting the background process.', [FILLS_IN]);
    case 'connecting':
      return notice('connecting', 'neutral', 'Connecting to the background process.', [FILLS_IN]);
    case 'reconnecting':
    case 'afterShutdown':
      return notice('reconnecting', 'neutral', 'Reconnecting to the background process.', [' What you see can be out of date.']);
    case 'connected':
      if (!context.loaded) return notice('connecting', 'neutral', 'Connecting to the background process.', [FILLS_IN]);
      if (state.build === 'older') {
        return notice('connected.older', 'neutral', 'The background process is an older build.',
          [' Your terminals keep running on it. Restart it to use this build. Restarting ends every terminal.'], ['restart']);
      }
      if (state.build === 'newer') {
        return notice('connected.newer', 'neutral', 'The background process is a newer build than this window.',
          [` Your terminals keep running on it.${quitAndOpen(context.quitKey)} to use the newer build.`]);
      }
      return null;
    case 'otherProtocol':
      if (state.age === 'older') {
        return notice('otherProtocol.older', 'flagged', 'The background process is an older build that this window cannot read.',
          [' Its terminals keep running, out of view. Restart it to use this build. Restarting ends every terminal.'], ['restart']);
      }
      if (state.age === 'newer') {
        return notice('otherProtocol.newer', 'flagged', 'The background process is a newer build that this window cannot read.',
          [` Its terminals keep running, out of view.${quitAndOpen(context.quitKey)} to use the newer build.`]);
      }
      return null;
    case 'hung':
      return notice('hung', 'flagged', 'The background process does not answer.', [
        ' It runs, but it sent nothing to this window in 5 seconds. Its terminals can still run, out of view. Its log is at ',
        log, '. Stop it, and Brelk starts a new one. Stopping it ends every terminal.',
      ], ['stopHung']);
    case 'refused':
      return notice('refused', 'flagged', 'Another copy of Brelk runs the background process.', [
        ' That copy is at ', { path: text(state.path) },
        ', and its background process does not accept this window. Its terminals keep running, out of view. '
        + 'Open that copy and choose Quit Brelk and Stop All Terminals, or stop it from here. Stopping it ends every terminal.',
      ], ['stopOther']);
    case 'crashLimit':
      return notice('crashLimit', 'flagged', 'The background process stopped 3 times in a minute.',
        [' Brelk does not start it again on its own. Its log is at ', { path: text(state.log) }, '.'], ['retry']);
    case 'cannotStart':
      if (state.reason === 'socketPathTooLong') {
        return notice('cannotStart.socketPathTooLong', 'flagged', CANNOT_START,
          [` Its socket path has ${text(state.bytes)} bytes, and the system allows 103: `, { path: text(state.path) }, '.', NOT_AGAIN]);
      }
      if (state.reason === 'newerSchema') {
        return notice('cannotStart.newerSchema', 'flagged', CANNOT_START,
          [" Brelk's saved state is from a newer build of Brelk. Open that build, or a later one."]);
      }
      if (state.reason === 'stateDoesNotOpen') {
        return notice('cannotStart.stateDoesNotOpen', 'flagged', CANNOT_START,
          [" It could not open Brelk's saved state in ", { path: text(state.path) }, '.', NOT_AGAIN]);
      }
      return null;
    case 'stateInUse':
      return notice('stateInUse', 'flagged', CANNOT_START,
        [' Another copy of Brelk has its saved state open. Quit that copy, and Brelk starts the background process on its own.']);
    case 'stopping': {
      const texts = STOPPING[text(state.stop)];
      return texts ? notice(`stopping.${text(state.stop)}`, 'neutral', texts[0], [texts[1]]) : null;
    }
    case 'stopTimeout':
      return notice(`stopTimeout.${text(state.stop)}`, 'flagged', 'The background process did not stop within 10 seconds.',
        [' Some terminals can still run. Its log is at ', log, '.'], state.stop === 'quit' ? ['quit', 'tryAgain'] : ['tryAgain']);
    default:
      return null;
  }
}

// The rest of a notice as one text, paths as they stand.
export const restText = (n: ConnectionNotice): string => n.rest.map((p) => (typeof p === 'string' ? p : p.path)).join('');

export interface Clock {
  set(run: () => void, ms: number): unknown;
  clear(handle: unknown): void;
}

// Follows what the notice depends on and calls `show` with the notice to show (null: none)
// whenever that changes.
export class NoticeFollower {
  private state: ConnectionState | null = null;
  private context: NoticeContext = { loaded: false, log: '', quitKey: '' };
  // The run of passing states under way: whether it began with "reconnecting", its timer, and
  // whether its 1,000 ms have passed.
  private run: { fromReconnecting: boolean; timer: unknown; due: boolean } | null = null;
  private shown: ConnectionNotice | null = null;

  constructor(private readonly show: (notice: ConnectionNotice | null) => void, private readonly clock: Clock) {}

  get current(): ConnectionNotice | null {
    return this.shown;
  }

  follow(state: ConnectionState): void {
    this.state = state;
    this.update();
  }

  set(change: Partial<NoticeContext>): void {
    this.context = { ...this.context, ...change };
    if (this.state) this.update();
  }

  private update(): void {
    const state = this.state!;
    if (!isPassing(state, this.context.loaded)) {
      if (this.run) this.clock.clear(this.run.timer);
      this.run = null;
      this.put(noticeOf(state, this.context));
      return;
    }
    if (!this.run) {
      const run = { fromReconnecting: state.state === 'reconnecting', timer: null as unknown, due: false };
      run.timer = this.clock.set(() => {
        if (this.run !== run) return;
        run.due = true;
        this.update();
      }, PASSING_MS);
      this.run = run;
    }
    if (!this.run.due) {
      this.put(null);
      return;
    }
    let next = noticeOf(state, this.context);
    if (next && this.run.fromReconnecting && (next.row === 'starting' || next.row === 'connecting')) {
      next = noticeOf({ state: 'reconnecting' }, this.context);
    }
    this.put(next);
  }

  private put(next: ConnectionNotice | null): void {
    if (same(next, this.shown)) return;
    this.shown = next;
    this.show(next);
  }
}

function same(a: ConnectionNotice | null, b: ConnectionNotice | null): boolean {
  if (a === null || b === null) return a === b;
  return a.row === b.row && a.lead === b.lead && restText(a) === restText(b) && a.actions.join() === b.actions.join();
}
