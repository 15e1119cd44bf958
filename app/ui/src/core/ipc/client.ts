// The clients of the two windows: one method per command, each calling it in one of the four
// ways of ./call.ts with the keys of the command and reading its answer.
//
// A method takes one object of its arguments, by the command's keys; a key left undefined is
// left out, and keys the command does not take are not sent.
import { consoleLog, type Log } from '../log.js';
import { UNREADABLE, type Reader } from '../read.js';
import type { Channel, Shell } from '../shell.js';
import { terminalChannel, type StreamMessage } from '../stream.js';
import {
  mainSubscriptions, settingsSubscriptions, type MainSubscriptions, type SettingsSubscriptions,
} from '../subscriptions.js';
import { asActionError, caller, unreadableAnswer, type Caller } from './call.js';
import * as r from './readers.js';
import { readAny, readCount, readEmpty } from './shape.js';

export type Args = Record<string, unknown>;
export type Method = (args?: Args) => Promise<unknown>;

type Way = 'raw' | 'checked' | 'file' | 'domain';
// A method: its command, its way of calling, the keys it sends ("key?" optional) and its reader.
type Row = [command: string, way: Way, keys: string, reader?: Reader<unknown>];

// These six send the project as the decimal text of its id.
const PROJECT_AS_TEXT = new Set(['terminal_open', 'link_folder', 'relink_folder', 'unlink_folder', 'reveal_folder', 'remove_project']);
// These send the fields their caller gives, as they are.
const AS_GIVEN = new Set(['thread_create', 'project_worktree_preview', 'project_worktree_start']);

const P = 'project';
const PF = 'project folder';
const PFP = 'project folder path';
const PS = 'project spec';
const PT = 'project thread';
const TASK = 'project spec number text';

