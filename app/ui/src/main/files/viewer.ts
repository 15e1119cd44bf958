// The file viewer: the file shown in the Main Stage over the terminals, read with `file_read`
// into the window's one code editor (../editor.ts), or a line in its place when the file cannot
// show as text; a Markdown file can show as its preview, with its images read from its folder.
//
//   viewer.open(file)    shows a file of a project folder (the one shown before is closed)
//   viewer.openAsked(file)   the same, but unsaved edits of the file shown are not dropped
//                        without the user's yes; false when the user keeps them
//   viewer.close()       closes it
//   viewer.behind()      steps back behind the terminals of the Main Stage, the file still open
//                        (an openAsked of it shows it again)
//   viewer.folderGone()  its folder left the window: unsaved edits stay shown, read-only
//   viewer.file          the file shown, or null
//   viewer.editor        the code editor (its Monaco instance: viewer.editor.monaco)
//   viewer.dirty         the shown file has unsaved edits
//   viewer.save()        saves them with `file_write`; true once saved
//   viewer.saveOver()    saves them over the file as the disk holds it now (after a save was
//                        refused because the file changed on disk)
//
// The viewer holds the file's key in the close bookkeeping while it shows the file, and every
// read waits for a close of that key on the way. An answer of a read applies only while its ticket
// is current (../../core/files/answers.ts): a read that an edit, a save or a newer read overtook
// never replaces what the buffer holds. Outside text goes in as text only.
import { ReadTickets } from '../../core/files/answers.js';
import { Holds, holdKey } from '../../core/files/holds.js';
import { ImageReads } from '../../core/files/images.js';
import { LOSSY_LINE, REVEAL, TRY_AGAIN, lineOfFailure, lineOfRead, missingFolder, readOnlyNote, type Line, type Names, type TextRead } from '../../core/files/lines.js';
import { nameOf, type Lister } from '../../core/files/lister.js';

import { afterWrite, asSaveFailure, saveMessage, stampToSend, type Stamp } from '../../core/files/saving.js';
import type { MainClient } from '../../core/ipc/client.js';
import { consoleLog } from '../../core/log.js';
import type { EditorEntry, OpenEditors } from '../../core/relays.js';
import { renderMarkdownWithImages } from '../../core/markdown.js';
import { markdownBlock } from '../../shared/markdown.js';
import { el } from '../../shared/dom.js';
import type { DocumentHandle } from '../../core/lsp/documents.js';
import { CodeEditor } from '../editor.js';
import { mainLsp } from '../lsp/lsp.js';
import type { Question } from '../frame/ask.js';

// The first letter of a reason in capitals, for a sentence of its own.
const capital = (text: string): string => text.charAt(0).toUpperCase() + text.slice(1);

export interface ViewerFile {
  project: number;
  folder: string;
  path: string;
  // The folder's name as the window shows it.
  folderShown: string;
  missing: boolean;
}

const PLACEHOLDER_MS = 250;
const isMarkdown = (path: string) => /\.(md|markdown)$/i.test(path);

export class FileViewer {
  readonly node: HTMLElement;
  private made: CodeEditor | null = null;
  private shown: ViewerFile | null = null;
  private readonly reads = new ReadTickets();
  // Counts the files opened: a save's answer applies while the file it saved is still the one open
  // (opened again in place, as a click on its row does, it stays the same).
  private opened = 0;
  private stamp: Stamp | null = null;
  // The file whose text the editor holds (its hold key), so that a read again keeps its model.
  private inEditor: string | null = null;
  private goneNow = false;
  private readOnly = true;
  private preview = false;
  private images: ImageReads | null = null;
  private entry: EditorEntry | null = null;
  private removeEntry: (() => void) | null = null;
  // The language-server bridge's handle of the text shown.
  private lsp: DocumentHandle | null = null;
  private readonly title = el('span', { className: 'viewer-title' });
  private readonly previewButton = el('button', { className: 'button viewer-preview', text: 'Preview', attrs: { type: 'button' } });
  private readonly note = el('div', { className: 'viewer-note', attrs: { role: 'status' } });
  private readonly message = el('div', { className: 'viewer-message', attrs: { role: 'alert' } });
  private readonly body = el('div', { className: 'viewer-body' });
  private readonly previewNode = el('div', { className: 'viewer-markdown' });
  private readonly lineNode = el('div', { className: 'viewer-line' });
  private readonly placeholder = el('div', { className: 'viewer-placeholder', attrs: { 'aria-label': 'Reading' } },
    el('div', { className: 'bar' }), el('div', { className: 'bar' }), el('div', { className: 'bar short' }));

