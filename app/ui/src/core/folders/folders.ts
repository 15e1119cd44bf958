// The main window's folder actions without elements: the controller with its guards, the texts
// of the held-folder sheet, of the unsaved-edits sheet and of the failure notice, the project
// store's list request at each connection, and the File menu's remove-project state.
//
// The controller calls the window's folder commands and changes the shown projects only from
// their answers; what it shows goes through the views it is given (sheets, notice, selection).
import { isolated, isolatedIn } from '../bidi.js';
import { isActionError, type ActionError } from '../ipc/call.js';
import type { Log } from '../log.js';
import { isObject, isString } from '../read.js';

type Obj = Record<string, unknown>;

export type FailureKind = 'open' | 'link' | 'relink' | 'unlink' | 'remove';

// A folder's name as the views show it: the last component of its path, trailing slashes
// removed, "/" for the root.
export function folderName(path: string): string {
  const trimmed = path.replace(/\/+$/, '');
  if (trimmed === '') return path.startsWith('/') ? '/' : path;
  return trimmed.slice(trimmed.lastIndexOf('/') + 1);
}

// What a folder's row shows beside its name, from the folder's state: the branch of a repository
// (also one with no commit yet), or the short commit of a detached head; null for any other state.
export function folderBranch(state: unknown): string | null {
  if (typeof state !== 'object' || state === null) return null;
  const s = state as { kind?: unknown; name?: unknown; commit?: unknown };
  if (s.kind === 'branch' && typeof s.name === 'string' && s.name !== '') return s.name;
  if (s.kind === 'detached' && typeof s.commit === 'string' && s.commit !== '') return s.commit.slice(0, 7);
  return null;
}

// Whether a folder's state says the folder is gone from its path (a state is an object tagged by
// its `kind`).
export function folderMissing(state: unknown): boolean {
  return typeof state === 'object' && state !== null && (state as { kind?: unknown }).kind === 'missing';
}

export interface HeldProject { id: number; name: string }
export interface HeldRecord { path: string; shown: string; projects: HeldProject[] }

export const readHeld = (v: unknown): HeldRecord | null => {
  if (!isObject(v) || !isString(v.path) || !isString(v.shown) || !Array.isArray(v.projects)) return null;
  const projects = v.projects.filter((p): p is HeldProject => isObject(p) && typeof p.id === 'number' && isString(p.name));
  return { path: v.path, shown: v.shown, projects };
};

export interface SheetTexts { message: string; text: string }

// The held-folder sheet: its message, its text and its default button.
export function heldTexts(held: HeldRecord): SheetTexts & { goTo: string } {
  const first = isolated(held.projects[0]?.name ?? '');
  const shown = isolated(held.shown);
  const others = held.projects.length - 1;
  if (others < 1) {
    return { message: `${shown} is in the project ${first}`, text: 'Go to that project, or open the folder as a new project.', goTo: `Go to ${first}` };
  }
  return {
    message: `${shown} is in ${first} and ${others} other ${others > 1 ? 'projects' : 'project'}`,
    text: `Go to ${first}, or open the folder as a new project.`,
    goTo: `Go to ${first}`,
  };
}

// The sheet that asks before an unlink or a removal loses unsaved edits.
export function unsavedQuestion(kind: 'unlink' | 'remove', outside: string, files: number): SheetTexts & { confirm: string } {
  const name = isolated(outside);
  return {
    message: kind === 'unlink' ? `Unlink ${name}?` : `Remove ${name}?`,
    text: `Unsaved edits in ${files} ${files === 1 ? 'file' : 'files'} will be lost.`,
    confirm: kind === 'unlink' ? 'Unlink' : 'Remove',
  };
}

export interface Failed {
  kind: FailureKind;
  // The project's and the folder's names, where the kind uses them.
  project?: string;
  folder?: string;
  failure: ActionError;
}

export const MAKING_REASON = 'The project is still being made. Try again when it is ready.';