// The methods of both windows' commands, by their names in the clients.
const ROWS = {
  // Called raw: the answer as it came.
  settingsWrite: ['settings_write', 'raw', 'body'],
  keymapsRead: ['keymaps_read', 'raw', ''],
  keysRecord: ['keys_record', 'raw', 'on'],
  appearanceSet: ['appearance_set', 'raw', 'choice'],
  settingsSection: ['settings_section', 'raw', 'section'],
  settingsFit: ['settings_fit', 'raw', 'height'],
  openWhatsNew: ['open_whats_new', 'raw', ''],
  settingsClose: ['settings_close', 'raw', ''],
  chooseIdeaFolder: ['choose_idea_folder', 'raw', ''],
  chooseSessionParent: ['choose_session_parent', 'raw', ''],
  installState: ['install_state', 'raw', 'harness'],
  installAdd: ['install_add', 'raw', 'harness'],
  installUndo: ['install_undo', 'raw', 'harness'],
  readState: ['read_state', 'raw', ''],
  writeLayout: ['write_layout', 'raw', 'body'],
  writeOpenItems: ['write_open_items', 'raw', 'body'],
  installRecord: ['install_record', 'raw', ''],
  menuKeys: ['menu_keys', 'raw', 'keys'],
  openSettings: ['open_settings', 'raw', 'section'],
  layoutGet: ['layout_get', 'raw', ''],
  recordWrite: ['record_write', 'raw', 'name body drop?'],
  noticeClose: ['notice_close', 'raw', 'notice'],
  terminalDetach: ['terminal_detach', 'raw', 'terminal token'],
  terminalAck: ['terminal_ack', 'raw', 'terminal offset'],
  terminalResize: ['terminal_resize', 'raw', 'terminal cols rows'],
  terminalInput: ['terminal_input', 'raw', 'terminal data? binary?'],
  terminalClear: ['terminal_clear', 'raw', 'terminal'],
  terminalSeen: ['terminal_seen', 'raw', 'terminal'],
  terminalMenu: ['terminal_menu', 'raw', 'newTerminal closeTerminal'],
  daemonRestart: ['daemon_restart', 'raw', ''],
  daemonStopOther: ['daemon_stop_other', 'raw', ''],
  daemonStopHung: ['daemon_stop_hung', 'raw', ''],
  crashRetry: ['crash_retry', 'raw', ''],
  stopTryAgain: ['stop_try_again', 'raw', ''],
  quitAndStop: ['quit_and_stop', 'raw', ''],
  revealFolder: ['reveal_folder', 'raw', 'project folder'],
  removeProjectMenu: ['remove_project_menu', 'raw', 'enabled'],
  editorState: ['editor_state', 'raw', 'canSave dirty'],
  quitConfirmed: ['quit_confirmed', 'raw', 'stop'],
  menuItem: ['menu_item', 'raw', 'id'],
  openLink: ['open_link', 'raw', 'url'],
  openTerminalLink: ['open_terminal_link', 'raw', 'url'],
  lspEnsure: ['lsp_ensure', 'raw', 'project folder language'],
  lspRequest: ['lsp_request', 'raw', 'project folder language method params'],
  lspStatus: ['lsp_status', 'raw', P],
  lspDiagnostics: ['lsp_diagnostics', 'raw', P],

  // Checked: failures as they came, the answer read.
  settingsRead: ['settings_read', 'checked', '', r.readSettingsAnswer],
  keymapsWrite: ['keymaps_write', 'checked', 'body', r.readWrittenKeymaps],
  codeFonts: ['code_fonts', 'checked', '', r.readStrings],
  terminalClose: ['terminal_close', 'checked', 'terminal', r.readClosedOrKept],
  projectList: ['project_list', 'checked', '', r.readOlderOrOk],
  openFolder: ['open_folder', 'checked', '', r.readOpenFolder],
  openFolderNew: ['open_folder_new', 'checked', '', r.readOpenFolderNew],
  linkFolder: ['link_folder', 'checked', P, r.readLinked('linked')],
  relinkFolder: ['relink_folder', 'checked', PF, r.readLinked('relinked')],
  gitUserName: ['git_user_name', 'checked', '', r.readNullOrString],

  // Files: failures with the action and file codes.
  filesList: ['files_list', 'file', 'project folder path after?', r.readFilesList],
  filesSearch: ['files_search', 'file', 'project query check?', r.readFilesSearch],
  textSearch: ['files_text_search', 'file', 'search', r.readTextSearch],
  terminalSearch: ['terminals_search', 'file', 'search', r.readTerminalSearch],
  lspSymbols: ['lsp_symbols', 'file', 'search', r.readLspSymbols],
  filesClose: ['files_close', 'file', PFP, readAny],
  fileRead: ['file_read', 'file', PFP, r.readFileRead],
  fileReadImage: ['file_read_image', 'file', PFP, r.readFileReadImage],
  gitWatch: ['git_watch', 'file', 'project?', readAny],
  gitDiff: ['git_diff', 'file', 'project folder path old? against?', r.readGitDiff],
  fileWrite: ['file_write', 'file', 'project folder path text stamp?', r.readWritten],
  viewedSet: ['viewed_set', 'file', 'project folder path viewed stamp?', r.readViewed],
  viewedList: ['viewed_list', 'file', PF, r.readViewedList],
  gitStage: ['git_stage', 'file', 'project folder paths', r.readStaged],
  gitUnstage: ['git_unstage', 'file', 'project folder paths', r.readStaged],
  revealFile: ['reveal_file', 'file', PFP, readAny],
  copyPath: ['copy_path', 'file', PFP, readAny],
  copyText: ['copy_text', 'file', 'text', readAny],
  specRead: ['spec_read', 'file', 'project spec path via?', r.readFileRead],
  specWrite: ['spec_write', 'file', 'project spec path text stamp?', r.readWritten],

  // The domain: failures with the domain codes.
  threadCommonReplies: ['thread_common_replies', 'domain', '', r.readCommonReplies],
  specsCli: ['specs_cli', 'domain', '', r.readSpecsCli],
  threadList: ['thread_list', 'domain', 'project after?', r.readThreadList],
  threadSend: ['thread_send', 'domain', 'project agent? thread?', readCount('sent')],
  threadResolveAll: ['thread_resolve_all', 'domain', 'project scope', readCount('resolved')],
  threadClear: ['thread_clear', 'domain', P, readCount('cleared')],
  threadCreate: ['thread_create', 'domain', '', r.readThread],
  threadResolve: ['thread_resolve', 'domain', PT, readEmpty],
  threadReopen: ['thread_reopen', 'domain', PT, readEmpty],
  threadUngroup: ['thread_ungroup', 'domain', PT, readEmpty],
  threadDelete: ['thread_delete', 'domain', PT, readEmpty],
  threadAssign: ['thread_assign', 'domain', 'project thread agent?', readEmpty],
  commentCreate: ['comment_create', 'domain', 'project thread body token visibility?', r.readComment],
  commentEdit: ['comment_edit', 'domain', 'project comment body visibility?', readEmpty],
  commentDelete: ['comment_delete', 'domain', 'project comment', readEmpty],
  agentList: ['agent_list', 'domain', P, r.readAgentList],
  agentRename: ['agent_rename', 'domain', 'agent name', readEmpty],
  agentResume: ['agent_resume', 'domain', 'agent', r.readTerminalId],
  agentFork: ['agent_fork', 'domain', 'agent', r.readTerminalId],
  agentPublish: ['agent_publish', 'domain', 'agent', r.readPublished],
  agentCopyId: ['agent_copy_id', 'domain', 'agent', readEmpty],
  agentArchive: ['agent_archive', 'domain', 'agent', readEmpty],
  agentUnarchive: ['agent_unarchive', 'domain', 'agent', readEmpty],
  agentDelete: ['agent_delete', 'domain', 'agent', readEmpty],
  conversationOpen: ['conversation_open', 'domain', 'agent confirmed? deliver?', r.readConversation],
  pullAttach: ['pull_attach', 'domain', 'pull', r.readPull],
  pullDetach: ['pull_detach', 'domain', 'pull', readEmpty],
  pullList: ['pull_list', 'domain', P, r.readPullList],
  pullDetail: ['pull_detail', 'domain', 'project pull cached', r.readPullDetail],
  pullRefresh: ['pull_refresh', 'domain', 'project pull', readEmpty],
  pullComment: ['pull_comment', 'domain', 'project pull body token visibility', r.readComment],
  avatarsGet: ['avatars_get', 'domain', 'logins', r.readAvatars],
  projectTouch: ['project_touch', 'domain', P, readEmpty],
  briefGet: ['brief_get', 'domain', P, r.readBrief],
  specsList: ['specs_list', 'domain', P, r.readSpecsList],
  specRows: ['spec_rows', 'domain', PS, r.readSpecRows],
  specsLines: ['specs_lines', 'domain', 'project text initiative?', r.readSpecsLines],
  specContext: ['spec_context', 'domain', 'project folder? spec? path', r.readSpecContext],
  specAttach: ['spec_attach', 'domain', 'project ticket picks', r.readSpecAttach],
  chooseSpecFolder: ['spec_choose_folder', 'domain', 'project ticket', r.readChosenSpecFolder],
  specDetach: ['spec_detach', 'domain', PS, readEmpty],
  specPin: ['spec_pin', 'domain', PS, readEmpty],
  specUnpin: ['spec_unpin', 'domain', PS, readEmpty],
  specClose: ['spec_close', 'domain', 'project spec path', readEmpty],
  taskWaits: ['specs_waits', 'domain', P, r.readTaskWaits],
  taskHolds: ['task_holds', 'domain', P, r.readTaskHolds],
  taskRead: ['task_read', 'domain', TASK, r.readTaskRead],
  taskLinks: ['task_links', 'domain', 'project spec hrefs', r.readTaskLinks],
  taskStart: ['task_start', 'domain', `${TASK} harness terminal subtree?`, r.readTaskStart],
  taskHand: ['task_hand', 'domain', `${TASK} agent`, r.readTaskHand],
  taskAssign: ['task_assign', 'domain', `${TASK} agent`, r.readTaskAssign],
  taskClear: ['task_clear', 'domain', `${TASK} agent?`, readEmpty],
  ideaStart: ['idea_start', 'domain', 'slug name parent', r.readProject],
  projectWorktreePreview: ['project_worktree_preview', 'domain', '', r.readWorktreePreview],
  projectWorktreeStart: ['project_worktree_start', 'domain', '', r.readProject],
  projectOpenWorktree: ['project_open_worktree', 'domain', 'project offer', r.readProject],
  projectRename: ['project_rename', 'domain', 'project name', readEmpty],
  projectSnooze: ['project_snooze', 'domain', 'project until?', readEmpty],
  projectDismissOffer: ['project_dismiss_offer', 'domain', 'project offer', readEmpty],
  projectWatch: ['project_watch', 'domain', 'project? brief?', readEmpty],
  projectSelect: ['project_select', 'domain', P, r.readSelected],
  projectResolveStart: ['project_resolve_start', 'domain', 'project action', r.readResolveStart],
  projectFiles: ['project_files', 'domain', 'project scope?', r.readProjectFiles],
  projectHolders: ['project_holders', 'domain', PFP, r.readProjectHolders],
  chooseIdeaParent: ['choose_idea_parent', 'domain', '', r.readPath],
} satisfies Record<string, Row>;

