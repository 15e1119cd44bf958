// The documents the editor's language-server bridge keeps: one record per attached editor
// model, the server told of its opening, edits, saves and closing, and its questions asked,
// through the window's lsp commands. Nothing here fails loudly: a missing server or a failed
// command leaves the editor without that help.
//
// The notifications of one document go out one after the other: each waits for the answer (or
// failure) of the one before, so that the daemon gets them in the order they were made. A
// failed one does not stop those after it.
import { isObject, isString } from '../read.js';
import { documentAddress, languageOf, type EditorFile } from './languages.js';
import { outlineOf, type Clock, type Outline } from './outline.js';

export const CHANGE_QUIET_MS = 150;

type Args = Record<string, unknown>;
export interface LspClient {
  lspEnsure?(args: Args): Promise<unknown>;
  lspNotify(args: Args): Promise<unknown>;
  lspRequest?(args: Args): Promise<unknown>;
}

export interface Disposable {
  dispose(): void;
}

export interface DocumentModel {
  getValue(): string;
  onDidChangeContent(listener: () => void): Disposable;
}

// What the documents need of the editor: the providers of a language identifier (registered
// once per identifier by the caller's rule), and the "lsp" markers of a model.
export interface EditorSide<M> {
  registerLanguage(languageId: string): void;
  setMarkers(model: M, diagnostics: unknown[]): void;
  clearMarkers(model: M): void;
}

export interface DocumentRecord<M> {
  readonly model: M;
  readonly project: number;
  readonly folder: string;
  readonly path: string;
  readonly language: string;
  readonly address: string;
  version: number;
  ready: boolean;
  disposed: boolean;
  timer: unknown;
  changes: Disposable | null;
  // The last notification sent, or the start of the chain.
  chain: Promise<void>;
}

export interface DocumentHandle {
  didSave(text: string): void;
  dispose(): void;
}

const keyOf = (project: number, folder: string, path: string) => `${project}:${folder}:${path}`;

export class LspDocuments<M extends DocumentModel> {
  private readonly byModel = new Map<M, DocumentRecord<M>>();
  private readonly byAddressMap = new Map<string, DocumentRecord<M>>();
  private readonly byFile = new Map<string, DocumentRecord<M>>();
  private readonly handles = new Map<M, DocumentHandle>();
  private readonly languages = new Set<string>();

  constructor(private readonly client: LspClient, private readonly editor: EditorSide<M>,
    private readonly clock: Clock) {}

  // Attaches a model showing `file`; null when the file has no language or the client cannot
  // ensure a server. `languageId` is the editor's identifier of the model's language.
  attach(model: M, file: EditorFile, languageId: string): DocumentHandle | null {
    const language = languageOf(file.path);
    if (language === null || !this.client.lspEnsure) return null;
    this.handles.get(model)?.dispose();
    if (!this.languages.has(languageId)) {
      this.languages.add(languageId);
      this.editor.registerLanguage(languageId);
    }
    const record: DocumentRecord<M> = {
      model, project: file.project, folder: file.folder, path: file.path, language,
      address: documentAddress(file.folderPath, file.path),
      version: 1, ready: false, disposed: false, timer: null, changes: null, chain: Promise.resolve(),
    };
    this.byModel.set(model, record);
    this.byAddressMap.set(record.address, record);
    this.byFile.set(keyOf(file.project, file.folder, file.path), record);
    record.changes = model.onDidChangeContent(() => {
      if (record.timer !== null) this.clock.clearTimeout(record.timer);
      record.timer = this.clock.setTimeout(() => {
        record.timer = null;
        this.sendChange(record);
      }, CHANGE_QUIET_MS);
    });
    this.client.lspEnsure({ project: file.project, folder: file.folder, language }).then((answer) => {
      if (record.disposed || this.byModel.get(model) !== record) return;
      const state = isObject(answer) ? answer.state : undefined;
      if (state !== 'ready' && state !== 'starting') return;
      record.ready = true;
      this.notify(record, 'textDocument/didOpen', {
        textDocument: { uri: record.address, languageId: language, version: record.version, text: model.getValue() },
      });
    }, () => { /* no server: the document stays without help */ });
    const handle: DocumentHandle = {
      didSave: (text) => this.didSave(record, text),
      dispose: () => {
        if (this.handles.get(model) === handle) this.handles.delete(model);
        this.detach(record);
      },
    };
    this.handles.set(model, handle);
    return handle;
  }