// The failure notice: its lead, then the reason it shows (none for a failure to save).
export function failureTexts(f: Failed): { lead: string; reason: string | null } {
  const { code } = f.failure;
  if (code === 'cannot-save') {
    return { lead: "Brelk could not save the project. The disk with Brelk's data is full or not writable.", reason: null };
  }
  // The names are outside text inside these sentences (and the daemon's reason quotes the path).
  const path = f.failure.path && isolated(f.failure.path);
  const project = f.project === undefined ? 'the project' : isolated(f.project);
  const folder = f.folder === undefined ? 'the folder' : isolated(f.folder);
  const reason = isolatedIn(f.failure.reason, f.failure.path);
  const said = code === 'making' ? MAKING_REASON : reason;
  switch (f.kind) {
    case 'open':
      return { lead: path ? `Brelk could not open ${path}.` : 'Brelk could not open a folder.', reason: said };
    case 'link':
      return { lead: path ? `Brelk could not link ${path} to ${project}.` : `Brelk could not link a folder to ${project}.`, reason: said };
    case 'relink':
      return { lead: path ? `Brelk could not relink ${folder} to ${path}.` : `Brelk could not relink ${folder}.`, reason: said };
    case 'unlink':
      return {
        lead: `Brelk could not unlink ${folder}.`,
        reason: code === 'disk-full' ? 'The disk is full, so Brelk could not unlink the folder. Nothing changed.' : said,
      };
    case 'remove':
      return {
        lead: `Brelk could not remove ${project}.`,
        reason: code === 'disk-full' ? 'The disk is full, so Brelk could not remove the project. Nothing changed.' : said,
      };
  }
}

// A project's record with the folder put in (replacing one with its id); null when the project
// has that folder at that path already, or it is no folder record.
export function withFolder(project: Obj, folder: unknown): Obj | null {
  if (!isObject(folder) || !isString(folder.id)) return null;
  const folders = Array.isArray(project.folders) ? project.folders as Obj[] : [];
  const at = folders.findIndex((f) => isObject(f) && f.id === folder.id);
  if (at >= 0 && folders[at]!.path === folder.path) return null;
  const next = at >= 0 ? folders.map((f, i) => (i === at ? folder : f)) : [...folders, folder];
  return { ...project, folders: next };
}

export function withoutFolder(project: Obj, folder: string): Obj {
  const folders = Array.isArray(project.folders) ? project.folders as Obj[] : [];
  return { ...project, folders: folders.filter((f) => !isObject(f) || f.id !== folder) };
}

// The project store's side of the connection: a list asked at each connection, "older" kept
// while that connection lasts, and what it has kept shown (stale) after a loss.
export type StoreStatus = 'waiting' | 'ready' | 'older';
export class ProjectStore {
  status: StoreStatus = 'waiting';
  listed = false;
  stale = false;
  private connection = 'starting';
  private epoch = 0;

  constructor(private readonly list: () => Promise<unknown>, private readonly log: Log,
    private readonly changed: () => void = () => {}) {}

  connectionIs(state: string): void {
    const was = this.connection;
    this.connection = state;
    if (state === 'connected' && was !== 'connected') {
      this.epoch += 1;
      const mine = this.epoch;
      this.listed = false;
      this.list().then((answer) => {
        if (answer === 'older' && this.epoch === mine && this.connection === 'connected') {
          this.status = 'older';
          this.changed();
        }
      }, (failure: unknown) => this.log('Brelk cannot list the projects, so the Sidebar keeps what it shows.', failure));
    } else if (state !== 'connected' && was === 'connected') {
      this.listed = false;
      if (this.status !== 'waiting') this.stale = true;
    }
    this.changed();
  }

  // The projects event: the list of the current connection.
  listArrived(): void {
    this.status = 'ready';
    this.listed = true;
    this.stale = false;
    this.changed();
  }

  canAct(): boolean {
    return this.status === 'ready' && this.listed && !this.stale && this.connection === 'connected';
  }
}

// The File menu's "Remove Project…": sent once at start and at each change; a failed send is
// forgotten, so that the next change sends again.
export class FileMenuState {
  private last: boolean | null = null;

  constructor(private readonly send: (enabled: boolean) => Promise<unknown>, private readonly log: Log) {}

  update(enabled: boolean): void {
    if (enabled === this.last) return;
    this.last = enabled;
    this.send(enabled).catch((failure: unknown) => {
      this.last = null;
      this.log('Brelk cannot set the File menu, so it sends the state again at the next change.', failure);
    });
  }
}

