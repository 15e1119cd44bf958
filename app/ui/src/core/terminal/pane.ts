// A terminal pane's workings, apart from its page: the attach loop, the stream reader behind it,
// what the pane sends (input, sizes, seen marks, clears, new shells), the ended text and the
// jumps to search hits. The page gives it a screen (the emulator's adapter) and a host for what
// it shows around the screen.
import type { ConnectionState, FolderState, TerminalRecord } from '../checks.js';
import type { Log } from '../log.js';
import type { StreamMessage } from '../stream.js';
import { endedText } from './ended.js';
import { HeldInput } from './input.js';
import type { TerminalList } from './list.js';
import { OffsetIndex } from './offsets.js';
import { StreamReader } from './reader.js';
import type { FindOptions, Screen } from './screen.js';
import { SizeSends } from './resizes.js';
import { SizedScreen } from './sized.js';

export type Args = Record<string, unknown>;

export interface PaneClient {
  terminalAttach(args: Args, onMessage: (m: StreamMessage) => void): { token: number; done: Promise<unknown> };
  terminalDetach(args: Args): Promise<unknown>;
  terminalAck(args: Args): Promise<unknown>;
  terminalInput(args: Args): Promise<unknown>;
  terminalResize(args: Args): Promise<unknown>;
  terminalSeen(args: Args): Promise<unknown>;
  terminalClear(args: Args): Promise<unknown>;
  terminalNewShell(args: Args): Promise<unknown>;
}

export interface FolderFacts {
  shown: string;
  name: string;
  state: FolderState | null;
}

export interface PaneHost {
  // The columns and rows the pane's area holds; null while it is hidden, folded or gone.
  measure(): { cols: number; rows: number } | null;
  // The pane's notice over its screen (null takes it away).
  notice(text: string | null): void;
  // The text of an ended pane (null while the shell runs).
  ended(text: string | null): void;
  // The terminal's folder, for the ended text.
  folder(record: TerminalRecord): FolderFacts;
  // A new shell failed with a failure the pane does not show itself.
  newShellFailed(reason: string): void;
  // A new shell runs: the grid's failure notice goes.
  newShellRuns(): void;
  setTimer(run: () => void, ms: number): unknown;
  clearTimer(timer: unknown): void;
  log: Log;
  // The clock of the size sends (Date.now when not given).
  now?(): number;
  // The agents that run in the terminal now (none for a plain shell).
  agents?(): readonly PaneAgent[];
}

// What the seen marks need of an agent of the terminal.
export interface PaneAgent {
  id: number;
  state: string;
  unseen?: boolean;
}

export type Phase = 'idle' | 'attaching' | 'attached' | 'failed';
export type InputState = 'live' | 'waiting' | 'ended';

export interface JumpRequest {
  offset: number;
  query: string;
  options: FindOptions;
}

const FIRST_DELAY = 1000;
const MOST_DELAY = 30_000;
const JUMP_HELD = 5000;
export const OLDER_THAN_KEPT = 'This line is older than the terminal keeps on screen.';

const isObj = (v: unknown): v is Record<string, unknown> => typeof v === 'object' && v !== null;

export class PaneCore {
  phase: Phase = 'idle';
  readonly index: OffsetIndex;
  readonly reader: StreamReader;
  // The screen in the order of the output, drawing a replay at the sizes it was written for.
  readonly sized: SizedScreen;
  private token: number | null = null;
  private gone = false;
  private delay = FIRST_DELAY;
  private retry: unknown = null;
  private connected = false;
  private size: { cols: number; rows: number } | null = null;
  private lastSize: string | null = null;
  private readonly sizes: SizeSends;
  private seen = new Set<string>();
  private agentsSeen = new Set<string>();
  private starting: TerminalRecord | null | false = false;
  private code: string | null = null;
  private jump: { request: JumpRequest; timer: unknown } | null = null;
  private prompted = false;
  private promptWaiters: (() => void)[] = [];
  private readonly held = new HeldInput();

  constructor(
    readonly terminal: string,
    private readonly client: PaneClient,
    private readonly screen: Screen,
    private readonly host: PaneHost,
    private readonly list: TerminalList,
  ) {
    this.sized = new SizedScreen(screen, () => this.record?.sizes, () => this.index.reflow());
    this.index = new OffsetIndex(this.sized);
    this.reader = new StreamReader({
      index: this.index,
      sizes: this.sized,
      log: host.log,
      clearScreen: () => this.sized.clear(),
      ack: (offset) => client.terminalAck({ terminal, offset }),
      ended: (e) => list.ended(terminal, e),
      gate: () => {
        this.sendHeld();
        this.tryJump();
      },
    });
    this.sizes = new SizeSends({
      send: (size) => client.terminalResize({ terminal, cols: size.cols, rows: size.rows }),
      failed: () => {
        host.log('Brelk cannot send the size of the terminal, so it sends it again with the next fit.');
        this.lastSize = null;
      },
      now: () => host.now?.() ?? Date.now(),
      setTimer: (run, ms) => host.setTimer(run, ms),
      clearTimer: (t) => host.clearTimer(t),
    });
    screen.onData((data) => this.input({ terminal, data }));
    // Bytes the emulator gives as a binary string (old mouse reports) go as bytes, not as text.
    screen.onBinary((binary) => this.input({ terminal, binary }));
  }

