// The change marks of the file viewer: the lines of the editor's text that are added or modified
// against HEAD, marked in its gutter, with their summary in the status bar. The HEAD text comes
// from `gitDiff` with the project, folder and path alone, asked when a file shows, after each
// save, and when the file's git badges or its folder's state change; a later answer supersedes
// an earlier one. The editor's own edits are marked again at once, against the same HEAD text.
import { headText, lineMarks, marksSummary } from '../../core/git/marks.js';
import type { GitWatch } from '../../core/git/watch.js';
import type { MainClient } from '../../core/ipc/client.js';
import { el } from '../../shared/dom.js';
import type { CodeEditor } from '../editor.js';
import type { FileViewer } from '../files/viewer.js';

type Obj = Record<string, unknown>;

// What the statuses say of one file of a folder: its badges, staged and not, in a found
// repository too ("repo/path" in the folder).
function badgesOf(watch: GitWatch, folder: string, path: string): string {
  for (const s of watch.statuses()) {
    if (s.folder !== folder || !Array.isArray(s.status.files)) continue;
    for (const f of s.status.files as Obj[]) {
      if ((s.repo ? `${s.repo}/${f.path}` : f.path) === path) return `${f.badge}|${f.staged ?? ''}|${f.unstaged ?? ''}`;
    }
  }
  return '';
}

export class ChangeMarks {
  readonly summary = el('span', { className: 'change-marks', attrs: { 'aria-live': 'polite' } });
  private editor: CodeEditor | null = null;
  private decorations: { set(d: unknown[]): void; clear(): void } | null = null;
  private head: string | null = null;
  private asks = 0;
  private badges = '';
  private wasDirty = false;

  constructor(private readonly client: MainClient, private readonly viewer: FileViewer, private readonly watch: GitWatch) {
    this.summary.hidden = true;
    // The viewer makes its editor when it first shows a text: attach then.
    new MutationObserver(() => this.attach()).observe(viewer.node, { attributes: true, attributeFilter: ['data-shows'] });
    this.attach();
  }

  private attach(): void {
    if (this.editor || this.viewer.node.dataset.shows !== 'text') return;
    const editor = this.viewer.editor;
    this.editor = editor;
    this.decorations = editor.monaco.createDecorationsCollection() as unknown as { set(d: unknown[]): void; clear(): void };
    editor.monaco.onDidChangeModel(() => { this.wasDirty = false; this.ask(); });
    editor.monaco.onDidChangeModelContent(() => this.draw());
    editor.onDirty((dirty) => {
      // Clean again with the same document: it was saved.
      if (this.wasDirty && !dirty) this.ask();
      this.wasDirty = dirty;
    });
    this.ask();
  }

  // The git statuses or a folder's state changed: ask again when they concern the file.
  statusChanged(folder: string, folderState = false): void {
    const f = this.viewer.file;
    if (!f || f.folder !== folder) return;
    const now = badgesOf(this.watch, f.folder, f.path);
    if (!folderState && now === this.badges) return;
    this.ask();
  }

  private ask(): void {
    const f = this.viewer.file;
    const n = ++this.asks;
    this.head = null;
    this.draw();
    if (!f || this.viewer.node.dataset.shows !== 'text') return;
    this.badges = badgesOf(this.watch, f.folder, f.path);
    this.client.gitDiff({ project: f.project, folder: f.folder, path: f.path }).then((answer) => {
      if (n !== this.asks) return;
      this.head = headText(answer);
      this.draw();
    }, () => { /* no marks */ });
  }

  private draw(): void {
    const editor = this.editor;
    if (!editor || this.head === null || this.viewer.file === null) {
      this.decorations?.clear();
      this.summary.hidden = true;
      this.summary.textContent = '';
      return;
    }
    const marks = lineMarks(this.head, editor.text());
    const mark = (line: number, kind: 'added' | 'modified') => ({
      range: { startLineNumber: line, startColumn: 1, endLineNumber: line, endColumn: 1 },
      options: { isWholeLine: true, linesDecorationsClassName: `change-mark change-${kind}` },
    });
    this.decorations?.set([...marks.added.map((l) => mark(l, 'added')), ...marks.modified.map((l) => mark(l, 'modified'))]);
    this.summary.textContent = marksSummary(marks);
    this.summary.hidden = false;
    editor.node.dataset.marks = JSON.stringify(marks);
  }
}