export interface Timers {
  set(run: () => void, ms: number): unknown;
  clear(id: unknown): void;
}

export const FLASH_MS = 1200;

// What the controller knows of a project.
export interface ProjectLike extends Obj {
  id: number;
  name: string;
  folders: Obj[];
}

export interface FolderCommands {
  openFolder(): Promise<unknown>;
  openFolderNew(): Promise<unknown>;
  linkFolder(args: { project: number }): Promise<unknown>;
  relinkFolder(args: { project: number; folder: string }): Promise<unknown>;
  unlinkFolder(args: { project: number; folder: string }): Promise<unknown>;
  removeProject(args: { project: number }): Promise<unknown>;
  revealFolder(args: { project: number; folder: string }): Promise<unknown>;
}

// What the controller shows and changes through the views.
export interface FolderViews {
  canAct(): boolean;
  // A modal view (a sheet, the palette) is open.
  modalOpen(): boolean;
  selected(): number | null;
  project(id: number): ProjectLike | undefined;
  // The open files of the project (or of its folder) with unsaved edits.
  unsaved(project: number, folder?: string): number;
  ask(question: SheetTexts & { confirm: string }): Promise<boolean>;
  showHeld(held: HeldRecord): void;
  hideHeld(): void;
  showFailure(failed: Failed): void;
  closeFailure(): void;
  // An opened project: in the list, selected and revealed in the Sidebar.
  opened(project: Obj): void;
  select(project: number, folder?: string): void;
  flash(target: { project: number; folder: string } | null): void;
  put(project: Obj): void;
  drop(project: number): void;
}

export class FolderActions {
  opening = false;
  held: HeldRecord | null = null;
  heldShown = false;
  failed: Failed | null = null;
  flashed: { project: number; folder: string } | null = null;
  reached: { project: number; folder?: string; count: number } = { project: 0, count: 0 };
  private flashTimer: unknown = null;

  constructor(private readonly commands: FolderCommands, private readonly views: FolderViews,
    private readonly timers: Timers, private readonly log: Log) {}

  async open(): Promise<void> {
    if (this.opening || this.heldShown || !this.views.canAct()) return;
    this.opening = true;
    let answer: unknown;
    try {
      answer = await this.commands.openFolder();
    } catch (failure) {
      this.fail({ kind: 'open' }, failure);
      return;
    } finally {
      this.opening = false;
    }
    if (answer === null || !isObject(answer)) return;
    if ('held' in answer) {
      const held = readHeld(answer.held);
      if (!held) return;
      this.held = held;
      this.heldShown = true;
      this.views.showHeld(held);
      return;
    }
    this.took(answer);
  }

  // "Go to {first}" in the held sheet.
  goTo(): void {
    const first = this.held?.projects[0];
    this.closeHeld();
    this.closeFailed();
    if (first) this.reach(first.id);
  }

  cancelHeld(): void {
    this.closeHeld();
  }

  // "Open a New Project" in the held sheet.
  async openNew(): Promise<void> {
    if (!this.views.canAct()) return;
    const held = this.held;
    this.closeHeld();
    try {
      this.took(await this.commands.openFolderNew());
    } catch (failure) {
      if (isActionError(failure) && failure.path === '' && held) {
        this.fail({ kind: 'open' }, { ...failure, path: held.shown });
      } else {
        this.fail({ kind: 'open' }, failure);
      }
    }
  }

  async link(project: number): Promise<void> {
    if (!this.views.canAct()) return;
    const name = this.views.project(project)?.name;
    let answer: unknown;
    try {
      answer = await this.commands.linkFolder({ project });
    } catch (failure) {
      this.fail({ kind: 'link', project: name }, failure);
      return;
    }
    this.linked(project, answer, 'linked');
  }

  async relink(project: number, folder: string): Promise<void> {
    if (!this.views.canAct()) return;
    const p = this.views.project(project);
    const f = p?.folders.find((x) => x.id === folder);
    const names = { project: p?.name, folder: isString(f?.path) ? folderName(f.path) : undefined };
    let answer: unknown;
    try {
      answer = await this.commands.relinkFolder({ project, folder });
    } catch (failure) {
      this.fail({ kind: 'relink', ...names }, failure);
      return;
    }
    this.linked(project, answer, 'relinked');
  }

