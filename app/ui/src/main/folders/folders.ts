// The main window's folder actions: the controller of ../../core/folders with its views here
// (the held-folder sheet, the unsaved-edits sheet, the failure notice, the flashed folder row),
// the open-folder button of the Sidebar, the folder rows of the selected project with their
// branch and their menu, the items "Attach Folder…" and "Remove Project…" of the project actions menu, the File
// menu's events, the project store's list at each connection and the File menu's state.
// Outside texts go in with textContent only.
import {
  FileMenuState, FolderActions, ProjectStore, failureTexts, folderBranch, folderMissing, folderName, heldTexts, type FolderCommands, type HeldRecord,
  type ProjectLike,
} from '../../core/folders/folders.js';
import type { MainClient } from '../../core/ipc/client.js';
import { consoleLog } from '../../core/log.js';
import type { ProjectRecord } from '../../core/projects/stores.js';
import { isObject, isString } from '../../core/read.js';
import type { OpenEditors } from '../../core/relays.js';
import { el } from '../../shared/dom.js';
import type { Frame } from '../frame/frame.js';
import type { Notice } from '../frame/notices.js';
import type { Sheet } from '../frame/sheets.js';
import type { MainProjects } from '../projects/projects.js';
import { mainTerminals } from '../terminal/grid.js';
import './folders.css';

const log = consoleLog;

export interface MainFolders {
  readonly actions: FolderActions;
  readonly store: ProjectStore;
  canAct(): boolean;
}

let started: MainFolders | null = null;

// The folder actions of this window once started (null before).
export function mainFolders(): MainFolders | null {
  return started;
}

// The open files of a project (or of one of its folders) with unsaved edits, for the editors
// that say where their file lies.
function unsavedIn(editors: OpenEditors, project: number, folder?: string): number {
  return editors.dirty().filter((e) => {
    const at = e as { project?: unknown; folder?: unknown };
    return at.project === project && (folder === undefined || at.folder === folder);
  }).length;
}

