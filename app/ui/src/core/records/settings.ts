// The Settings page's read and write of the settings. The first read counts only when its
// settings, section and choice all read; else the page shows defaults with its controls off.
// A change applies at once in the page and is then written as the whole settings object, one
// write at a time: changes made during a write are merged (later members win) and written, with
// the rest of the current settings, when it ends. "saved" hides the not-saved callout, any
// other answer shows it; after a failure the page reads the settings again and takes them.
import { consoleLog, type Log } from '../log.js';
import { isObject, isOneOf, type Obj } from '../read.js';
import { SECTIONS, readSettings, type Section, type SettingsRecord } from '../subscriptions.js';
import { UNREADABLE } from '../read.js';
import { sortedText } from './writer.js';

export const CANNOT_SAVE = 'Brelk cannot save the settings.';
export const CANNOT_READ_AGAIN = 'Brelk cannot read the settings.';
export const NOT_SAVED_LEAD = 'Brelk cannot save your settings.';
export const NOT_SAVED_REST = 'They apply until you quit Brelk. Brelk tries again with each change.';

export interface FirstRead {
  record: SettingsRecord;
  section: Section;
  choice: 'system' | 'light' | 'dark';
}

const isChoice = isOneOf(['system', 'light', 'dark']);

// The answer of "settings_read" when all of it reads; null otherwise.
export function readFirst(answer: unknown): FirstRead | null {
  const record = readSettings(answer);
  if (record === UNREADABLE || !isObject(answer)) return null;
  if (!isOneOf(SECTIONS)(answer.section) || !isChoice(answer.choice)) return null;
  return { record, section: answer.section as Section, choice: answer.choice as FirstRead['choice'] };
}

export interface SaverDeps {
  write(body: Obj): Promise<unknown>;
  read(): Promise<unknown>;
  // The settings the page shows now (after a change, and after a read that followed a failure).
  show(settings: Obj): void;
  callout(shown: boolean): void;
  log?: Log;
}

export class SettingsSaver {
  private writing = false;
  private pending: Obj | null = null;
  private readonly log: Log;

  constructor(private current: Obj, private readonly deps: SaverDeps) {
    this.log = deps.log ?? consoleLog;
  }

  get settings(): Obj {
    return this.current;
  }

  // The settings as announced by the native side. The announcement of a write still under way
  // predates the changes made since: they stay on top, to be written next.
  take(settings: Obj): void {
    this.current = this.pending ? { ...settings, ...this.pending } : settings;
  }

  // Applies `change` at once, then writes; resolves when the writes it started have ended.
  async change(change: Obj): Promise<void> {
    this.current = { ...this.current, ...change };
    this.deps.show(this.current);
    if (this.writing) {
      this.pending = { ...(this.pending ?? {}), ...change };
      return;
    }
    this.writing = true;
    try {
      let body: Obj | null = this.current;
      while (body) {
        await this.writeOnce(body);
        body = this.pending ? this.current : null;
        this.pending = null;
      }
    } finally {
      this.writing = false;
    }
  }

  private async writeOnce(body: Obj): Promise<void> {
    try {
      const answer = await this.deps.write(body);
      this.deps.callout(answer !== 'saved');
      return;
    } catch (failure) {
      this.log(CANNOT_SAVE, failure);
    }
    try {
      const again = readSettings(await this.deps.read());
      if (again === UNREADABLE) throw new Error('the settings do not read');
      // A change made meanwhile stays the page's own.
      if (!this.pending) {
        this.current = again.settings;
        this.deps.show(this.current);
      }
      // Applied but not saved: the settings read are the ones written.
      if (sortedText(again.settings) === sortedText(body)) this.deps.callout(true);
    } catch (failure) {
      this.log(CANNOT_READ_AGAIN, failure);
      this.deps.callout(true);
    }
  }
}