  async unlink(project: number, folder: string): Promise<void> {
    if (!this.views.canAct()) return;
    const f = this.views.project(project)?.folders.find((x) => x.id === folder);
    const name = isString(f?.path) ? folderName(f.path) : 'this folder';
    const files = this.views.unsaved(project, folder);
    if (files > 0 && !await this.views.ask(unsavedQuestion('unlink', name, files))) return;
    let answer: unknown;
    try {
      answer = await this.commands.unlinkFolder({ project, folder });
    } catch (failure) {
      this.fail({ kind: 'unlink', folder: name }, failure);
      return;
    }
    if (answer !== 'closed') return;
    this.closeFailed();
    const p = this.views.project(project);
    if (p) this.views.put(withoutFolder(p, folder));
  }

  async remove(project: number): Promise<void> {
    if (!this.views.canAct()) return;
    const name = this.views.project(project)?.name ?? 'this project';
    const files = this.views.unsaved(project);
    if (files > 0 && !await this.views.ask(unsavedQuestion('remove', name, files))) return;
    let answer: unknown;
    try {
      answer = await this.commands.removeProject({ project });
    } catch (failure) {
      // Gone already is what the removal wanted.
      if (!(isActionError(failure) && failure.code === 'not-found')) {
        this.fail({ kind: 'remove', project: name }, failure);
        return;
      }
      answer = 'closed';
    }
    if (answer !== 'closed') return;
    this.closeFailed();
    this.views.drop(project);
  }

  // The File menu's "Remove Project…": the selected project, unless a modal view is open.
  removeSelected(): void {
    const project = this.views.selected();
    if (project === null || this.views.modalOpen() || !this.views.canAct()) return;
    void this.remove(project);
  }

  reveal(project: number, folder: string): void {
    this.commands.revealFolder({ project, folder }).catch((failure: unknown) => this.log('Brelk cannot show the folder.', failure));
  }

  closeFailed(): void {
    if (!this.failed) return;
    this.failed = null;
    this.views.closeFailure();
  }

  stop(): void {
    if (this.flashTimer !== null) this.timers.clear(this.flashTimer);
    this.flashTimer = null;
    this.flashed = null;
  }

  private took(answer: unknown): void {
    if (!isObject(answer) || !isObject(answer.opened)) return;
    const project = answer.opened;
    this.closeFailed();
    this.views.opened(project);
    if (typeof project.id === 'number') this.reached = { project: project.id, count: this.reached.count + 1 };
  }

  private linked(project: number, answer: unknown, key: 'linked' | 'relinked'): void {
    if (answer === null || !isObject(answer)) return;
    this.closeFailed();
    if (isString(answer.already)) {
      this.reach(project, answer.already);
      this.flash(project, answer.already);
      return;
    }
    const p = this.views.project(project);
    const next = p ? withFolder(p, answer[key]) : null;
    if (next) this.views.put(next);
  }

  private reach(project: number, folder?: string): void {
    this.reached = { project, ...(folder ? { folder } : {}), count: this.reached.count + 1 };
    this.views.select(project, folder);
  }

  private flash(project: number, folder: string): void {
    if (this.flashTimer !== null) this.timers.clear(this.flashTimer);
    this.flashed = { project, folder };
    this.views.flash(this.flashed);
    this.flashTimer = this.timers.set(() => {
      this.flashTimer = null;
      this.flashed = null;
      this.views.flash(null);
    }, FLASH_MS);
  }

  private closeHeld(): void {
    if (!this.heldShown) return;
    this.heldShown = false;
    this.views.hideHeld();
  }

  private fail(where: Omit<Failed, 'failure'>, failure: unknown): void {
    if (!isActionError(failure)) {
      this.log(where.kind === 'remove' ? `Brelk cannot ${where.kind} the project.` : `Brelk cannot ${where.kind} the folder.`, failure);
      return;
    }
    this.failed = { ...where, failure };
    this.views.showFailure(this.failed);
  }
}