export type MethodName = keyof typeof ROWS;

// The methods of the Settings window (the two shared ones among them).
const SETTINGS_METHODS = [
  'keysRecord', 'keymapsWrite', 'keymapsRead', 'installUndo', 'installAdd', 'installState',
  'threadCommonReplies', 'specsCli', 'chooseSessionParent', 'chooseIdeaFolder', 'openWhatsNew',
  'settingsFit', 'settingsSection', 'appearanceSet', 'codeFonts', 'settingsWrite', 'settingsRead', 'settingsClose',
] as const satisfies readonly MethodName[];
const BOTH = new Set(['keymapsRead', 'specsCli']);
type SettingsName = (typeof SETTINGS_METHODS)[number];
type SettingsOnly = Exclude<SettingsName, 'keymapsRead' | 'specsCli'>;

// The argument object of `command` from what the caller gave.
export function argumentsOf(command: string, keys: string, given: Args = {}): Args {
  if (AS_GIVEN.has(command)) {
    const out: Args = {};
    for (const [k, v] of Object.entries(given)) if (v !== undefined) out[k] = v;
    return out;
  }
  const out: Args = {};
  for (const entry of keys.split(' ').filter(Boolean)) {
    const key = entry.replace(/\?$/, '');
    const value = given[key];
    if (value === undefined) continue;
    out[key] = key === 'project' && PROJECT_AS_TEXT.has(command) ? String(value) : value;
  }
  return out;
}