export function startFolders(client: MainClient, frame: Frame, projects: MainProjects, editors: OpenEditors): MainFolders {
  let connection = 'starting';
  const store = new ProjectStore(() => client.projectList(), log, () => {
    sync();
    projects.redraw();
  });
  const menu = new FileMenuState((enabled) => client.removeProjectMenu({ enabled }), log);
  const canAct = () => store.canAct() && connection === 'connected';

  let heldSheet: Sheet | null = null;
  let notice: Notice | null = null;
  let flashed: { project: number; folder: string } | null = null;

  const showHeld = (held: HeldRecord) => {
    const texts = heldTexts(held);
    const cancel = el('button', { className: 'button', text: 'Cancel', attrs: { type: 'button', name: 'cancel' } });
    const fresh = el('button', { className: 'button', text: 'Open a New Project', attrs: { type: 'button', name: 'open-new' } });
    const goTo = el('button', { className: 'button primary', text: texts.goTo, attrs: { type: 'button', name: 'go-to' } });
    fresh.disabled = !canAct();
    const view = el('div', { className: 'held-sheet', attrs: { 'data-sheet': 'held-folder' } },
      el('h2', { className: 'held-message', text: texts.message }),
      el('p', { className: 'held-text', text: texts.text }),
      el('div', { className: 'ask-buttons' }, cancel, fresh, goTo));
    // "Go to" has the focus, so Return chooses it; Escape cancels through the sheet.
    cancel.addEventListener('click', () => actions.cancelHeld());
    fresh.addEventListener('click', () => void actions.openNew());
    goTo.addEventListener('click', () => actions.goTo());
    heldSheet = frame.sheets.open(view, {
      label: texts.message, focus: goTo, onClose: (how) => {
        heldSheet = null;
        if (how === 'escape') actions.cancelHeld();
      },
    });
    // Another sheet is up: this one cannot show, so the held folder waits no more.
    if (!heldSheet) actions.cancelHeld();
  };

  const commands: FolderCommands = {
    openFolder: () => client.openFolder(),
    openFolderNew: () => client.openFolderNew(),
    linkFolder: (a) => client.linkFolder(a),
    relinkFolder: (a) => client.relinkFolder(a),
    unlinkFolder: (a) => client.unlinkFolder(a),
    removeProject: (a) => client.removeProject(a),
    revealFolder: (a) => client.revealFolder(a),
  };
  const actions: FolderActions = new FolderActions(commands, {
    canAct,
    modalOpen: () => frame.sheets.current !== null,
    selected: () => projects.selected?.id ?? null,
    project: (id) => projects.list.find((p) => p.id === id) as ProjectLike | undefined,
    unsaved: (project, folder) => unsavedIn(editors, project, folder),
    ask: (q) => frame.ask({ message: q.message, detail: q.text, confirm: q.confirm, dangerous: true }),
    showHeld,
    hideHeld: () => {
      const sheet = heldSheet;
      heldSheet = null;
      sheet?.close();
    },
    showFailure: (failed) => {
      notice?.close();
      const texts = failureTexts(failed);
      const shown = frame.notices.show({
        text: texts.lead, ...(texts.reason ? { detail: texts.reason } : {}), tone: 'error',
        onClose: () => {
          if (notice === shown) {
            notice = null;
            actions.closeFailed();
          }
        },
      });
      shown.node.dataset.notice = 'folder-action';
      notice = shown;
    },
    closeFailure: () => {
      const open = notice;
      notice = null;
      open?.close();
    },
    opened: (project) => {
      projects.enter(project);
      frame.setShown('sidebar', true);
    },
    select: (project) => {
      projects.select(project);
      frame.setShown('sidebar', true);
    },
    flash: (target) => {
      flashed = target;
      projects.redraw();
    },
    put: (project) => projects.put(project),
    drop: (project) => projects.drop(project),
  }, { set: (run, ms) => setTimeout(run, ms), clear: (id) => clearTimeout(id as ReturnType<typeof setTimeout>) }, log);

  // The open-folder button at the top of the project list.
  const open = el('button', { className: 'button open-folder', text: 'Open Folder…', attrs: { type: 'button', name: 'open-folder' } });
  open.addEventListener('click', () => void actions.open());
  projects.tools.append(open);
  // And in the terminals area while there is no project.
  const openHere = el('button', { className: 'button open-folder-here', text: 'Open a Folder…', attrs: { type: 'button' } });
  openHere.addEventListener('click', () => void actions.open());
  const area = mainTerminals()?.node;
  area?.insertBefore(openHere, area.querySelector('.terminal-grid'));

  // The folders of the selected project, each with its menu.
  let folderMenu: string | null = null;
  const folderRow = (p: ProjectRecord, f: Record<string, unknown>): HTMLElement | null => {
    if (!isString(f.id) || !isString(f.path)) return null;
    const id = f.id;
    const missing = folderMissing(f.state);
    const name = el('span', { className: 'folder-name', text: folderName(f.path), attrs: { title: isString(f.shown) ? f.shown : f.path } });
    const more = el('button', { className: 'folder-actions', text: '…', attrs: { type: 'button', 'aria-label': 'Folder actions', 'aria-haspopup': 'menu' } });
    more.addEventListener('click', () => {
      folderMenu = folderMenu === id ? null : id;
      projects.redraw();
    });
    const branch = folderBranch(f.state);
    const row = el('li', { className: 'folder-row', attrs: { 'data-folder': id } }, name,
      branch === null ? null : el('span', { className: 'folder-branch', text: branch, attrs: { title: branch } }), more);
    if (missing) {
      row.dataset.missing = 'true';
      const relink = el('button', { className: 'button relink', text: 'Relink…', attrs: { type: 'button' } });
      relink.disabled = !canAct();
      relink.addEventListener('click', () => void actions.relink(p.id, id));
      row.append(relink);
    }
    if (flashed && flashed.project === p.id && flashed.folder === id) row.dataset.flash = 'true';
    if (folderMenu === id) {
      // Every folder's path can be copied; one that is there can be revealed.
      const items: [string, string, () => void][] = [
        ['copy-folder-path', 'Copy the Path', () => {
          client.copyPath({ project: p.id, folder: id, path: '' }).catch((failure: unknown) => log('Brelk cannot copy the path of a folder.', failure));
        }],
      ];
      if (!missing) {
        items.push(['reveal-folder', 'Reveal in the File Manager', () => {
          client.revealFolder({ project: p.id, folder: id }).catch((failure: unknown) => log('Brelk cannot reveal the folder in the file manager.', failure));
        }]);
      }
      if (missing) items.push(['relink-folder', 'Relink Folder…', () => void actions.relink(p.id, id)]);
      if (f.role !== 'home') items.push(['unlink-folder', 'Unlink Folder', () => void actions.unlink(p.id, id)]);
      row.append(el('ul', { className: 'project-menu folder-menu', attrs: { role: 'menu' } }, ...items.map(([item, label, run]) => {
        const button = el('button', { className: 'menu-item', text: label, attrs: { type: 'button', role: 'menuitem', 'data-item': item } });
        button.disabled = !canAct() && item !== 'copy-folder-path';
        button.addEventListener('click', () => {
          folderMenu = null;
          projects.redraw();
          run();
        });
        return el('li', {}, button);
      })));
    }
    return row;
  };
  projects.extend({
    items: (p) => [
      { id: 'attach-folder', label: 'Attach Folder…', enabled: canAct() && p.state !== 'making' },
      { id: 'remove-project', label: 'Remove Project…', enabled: canAct() && (p.state !== 'making' || p.unfinished === true) },
    ],
    run: (p, id) => {
      if (id === 'attach-folder') void actions.link(p.id);
      else if (id === 'remove-project') void actions.remove(p.id);
      else return false;
      return true;
    },
    rows: (p) => {
      const rows = (Array.isArray(p.folders) ? p.folders : []).map((f) => (isObject(f) ? folderRow(p, f) : null));
      return el('ul', { className: 'folder-rows', attrs: { 'aria-label': `Folders of ${p.name}` } }, ...rows);
    },
  });

  // What follows the connection, the list and the selection: the button, the File menu's state.
  function sync(): void {
    open.disabled = openHere.disabled = !canAct();
    openHere.hidden = projects.list.length > 0;
    menu.update(projects.selected !== null && canAct());
  }
  client.onConnection((s) => {
    connection = s.state;
    store.connectionIs(s.state);
  });
  client.connectionGet().then((now) => {
    const s = (now as { state?: { state?: unknown } }).state;
    if (isString(s?.state) && connection === 'starting') {
      connection = s.state;
      store.connectionIs(s.state);
    }
  }, () => { /* the connection line logs it */ });
  client.onProjects(() => store.listArrived());
  client.onOpenFolder(() => void actions.open());
  client.onRemoveProject(() => actions.removeSelected());
  projects.onSelect(() => sync());
  sync();

  started = { actions, store, canAct };
  return started;
}
