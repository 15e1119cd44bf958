// The diff view over the Main Stage: one file's two sides in Monaco's diff editor, or one line
// in their place, under a bar with the file's name, what it compares and, for a branch diff, its
// description. It reads when it opens and again when its folder's state or git status changes;
// a later read supersedes an earlier one. The right side is saved with `file_write` when it can
// be edited; while it holds unsaved edits a read again leaves the diff as it is (the folder of a
// file being edited changes all the time while agents work in it), and a failed save keeps them.
//
//   view.open(tab)          shows the diff of a file (a tab of the Git panel's row)
//   view.close()
//   view.folderChanged(id)  reads again when the diff is of that folder
//   view.dirty              the right side holds edits not saved
//   view.tab, view.answer   what it shows now (for the page tests)
//   view.editor             the diff editor (its Monaco instance: view.editor.monaco)
import {
  REVEAL, SHOW_FILE, branchDescription, branchFailureLine, diffLabel, diffLine, rightEditable, sameSides,
  type Against, type Diff,
} from '../../core/git/diff.js';
import type { MainClient } from '../../core/ipc/client.js';
import type { Log } from '../../core/log.js';
import { TRY_AGAIN, lineOfFailure } from '../../core/files/lines.js';
import { el } from '../../shared/dom.js';
import { DiffEditor } from '../editor.js';

export interface DiffTab {
  project: number;
  folder: string;
  repo?: string;          // a repository found inside the folder
  path: string;           // relative to the repository (to the folder without one)
  old?: string;
  against?: Against;
  both?: boolean;         // the file has staged changes as well (when the tab opened)
  folderShown: string;
}

const baseName = (path: string): string => path.split('/').pop() ?? path;
const inFolder = (tab: DiffTab, path: string): string => (tab.repo ? `${tab.repo}/${path}` : path);

export class DiffView {
  readonly node: HTMLElement;
  private readonly title = el('span', { className: 'diff-name' });
  private readonly label = el('span', { className: 'diff-label' });
  private readonly description = el('span', { className: 'diff-description' });
  private readonly same = el('span', { className: 'diff-same', text: 'No changes' });
  private readonly save = el('button', { className: 'button diff-save', text: 'Save', attrs: { type: 'button' } });
  private readonly message = el('div', { className: 'diff-message' });
  private readonly body = el('div', { className: 'diff-body' });
  private made: DiffEditor | null = null;
  private reads = 0;
  // The right side's text as read or last saved; null when it cannot be edited.
  private savedRight: string | null = null;
  tab: DiffTab | null = null;
  answer: Diff | null = null;
  editable = false;
  // Whether the file of a tab has changes in the index now (the Git panel's rows), or undefined
  // when not known: the label of an unstaged diff follows it as the file is staged or unstaged.
  stagedNow: ((tab: DiffTab) => boolean | undefined) | null = null;

  constructor(private readonly client: MainClient, private readonly dark: boolean, private readonly log: Log) {
    const close = el('button', { className: 'button diff-close', text: '×', attrs: { type: 'button', 'aria-label': 'Close the diff', title: 'Close the diff' } });
    close.addEventListener('click', () => this.close());
    this.save.addEventListener('click', () => void this.write());
    this.node = el('section', { className: 'diff-view', attrs: { 'aria-label': 'Diff' } },
      el('header', { className: 'diff-bar' }, this.title, this.label, this.description, this.same, this.save, close),
      this.message, this.body);
    this.node.hidden = true;
  }

  // The diff editor, made when first needed (the page has set up the editor's worker by then).
  get editor(): DiffEditor {
    if (this.made) return this.made;
    this.made = new DiffEditor(this.dark);
    this.body.append(this.made.node);
    return this.made;
  }

  open(tab: DiffTab): Promise<void> {
    this.tab = tab;
    this.answer = null;
    this.savedRight = null;
    this.node.hidden = false;
    this.title.textContent = baseName(tab.path);
    this.title.title = tab.path;
    this.relabel();
    this.description.textContent = '';
    return this.read();
  }

  // The terminals were brought forward: the diff stays open behind them until its row is opened
  // again.
  behind(): void {
    if (this.tab) this.node.hidden = true;
  }

  close(): void {
    this.tab = null;
    this.answer = null;
    this.savedRight = null;
    this.reads++;
    this.node.hidden = true;
  }

  get dirty(): boolean {
    return this.savedRight !== null && this.made !== null && this.editor.right() !== this.savedRight;
  }

  folderChanged(folder: string): void {
    if (this.tab?.folder !== folder) return;
    this.relabel();
    if (!this.dirty) void this.read();
  }

