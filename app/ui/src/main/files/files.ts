// The Files tab of the Inspector and the file viewer of the Main Stage, for the selected project:
// the tree of its folders listed level by level through the window's level lister, a filter box
// and the option "Show Ignored Files"; a click on a file opens it in the viewer. Both follow the
// disk (`brelk:files-changed`), the folders' states and the connection.
import { Holds } from '../../core/files/holds.js';
import { Lister, type Status } from '../../core/files/lister.js';
import {
  REVEAL_WAIT_MS, revealWalk, treeRows, type ChangedFile, type RevealResult, type Row, type TreeFolder,
} from '../../core/files/rows.js';
import type { MainClient } from '../../core/ipc/client.js';
import { consoleLog } from '../../core/log.js';
import type { ProjectRecord } from '../../core/projects/stores.js';
import { ViewedMarks } from '../../core/files/viewed.js';
import { specOfFolder } from '../../core/specs/documents.js';
import type { OpenEditors } from '../../core/relays.js';
import { el } from '../../shared/dom.js';
import type { Frame } from '../frame/frame.js';
import type { MainProjects } from '../projects/projects.js';
import { mainGit } from '../git/git.js';
import { startChanges, type ChangesList } from './changes.js';
import { FileViewer } from './viewer.js';
import './files.css';

export interface MainFiles {
  readonly lister: Lister;
  readonly holds: Holds;
  readonly viewer: FileViewer;
  // The viewed marks of the folders' changed files, following the disk and the connection.
  readonly viewed: ViewedMarks;
  // The Changes list: the changed files with their authors and viewed marks.
  readonly changes: ChangesList;
  // Walks the tree down to a file of the selected project and marks its row.
  reveal(folder: string, path: string): Promise<RevealResult>;
}

let started: MainFiles | null = null;

// The Files tab and the viewer once started (null before): for the views and the page tests.
export function mainFiles(): MainFiles | null {
  return started;
}

// The glyph of an entry: its kind, or the marker of the project it holds.
const MARKER_GLYPHS: Record<string, string> = {
  cargo: '🦀', gradle: '🐘', maven: 'Ⓜ', go: '🐹', python: '🐍', typescript: 'Ⓣ', node: '⬢', nix: '❄',
};
const KIND_GLYPHS: Record<string, string> = {
  file: '·', folder: '▸', 'link-file': '↪', 'link-folder': '↪', 'link-missing': '⚠', 'link-outside': '↗',
  fifo: '|', socket: '◎', device: '⌁', 'not-readable': '⊘', other: '?',
};

const stateKind = (f: Record<string, unknown>): string => String((f.state as { kind?: unknown } | undefined)?.kind ?? '');
const folderOf = (f: Record<string, unknown>): TreeFolder => ({
  id: String(f.id), shown: String(f.shown),
  missing: (f.state as { kind?: unknown } | undefined)?.kind === 'missing',
});