  get record(): TerminalRecord | undefined {
    return this.list.records.get(this.terminal);
  }

  get inputState(): InputState {
    const record = this.record;
    if (record && !record.running && this.starting === false) return 'ended';
    return this.phase === 'attached' && this.connected && !this.list.stale ? 'live' : 'waiting';
  }

  // The connection to the background process changed.
  connection(state: ConnectionState): void {
    const now = state.state === 'connected';
    const was = this.connected;
    this.connected = now;
    if (!now || was || this.gone) return;
    if (this.phase === 'idle' || this.phase === 'failed') {
      this.delay = FIRST_DELAY;
      this.attach();
    } else if (this.phase === 'attached') {
      this.fit(true);
      this.sendHeld();
    }
  }

  private attach(): void {
    if (this.retry !== null) this.host.clearTimer(this.retry);
    this.retry = null;
    this.phase = 'attaching';
    this.reader.waiting = true;
    const { token, done } = this.client.terminalAttach({ terminal: this.terminal, offset: null }, (m) => {
      if (this.gone) return;
      this.reader.read(m);
      // A start without older output to replay leaves the gate open: the jump can look now.
      if (m.tag === 'streamStart') this.tryJump();
    });
    this.token = token;
    done.then(() => {
      if (this.gone) {
        this.detach(token);
        return;
      }
      this.phase = 'attached';
      this.delay = FIRST_DELAY;
      this.host.notice(null);
      this.fit(true);
      this.tryJump();
      this.refresh();
    }, () => {
      this.detach(token);
      if (this.token === token) this.token = null;
      if (this.gone) {
        this.host.log('Brelk cannot attach the terminal, and its pane is gone, so it does not try again.');
        return;
      }
      this.host.log(`Brelk cannot attach the terminal, so it tries again in ${this.delay} ms.`);
      this.phase = 'failed';
      this.host.notice('Brelk could not open the terminal. It tries again.');
      if (this.connected) {
        this.retry = this.host.setTimer(() => {
          this.retry = null;
          if (this.connected && !this.gone) this.attach();
        }, this.delay);
      }
      this.delay = Math.min(this.delay * 2, MOST_DELAY);
    });
  }

  private detach(token: number): void {
    this.client.terminalDetach({ terminal: this.terminal, token })
      .catch(() => this.host.log('Brelk cannot detach the terminal.'));
  }

  // The pane goes away.
  dispose(): void {
    if (this.gone) return;
    this.gone = true;
    if (this.retry !== null) this.host.clearTimer(this.retry);
    this.retry = null;
    if (this.jump) this.host.clearTimer(this.jump.timer);
    this.jump = null;
    if (this.token !== null) this.detach(this.token);
    this.token = null;
    this.sizes.stop();
  }

  // Typed or emulator data: sent while the terminal takes input; typed text is kept until it
  // does (a new pane, a project just shown, a replay, a reconnection), other data is dropped.
  private input(args: Args): void {
    if (this.inputState === 'live' && this.reader.gateOpen) {
      this.sendHeld();
      this.sendInput(args);
    } else if (this.inputState !== 'ended' && typeof args.data === 'string') {
      this.held.keep(args.data);
    }
  }

  private sendInput(args: Args): void {
    this.client.terminalInput(args).catch(() => this.host.log('Brelk cannot send the input.'));
  }

  // Sends the kept text once the terminal takes input; an ended terminal forgets it.
  private sendHeld(): void {
    if (this.held.size === 0 || this.gone) return;
    const state = this.inputState;
    if (state === 'ended') this.held.take();
    else if (state === 'live' && this.reader.gateOpen) this.sendInput({ terminal: this.terminal, data: this.held.take() });
  }

  // A key the page saw before the emulator: true when the pane takes it (the emulator does not).
  key(key: string, modifiers: boolean): boolean {
    const state = this.inputState;
    // Tab goes to the emulator while the pane waits: what it types is kept with the rest.
    if (state === 'ended' && key === 'Tab') return true;
    if (state === 'ended' && key === 'Enter' && !modifiers) {
      void this.newShell();
      return true;
    }
    return false;
  }

  // Measures the pane and sends its size when it changed (or always, when forced).
  fit(force = false): void {
    if (this.gone) return;
    const measured = this.host.measure();
    if (!measured) return;
    const size = { cols: Math.max(2, measured.cols), rows: Math.max(1, measured.rows) };
    if (!this.size || this.size.cols !== size.cols || this.size.rows !== size.rows) {
      if (this.size && this.size.cols !== size.cols) this.index.reflow();
      this.size = size;
      this.sized.resize(size.cols, size.rows);
    }
    if (!this.connected) return;
    const key = `${size.cols}x${size.rows}`;
    if (!force && key === this.lastSize) return;
    this.lastSize = key;
    this.sizes.queue(size);
  }