  // The label of what the sides are, from what the index holds of the file now.
  private relabel(): void {
    const tab = this.tab;
    if (tab) this.label.textContent = diffLabel(tab.against, this.stagedNow?.(tab) ?? tab.both);
  }

  private async read(): Promise<void> {
    const tab = this.tab;
    if (!tab) return;
    const n = ++this.reads;
    // A read of the tab shown (not of one just opened): edits made while it runs stay.
    const again = this.answer !== null;
    try {
      const answer = await this.client.gitDiff({
        project: tab.project, folder: tab.folder, path: inFolder(tab, tab.path),
        old: tab.old === undefined ? undefined : inFolder(tab, tab.old),
        against: tab.against === 'head' ? undefined : tab.against,
      }) as Diff;
      if (n !== this.reads || (again && this.dirty)) return;
      this.show(tab, answer);
    } catch (failure) {
      if (n === this.reads && !(again && this.dirty)) this.failed(tab, failure);
    }
  }

  private line(text: string, detail?: string, button?: string): void {
    this.message.replaceChildren(el('p', { className: 'diff-line', text }));
    if (detail) this.message.append(el('p', { className: 'diff-detail', text: detail }));
    if (button) {
      const b = el('button', { className: 'button', text: button, attrs: { type: 'button' } });
      b.addEventListener('click', () => this.act(button));
      this.message.append(b);
    }
    this.message.hidden = false;
    this.body.hidden = true;
    this.same.hidden = true;
    this.save.hidden = true;
  }

  private act(button: string): void {
    const tab = this.tab;
    if (!tab) return;
    const args = { project: tab.project, folder: tab.folder, path: inFolder(tab, tab.path) };
    if (button === TRY_AGAIN) void this.read();
    if (button === REVEAL) this.client.revealFile(args).catch((e: unknown) => this.log(`Brelk cannot reveal in the file manager ${baseName(tab.path)}.`, e));
    // Show the File: the file itself, in the file viewer of the Files tab.
    if (button === SHOW_FILE) this.node.dispatchEvent(new CustomEvent('brelk-show-file', { bubbles: true, detail: args }));
  }

  private show(tab: DiffTab, d: Diff): void {
    this.answer = d;
    this.relabel();
    this.description.textContent = tab.against === 'branch' ? branchDescription(d) : '';
    const line = diffLine(d, { name: baseName(tab.path), folder: tab.folderShown });
    this.node.dataset.shows = line ? 'line' : 'sides';
    if (line) return this.line(line.line, line.detail, line.button);
    this.message.hidden = true;
    this.body.hidden = false;
    this.editable = rightEditable(d, tab.against);
    const text = (side: Diff['head']) => (side.kind === 'text' ? side.text ?? '' : '');
    this.editor.show(text(d.head), text(d.work), !this.editable, tab.path);
    this.savedRight = this.editable ? text(d.work) : null;
    this.node.dataset.editable = String(this.editable);
    this.same.hidden = !sameSides(d);
    this.save.hidden = !this.editable;
  }

  private failed(tab: DiffTab, failure: unknown): void {
    this.answer = null;
    this.node.dataset.shows = 'line';
    const branch = tab.against === 'branch' ? branchFailureLine(failure) : null;
    if (branch) return this.line(branch);
    // Any other failure reads as a failed read of the file.
    const line = lineOfFailure(failure, { name: baseName(tab.path), path: inFolder(tab, tab.path), folder: tab.folderShown });
    this.line(line.line, [line.hint, line.detail].filter(Boolean).join(' ') || undefined, line.buttons[0]);
  }

  private async write(): Promise<void> {
    const tab = this.tab;
    const d = this.answer;
    if (!tab || !d || !this.editable || d.work.kind !== 'text') return;
    const text = this.editor.right();
    let written: { stamp?: unknown };
    try {
      written = (await this.client.fileWrite({ project: tab.project, folder: tab.folder, path: inFolder(tab, tab.path), text, stamp: d.work.stamp })) as { stamp?: unknown };
    } catch (failure) {
      // The edits stay to be saved again (or dropped by closing the diff).
      this.log(`Brelk cannot save ${baseName(tab.path)}.`, failure);
      return;
    }
    if (this.tab !== tab) return;
    // Saved: edits made from now on go out with the file's new stamp, even when the read below
    // is left unshown for them.
    if (this.answer === d && d.work.kind === 'text' && written.stamp !== undefined) this.answer = { ...d, work: { ...d.work, stamp: written.stamp as typeof d.work.stamp } };
    if (this.savedRight !== null) this.savedRight = text;
    await this.read();
  }
}
