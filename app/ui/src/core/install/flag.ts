// The main window's flag of whether the default harness (the first of the list) has Brelk's
// tools. Install events set it; the record read at each connection sets it only when no install
// event came while it was read, since the event is the newer word.
import { consoleLog, type Log } from '../log.js';

export class InstalledFlag {
  value: boolean | null = null;
  private events = 0;
  private readonly listeners = new Set<() => void>();

  constructor(
    private readonly defaultHarness: () => { id: string; name: string } | undefined,
    private readonly record: () => Promise<unknown>,
    private readonly log: Log = consoleLog,
  ) {}

  listen(listener: () => void): () => void {
    this.listeners.add(listener);
    return () => { this.listeners.delete(listener); };
  }

  private set(value: boolean): void {
    const was = this.value;
    this.value = value;
    if (was !== value) for (const listener of [...this.listeners]) listener();
  }

  // A "brelk:install-state" event.
  event(harness: unknown, status: unknown): void {
    const first = this.defaultHarness();
    if (harness !== undefined && harness !== null && harness !== first?.id) return;
    this.events += 1;
    this.set(status === 'configured');
  }

  // The connection became connected: read the record again.
  async connected(): Promise<void> {
    const seen = this.events;
    try {
      const answer = await this.record();
      const installed = answer && typeof answer === 'object' ? (answer as { installed?: unknown }).installed : undefined;
      if (typeof installed !== 'boolean') throw new Error(`the answer has no "installed": ${JSON.stringify(answer)}`);
      if (this.events === seen) this.set(installed);
    } catch (failure) {
      this.log(`Brelk cannot read whether ${this.defaultHarness()?.name ?? 'the harness'} has Brelk's tools.`, failure);
    }
  }
}

export const NOTICE_LEAD = 'Your agent cannot read these threads.';
export const noticeRest = (name: string, manual: boolean) => (manual
  ? `${name} is not connected, and this harness has no channel into the conversation. Tell the agent that the threads wait.`
  : `${name} is not connected.`);

export interface NoticeThread {
  state?: unknown;
  turn?: unknown;
  delivery?: unknown;
}

// Whether the Threads tab shows the notice: the flag known to be false, not closed for the
// project, and a thread that waits for the agent.
export function noticeShows(flag: boolean | null, closed: boolean, threads: readonly NoticeThread[]): boolean {
  return flag === false && !closed && threads.some((t) => t.state !== 'pending' && t.state !== 'resolved' && t.turn === 'agent');
}

// The delivery the tab reads for its threads: "manual" when none has ended and one is manual.
export const manualDelivery = (threads: readonly NoticeThread[]): boolean =>
  !threads.some((t) => t.delivery === 'ended') && threads.some((t) => t.delivery === 'manual');