  constructor(private readonly client: MainClient, private readonly holds: Holds, private readonly lister: Lister,
    private readonly editors: OpenEditors, private readonly dark: boolean,
    private readonly ask: (question: Question) => Promise<boolean>, private readonly log = consoleLog) {
    const close = el('button', { className: 'button viewer-close', text: 'Close', attrs: { type: 'button', 'aria-label': 'Close the file' } });
    close.addEventListener('click', () => { void this.closeAsked(); });
    this.previewButton.addEventListener('click', () => this.togglePreview());
    const head = el('header', { className: 'viewer-head' }, this.title, this.previewButton, close);
    this.body.append(this.previewNode, this.lineNode, this.placeholder);
    this.node = el('section', { className: 'file-viewer', attrs: { 'aria-label': 'File', 'data-viewer': 'file' } },
      head, this.note, this.message, this.body);
    this.node.hidden = true;
  }

  // The code editor, made when first needed (the page has set up the editor's worker by then).
  get editor(): CodeEditor {
    if (this.made) return this.made;
    const editor = new CodeEditor(this.dark);
    this.made = editor;
    this.body.prepend(editor.node);
    editor.monaco.onDidChangeModelContent(() => this.reads.edited());
    editor.onDirty(() => {
      this.node.dataset.dirty = String(editor.dirty);
      if (this.entry) {
        this.entry.dirty = editor.dirty;
        this.entry.canSave = this.canSave;
        this.editors.changed();
      }
    });
    return editor;
  }

  get file(): ViewerFile | null {
    return this.shown;
  }

  // The file was not found where it was: the viewer shows "… is no longer in …" for it.
  get gone(): boolean {
    return this.shown !== null && this.goneNow;
  }

  get dirty(): boolean {
    return this.shown !== null && this.editor.dirty;
  }

  private get canSave(): boolean {
    return this.shown !== null && !this.readOnly && this.editor.dirty;
  }

  private names(): Names {
    const f = this.shown!;
    return { name: nameOf(f.path), path: f.path, folder: f.folderShown };
  }

  open(file: ViewerFile): void {
    if (this.shown && this.shown.project === file.project && this.shown.folder === file.folder && this.shown.path === file.path) {
      this.shown = file;
      return;
    }
    this.close();
    this.opened += 1;
    this.shown = file;
    this.holds.hold(holdKey(file.project, file.folder, file.path));
    this.stamp = null;
    this.goneNow = false;
    this.preview = false;
    this.images = new ImageReads((a) => this.client.fileReadImage(a), file.project, file.folder, file.path);
    this.title.textContent = file.path;
    this.node.dataset.path = file.path;
    this.node.hidden = false;
    // The entry says where its file lies: removing the project or unlinking the folder counts its
    // unsaved edits and asks before they go.
    const entry: EditorEntry & { project: number; folder: string } = {
      name: nameOf(file.path), dirty: false, canSave: false, save: () => this.save(), project: file.project, folder: file.folder,
    };
    this.entry = entry;
    this.removeEntry = this.editors.add(entry);
    this.read();
  }

  async openAsked(file: ViewerFile): Promise<boolean> {
    const f = this.shown;
    const same = f !== null && f.project === file.project && f.folder === file.folder && f.path === file.path;
    if (!same && !(await this.mayDrop())) return false;
    this.open(file);
    // Asked for again, the file that stepped behind the terminals comes forward.
    this.node.hidden = false;
    return true;
  }

  // The terminals were brought forward: the file stays open behind them, with its edits, until it
  // is asked for again.
  behind(): void {
    if (this.shown) this.node.hidden = true;
  }

  async closeAsked(): Promise<boolean> {
    if (!(await this.mayDrop())) return false;
    this.close();
    return true;
  }

  private async mayDrop(): Promise<boolean> {
    if (!this.dirty) return true;
    return this.ask({
      message: `${nameOf(this.shown!.path)} has unsaved edits.`,
      detail: 'They are lost when the file closes.',
      confirm: 'Close Without Saving', dangerous: true,
    });
  }

  close(): void {
    const f = this.shown;
    if (!f) return;
    this.shown = null;
    this.reads.dropAll();
    this.removeEntry?.();
    this.removeEntry = null;
    this.entry = null;
    this.node.hidden = true;
    this.detachLsp();
    this.made?.show('', '', true);
    this.inEditor = null;
    const name = nameOf(f.path);
    this.holds.release(holdKey(f.project, f.folder, f.path), () =>
      this.client.filesClose({ project: f.project, folder: f.folder, path: f.path })
        .catch((failure: unknown) => this.log(`Brelk cannot close ${name}.`, failure)));
  }

