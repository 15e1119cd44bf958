// The event subscriptions of the two clients: each takes the view's handler and gives back the
// unsubscribe function. A payload that fails its check is dropped with its log line and never
// reaches the handler.
import { isConnectionState, isEndCause, isFolderState, isStartFailure, isTerminalRecord } from './checks.js';
import type { ConnectionState, EndCause, FolderState, StartFailure, TerminalRecord } from './checks.js';
import { follow, followRead, type Unsubscribe } from './events.js';
import { consoleLog, jsonText, type Log } from './log.js';
import {
  UNREADABLE, fields, isBool, isCount, isCounts, isInt, isNumber, isObject, isOneOf, isString, isStrings,
  readAll, type Obj, type Read, type Reader,
} from './read.js';
import { readAgent, readEntries, readProject, readTaskWaits, readThread, type Wait } from './records.js';
import type { Shell } from './shell.js';

type Handler<T> = (value: T) => void;

const readWhole: Reader<unknown> = (v) => v;
const readNothing: Reader<void> = () => undefined;
const when = <T>(ok: boolean, value: () => T): Read<T> => (ok ? value() : UNREADABLE);

export const SECTIONS = ['general', 'appearance', 'keyboard', 'harnesses'] as const;
export type Section = (typeof SECTIONS)[number];

// The settings record as "settings_read" gives it, without `section` and `choice`.
export interface SettingsRecord {
  settings: Obj;
  idea_folder_shown?: string;
  shells: string[];
}
export const readSettings: Reader<SettingsRecord> = (v) => when(
  fields(v, { settings: isObject, shells: isStrings }, { idea_folder_shown: isString }), () => {
    const o = v as Obj;
    const out: SettingsRecord = { settings: o.settings as Obj, shells: o.shells as string[] };
    if (isString(o.idea_folder_shown)) out.idea_folder_shown = o.idea_folder_shown;
    return out;
  });

export interface InstallState {
  harness: unknown;
  status: unknown;
  reason?: string;
}
const readInstall: Reader<InstallState> = (v) => when(isObject(v), () => {
  const o = v as Obj;
  const out: InstallState = { harness: o.harness, status: o.status };
  if (isString(o.reason)) out.reason = o.reason;
  return out;
});
const readInstallState: Reader<{ harness: unknown; status: unknown }> = (v) =>
  when(isObject(v), () => ({ harness: (v as Obj).harness, status: (v as Obj).status }));

// The key `key` of an object payload when it passes `test`.
const key = <T>(name: string, test: (x: unknown) => boolean): Reader<T> => (v) =>
  when(isObject(v) && test(v[name]), () => (v as Obj)[name] as T);

// Connection states drop with a line of their own.
function followConnection(shell: Shell, text: string, handler: Handler<ConnectionState>, log: Log): Unsubscribe {
  return followRead(shell, 'brelk:connection', text,
    (v) => (isConnectionState(v) ? v : UNREADABLE), handler, log,
    (p) => `Brelk cannot read a state of the connection: ${jsonText(p)}`);
}

export interface SettingsSubscriptions {
  onKeymaps(h: Handler<unknown>): Unsubscribe;
  onInstall(h: Handler<InstallState>): Unsubscribe;
  onConnection(h: Handler<ConnectionState>): Unsubscribe;
  onSettings(h: Handler<SettingsRecord>): Unsubscribe;
  onAppearance(h: Handler<unknown>): Unsubscribe;
  onSection(h: Handler<Section>): Unsubscribe;
}

export function settingsSubscriptions(shell: Shell, log: Log = consoleLog): SettingsSubscriptions {
  return {
    onKeymaps: (h) => follow(shell, 'brelk:keymaps', 'the Settings window does not follow the keymaps', h, log),
    onInstall: (h) => followRead(shell, 'brelk:install', 'the Settings window does not follow the install', readInstall, h, log),
    onConnection: (h) => followConnection(shell, 'the Settings window does not follow the background process', h, log),
    onSettings: (h) => followRead(shell, 'brelk:settings', 'the Settings window does not follow the settings', readSettings, h, log),
    onAppearance: (h) => follow(shell, 'brelk:appearance', 'the Settings window does not follow View › Appearance', h, log),
    onSection: (h) => followRead(shell, 'brelk:settings-section', 'Open Settings… does not switch the open Settings window',
      (v) => (isOneOf(SECTIONS)(v) ? v : UNREADABLE), h, log),
  };
}

