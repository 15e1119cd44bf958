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
      // Oldest first: each shown file goes to the top.
      this.restoring = true;
      for (const row of readRecents(state.recentItems.value)) this.shown(row, row.at);
      this.restoring = false;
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
    if (this.restoring || !this.state) return;
    this.state.recentChanged(project, () => this.of(project));
  }
}
