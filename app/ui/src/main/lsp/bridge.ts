// The code editor's language-server bridge: the documents of the attached editor models (see
// core/lsp/documents.ts), the editor's providers answered by the servers, their diagnostics as
// the models' "lsp" markers, and the opening of "file://" addresses (a definition or reference
// in another file) through the window's callback.
//
//   const bridge = configureBridge(client, open)   one per window; configuring again disposes
//                                                  the bridge before
//   bridge.attachEditor(editor, file)              the editor shows a file: its handle (didSave,
//                                                  dispose), or null when the file has none
//   bridge.outline(model, path)                    the document's outline for the palette
import * as monaco from 'monaco-editor/editor/editor.api.js';
import {
  codeActionsOf, completionsOf, editsOf, hoverOf, inlayHintsOf, locationsOf, lspPosition, lspRange, markersOf,
  signatureHelpOf, workspaceEditOf, type EditorEnums,
} from '../../core/lsp/convert.js';
import { LspDocuments, type DocumentHandle, type LspClient } from '../../core/lsp/documents.js';
import { attachable, languageOf, type EditorFile } from '../../core/lsp/languages.js';
import type { Outline } from '../../core/lsp/outline.js';

type Model = monaco.editor.ITextModel;
type Editor = monaco.editor.ICodeEditor;

export const MARKER_OWNER = 'lsp';
const COMPLETION_TRIGGERS = ['.', ':', '<', '"', '/', '@', '#'];
const SIGNATURE_TRIGGERS = ['(', ','];

const enums = (): EditorEnums => ({
  CompletionItemKind: monaco.languages.CompletionItemKind as unknown as Record<string, unknown>,
  CompletionItemInsertTextRule: monaco.languages.CompletionItemInsertTextRule,
  MarkerSeverity: monaco.MarkerSeverity,
});

// The window shows the file of a "file://" address at a line, and says whether it did.
export type OpenAddress = (address: string, line: number) => boolean | Promise<boolean>;

export interface BridgeClient extends LspClient {
  onLspDiagnostics(f: (payload: unknown) => void): () => void;
}

export interface AttachedEditor {
  editor: Editor;
  model: Model;
  file: EditorFile;
}

// The options an editor has while a handle of the bridge exists, and without.
const HELP_ON: monaco.editor.IEditorOptions = {
  hover: { enabled: 'on' }, quickSuggestions: { other: true, comments: false, strings: false },
  suggestOnTriggerCharacters: true, parameterHints: { enabled: true }, inlayHints: { enabled: 'on' },
};
const HELP_OFF: monaco.editor.IEditorOptions = {
  hover: { enabled: 'off' }, quickSuggestions: false, suggestOnTriggerCharacters: false,
  parameterHints: { enabled: false }, inlayHints: { enabled: 'off' },
};

// The editor's language identifier for a file's language, registered with the editor when it
// does not know it (its own language services are left out, so it may know none).
export function editorLanguage(path: string): string {
  const language = languageOf(path) ?? 'plaintext';
  if (!monaco.languages.getLanguages().some((l) => l.id === language)) monaco.languages.register({ id: language });
  return language;
}

export class EditorBridge {
  readonly docs: LspDocuments<Model>;
  private readonly disposables: monaco.IDisposable[] = [];
  private readonly stopDiagnostics: () => void;
  private readonly editors = new Map<Editor, { attached: AttachedEditor; handle: DocumentHandle; focus: monaco.IDisposable }>();
  private focused: Editor | null = null;

  constructor(private readonly client: BridgeClient, private readonly open: OpenAddress) {
    this.docs = new LspDocuments<Model>(client, {
      registerLanguage: (id) => this.register(id),
      setMarkers: (model, diagnostics) => {
        if (!model.isDisposed()) monaco.editor.setModelMarkers(model, MARKER_OWNER, markersOf(diagnostics, enums()));
      },
      clearMarkers: (model) => {
        if (!model.isDisposed()) monaco.editor.setModelMarkers(model, MARKER_OWNER, []);
      },
    }, { setTimeout: (f, ms) => setTimeout(f, ms), clearTimeout: (t) => clearTimeout(t as ReturnType<typeof setTimeout>) });
    this.stopDiagnostics = client.onLspDiagnostics((payload) => this.docs.diagnostics(payload));
    this.disposables.push(monaco.editor.registerEditorOpener({
      openCodeEditor: (_source, resource, at) => {
        if (resource.scheme !== 'file') return false;
        const line = at && 'startLineNumber' in at ? at.startLineNumber : at && 'lineNumber' in at ? at.lineNumber : 1;
        return this.open(resource.toString(), line);
      },
    }));
  }

  // Attaches a model: the handle, or null when the file gets no language server.
  attach(model: Model, file: EditorFile): DocumentHandle | null {
    if (!attachable(file)) return null;
    return this.docs.attach(model, file, model.getLanguageId());
  }

  // Attaches the model an editor shows, turning on the help the servers give while it lasts.
  attachEditor(editor: Editor, file: EditorFile): DocumentHandle | null {
    this.editors.get(editor)?.handle.dispose();
    const model = editor.getModel();
    if (!model) return null;
    // The editor knows few languages of its own: a file the servers know gets its language, so
    // that the providers of that language answer for it.
    if (model.getLanguageId() === 'plaintext' && languageOf(file.path) !== null) monaco.editor.setModelLanguage(model, editorLanguage(file.path));
    const inner = this.attach(model, file);
    if (!inner) return null;
    editor.updateOptions(HELP_ON);
    const focus = editor.onDidFocusEditorText(() => { this.focused = editor; });
    if (editor.hasTextFocus() || this.focused === null) this.focused = editor;
    const handle: DocumentHandle = {
      didSave: (text) => inner.didSave(text),
      dispose: () => {
        inner.dispose();
        if (this.editors.get(editor)?.handle !== handle) return;
        this.editors.delete(editor);
        focus.dispose();
        if (this.focused === editor) this.focused = null;
        editor.updateOptions(HELP_OFF);
      },
    };
    this.editors.set(editor, { attached: { editor, model, file }, handle, focus });
    return handle;
  }

