// The File menu's two terminal items: the window's flags sent through "terminal_menu" whenever
// the pair changes; a failed send forgets the pair, so the next change sends it again.
import { isolated, isolatedIn } from '../bidi.js';
import type { Log } from '../log.js';

export interface MenuFlags {
  newTerminal: boolean;
  closeTerminal: boolean;
}

export class TerminalMenu {
  private last: string | null = null;

  constructor(private readonly send: (flags: MenuFlags) => Promise<unknown>, private readonly log: Log) {}

  set(flags: MenuFlags): void {
    const key = `${flags.newTerminal}/${flags.closeTerminal}`;
    if (key === this.last) return;
    this.last = key;
    this.send(flags).catch(() => {
      this.log('Brelk cannot set the File menu, so it sends the state again at the next change.');
      if (this.last === key) this.last = null;
    });
  }
}

// A terminal can be opened: a project is shown, it is made, its home folder is there, and the
// grid can act.
export function canOpen(project: { state: string; homeMissing: boolean } | null, actionable: boolean): boolean {
  return project !== null && project.state !== 'making' && !project.homeMissing && actionable;
}

// The failure notice of the grid. The path is outside text inside the sentence (and the
// daemon's reason may quote it): a bidirectional control in it stays within it.
export function failureNotice(action: string, path: string, reason: string): string {
  return path === '' ? `Brelk could not ${action}. ${reason}` : `Brelk could not ${action} in ${isolated(path)}. ${isolatedIn(reason, path)}`;
}
