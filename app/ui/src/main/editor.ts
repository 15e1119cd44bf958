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

export function setEditorDark(dark: boolean): void {
  monaco.editor.setTheme(dark ? 'vs-dark' : 'vs');
}
