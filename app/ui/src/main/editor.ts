// The code editor: Monaco's base editor, whose language features come from the daemon's
// language servers; only its editor worker runs beside it, started from the app's own scheme.
// The editor's own features (find, hover, suggest, …) without Monaco's language services, which
// would repeat what the language servers report.
import 'monaco-editor/features/register.all.js';
import * as monaco from 'monaco-editor/editor/editor.api.js';
import { changedSpan } from '../core/files/answers.js';
import { viewOptions } from './view.js';
import { editorLanguageOf } from './languages.js';

declare global {
  interface Window {
    MonacoEnvironment?: { getWorker(workerId: string, label: string): Worker };
  }
}

// The worker's state on the page root (data-editor-worker): "started" once made, "running" once
// it has answered, so that a look at the page tells whether the editor's worker works.
export function useEditorWorker(root: HTMLElement): void {
  self.MonacoEnvironment = {
    getWorker: () => {
      const worker = new Worker(new URL('editor.worker.js', location.href));
      root.dataset.editorWorker = 'started';
      worker.addEventListener('message', () => { root.dataset.editorWorker = 'running'; }, { once: true });
      worker.addEventListener('error', () => { root.dataset.editorWorker = 'failed'; }, { once: true });
      return worker;
    },
  };
}

export function makeEditor(host: HTMLElement, text: string, dark: boolean): monaco.editor.IStandaloneCodeEditor {
  return monaco.editor.create(host, {
    value: text,
    language: 'plaintext',
    readOnly: true,
    automaticLayout: true,
    minimap: { enabled: false },
    theme: dark ? 'vs-dark' : 'vs',
  });
}

// Monaco's diff editor, side by side: the left side never edited, the right side as `show` says.
// The sides are compared in the editor's worker.
export class DiffEditor {
  readonly node: HTMLElement;
  readonly monaco: monaco.editor.IStandaloneDiffEditor;

  constructor(dark: boolean) {
    this.node = document.createElement('div');
    this.node.className = 'diff-editor';
    this.node.setAttribute('data-keys', 'editor diff-text');
    const view = viewOptions.value;
    this.monaco = monaco.editor.createDiffEditor(this.node, {
      automaticLayout: true, readOnly: true, originalEditable: false, renderSideBySide: view.side_by_side, useInlineViewWhenSpaceIsLimited: false,
      wordWrap: view.wrap ? 'on' : 'off', diffWordWrap: view.wrap ? 'on' : 'off',
      minimap: { enabled: false }, theme: dark ? 'vs-dark' : 'vs',
    });
    // The window's view choices, as the user switches them.
    viewOptions.follow((v) => this.monaco.updateOptions({
      renderSideBySide: v.side_by_side, wordWrap: v.wrap ? 'on' : 'off', diffWordWrap: v.wrap ? 'on' : 'off',
    }));
  }

  // `path`: the file's path, whose language colours both sides.
  show(left: string, right: string, rightReadOnly: boolean, path = ''): void {
    const old = this.monaco.getModel();
    const language = editorLanguageOf(path);
    this.monaco.setModel({ original: monaco.editor.createModel(left, language), modified: monaco.editor.createModel(right, language) });
    old?.original.dispose();
    old?.modified.dispose();
    this.monaco.getModifiedEditor().updateOptions({ readOnly: rightReadOnly });
  }

  // The right side's text now.
  right(): string {
    return this.monaco.getModel()?.modified.getValue() ?? '';
  }
}

export function setEditorDark(dark: boolean): void {
  monaco.editor.setTheme(dark ? 'vs-dark' : 'vs');
}

// The main window's one code editor, the body of the file viewer (./files/viewer.ts). Later work
// attaches to it through what it gives:
//
//   editor.monaco            the Monaco instance (margins, decorations, language features)
//   editor.node              its element, marked data-keys="editor" for the key dispatch
//   editor.show(text, path, readOnly)   a new document: its language from the path's extension
//   editor.text()            the text now
//   editor.dirty             edited since it was shown or last marked saved
//   editor.markSaved(text)   the buffer was saved with `text` (clean unless edited since)
//   editor.onDirty(f)        called when dirty changes
export class CodeEditor {
  readonly node: HTMLElement;
  readonly monaco: monaco.editor.IStandaloneCodeEditor;
  private savedText = '';
  private wasDirty = false;
  private readonly listeners = new Set<(dirty: boolean) => void>();

  constructor(dark: boolean) {
    this.node = document.createElement('div');
    this.node.className = 'code-editor';
    this.node.setAttribute('data-keys', 'editor');
    this.monaco = makeEditor(this.node, '', dark);
    this.monaco.updateOptions({ wordWrap: viewOptions.value.wrap ? 'on' : 'off' });
    viewOptions.follow((v) => this.monaco.updateOptions({ wordWrap: v.wrap ? 'on' : 'off' }));
    this.monaco.onDidChangeModelContent(() => this.check());
  }

  show(text: string, path: string, readOnly: boolean): void {
    const old = this.monaco.getModel();
    this.savedText = text;
    this.monaco.setModel(monaco.editor.createModel(text, editorLanguageOf(path)));
    old?.dispose();
    this.monaco.updateOptions({ readOnly });
    this.check();
  }

  // The same file read again: its model stays, so the cursor, the scroll and the undo history do
  // too; a text that changed on disk comes in as one edit of what changed, so what lies
  // around it (the cursor, ranges kept in the model) does not move.
  refresh(text: string, readOnly: boolean): void {
    const model = this.monaco.getModel();
    if (!model) return this.show(text, '', readOnly);
    this.savedText = text;
    const now = model.getValue();
    if (now !== text) {
      const span = changedSpan(now, text);
      const from = model.getPositionAt(span.start);
      const to = model.getPositionAt(span.end);
      const range = new monaco.Range(from.lineNumber, from.column, to.lineNumber, to.column);
      model.pushEditOperations([], [{ range, text: span.text }], () => null);
    }
    this.monaco.updateOptions({ readOnly });
    this.check();
  }

  text(): string {
    return this.monaco.getModel()?.getValue() ?? '';
  }

  get dirty(): boolean {
    return this.text() !== this.savedText;
  }

  markSaved(text: string): void {
    this.savedText = text;
    this.check();
  }

  onDirty(listener: (dirty: boolean) => void): () => void {
    this.listeners.add(listener);
    return () => { this.listeners.delete(listener); };
  }

  private check(): void {
    const dirty = this.dirty;
    if (dirty === this.wasDirty) return;
    this.wasDirty = dirty;
    for (const listener of [...this.listeners]) listener(dirty);
  }
}
