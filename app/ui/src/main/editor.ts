// The code editor: Monaco's base editor, whose language features come from the daemon's
// language servers; only its editor worker runs beside it, started from the app's own scheme.
// The editor's own features (find, hover, suggest, …) without Monaco's language services, which
// would repeat what the language servers report.
import 'monaco-editor/features/register.all.js';
import * as monaco from 'monaco-editor/editor/editor.api.js';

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
    this.node.setAttribute('data-keys', 'editor');
    this.monaco = monaco.editor.createDiffEditor(this.node, {
      automaticLayout: true, readOnly: true, originalEditable: false, renderSideBySide: true,
      minimap: { enabled: false }, theme: dark ? 'vs-dark' : 'vs',
    });
  }

  show(left: string, right: string, rightReadOnly: boolean): void {
    const old = this.monaco.getModel();
    this.monaco.setModel({ original: monaco.editor.createModel(left, 'plaintext'), modified: monaco.editor.createModel(right, 'plaintext') });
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
