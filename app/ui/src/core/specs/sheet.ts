// The sheet of the stores and repositories that hold task lists: the snapshot of the last stores
// answer (kept while the sheet is away), the last answer about the command-line program, and a
// status. A full read and a check of the program each run once at a time; a second ask joins the
// running one. Leaving the sheet stops the browse targets of the last answer.
import type { Log } from '../log.js';
import { isNumber, type Obj } from '../read.js';

export type SheetStatus = 'idle' | 'reading' | 'failed';
export const STORE_BANDS_OFF = 'not found: store bands are off';

export interface SheetCalls {
  specsStores(args: { project?: number; fresh?: boolean }): Promise<unknown>;
  specsCli(): Promise<unknown>;
  specsBrowse(goesOn: boolean): Promise<void>;
}

export class StoresSheet {
  snapshot: Obj | null = null;
  cli: Obj | null = null;
  status: SheetStatus = 'idle';
  // The project whose repositories the sheet lists beside the stores.
  project = 0;
  private readDone = false;
  private reading: Promise<void> | null = null;
  private checking: Promise<Obj | null> | null = null;
  private readonly listeners = new Set<() => void>();

  constructor(private readonly calls: SheetCalls, private readonly log: Log) {}

  subscribe(listener: () => void): () => void {
    this.listeners.add(listener);
    return () => { this.listeners.delete(listener); };
  }

  private changed(): void {
    for (const l of [...this.listeners]) l();
  }

  async enter(): Promise<void> {
    if (this.snapshot === null) {
      try {
        const answer = (await this.calls.specsStores({ project: this.project, fresh: false })) as Obj;
        if (isNumber(answer.at) && answer.at > 0 && this.snapshot === null) {
          this.snapshot = answer;
          this.changed();
        }
      } catch (failure) {
        this.log('Brelk cannot read the snapshot of the stores.', failure);
      }
    }
    if (!this.readDone) await this.read();
  }

  // The next entering makes a full read again.
  forgetRead(): void {
    this.readDone = false;
  }

  // A full read; while one runs, a second ask joins it.
  read(): Promise<void> {
    if (this.reading) return this.reading;
    this.readDone = true;
    this.reading = (async () => {
      this.status = 'reading';
      this.changed();
      try {
        const cli = this.cli ?? await this.check();
        const answer = { ...((await this.calls.specsStores({ project: this.project, fresh: true })) as Obj) };
        if (cli && cli.found === false && cli.store_list !== false) answer.off = STORE_BANDS_OFF;
        this.snapshot = answer;
        this.status = 'idle';
      } catch (failure) {
        this.log('Brelk cannot read the stores.', failure);
        this.status = 'failed';
      } finally {
        this.reading = null;
        this.changed();
      }
    })();
    return this.reading;
  }

  // Checks the command-line program; null when that failed.
  check(): Promise<Obj | null> {
    if (this.checking) return this.checking;
    this.checking = (async () => {
      try {
        this.cli = (await this.calls.specsCli()) as Obj;
        return this.cli;
      } catch (failure) {
        this.log('Brelk cannot check the CLI.', failure);
        return null;
      } finally {
        this.checking = null;
        this.changed();
      }
    })();
    return this.checking;
  }

  async leave(): Promise<void> {
    try {
      await this.calls.specsBrowse(false);
    } catch (failure) {
      this.log('Brelk cannot stop the browse targets.', failure);
    }
  }
}
