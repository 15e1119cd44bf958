// The language servers' answers in the code editor's forms, and the editor's positions in
// theirs. Nothing here trusts an answer's shape: an item that does not have the expected form is
// dropped, and an answer without any gives nothing.
//
// The editor's enumerations are given by name (EditorEnums): its completion kinds and marker
// severities are not numbered as the protocol numbers them.
import { isNumber, isObject, isString, type Obj } from '../read.js';

export interface EditorRange {
  startLineNumber: number;
  startColumn: number;
  endLineNumber: number;
  endColumn: number;
}
export interface EditorPosition {
  lineNumber: number;
  column: number;
}
// Markdown that the editor shows without running anything of it.
export interface Markdown {
  value: string;
  isTrusted: false;
  supportHtml: false;
}
export interface EditorEnums {
  CompletionItemKind: Readonly<Record<string, unknown>>;
  CompletionItemInsertTextRule: { readonly InsertAsSnippet: number };
  MarkerSeverity: { readonly Error: number; readonly Warning: number; readonly Info: number; readonly Hint: number };
}
// How an address becomes the editor's resource (the model of an attached document, or the
// parsed address).
export type ToResource<U> = (address: string) => U;

export const markdown = (value: string): Markdown => ({ value, isTrusted: false, supportHtml: false });

// ---- positions and ranges -------------------------------------------------------------------

export function lspPosition(p: EditorPosition): { line: number; character: number } {
  return { line: Math.max(0, p.lineNumber - 1), character: Math.max(0, p.column - 1) };
}

export function lspRange(r: EditorRange): { start: { line: number; character: number }; end: { line: number; character: number } } {
  return {
    start: lspPosition({ lineNumber: r.startLineNumber, column: r.startColumn }),
    end: lspPosition({ lineNumber: r.endLineNumber, column: r.endColumn }),
  };
}

const isPoint = (v: unknown): v is { line: number; character: number } =>
  isObject(v) && isNumber(v.line) && isNumber(v.character);

// A protocol range in the editor's form; null unless it has start and end with numeric line
// and character.
export function editorRange(v: unknown): EditorRange | null {
  if (!isObject(v) || !isPoint(v.start) || !isPoint(v.end)) return null;
  return {
    startLineNumber: v.start.line + 1, startColumn: v.start.character + 1,
    endLineNumber: v.end.line + 1, endColumn: v.end.character + 1,
  };
}

// ---- hover ----------------------------------------------------------------------------------

