// Which files have a language server, and how a document is addressed to it.
//
//   languageOf(name)                  the language sent to the daemon, by the file's extension
//   documentAddress(folderPath, path) the document's "file://" address, each segment encoded
//   attachable(file)                  whether the editor attaches the bridge to a file

// By the text after the last "." of the file name, lower-cased.
const BY_EXTENSION: Readonly<Record<string, string>> = {
  rs: 'rust',
  ts: 'typescript', mts: 'typescript', cts: 'typescript',
  tsx: 'typescriptreact',
  js: 'javascript', mjs: 'javascript', cjs: 'javascript',
  jsx: 'javascriptreact',
  py: 'python', pyi: 'python',
  go: 'go',
  nix: 'nix',
  json: 'json', jsonc: 'json',
  yaml: 'yaml', yml: 'yaml',
};

// The file name of a path within a folder (after its last "/").
export function fileName(path: string): string {
  return path.slice(path.lastIndexOf('/') + 1);
}

// The language of a file, or null: a name without ".", with "." only at its start, or ending in
// "." has none, and neither has an extension outside the table.
export function languageOf(path: string): string | null {
  const name = fileName(path);
  const dot = name.lastIndexOf('.');
  if (dot <= 0 || dot === name.length - 1) return null;
  const extension = name.slice(dot + 1).toLowerCase();
  return Object.prototype.hasOwnProperty.call(BY_EXTENSION, extension) ? BY_EXTENSION[extension]! : null;
}

// "file://" and the absolute path: the folder's path without trailing "/", "/", the path within
// it without leading "/"; every segment percent-encoded as a URI component.
export function documentAddress(folderPath: string, path: string): string {
  let whole = `${folderPath.replace(/\/+$/, '')}/${path.replace(/^\/+/, '')}`;
  if (!whole.startsWith('/')) whole = `/${whole}`;
  return `file://${whole.split('/').map(encodeURIComponent).join('/')}`;
}

// The absolute path of a "file://" address, or null for another address or one that does not
// decode.
export function pathOfAddress(address: string): string | null {
  if (!address.startsWith('file://')) return null;
  let rest = address.slice('file://'.length);
  // An authority ("file://localhost/…") names this machine; anything else is not a local file.
  const slash = rest.indexOf('/');
  if (slash < 0) return null;
  const host = rest.slice(0, slash);
  if (host !== '' && host !== 'localhost') return null;
  rest = rest.slice(slash).replace(/[?#].*$/, '');
  try {
    return decodeURIComponent(rest);
  } catch {
    return null;
  }
}

export interface EditorFile {
  project: number;
  folder: string;
  // The folder's absolute path.
  folderPath: string;
  // The path within the folder.
  path: string;
}

// Folder identifiers beginning "spec:" name the homes of task documents, whose files get no
// language server; an attached file needs a project, a folder and a non-empty path.
export function attachable(file: Partial<EditorFile>, diff = false): boolean {
  return !diff && typeof file.project === 'number' && typeof file.folder === 'string' && file.folder !== '' &&
    !file.folder.startsWith('spec:') && typeof file.path === 'string' && file.path !== '' &&
    typeof file.folderPath === 'string';
}

export interface KnownFolder {
  project: number;
  folder: string;
  folderPath: string;
}

// Where an address points among the projects' folders: the first folder whose path holds it
// with a non-empty path inside, or null.
export function locate(address: string, folders: readonly KnownFolder[]): EditorFile | null {
  const path = pathOfAddress(address);
  if (path === null) return null;
  for (const f of folders) {
    const root = f.folderPath.replace(/\/+$/, '');
    if (path.startsWith(`${root}/`) && path.length > root.length + 1) {
      return { project: f.project, folder: f.folder, folderPath: f.folderPath, path: path.slice(root.length + 1) };
    }
  }
  return null;
}
