// The Go to box's recent files as the window keeps them: restored from the start answer's
// `recentItems` once the window's state is in place, and each project's files put again after
// every change of them.
import { readRecents } from '../../core/records/view.js';
import { RecentFiles, type FileRef } from '../../core/search/goto.js';
import type { MainState } from '../state.js';

export class KeptRecentFiles extends RecentFiles {
  private restoring = false;

  constructor(private readonly state: MainState | null) {
    super();
    if (!state) return;
    const restore = () => {
      if (!state.ready.value) return;
      stop();
      // Files shown before the state came go over the kept ones, then the projects they
      // changed are noted: what is put is the kept list with them, never them alone.
      const early = [...this.list].reverse();
      const changed = new Set(early.map((row) => row.project));
      // Oldest first: each shown file goes to the top.
      this.restoring = true;
      for (const row of readRecents(state.recentItems.value)) this.shown(row, row.at);
      for (const row of early) this.shown(row, row.at);
      this.restoring = false;
      for (const project of changed) this.note(project);
    };
    const stop = state.ready.follow(restore);
    restore();
  }

  override shown(file: FileRef, at: number): void {
    super.shown(file, at);
    this.note(file.project);
  }

  override drop(project: number, gone: readonly { folder: string; path: string }[]): void {
    const before = this.of(project).length;
    super.drop(project, gone);
    if (this.of(project).length !== before) this.note(project);
  }

  private note(project: number): void {
    // Before the state is in place nothing is noted: the kept list is not known yet.
    if (this.restoring || !this.state || !this.state.ready.value) return;
    this.state.recentChanged(project, () => this.of(project));
  }
}
