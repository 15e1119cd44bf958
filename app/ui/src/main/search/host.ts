// Where the search boxes open what they find: a file in the file viewer (at the hit's line, once
// the viewer shows the text), and the viewer's file as the one of the current and open panes,
// with its unsaved text as a buffer. Each file the viewer shows, from anywhere, is a recent one.
import type { Obj } from '../../core/read.js';
import type { FileRef } from '../../core/search/goto.js';
import type { Buffer } from '../../core/search/find.js';
import type { MainFiles } from '../files/files.js';
import type { MainProjects } from '../projects/projects.js';
import type { SearchHost } from './search.js';

const SHOW_WAIT = 5000;
const isObj = (v: unknown): v is Obj => typeof v === 'object' && v !== null;

export function viewerHost(files: MainFiles, projects: MainProjects): SearchHost {
  const viewer = files.viewer;
  const shownRef = (): FileRef[] => {
    const f = viewer.file;
    return f ? [{ project: f.project, folder: f.folder, path: f.path }] : [];
  };
  return {
    onShown(listener) {
      // The viewer marks its node with the path of each file it opens.
      new MutationObserver(() => {
        const f = viewer.file;
        if (f) listener({ project: f.project, folder: f.folder, path: f.path });
      }).observe(viewer.node, { attributes: true, attributeFilter: ['data-path'] });
    },
    async openFile(file, at) {
      const project = projects.list.find((p) => p.id === file.project);
      const folder = project?.folders.filter(isObj).find((f) => f.id === file.folder);
      if (!project || !folder) return false;
      const state = folder.state as { kind?: unknown } | undefined;
      const same = viewer.file?.project === file.project && viewer.file.folder === file.folder && viewer.file.path === file.path;
      const monaco = viewer.editor.monaco;
      // The text comes in a new model once read; the line is set then.
      const shown = same ? Promise.resolve(true) : new Promise<boolean>((resolve) => {
        const timer = setTimeout(() => { sub.dispose(); resolve(false); }, SHOW_WAIT);
        const sub = monaco.onDidChangeModel(() => {
          // The model the closing of the file shown before empties comes while no file is shown.
          const f = viewer.file;
          if (!f || f.project !== file.project || f.folder !== file.folder || f.path !== file.path) return;
          clearTimeout(timer);
          sub.dispose();
          resolve(true);
        });
      });
      const opened = await viewer.openAsked({
        project: file.project, folder: file.folder, path: file.path,
        folderShown: String(folder.shown ?? folder.path ?? ''), missing: state?.kind === 'missing',
      });
      // The project is selected once the file opens: a user who keeps the unsaved edits of the
      // file shown stays where they were.
      if (!opened) return false;
      if (projects.selected?.id !== project.id) projects.select(project.id);
      if (at && (await shown)) {
        monaco.setPosition({ lineNumber: at.line, column: at.column + 1 });
        monaco.revealLineInCenter(at.line);
      }
      monaco.focus();
      return true;
    },
    paneFiles: shownRef,
    openFiles: shownRef,
    buffers(): Buffer[] {
      const f = viewer.file;
      return f && viewer.dirty ? [{ project: f.project, folder: f.folder, path: f.path, text: viewer.editor.text() }] : [];
    },
  };
}