  // The file's folder left the window from elsewhere (unlinked or its project removed by another
  // window or the command line) while the buffer holds unsaved edits: the text stays, read-only now that it has nowhere to be saved, for
  // the user to copy; closing still asks.
  folderGone(): void {
    const f = this.shown;
    if (!f || !this.dirty) return;
    this.reads.dropAll();
    this.readOnly = true;
    this.node.dataset.readOnly = 'true';
    this.editor.monaco.updateOptions({ readOnly: true });
    if (this.entry) {
      this.entry.canSave = false;
      this.editors.changed();
    }
    this.message.textContent = `${f.folderShown} is no longer open in Brelk. Copy your edits before you close ${nameOf(f.path)}.`;
  }

  // Reads the file again when an event names it (or the whole folder).
  filesChanged(event: { project: number; folder: string; paths: string[] }): void {
    const f = this.shown;
    if (!f || f.project !== event.project || f.folder !== event.folder) return;
    if (event.paths.includes('') || event.paths.includes(f.path)) this.reread();
  }

  // Reads again unless that would drop unsaved edits.
  reread(): void {
    if (this.shown && !this.editor.dirty) this.read();
  }

  private show(what: 'text' | 'preview' | 'line' | 'placeholder'): void {
    this.editor.node.hidden = what !== 'text';
    this.previewNode.hidden = what !== 'preview';
    this.lineNode.hidden = what !== 'line';
    this.placeholder.hidden = what !== 'placeholder';
    this.node.dataset.shows = what;
  }

  private read(): void {
    const f = this.shown!;
    const ticket = this.reads.begin();
    this.message.textContent = '';
    if (f.missing) {
      this.showLine(missingFolder(this.names()));
      return;
    }
    const current = () => this.reads.current(ticket);
    const key = holdKey(f.project, f.folder, f.path);
    const slow = setTimeout(() => { if (current()) this.show('placeholder'); }, PLACEHOLDER_MS);
    void (async () => {
      await this.holds.afterClose(key);
      if (!current()) return;
      const call = this.client.fileRead({ project: f.project, folder: f.folder, path: f.path });
      this.holds.track(key, call);
      let answer: unknown;
      try {
        answer = await call;
      } catch (e) {
        clearTimeout(slow);
        if (!current()) return;
        const line = lineOfFailure(e, this.names(), this.lister.entry(f.folder, f.path));
        this.goneNow = line.gone === true;
        this.showLine(line);
        return;
      }
      clearTimeout(slow);
      if (!current()) return;
      const line = lineOfRead(answer, this.names());
      if (line) this.showLine(line);
      else this.showText(answer as TextRead);
    })();
  }

  private showText(read: TextRead): void {
    const f = this.shown!;
    const note = readOnlyNote(read);
    this.readOnly = note !== null;
    this.stamp = read.stamp ?? null;
    this.goneNow = false;
    this.note.replaceChildren(...[note, read.lossy ? LOSSY_LINE : null].filter((t): t is string => t !== null)
      .map((t) => el('p', { text: t })));
    this.node.dataset.readOnly = String(this.readOnly);
    const key = holdKey(f.project, f.folder, f.path);
    if (this.inEditor === key) {
      // A read again of the file in the editor (after a save or a change on disk).
      this.editor.refresh(read.text, this.readOnly);
    } else {
      this.detachLsp();
      this.editor.show(read.text, f.path, this.readOnly);
      this.inEditor = key;
      this.lsp = mainLsp()?.attachFile(this.editor.monaco, f) ?? null;
    }
    this.previewButton.hidden = !isMarkdown(f.path);
    if (this.entry) {
      this.entry.canSave = this.canSave;
      this.editors.changed();
    }
    if (this.preview && isMarkdown(f.path)) this.drawPreview();
    else this.show('text');
  }

  private togglePreview(): void {
    if (!this.shown) return;
    this.preview = !this.preview;
    this.previewButton.textContent = this.preview ? 'Edit' : 'Preview';
    if (this.preview) this.drawPreview();
    else this.show('text');
  }

  private drawPreview(): void {
    const block = markdownBlock(this.editor.text(), (url) => {
      this.client.openLink({ url }).catch((failure: unknown) => this.log('Brelk cannot open the link.', failure));
    }, renderMarkdownWithImages);
    for (const img of [...block.querySelectorAll('img[data-src]')]) this.fillImage(img as HTMLImageElement);
    this.previewNode.replaceChildren(block);
    this.show('preview');
  }

  // An image of the preview: the picture read from the folder, or its alt text.
  private fillImage(img: HTMLImageElement): void {
    const alt = img.getAttribute('alt') ?? '';
    const { path, shown } = this.images!.show(img.getAttribute('data-src') ?? '');
    img.removeAttribute('data-src');
    img.hidden = true;
    void shown.then((got) => {
      if (got.kind === 'image') {
        img.src = got.url;
        img.alt = alt;
        img.title = alt || path || '';
        img.hidden = false;
        return;
      }
      const text = el('span', { className: 'image-alt', text: alt || path || '', attrs: { title: path ?? '' } });
      img.replaceWith(text);
    });
  }