export function startFiles(client: MainClient, frame: Frame, projects: MainProjects, editors: OpenEditors, dark: boolean): MainFiles {
  const log = consoleLog;
  const holds = new Holds((run) => { setTimeout(run, 0); });
  let connected = false;
  const lister = new Lister(client, holds, () => connected, log);
  const viewer = new FileViewer(client, holds, lister, editors, dark, (q) => frame.ask(q), log);
  const viewed = new ViewedMarks((project, folder) => client.viewedList({ project, folder }) as Promise<{ paths: string[] }>,
    { log, changed: () => changes.redraw() });
  client.onViewedChanged(({ project, folder, paths }) => viewed.cleared(project, folder, paths));
  frame.stage.node.append(viewer.node);

  const filter = el('input', { className: 'files-filter', attrs: { type: 'search', placeholder: 'Filter', 'aria-label': 'Filter files' } });
  const ignored = el('input', { attrs: { type: 'checkbox', name: 'show-ignored' } });
  const options = el('label', { className: 'files-option' }, ignored, 'Show Ignored Files');
  const tree = el('ul', { className: 'files-tree', attrs: { role: 'tree', 'aria-label': 'Files' } });
  const empty = el('p', { className: 'files-empty', text: 'Select a project to see its files.' });
  frame.inspector.tab('files').mount(el('div', { className: 'files' }, el('div', { className: 'files-bar' }, filter, options), empty, tree));

  const folded = new Set<string>();
  let project: ProjectRecord | null = null;
  let rows: Row[] = [];
  // The state kind of the viewer's folder when last seen: a change of kind reads the file again.
  let viewedKind = '';
  let scheduled = false;

  // Folder states that came as brelk:folder-state after the project's record (the next record
  // brings them in).
  const states = new Map<string, unknown>();
  const withState = (f: Record<string, unknown>) => (states.has(String(f.id)) ? { ...f, state: states.get(String(f.id)) } : f);
  const records = () => (project?.folders ?? []).map(withState);
  const folders = (): TreeFolder[] => records().map(folderOf);
  const changes: ChangesList = startChanges({ client, frame, viewed, log, project: () => project, folders: records, connected: () => connected });
  frame.inspector.tab('files').node.prepend(changes.node);
  // The changed files of the Git panel's statuses (the panel starts after the tab): the filter
  // shows those no listed level holds, and follows the statuses while it has text.
  let followsGit = false;
  const changedFiles = (): ChangedFile[] => {
    const git = mainGit();
    if (!git) return [];
    if (!followsGit) {
      followsGit = true;
      git.onChange(() => { if (filter.value !== '') redraw(); });
    }
    return git.rows().map((r) => ({ folder: r.folder, path: r.repo ? `${r.repo}/${r.path}` : r.path }));
  };
  const draw = () => {
    scheduled = false;
    const p = project;
    const changed = p && filter.value !== '' ? changedFiles() : [];
    const built = p ? treeRows(p.id, folders(), lister, { showIgnored: ignored.checked, filter: filter.value, folded, changed }) : { levels: [], rows: [] };
    lister.show(built.levels);
    rows = built.rows;
    empty.hidden = p !== null;
    tree.replaceChildren(...rows.map(rowNode));
  };
  const redraw = () => {
    if (scheduled) return;
    scheduled = true;
    queueMicrotask(draw);
  };
  lister.onChange(() => {}, redraw);

  function rowNode(row: Row): HTMLElement {
    const node = el('li', { className: `file-row ${row.type}`, attrs: { role: 'treeitem', 'data-folder': row.folder } });
    node.style.setProperty('--depth', String(row.depth));
    if (row.type === 'root') {
      node.append(el('span', { className: 'glyph', text: row.missing ? '⚠' : row.folded ? '▸' : '▾', attrs: { 'aria-hidden': 'true' } }),
        el('span', { className: 'name', text: row.name }));
      node.dataset.path = '';
      node.addEventListener('click', () => {
        if (folded.has(row.folder)) folded.delete(row.folder); else folded.add(row.folder);
        redraw();
      });
      return node;
    }
    node.dataset.path = row.path;
    if (row.type === 'loading' || row.type === 'cannot') {
      node.append(el('span', { className: 'text', text: row.text }));
      if (row.type === 'cannot' && row.detail) node.append(el('span', { className: 'detail', text: row.detail }));
      return node;
    }
    const e = row.entry;
    node.dataset.kind = e.kind;
    if (row.dimmed) node.classList.add('dimmed');
    if (row.changed) node.classList.add('changed');
    const glyph = e.marker && MARKER_GLYPHS[e.marker] ? MARKER_GLYPHS[e.marker]! : e.kind === 'folder' && row.open ? '▾' : KIND_GLYPHS[e.kind] ?? '?';
    node.append(el('span', { className: 'glyph', text: glyph, attrs: { 'aria-hidden': 'true' } }), el('span', { className: 'name', text: row.name }));
    if (e.kind === 'folder') {
      node.setAttribute('aria-expanded', String(row.open));
      node.addEventListener('click', () => {
        lister.setOpen({ folder: row.folder, path: row.toggle }, !row.open);
        redraw();
      });
    } else {
      node.addEventListener('click', () => openFile(row.folder, row.path));
    }
    return node;
  }

  const openFile = (folder: string, path: string) => {
    const p = project;
    const f = folders().find((x) => x.id === folder);
    if (!p || !f) return;
    viewedKind = stateKind(records().find((x) => String(x.id) === folder) ?? {});
    void viewer.openAsked({ project: p.id, folder, path, folderShown: f.shown, missing: f.missing });
  };

  filter.addEventListener('input', redraw);
  ignored.addEventListener('change', redraw);
  const follow = () => {
    const next = projects.selected;
    const changedProject = next?.id !== project?.id;
    if (next !== project) states.clear();
    const was = viewer.file;
    project = next;
    if (changedProject) folded.clear();
    changes.follow();
    // The viewer follows its folder: missing, back, or gone with its project. A document of a
    // task list ("spec:" folder) is no folder of the project's record: it goes with its project.
    if (was && specOfFolder(was.folder) !== null) {
      if (!projects.list.some((p) => p.id === was.project)) viewer.close();
    } else if (was) {
      const owner = next?.id === was.project ? records() : projects.list.find((p) => p.id === was.project)?.folders ?? [];
      const record = owner.find((x) => String(x.id) === was.folder);
      if (!record && viewer.dirty) viewer.folderGone();
      else if (!record) viewer.close();
      else if (stateKind(record) !== viewedKind) {
        const f = folderOf(record);
        viewedKind = stateKind(record);
        viewer.open({ ...was, missing: f.missing, folderShown: f.shown });
        viewer.reread();
      }
    }
    redraw();
  };
  projects.onChange(follow);
  client.onFolderState(({ project: p, folder, state }) => {
    if (p !== project?.id) return;
    states.set(folder, state);
    follow();
  });

  const setConnected = (now: boolean) => {
    const was = connected;
    connected = now;
    if (now !== was) changes.redraw();
    if (now && !was) {
      lister.connectedAgain();
      void viewed.reconnected();
      viewer.reread();
      redraw();
    }
  };
  client.onConnection((s) => setConnected(s.state === 'connected'));
  client.connectionGet().then((now) => {
    const s = (now as { state?: { state?: unknown } }).state;
    if (s?.state === 'connected') setConnected(true);
  }, () => { /* the connection line logs it */ });
  client.onFilesChanged((event) => {
    lister.filesChanged(event);
    viewer.filesChanged(event);
  });

  // The row of a path, on each of at most `frames` animation frames; found, it is scrolled to the
  // centre and flashes.
  const mark = (folder: string, path: string, frames: number) => new Promise<boolean>((done) => {
    let left = frames;
    const look = () => {
      const node = [...tree.querySelectorAll<HTMLElement>('.file-row.entry')].find((n) => n.dataset.folder === folder && n.dataset.path === path);
      if (node) {
        node.scrollIntoView({ block: 'center' });
        node.classList.add('rvl');
        setTimeout(() => node.classList.remove('rvl'), 600);
        done(true);
        return;
      }
      left -= 1;
      if (left <= 0) done(false);
      else requestAnimationFrame(look);
    };
    requestAnimationFrame(look);
  });
  const settled = (folder: string, path: string, ms: number) => new Promise<boolean>((done) => {
    const ready = (s: Status | undefined) => s !== undefined && s.kind !== 'loading';
    if (ready(lister.level(folder, path))) { done(true); return; }
    redraw();
    const stop = lister.onChange(() => {}, () => {
      if (!ready(lister.level(folder, path))) return;
      stop();
      clearTimeout(timer);
      done(true);
    });
    const timer = setTimeout(() => { stop(); done(false); }, ms);
  });

  started = {
    lister, holds, viewer, viewed, changes,
    // The Git panel's lists sit above the tree, which stays on screen beside them: a reveal
    // always walks the tree, changed file or not.
    async reveal(folder, path) {
      try {
        frame.inspector.show('files');
        return await revealWalk(folder, path, {
          lister,
          unfold: (f) => { folded.delete(f); redraw(); },
          settled: (f, p, ms) => settled(f, p, Math.min(ms, REVEAL_WAIT_MS)),
          mark: (f, p, frames) => { draw(); return mark(f, p, frames); },
        });
      } catch (failure) {
        log(`Brelk cannot reveal ${path} in Files.`, failure);
        return 'failed';
      }
    },
  };
  follow();
  return started;
}