  // The attached editors, the focused one first.
  attached(): AttachedEditor[] {
    const all = [...this.editors.values()].map((e) => e.attached);
    return all.sort((a, b) => Number(b.editor === this.focused) - Number(a.editor === this.focused));
  }

  focusedEditor(): AttachedEditor | null {
    return this.focused ? this.editors.get(this.focused)?.attached ?? null : null;
  }

  // The "lsp" markers of a model.
  markers(model: Model): monaco.editor.IMarker[] {
    return monaco.editor.getModelMarkers({ owner: MARKER_OWNER, resource: model.uri });
  }

  outline(model: Model, path: string, limit?: number): Promise<Outline> {
    return this.docs.outline(model, path, limit);
  }

  dispose(): void {
    for (const { handle } of [...this.editors.values()]) handle.dispose();
    this.docs.dispose();
    this.stopDiagnostics();
    for (const d of this.disposables.splice(0)) d.dispose();
  }

  private resource = (address: string): monaco.Uri => this.docs.modelOf(address)?.uri ?? monaco.Uri.parse(address);

  private register(id: string): void {
    const docs = this.docs;
    const ask = (model: Model, method: string, extra: Record<string, unknown>) => docs.ask(model, method, extra);
    const ready = (model: Model) => docs.readyRecord(model) !== undefined;
    const L = monaco.languages;
    this.disposables.push(
      L.registerHoverProvider(id, {
        provideHover: async (model, position) => {
          if (!ready(model)) return null;
          return hoverOf(await ask(model, 'textDocument/hover', { position: lspPosition(position) }));
        },
      }),
      L.registerDefinitionProvider(id, {
        provideDefinition: async (model, position) => {
          if (!ready(model)) return null;
          return locationsOf(await ask(model, 'textDocument/definition', { position: lspPosition(position) }), this.resource);
        },
      }),
      L.registerReferenceProvider(id, {
        provideReferences: async (model, position, context) => {
          if (!ready(model)) return null;
          return locationsOf(await ask(model, 'textDocument/references', {
            position: lspPosition(position), context: { includeDeclaration: context.includeDeclaration },
          }), this.resource);
        },
      }),
      L.registerCompletionItemProvider(id, {
        triggerCharacters: COMPLETION_TRIGGERS,
        provideCompletionItems: async (model, position) => {
          if (!ready(model)) return null;
          const word = model.getWordUntilPosition(position);
          const range = { startLineNumber: position.lineNumber, startColumn: word.startColumn, endLineNumber: position.lineNumber, endColumn: position.column };
          const answer = await ask(model, 'textDocument/completion', { position: lspPosition(position) });
          const { suggestions, incomplete } = completionsOf(answer, range, enums());
          return { suggestions: suggestions as monaco.languages.CompletionItem[], incomplete };
        },
      }),
      L.registerSignatureHelpProvider(id, {
        signatureHelpTriggerCharacters: SIGNATURE_TRIGGERS,
        provideSignatureHelp: async (model, position) => {
          if (!ready(model)) return null;
          const value = signatureHelpOf(await ask(model, 'textDocument/signatureHelp', { position: lspPosition(position) }));
          return value ? { value: value as monaco.languages.SignatureHelp, dispose() {} } : null;
        },
      }),
      L.registerDocumentFormattingEditProvider(id, {
        provideDocumentFormattingEdits: async (model, options) => {
          if (!ready(model)) return null;
          return editsOf(await ask(model, 'textDocument/formatting', { options: { tabSize: options.tabSize, insertSpaces: options.insertSpaces } }));
        },
      }),
      L.registerRenameProvider(id, {
        provideRenameEdits: async (model, position, newName) => {
          if (!ready(model)) return null;
          const edit = workspaceEditOf(await ask(model, 'textDocument/rename', { position: lspPosition(position), newName }), this.resource);
          return edit as monaco.languages.WorkspaceEdit | null;
        },
      }),
      L.registerCodeActionProvider(id, {
        provideCodeActions: async (model, range) => {
          if (!ready(model)) return null;
          const actions = codeActionsOf(await ask(model, 'textDocument/codeAction', { range: lspRange(range), context: { diagnostics: [] } }), this.resource);
          return { actions: actions as monaco.languages.CodeAction[], dispose() {} };
        },
      }),
      L.registerInlayHintsProvider(id, {
        provideInlayHints: async (model, range) => {
          if (!ready(model)) return null;
          const hints = inlayHintsOf(await ask(model, 'textDocument/inlayHint', { range: lspRange(range) }));
          return { hints: hints as monaco.languages.InlayHint[], dispose() {} };
        },
      }),
    );
  }
}

let current: EditorBridge | null = null;

// The window's bridge, made anew (the one before disposed).
export function configureBridge(client: BridgeClient, open: OpenAddress): EditorBridge {
  current?.dispose();
  current = new EditorBridge(client, open);
  return current;
}

export const currentBridge = (): EditorBridge | null => current;

// A model for a file's text in its editor language (for views that make their own editors).
export function modelFor(text: string, path: string): Model {
  return monaco.editor.createModel(text, editorLanguage(path));
}