  private detachLsp(): void {
    this.lsp?.dispose();
    this.lsp = null;
  }

  private showLine(line: Line): void {
    const f = this.shown!;
    this.detachLsp();
    this.inEditor = null;
    this.readOnly = true;
    this.note.replaceChildren();
    this.previewButton.hidden = true;
    const buttons = line.buttons.map((label) => {
      const b = el('button', { className: 'button', text: label, attrs: { type: 'button' } });
      b.addEventListener('click', () => {
        if (label === TRY_AGAIN) this.read();
        if (label === REVEAL) {
          this.client.revealFile({ project: f.project, folder: f.folder, path: f.path }).catch((failure: unknown) => {
            const text = `Brelk cannot reveal in the file manager ${nameOf(f.path)}.`;
            this.log(text, failure);
            // Said on the message line too: a desktop without a file manager shows nothing else.
            const reason = (failure as { reason?: unknown } | null)?.reason;
            if (this.shown === f) this.message.textContent = typeof reason === 'string' ? `${text} ${capital(reason)}.` : text;
          });
        }
      });
      return b;
    });
    this.lineNode.replaceChildren(
      ...(line.glyph === 'folder' ? [el('div', { className: 'viewer-glyph folder', attrs: { 'aria-hidden': 'true' } })] : []),
      el('p', { className: 'line', text: line.line }),
      ...(line.hint ? [el('p', { className: 'hint', text: line.hint })] : []),
      ...(line.detail ? [el('pre', { className: 'detail', text: line.detail })] : []),
      ...(buttons.length ? [el('div', { className: 'buttons' }, ...buttons)] : []),
    );
    this.show('line');
  }

  async save(): Promise<boolean> {
    const f = this.shown;
    if (!f || this.readOnly || !this.editor.dirty) return false;
    const opened = this.opened;
    const sent = this.editor.text();
    const stamp = stampToSend(this.stamp, this.goneNow);
    // A read in flight answers with what the disk held before this write.
    this.reads.saving();
    let outcome: { stamp: Stamp } | { failure: { code: string; reason: string } };
    try {
      const written = (await this.client.fileWrite({ project: f.project, folder: f.folder, path: f.path, text: sent, stamp })) as { stamp: Stamp };
      outcome = { stamp: written.stamp };
    } catch (e) {
      outcome = { failure: asSaveFailure(e) };
    }
    if (this.shown === null || this.opened !== opened) return 'stamp' in outcome;
    const after = afterWrite(outcome, { name: nameOf(f.path), folder: f.folderShown, sent, current: this.editor.text(), shown: true });
    if (after.saved) {
      this.stamp = after.stamp;
      this.goneNow = false;
      this.editor.markSaved(sent);
      this.lsp?.didSave(sent);
      this.message.textContent = '';
      return true;
    }
    const failure = 'failure' in outcome ? outcome.failure : null;
    if (failure?.code === 'conflict') {
      // The edits stay in the buffer; the user chooses to save them over what the disk holds now.
      const keep = el('button', { className: 'button', text: 'Save Over It', attrs: { type: 'button', 'data-choice': 'keep' } });
      keep.addEventListener('click', () => { void this.saveOver(); });
      this.message.replaceChildren(el('span', { text: `${nameOf(f.path)} changed on disk since Brelk read it. Your edits are still here.` }), keep);
      return false;
    }
    this.message.textContent = after.show ?? saveMessage(failure!, nameOf(f.path), f.folderShown) ?? '';
    return false;
  }

  // Saves the edits over the file as the disk holds it now: the file's current stamp is read
  // (the buffer keeps its text), then the save goes out with it.
  async saveOver(): Promise<boolean> {
    const f = this.shown;
    if (!f || this.readOnly || !this.editor.dirty) return false;
    const opened = this.opened;
    const call = this.client.fileRead({ project: f.project, folder: f.folder, path: f.path });
    this.holds.track(holdKey(f.project, f.folder, f.path), call);
    let stamp: Stamp | null = null;
    let gone = false;
    try {
      const read = (await call) as Partial<TextRead>;
      stamp = read.stamp ?? null;
    } catch (e) {
      if (this.shown === null || this.opened !== opened) return false;
      const line = lineOfFailure(e, this.names(), this.lister.entry(f.folder, f.path));
      if (line.gone !== true) {
        this.message.textContent = line.line;
        return false;
      }
      gone = true;
    }
    if (this.shown === null || this.opened !== opened) return false;
    this.stamp = stamp;
    this.goneNow = gone;
    return this.save();
  }
}