function method(call: Caller, [command, way, keys, reader]: Row): Method {
  return (given) => {
    const args = argumentsOf(command, keys, given);
    switch (way) {
      case 'raw': return call.callRaw(command, args);
      case 'checked': return call.callChecked(command, args, reader!);
      case 'file': return call.callFile(command, args, reader!);
      case 'domain': return call.callDomain(command, args, reader!);
    }
  };
}

export interface TerminalAttach {
  // The channel's identifier: the token that "terminal_detach" takes.
  token: number;
  // The call of "terminal_attach", pending until the window answers it.
  done: Promise<unknown>;
  channel: Channel;
}

export type Methods = Record<string, Method>;

// What the main window's methods do beyond the call of their command.
export interface MainSpecials {
  showWindow(): Promise<void>;
  connectionGet(): Promise<unknown>;
  terminalList(): Promise<unknown>;
  terminalOpen(args: Args): Promise<unknown>;
  terminalNewShell(args: Args): Promise<unknown>;
  terminalAttach(args: Args, onMessage: (message: StreamMessage) => void): TerminalAttach;
  unlinkFolder(args: Args): Promise<unknown>;
  removeProject(args: Args): Promise<unknown>;
  lspNotify(args: Args): Promise<void>;
  lspRestart(args: Args): Promise<void>;
  pullDetail(args: Args): Promise<unknown>;
  specsStores(args?: Args): Promise<unknown>;
  specsSheet(args: Args): Promise<unknown>;
  // Called with whether browsing goes on; when it does not, the kept ticket is stopped.
  specsBrowse(goesOn: boolean): Promise<void>;
}

export type MainClient = Record<Exclude<MethodName, SettingsOnly>, Method> & MainSpecials & MainSubscriptions & {
  readonly methods: Methods;
  call(method: string, args?: Args): Promise<unknown>;
};

export type SettingsClient = Record<SettingsName, Method> & SettingsSubscriptions & {
  readonly methods: Methods;
  call(method: string, args?: Args): Promise<unknown>;
  showWindow(): Promise<void>;
};

function table(call: Caller, names: Iterable<string>): Methods {
  const out: Methods = {};
  for (const name of names) out[name] = method(call, (ROWS as Record<string, Row>)[name]!);
  return out;
}

function callBy(methods: Methods) {
  return (name: string, args?: Args) => {
    const m = methods[name];
    return m ? m(args) : Promise.reject(new Error(`The client has no method ${name}`));
  };
}

