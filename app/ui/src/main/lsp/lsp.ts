// The language servers in the main window: the editor's bridge (configured once per window),
// the problems of the selected project with their panel, and "Go to Symbol".
//
// Files open through `showFile`: the view that shows files (the file viewer) sets how; until
// one does, a file already shown in an attached editor is revealed there, and others are not
// opened.
import type { MainClient } from '../../core/ipc/client.js';
import { locate, type KnownFolder } from '../../core/lsp/languages.js';
import { isString } from '../../core/read.js';
import type { DocumentHandle } from '../../core/lsp/documents.js';
import type { CodeEditor } from '../editor.js';
import type { Frame } from '../frame/frame.js';
import type { MainProjects } from '../projects/projects.js';
import { configureBridge, currentBridge, editorLanguage, modelFor, type EditorBridge } from './bridge.js';
import { startProblems, type MainProblems } from './problems.js';
import { startSymbols, type MainSymbols, type OpenFiles } from './symbols.js';

export interface FileAt {
  project: number;
  folder: string;
  path: string;
  line: number;
  column: number;
}
// Shows a file at a line (and column); answers whether it did.
export type ShowFile = (at: FileAt) => boolean | Promise<boolean>;

export interface MainLsp {
  readonly bridge: EditorBridge;
  readonly problems: MainProblems;
  readonly symbols: MainSymbols;
  // How the window shows a file; the file viewer sets it.
  setShowFile(show: ShowFile): void;
  // The files open in editors, the focused one first (by default the attached editors); the
  // palette takes their outlines.
  setOpenFiles(files: OpenFiles): void;
  // Attaches the bridge to an editor showing a file of a project folder (its path found from
  // the projects): the handle, or null when the file gets no language server.
  attachFile(editor: CodeEditor['monaco'], file: { project: number; folder: string; path: string }): DocumentHandle | null;
  show(at: FileAt): Promise<boolean>;
  editorLanguage: typeof editorLanguage;
  modelFor: typeof modelFor;
}

let started: MainLsp | null = null;
export const mainLsp = (): MainLsp | null => started;

// The projects' folders with their paths, for addresses.
function foldersOf(projects: MainProjects): KnownFolder[] {
  return projects.list.flatMap((p) => p.folders.flatMap((f) =>
    isString(f.id) && isString(f.path) ? [{ project: p.id, folder: f.id, folderPath: f.path }] : []));
}

export function startLsp(client: MainClient, frame: Frame, projects: MainProjects): MainLsp {
  // Until a file viewer says how: a file shown in an attached editor is revealed there.
  const inAttached: ShowFile = ({ project, folder, path, line, column }) => {
    const shown = currentBridge()?.attached().find((a) => a.file.project === project && a.file.folder === folder && a.file.path === path);
    if (!shown) return false;
    shown.editor.setPosition({ lineNumber: line, column });
    shown.editor.revealLineInCenter(line);
    shown.editor.focus();
    return true;
  };
  let showFile: ShowFile = inAttached;
  const show = async (at: FileAt) => {
    try {
      return await showFile(at);
    } catch (failure) {
      console.error('Brelk cannot show the file.', failure);
      return false;
    }
  };
  const bridge = configureBridge(client, (address, line) => {
    const file = locate(address, foldersOf(projects));
    return file ? show({ project: file.project, folder: file.folder, path: file.path, line, column: 1 }) : false;
  });
  const problems = startProblems(client, frame, projects, { openAt: (at) => { void show(at); } });
  let openFiles: OpenFiles = () => bridge.attached();
  const symbols = startSymbols(client, frame, projects, currentBridge, () => openFiles(), (at) => { void show(at); });
  started = {
    bridge, problems, symbols, show, editorLanguage, modelFor,
    setShowFile(next) { showFile = next; },
    setOpenFiles(next) { openFiles = next; },
    attachFile(editor, file) {
      const known = foldersOf(projects).find((f) => f.project === file.project && f.folder === file.folder);
      return known ? bridge.attachEditor(editor, { ...file, folderPath: known.folderPath }) : null;
    },
  };
  return started;
}