  // A border of the grid is dragged (the size sends are spaced) or let go (the last size goes).
  dragging(on: boolean): void {
    if (on) this.sizes.dragStart();
    else this.sizes.dragEnd();
  }

  // Each live agent of the terminal that is unseen is marked seen once per agent and state,
  // while the pane shows and the connection serves; a failure tries again at the next change.
  private markAgentsSeen(): void {
    if (!this.connected || !this.host.measure()) return;
    for (const agent of this.host.agents?.() ?? []) {
      if (agent.state === 'ended' || !agent.unseen) continue;
      const pair = `${agent.id}/${agent.state}`;
      if (this.agentsSeen.has(pair)) continue;
      this.agentsSeen.add(pair);
      this.client.terminalSeen({ terminal: this.terminal }).catch(() => {
        this.host.log('Brelk cannot mark the agent as seen.');
        this.agentsSeen.delete(pair);
      });
    }
  }

  // The terminal's record changed (or the list, or the pane was shown): seen marks, the end of
  // a new shell's start, the ended text.
  refresh(): void {
    if (this.gone) return;
    const record = this.record;
    if (!record) return;
    this.sendHeld();
    if (this.starting !== false && record !== this.starting) {
      this.starting = false;
      if (record.running) {
        this.code = null;
        this.host.newShellRuns();
      }
    }
    if (record.unseen && this.connected && this.host.measure()) {
      const pair = `${record.next_offset}/${record.status}`;
      if (!this.seen.has(pair)) {
        this.seen.add(pair);
        this.client.terminalSeen({ terminal: this.terminal }).catch(() => {
          this.host.log('Brelk cannot mark the output as seen.');
          this.seen.delete(pair);
        });
      }
    }
    this.markAgentsSeen();
    if (this.inputState === 'ended') {
      const f = this.host.folder(record);
      this.host.ended(endedText({
        cause: record.cause, reason: record.reason, path: record.path, mac_restarted: record.mac_restarted,
        shown: f.shown, name: f.name, folder: f.state, code: this.code,
      }));
    } else {
      this.host.ended(null);
    }
  }

  clear(): void {
    if (!this.connected || this.list.stale) return;
    this.client.terminalClear({ terminal: this.terminal }).then(() => {
      this.index.reset();
      this.screen.clear(true);
    }, () => this.host.log('Brelk cannot clear the scrollback.'));
  }

  async newShell(): Promise<void> {
    if (!this.connected || this.list.stale) return;
    this.starting = this.record ?? null;
    this.code = null;
    this.refresh();
    this.fit(true);
    try {
      await this.client.terminalNewShell({ terminal: this.terminal });
    } catch (e) {
      this.host.log('Brelk cannot start a new shell, so the terminal stays ended.');
      const code = isObj(e) && typeof e.code === 'string' ? e.code : null;
      if (code !== null && code !== 'error' && code !== 'cannot-save') this.code = code;
      else this.host.newShellFailed(isObj(e) && typeof e.reason === 'string' ? e.reason : String(e));
      this.starting = false;
      this.refresh();
    }
  }

  // Opens the find bar at the line of a search hit, once the pane can.
  jumpTo(request: JumpRequest): void {
    if (this.jump) this.host.clearTimer(this.jump.timer);
    const timer = this.host.setTimer(() => { if (this.jump?.timer === timer) this.jump = null; }, JUMP_HELD);
    this.jump = { request, timer };
    this.tryJump();
  }

  // The jump looks for its line once the stream has started and its replay is drawn: before, the
  // screen holds none of the output the hit was found in.
  private tryJump(): void {
    if (!this.jump || this.gone || this.phase !== 'attached' || this.reader.waiting || !this.reader.gateOpen || !this.host.measure()) return;
    const { request, timer } = this.jump;
    this.jump = null;
    this.host.clearTimer(timer);
    const line = this.index.lineOf(request.offset);
    this.screen.find(request.query, request.options, line, line === null ? OLDER_THAN_KEPT : null);
  }

  // The shell integration's prompt mark reached the screen.
  prompt(): void {
    if (this.prompted) return;
    this.prompted = true;
    for (const f of this.promptWaiters.splice(0)) f();
  }

  // Resolves true at the first prompt, false when `ms` pass first.
  firstPrompt(ms: number): Promise<boolean> {
    if (this.prompted) return Promise.resolve(true);
    return new Promise((resolve) => {
      const timer = this.host.setTimer(() => resolve(false), ms);
      this.promptWaiters.push(() => { this.host.clearTimer(timer); resolve(true); });
    });
  }
}