// Through asActionError: the failures of the commands that throw action errors.
const throwingAction = (p: Promise<unknown>) => p.catch((e: unknown) => { throw asActionError(e); });

export function mainClient(shell: Shell, log: Log = consoleLog): MainClient {
  const call = caller(shell);
  const settingsOnly = SETTINGS_METHODS.filter((m) => !BOTH.has(m)) as readonly string[];
  const methods = table(call, Object.keys(ROWS).filter((m) => !settingsOnly.includes(m)));
  // The current ticket of specsBrowse: the only state kept between calls.
  let ticket: string | null = null;

  const pullDetail = methods.pullDetail!;
  const special = {
    connectionGet: () => call.callChecked('connection_get', {}, r.readConnectionNow(log)),
    terminalList: async () => r.readTerminals(log)(await call.callRaw('terminal_list', {})),
    terminalOpen: (args: Args = {}) => throwingAction(call.callRaw('terminal_open', argumentsOf('terminal_open', 'project folder at?', args))),
    terminalNewShell: (args: Args = {}) => throwingAction(call.callRaw('terminal_new_shell', argumentsOf('terminal_new_shell', 'terminal', args))),
    terminalAttach: (args: Args, onMessage: (message: StreamMessage) => void): TerminalAttach => {
      const terminal = String(args.terminal);
      const channel = terminalChannel(shell, terminal, onMessage, log);
      const sent = argumentsOf('terminal_attach', 'terminal offset?', args);
      const done = call.callRaw('terminal_attach', { ...sent, channel: channel.id });
      return { token: channel.id, done, channel };
    },
    unlinkFolder: (args: Args = {}) => closedOrKept('unlink_folder', argumentsOf('unlink_folder', PF, args)),
    removeProject: (args: Args = {}) => closedOrKept('remove_project', argumentsOf('remove_project', P, args)),
    lspNotify: async (args: Args = {}) => {
      await call.callRaw('lsp_notify', argumentsOf('lsp_notify', 'project folder language method params', args));
    },
    lspRestart: async (args: Args = {}) => {
      await call.callRaw('lsp_restart', argumentsOf('lsp_restart', 'project folder? language?', args));
    },
    pullDetail: (args: Args = {}) => pullDetail({ ...args, cached: args.cached ?? false }),
    specsStores: async (args: Args = {}) => {
      const answer = await call.callDomain('specs_stores',
        argumentsOf('specs_stores', 'project fresh?', { ...args, project: args.project ?? 0 }), r.readSpecsStores);
      ticket = answer.ticket as string;
      return answer;
    },
    specsSheet: (args: Args = {}) => call.callDomain('specs_stores', argumentsOf('specs_stores', P, args), r.readSpecsSheet),
    specsBrowse: async (goesOn: boolean) => {
      if (goesOn || ticket === null) return;
      const stopped = ticket;
      ticket = null;
      await call.callDomain('specs_stores_stop', { ticket: stopped }, readEmpty);
    },
    showWindow: () => shell.showWindow(),
  };

  async function closedOrKept(command: string, args: Args): Promise<unknown> {
    let answer: unknown;
    try {
      answer = await call.callRaw(command, args);
    } catch (e) {
      throw asActionError(e);
    }
    if (answer !== 'closed' && answer !== 'kept') throw new Error(unreadableAnswer(command, answer));
    return answer;
  }

  Object.assign(methods, {
    connectionGet: () => special.connectionGet(), terminalList: () => special.terminalList(),
    terminalOpen: special.terminalOpen, terminalNewShell: special.terminalNewShell,
    unlinkFolder: special.unlinkFolder, removeProject: special.removeProject,
    lspNotify: special.lspNotify, lspRestart: special.lspRestart, pullDetail: special.pullDetail,
    specsStores: special.specsStores, specsSheet: special.specsSheet,
  } satisfies Methods);
  return {
    ...methods, ...mainSubscriptions(shell, log), ...special, methods, call: callBy(methods),
  } as MainClient;
}

export function settingsClient(shell: Shell, log: Log = consoleLog): SettingsClient {
  const methods = table(caller(shell), SETTINGS_METHODS);
  return {
    ...methods, ...settingsSubscriptions(shell, log), methods, call: callBy(methods),
    showWindow: () => shell.showWindow(),
  } as SettingsClient;
}

export { UNREADABLE };