  // The live record of a model, ready to be asked; undefined otherwise.
  readyRecord(model: M): DocumentRecord<M> | undefined {
    const record = this.byModel.get(model);
    return record && record.ready && !record.disposed ? record : undefined;
  }

  // The model of an attached document with that address.
  modelOf(address: string): M | undefined {
    const record = this.byAddressMap.get(address);
    return record && !record.disposed ? record.model : undefined;
  }

  // A question about a model's document: the answer, or null when there is no ready record or
  // the command fails.
  async ask(model: M, method: string, extra: Args = {}): Promise<unknown> {
    const record = this.readyRecord(model);
    if (!record || !this.client.lspRequest) return null;
    try {
      return await this.client.lspRequest({
        project: record.project, folder: record.folder, language: record.language, method,
        params: { textDocument: { uri: record.address }, ...extra },
      });
    } catch {
      return null;
    }
  }

  // A diagnostics event: the attached document's "lsp" markers become its diagnostics.
  diagnostics(payload: unknown): void {
    if (!isObject(payload) || typeof payload.project !== 'number' || !isString(payload.folder) || !isString(payload.path)) return;
    const record = this.byFile.get(keyOf(payload.project, payload.folder, payload.path));
    if (!record || record.disposed) return;
    this.editor.setMarkers(record.model, Array.isArray(payload.diagnostics) ? payload.diagnostics : []);
  }

  // The outline of an attached model (a markdown file's headings need no record).
  outline(model: M, path: string, limit?: number): Promise<Outline> {
    const record = this.byModel.get(model);
    const language = languageOf(path);
    const ask = this.client.lspRequest && language !== null
      ? () => (record && !record.disposed && record.ready
        ? this.client.lspRequest!({
          project: record.project, folder: record.folder, language: record.language, method: 'textDocument/documentSymbol',
          params: { textDocument: { uri: record.address } },
        })
        : Promise.reject(new Error('no server')))
      : null;
    return outlineOf({ path, language, text: () => model.getValue() }, ask, this.clock, limit);
  }

  // Forgets every document (telling the servers of those open).
  dispose(): void {
    for (const handle of [...this.handles.values()]) handle.dispose();
    this.languages.clear();
  }

  private notify(record: DocumentRecord<M>, method: string, params: unknown): void {
    const args = { project: record.project, folder: record.folder, language: record.language, method, params };
    record.chain = record.chain.then(() => this.client.lspNotify(args)).then(() => undefined, () => undefined);
  }

  private sendChange(record: DocumentRecord<M>): void {
    if (!record.ready || record.disposed) return;
    record.version += 1;
    this.notify(record, 'textDocument/didChange', {
      textDocument: { uri: record.address, version: record.version },
      contentChanges: [{ text: record.model.getValue() }],
    });
  }

  private didSave(record: DocumentRecord<M>, text: string): void {
    if (!record.ready || record.disposed) return;
    if (record.timer !== null) {
      this.clock.clearTimeout(record.timer);
      record.timer = null;
      this.sendChange(record);
    }
    this.notify(record, 'textDocument/didSave', { textDocument: { uri: record.address }, text });
  }

  private detach(record: DocumentRecord<M>): void {
    if (record.disposed) return;
    record.disposed = true;
    if (record.timer !== null) this.clock.clearTimeout(record.timer);
    record.timer = null;
    record.changes?.dispose();
    record.changes = null;
    if (this.byAddressMap.get(record.address) === record) this.byAddressMap.delete(record.address);
    const key = keyOf(record.project, record.folder, record.path);
    if (this.byFile.get(key) === record) this.byFile.delete(key);
    if (this.byModel.get(record.model) === record) this.byModel.delete(record.model);
    this.editor.clearMarkers(record.model);
    if (record.ready) this.notify(record, 'textDocument/didClose', { textDocument: { uri: record.address } });
  }
}