export interface TerminalEnded {
  terminal: string;
  cause: EndCause;
  reason: StartFailure | null;
  path: string | null;
}
export interface Projects {
  projects: Obj[];
  count: number;
  bands: Obj[];
}
export interface FolderStateEvent {
  project: number;
  folder: string;
  state: FolderState;
}
export interface PathsEvent {
  project: number;
  folder: string;
  paths: string[];
}
export interface StartFailed {
  project: number;
  name: string;
  image: string;
  reason: string;
  removed: string[];
  kept: { image: string; reason: string }[];
  madeBy: 'you' | 'agent' | 'offer';
}

const readProjects = (log: Log): Reader<Projects> => (v) => {
  if (!fields(v, { projects: Array.isArray, count: isCount }, { bands: Array.isArray })) return UNREADABLE;
  const projects = readEntries(v.projects, readProject, log);
  const bands = v.bands === undefined ? [] : readEntries(v.bands, (b) => (isObject(b) ? b : UNREADABLE), log);
  if (projects === UNREADABLE || bands === UNREADABLE) return UNREADABLE;
  return { projects, count: v.count as number, bands };
};

const readPaths: Reader<PathsEvent> = (v) => when(fields(v, { project: isInt, folder: isString, paths: isStrings }),
  () => ({ project: (v as Obj).project as number, folder: (v as Obj).folder as string, paths: (v as Obj).paths as string[] }));

const readThreads: Reader<Obj> = (v) => {
  if (!fields(v, {
    project: isCount, epoch: isCount, cursor: isCount, threads: Array.isArray,
    gone: (g) => fields(g, { threads: isCounts, comments: isCounts }),
  })) return UNREADABLE;
  const threads = readAll(v.threads, readThread);
  if (threads === UNREADABLE) return UNREADABLE;
  const gone = v.gone as Obj;
  return { project: v.project, epoch: v.epoch, cursor: v.cursor, threads, gone: { threads: gone.threads, comments: gone.comments } };
};

const readAgents: Reader<{ project: number; agents: Obj[] }> = (v) => {
  if (!fields(v, { project: isInt, agents: Array.isArray })) return UNREADABLE;
  const agents = readAll(v.agents, readAgent);
  return agents === UNREADABLE ? UNREADABLE : { project: v.project as number, agents };
};

const readStartFailed: Reader<StartFailed> = (v) => {
  if (!fields(v, { project: isInt, name: isString, image: isString, reason: isString },
    { removed: isStrings, kept: (k) => Array.isArray(k) && k.every((e) => fields(e, { image: isString, reason: isString })) })) {
    return UNREADABLE;
  }
  return {
    project: v.project as number, name: v.name as string, image: v.image as string, reason: v.reason as string,
    removed: (v.removed as string[] | undefined) ?? [],
    kept: ((v.kept as Obj[] | undefined) ?? []).map((k) => ({ image: k.image as string, reason: k.reason as string })),
    madeBy: isOneOf(['you', 'agent', 'offer'] as const)(v.made_by) ? v.made_by : 'you',
  };
};

const readGitStatus: Reader<Obj> = (v) => {
  if (!fields(v, { project: isInt, folder: isString, status: isObject })) return UNREADABLE;
  const out: Obj = { project: v.project, folder: v.folder, status: v.status };
  if (v.repo !== undefined) out.repo = v.repo;
  return out;
};

const readChanges: Reader<Obj> = (v) => {
  if (!fields(v, { project: isInt, folder: isString }) || !Object.prototype.hasOwnProperty.call(v, 'changes')) return UNREADABLE;
  const out: Obj = { project: v.project, folder: v.folder, changes: v.changes };
  if (isString(v.repo)) out.repo = v.repo;
  return out;
};