// A fence longer than any run of backticks in the text, so that the text cannot close it.
function fenced(language: string, value: string): string {
  const longest = Math.max(0, ...[...value.matchAll(/`+/g)].map((m) => m[0].length));
  const fence = '`'.repeat(Math.max(3, longest + 1));
  return `${fence}${language.replace(/[\s`]/g, '')}\n${value}\n${fence}`;
}

// A web address with user information before its host ("https://user:pw@host/") can show a
// trusted name in front of another host; the editor's own renderer would make it a link, so a
// hover text that holds one is shown as plain text.
const USER_INFO = /\b(?:https?|ftp):[\\/]*[^\s/?#\\@<>()[\]]*@/i;
const prose = (value: string): Markdown => markdown(USER_INFO.test(value) ? fenced('', value) : value);

function hoverItem(item: unknown): Markdown | null {
  if (isString(item)) return item ? prose(item) : null;
  if (!isObject(item) || !isString(item.value) || !item.value) return null;
  if (isString(item.language)) return markdown(fenced(item.language, item.value));
  return prose(item.value);
}

export function hoverOf(answer: unknown): { contents: Markdown[]; range?: EditorRange } | null {
  if (!isObject(answer) || !('contents' in answer)) return null;
  const items = Array.isArray(answer.contents) ? answer.contents : [answer.contents];
  const contents = items.map(hoverItem).filter((m): m is Markdown => m !== null);
  if (!contents.length) return null;
  const range = editorRange(answer.range);
  return range ? { contents, range } : { contents };
}

// ---- locations ------------------------------------------------------------------------------

export function locationsOf<U>(answer: unknown, toResource: ToResource<U>): { uri: U; range: EditorRange }[] {
  if (answer === null || answer === undefined) return [];
  const items = Array.isArray(answer) ? answer : [answer];
  const out: { uri: U; range: EditorRange }[] = [];
  for (const item of items) {
    if (!isObject(item)) continue;
    if (isString(item.uri)) {
      const range = editorRange(item.range);
      if (range) out.push({ uri: toResource(item.uri), range });
    } else if (isString(item.targetUri)) {
      const range = editorRange(item.targetSelectionRange) ?? editorRange(item.targetRange);
      if (range) out.push({ uri: toResource(item.targetUri), range });
    }
  }
  return out;
}

// ---- completion -----------------------------------------------------------------------------

// The protocol's completion kinds, 1 to 25, by their names.
export const LSP_COMPLETION_KINDS = [
  'Text', 'Method', 'Function', 'Constructor', 'Field', 'Variable', 'Class', 'Interface', 'Module',
  'Property', 'Unit', 'Value', 'Enum', 'Keyword', 'Snippet', 'Color', 'File', 'Reference', 'Folder',
  'EnumMember', 'Constant', 'Struct', 'Event', 'Operator', 'TypeParameter',
] as const;

export function completionKind(kind: unknown, enums: EditorEnums): number {
  const text = enums.CompletionItemKind.Text as number;
  if (!Number.isInteger(kind) || (kind as number) < 1 || (kind as number) > LSP_COMPLETION_KINDS.length) return text;
  const editor = enums.CompletionItemKind[LSP_COMPLETION_KINDS[(kind as number) - 1]!];
  return typeof editor === 'number' ? editor : text;
}

function documentation(v: unknown): Markdown | undefined {
  if (isString(v)) return v ? markdown(v) : undefined;
  if (isObject(v) && isString(v.value) && v.value) return markdown(v.value);
  return undefined;
}

export interface Completion {
  label: string;
  kind: number;
  insertText: string;
  range: EditorRange;
  insertTextRules?: number;
  detail?: string;
  documentation?: Markdown;
  sortText?: string;
  filterText?: string;
}

// `range`: the word before the cursor up to the cursor, which an item's own edit replaces.
export function completionsOf(answer: unknown, range: EditorRange, enums: EditorEnums): { suggestions: Completion[]; incomplete: boolean } {
  const list: unknown[] = Array.isArray(answer) ? answer
    : isObject(answer) && Array.isArray(answer.items) ? answer.items : [];
  const incomplete = isObject(answer) && answer.isIncomplete === true;
  const suggestions: Completion[] = [];
  for (const item of list) {
    if (!isObject(item) || !isString(item.label)) continue;
    let insertText = isString(item.insertText) ? item.insertText : item.label;
    let itemRange = range;
    const edit = item.textEdit;
    if (isObject(edit) && isString(edit.newText)) {
      insertText = edit.newText;
      itemRange = editorRange(edit.range) ?? editorRange(edit.insert) ?? range;
    }
    const out: Completion = { label: item.label, kind: completionKind(item.kind, enums), insertText, range: itemRange };
    if (item.insertTextFormat === 2) out.insertTextRules = enums.CompletionItemInsertTextRule.InsertAsSnippet;
    if (isString(item.detail)) out.detail = item.detail;
    const doc = documentation(item.documentation);
    if (doc) out.documentation = doc;
    if (isString(item.sortText)) out.sortText = item.sortText;
    if (isString(item.filterText)) out.filterText = item.filterText;
    suggestions.push(out);
  }
  return { suggestions, incomplete };
}

// ---- signature help -------------------------------------------------------------------------

export interface Signature {
  label: string;
  documentation?: Markdown;
  parameters: { label: string | [number, number]; documentation?: Markdown }[];
}

export function signatureHelpOf(answer: unknown): { signatures: Signature[]; activeSignature: number; activeParameter: number } | null {
  if (!isObject(answer) || !Array.isArray(answer.signatures) || !answer.signatures.length) return null;
  const signatures: Signature[] = [];
  for (const s of answer.signatures) {
    if (!isObject(s) || !isString(s.label)) continue;
    const parameters: Signature['parameters'] = [];
    for (const p of Array.isArray(s.parameters) ? s.parameters : []) {
      if (!isObject(p)) continue;
      const label = isString(p.label) ? p.label
        : Array.isArray(p.label) && p.label.length === 2 && p.label.every(isNumber) ? [p.label[0], p.label[1]] as [number, number]
          : null;
      if (label === null) continue;
      const doc = documentation(p.documentation);
      parameters.push(doc ? { label, documentation: doc } : { label });
    }
    const doc = documentation(s.documentation);
    signatures.push(doc ? { label: s.label, documentation: doc, parameters } : { label: s.label, parameters });
  }
  if (!signatures.length) return null;
  const index = (v: unknown) => (Number.isInteger(v) && (v as number) >= 0 ? v as number : 0);
  return { signatures, activeSignature: index(answer.activeSignature), activeParameter: index(answer.activeParameter) };
}

// ---- edits ----------------------------------------------------------------------------------

export interface TextEdit {
  range: EditorRange;
  text: string;
}

export function editsOf(answer: unknown): TextEdit[] {
  if (!Array.isArray(answer)) return [];
  const out: TextEdit[] = [];
  for (const e of answer) {
    if (!isObject(e) || !isString(e.newText)) continue;
    const range = editorRange(e.range);
    if (range) out.push({ range, text: e.newText });
  }
  return out;
}

export interface WorkspaceEdit<U> {
  edits: { resource: U; textEdit: TextEdit; versionId: undefined }[];
}

// A workspace edit from "changes" (address to edits) and "documentChanges"; null without edits.
export function workspaceEditOf<U>(answer: unknown, toResource: ToResource<U>): WorkspaceEdit<U> | null {
  if (!isObject(answer)) return null;
  const edits: WorkspaceEdit<U>['edits'] = [];
  const add = (address: string, list: unknown) => {
    const got = editsOf(list);
    if (!got.length) return;
    const resource = toResource(address);
    for (const textEdit of got) edits.push({ resource, textEdit, versionId: undefined });
  };
  if (isObject(answer.changes)) {
    for (const [address, list] of Object.entries(answer.changes)) add(address, list);
  }
  if (Array.isArray(answer.documentChanges)) {
    for (const change of answer.documentChanges) {
      if (isObject(change) && isObject(change.textDocument) && isString(change.textDocument.uri)) add(change.textDocument.uri, change.edits);
    }
  }
  return edits.length ? { edits } : null;
}

// ---- code actions ---------------------------------------------------------------------------

export interface CodeAction<U> {
  title: string;
  edit: WorkspaceEdit<U>;
  kind?: string;
  isPreferred?: true;
}

// Only actions that carry an edit: a command alone would need the server to run it.
export function codeActionsOf<U>(answer: unknown, toResource: ToResource<U>): CodeAction<U>[] {
  if (!Array.isArray(answer)) return [];
  const out: CodeAction<U>[] = [];
  for (const a of answer) {
    if (!isObject(a) || !isString(a.title)) continue;
    const edit = workspaceEditOf(a.edit, toResource);
    if (!edit) continue;
    const action: CodeAction<U> = { title: a.title, edit };
    if (isString(a.kind)) action.kind = a.kind;
    if (a.isPreferred === true) action.isPreferred = true;
    out.push(action);
  }
  return out;
}

// ---- inlay hints ----------------------------------------------------------------------------

export interface InlayHint {
  position: EditorPosition;
  label: string;
  kind?: number;
  paddingLeft?: true;
  paddingRight?: true;
}

function hintLabel(v: unknown): string {
  if (isString(v)) return v;
  if (Array.isArray(v)) return v.map((part) => (isObject(part) && isString(part.value) ? part.value : '')).join('');
  return '';
}

export function inlayHintsOf(answer: unknown): InlayHint[] {
  if (!Array.isArray(answer)) return [];
  const out: InlayHint[] = [];
  for (const h of answer) {
    if (!isObject(h) || !isPoint(h.position)) continue;
    const label = hintLabel(h.label);
    if (!label) continue;
    const hint: InlayHint = { position: { lineNumber: h.position.line + 1, column: h.position.character + 1 }, label };
    // The protocol's hint kinds (1 type, 2 parameter) are the editor's numbers too.
    if (h.kind === 1 || h.kind === 2) hint.kind = h.kind;
    if (h.paddingLeft === true) hint.paddingLeft = true;
    if (h.paddingRight === true) hint.paddingRight = true;
    out.push(hint);
  }
  return out;
}

// ---- diagnostics ----------------------------------------------------------------------------

export interface Marker extends EditorRange {
  severity: number;
  message: string;
  source?: string;
  code?: string;
}

export function markerSeverity(severity: unknown, enums: EditorEnums): number {
  const s = enums.MarkerSeverity;
  if (severity === undefined || severity === null) return s.Error;
  switch (severity) {
    case 1: return s.Error;
    case 2: return s.Warning;
    case 3: return s.Info;
    case 4: return s.Hint;
    default: return s.Info;
  }
}

// "code" as text: a string, or a number written out.
export function codeText(v: unknown): string | undefined {
  if (isString(v)) return v;
  if (isNumber(v)) return String(v);
  return undefined;
}

export function markersOf(diagnostics: unknown, enums: EditorEnums): Marker[] {
  if (!Array.isArray(diagnostics)) return [];
  const out: Marker[] = [];
  for (const d of diagnostics as unknown[]) {
    if (!isObject(d) || !isString(d.message)) continue;
    const range = editorRange(d.range);
    if (!range) continue;
    const marker: Marker = { ...range, severity: markerSeverity((d as Obj).severity, enums), message: d.message };
    if (isString(d.source) && d.source) marker.source = d.source;
    const code = codeText(d.code);
    if (code !== undefined) marker.code = code;
    out.push(marker);
  }
  return out;
}