export interface MainSubscriptions {
  onCloseItem(h: Handler<void>): Unsubscribe;
  onWaiting(h: Handler<unknown>): Unsubscribe;
  onAppearance(h: Handler<unknown>): Unsubscribe;
  onNotice(h: Handler<unknown>): Unsubscribe;
  onSettings(h: Handler<SettingsRecord>): Unsubscribe;
  onInstall(h: Handler<{ harness: unknown; status: unknown }>): Unsubscribe;
  onKeymaps(h: Handler<unknown>): Unsubscribe;
  onTerminal(h: Handler<TerminalRecord>): Unsubscribe;
  onTerminalEnded(h: Handler<TerminalEnded>): Unsubscribe;
  onTerminalClosed(h: Handler<string>): Unsubscribe;
  onPanesFlag(h: Handler<boolean>): Unsubscribe;
  onStagesFlag(h: Handler<boolean>): Unsubscribe;
  onNewTerminal(h: Handler<void>): Unsubscribe;
  onCloseTerminal(h: Handler<void>): Unsubscribe;
  onConnection(h: Handler<ConnectionState>): Unsubscribe;
  onNotices(h: Handler<unknown>): Unsubscribe;
  onProjectRemoved(h: Handler<number>): Unsubscribe;
  onRemoveProject(h: Handler<void>): Unsubscribe;
  onProjects(h: Handler<Projects>): Unsubscribe;
  onFolderState(h: Handler<FolderStateEvent>): Unsubscribe;
  onOpenFolder(h: Handler<void>): Unsubscribe;
  onShellCommand(h: Handler<string>): Unsubscribe;
  onSave(h: Handler<void>): Unsubscribe;
  onQuitAsked(h: Handler<boolean>): Unsubscribe;
  onViewedChanged(h: Handler<PathsEvent>): Unsubscribe;
  onFilesIndexed(h: Handler<{ project: number }>): Unsubscribe;
  onFilesChanged(h: Handler<PathsEvent>): Unsubscribe;
  onGitStatus(h: Handler<Obj>): Unsubscribe;
  onThreads(h: Handler<Obj>): Unsubscribe;
  onPulls(h: Handler<number>): Unsubscribe;
  onPullDetail(h: Handler<{ project: number; pull: string }>): Unsubscribe;
  onAvatars(h: Handler<string[]>): Unsubscribe;
  onBriefChanged(h: Handler<{ project: number }>): Unsubscribe;
  onTaskWaits(h: Handler<Wait[]>): Unsubscribe;
  onSpecsChanged(h: Handler<Obj>): Unsubscribe;
  onSpecFileChanged(h: Handler<Obj>): Unsubscribe;
  onHoldsChanged(h: Handler<{ project: number }>): Unsubscribe;
  onAgents(h: Handler<{ project: number; agents: Obj[] }>): Unsubscribe;
  onStartFailed(h: Handler<StartFailed>): Unsubscribe;
  onProjectChanges(h: Handler<Obj>): Unsubscribe;
  onStartIdea(h: Handler<void>): Unsubscribe;
  onLspDiagnostics(h: Handler<unknown>): Unsubscribe;
  onLspStatus(h: Handler<unknown>): Unsubscribe;
  onSpecsHomes(h: Handler<unknown>): Unsubscribe;
  onSpecsStores(h: Handler<unknown>): Unsubscribe;
}

export function mainSubscriptions(shell: Shell, log: Log = consoleLog): MainSubscriptions {
  const read = <T>(event: string, text: string, reader: Reader<T>) => (h: Handler<T>) =>
    followRead(shell, event, text, reader, h, log);
  const whole = (event: string, text: string) => read(event, text, readWhole);
  const signal = (event: string, text: string) => read(event, text, readNothing);
  const project = (event: string, text: string, test: (x: unknown) => boolean) =>
    read(event, text, (v) => when(isObject(v) && test(v.project), () => ({ project: (v as Obj).project as number })));
  return {
    onCloseItem: signal('brelk:close-item', '⌘W closes no item'),
    onWaiting: read('brelk:waiting', 'the full-disk notice does not follow the disk', key('waiting', () => true)),
    onAppearance: whole('brelk:appearance', 'the window does not follow View › Appearance'),
    onNotice: whole('brelk:notice', 'a notice while Brelk runs does not show'),
    onSettings: read('brelk:settings', 'the window does not follow the settings', readSettings),
    onInstall: read('brelk:install-state', 'the tab Threads does not follow the install', readInstallState),
    onKeymaps: whole('brelk:keymaps', 'the window does not follow the keymaps'),
    onTerminal: read('brelk:terminal', 'the terminals do not follow the background process',
      (v) => (isTerminalRecord(v) ? v : UNREADABLE)),
    onTerminalEnded: read('brelk:terminal-ended', 'the end of a shell does not show', (v) => when(
      fields(v, { terminal: isString, cause: isEndCause, reason: (r) => r === null || isStartFailure(r), path: (p) => p === null || isString(p) }),
      () => { const o = v as Obj; return { terminal: o.terminal, cause: o.cause, reason: o.reason, path: o.path } as TerminalEnded; })),
    onTerminalClosed: read('brelk:terminal-closed', 'a closed terminal keeps its pane', key('terminal', isString)),
    onPanesFlag: read('brelk:panes-flag', 'the pane layouts are not kept', key('panes', isBool)),
    onStagesFlag: read('brelk:stages-flag', 'the layouts of Columns 3 and 4 are not kept', key('stages', isBool)),
    onNewTerminal: signal('brelk:new-terminal', '⌘T opens no terminal'),
    onCloseTerminal: signal('brelk:close-terminal', '⌥⌘W closes no terminal'),
    onConnection: (h) => followConnection(shell, 'the window does not follow the background process', h, log),
    onNotices: whole('brelk:notices', 'the notices of the background process do not show'),
    onProjectRemoved: read('brelk:project-removed', 'the Sidebar does not follow a removed project', key('project', isCount)),
    onRemoveProject: signal('brelk:remove-project', '⌥⌘⌫ removes no project'),
    onProjects: read('brelk:projects', 'the Sidebar does not get the projects', readProjects(log)),
    onFolderState: read('brelk:folder-state', 'the Sidebar does not follow the folders', (v) => when(
      fields(v, { project: isInt, folder: isString, state: isFolderState }),
      () => { const o = v as Obj; return { project: o.project, folder: o.folder, state: o.state } as FolderStateEvent; })),
    onOpenFolder: signal('brelk:open-folder', '⇧⌘O opens no folder'),
    // Only a text payload names a shell command; any other is ignored without a line.
    onShellCommand: (h) => follow(shell, 'brelk:shell-command', 'the shell items of the View menu do nothing',
      (v) => { if (isString(v)) h(v); }, log),
    onSave: signal('brelk:save', '⌘S saves nothing'),
    onQuitAsked: read('brelk:quit-asked', 'a quit does not ask about unsaved edits', (v) => isObject(v) && v.stop === true),
    onViewedChanged: read('brelk:viewed-changed', 'the checkbox Viewed does not follow the disk', readPaths),
    onFilesIndexed: project('brelk:files-indexed', 'Go to… does not refresh the files after a walk', isInt),
    onFilesChanged: read('brelk:files-changed', 'the tree and the views do not follow the disk', readPaths),
    onGitStatus: read('brelk:git-status', 'the Git panel does not follow the folders', readGitStatus),
    onThreads: read('brelk:threads', 'the threads do not follow the background process', readThreads),
    onPulls: read('brelk:pulls', 'the tab PRs does not follow the pull requests', key('project', isNumber)),
    onPullDetail: read('brelk:pull-detail', 'the details of a pull request do not follow the pull request', (v) => when(
      fields(v, { project: isInt, pull: isString }), () => ({ project: (v as Obj).project as number, pull: (v as Obj).pull as string }))),
    onAvatars: read('brelk:avatars', 'the avatars do not follow GitHub', (v) => when(isObject(v) && Array.isArray(v.logins),
      () => ((v as Obj).logins as unknown[]).filter(isString).map((l) => l.toLowerCase()))),
    onBriefChanged: project('brelk:brief-changed', 'the brief does not follow the project', isNumber),
    onTaskWaits: (h) => followRead(shell, 'specs-waits', 'the Tasks tab does not follow the waits',
      (v) => when(isObject(v) && isNumber(v.project), () => (v as Obj).project as number), (projectId) => {
        shell.invoke('specs_waits', { project: projectId }).then((answer) => {
          const waits = readTaskWaits(answer);
          if (waits === UNREADABLE) log('Brelk cannot read the waits of the project.', answer);
          else h(waits);
        }, (failure: unknown) => log('Brelk cannot read the waits of the project.', failure));
      }, log),
    onSpecsChanged: read('specs-changed', 'the Tasks tab does not follow the disk',
      (v) => (fields(v, { project: isNumber, specs: Array.isArray }) ? v : UNREADABLE)),
    onSpecFileChanged: read('spec-file-changed', 'an open spec file does not follow the disk',
      (v) => (fields(v, { project: isNumber, spec: isString, paths: Array.isArray }) ? v : UNREADABLE)),
    onHoldsChanged: project('holds-changed', 'the Tasks tab does not follow the disk', isNumber),
    onAgents: read('brelk:agents', 'the agents do not follow the background process', readAgents),
    onStartFailed: read('brelk:project-start-failed', 'a failed start shows no alert', readStartFailed),
    onProjectChanges: read('brelk:project-changes', 'the Inspector does not follow the changes', readChanges),
    onStartIdea: signal('brelk:start-idea', '⌘N starts no idea'),
    onLspDiagnostics: whole('brelk:lsp-diagnostics', 'editor diagnostics do not follow the language server'),
    onLspStatus: whole('brelk:lsp-status', 'language server status does not update'),
    // These two follow nothing yet: their events come with the calls that make them.
    onSpecsHomes: () => () => {},
    onSpecsStores: () => () => {},
  };
}
