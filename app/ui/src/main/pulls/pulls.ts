// The main window's pull requests: the list, detail and avatar stores and the comment drafts
// over the window's client, live while the background process is connected and following its
// events, and the view of the tab PRs with its detail view (main.ts mounts it in the Inspector).
// The tab shows the selected project's pull requests; other views open a pull request's
// conversation through `openComments`.
import './pulls.css';
import { isLive } from '../../core/agents/store.js';
import type { MainClient } from '../../core/ipc/client.js';
import type { ChangeRow } from '../../core/files/changes.js';
import { shownFolderName } from '../../core/git/badges.js';
import { firstChange } from '../../core/pulls/changes.js';
import { CommentDrafts } from '../../core/pulls/drafts.js';
import type { Pull } from '../../core/pulls/status.js';
import { AvatarStore, PullDetails, PullList } from '../../core/pulls/stores.js';
import { isObject, isString } from '../../core/read.js';
import type { ThreadStore } from '../../core/threads/store.js';
import { mainAgents } from '../agents/agents.js';
import type { Frame } from '../frame/frame.js';
import { mainFiles } from '../files/files.js';
import { mainGit } from '../git/git.js';
import { mainProjects } from '../projects/projects.js';
import { mainTerminals } from '../terminal/grid.js';
import { detailView, type DetailWindow } from './detail.js';
import { PullsTab, type OpenResult, type Row } from './tab.js';

export interface MainPulls {
  list: PullList;
  details: PullDetails;
  avatars: AvatarStore;
  drafts: CommentDrafts;
  tab: PullsTab;
  // Shows the tab PRs with the detail of a project's pull request (by its id) and the popover
  // of its conversation, once the pull request is found (see PullsTab.openComments).
  openComments(project: number, pull: string): Promise<OpenResult>;
}

let started: MainPulls | null = null;
// The pull request views once started (null before): for the views and the page tests.
export function mainPulls(): MainPulls | null {
  return started;
}

export function startPulls(client: MainClient, threads: ThreadStore | null, frame: Frame): MainPulls {
  const list = new PullList(client);
  const details = new PullDetails(client);
  const avatars = new AvatarStore(client);
  const drafts = new CommentDrafts(client);
  let allowed = false;
  const openLink = (url: string, what: string) => {
    client.openLink({ url }).catch((f: unknown) => console.error(`Brelk cannot open ${what}.`, f));
  };
  const window = detailWindow(client, frame, openLink);
  const tab: PullsTab = new PullsTab(client, list, (row, back) => detailView(row, {
    client, details, avatars, drafts, threads, allowed: () => allowed, detach: (pull) => tab.detach(pull), window,
  }, back));
  const live = (on: boolean) => {
    allowed = on;
    list.setLive(on);
    details.setLive(on);
    tab.setAllowed(on);
  };
  client.onConnection((state) => live(state.state === 'connected'));
  client.connectionGet().then((now) => {
    const state = (now as { state?: { state?: unknown } }).state;
    if (state?.state === 'connected') live(true);
  }, () => { /* the connection line logs it */ });
  client.onProjects(({ projects }) => {
    tab.setProjects(projects.map((p) => {
      const first = (p.folders as unknown[])[0];
      const state = isObject(first) && isObject(first.state) ? first.state.kind : undefined;
      return { id: p.id as number, name: String(p.name), missing: state === 'missing' };
    }));
    list.setProjects(projects.map((p) => p.id as number));
  });
  client.onPulls((project) => list.event(project));
  client.onPullDetail(({ project, pull }) => details.event(project, pull));
  client.onAvatars((logins) => avatars.event(logins));
  // The tab follows the selected project (a moment with none keeps the one shown).
  mainProjects()?.onSelect((project) => { if (project !== null) tab.show(project); });

  started = {
    list, details, avatars, drafts, tab,
    openComments: (project, pull) => tab.openComments(project, pull, () => frame.inspector.show('prs')),
  };
  return started;
}

// The rest of the window as the detail view sees it: the agents, the terminals, the projects'
// folders and the Git panel, each read when asked (the views start after this one).
function detailWindow(client: MainClient, frame: Frame, openLink: (url: string, what: string) => void): DetailWindow {
  // The ask of the last "Show the Changes": a later one makes an earlier answer moot.
  let asks = 0;
  const folderOf = (project: number, folder: string) =>
    mainProjects()?.list.find((p) => p.id === project)?.folders.find((f) => f.id === folder);
  return {
    stewardTerminal(pull: Pull) {
      const id = pull.steward ? Number(pull.steward.id) : NaN;
      const agent = Number.isSafeInteger(id) ? mainAgents()?.store.byId(id) : null;
      if (!agent || agent.deleted || !isLive(agent) || agent.terminal === null) return null;
      // A terminal the window no longer lists is not at hand, whatever the agent's record says.
      const grid = mainTerminals();
      if (grid && grid.list.listed && !grid.list.records.has(agent.terminal)) return null;
      return { project: agent.project, terminal: agent.terminal };
    },
    goTo(project, terminal) {
      mainAgents()?.goTo(project, terminal);
    },
    folderBranch(project, folder) {
      const state = folderOf(project, folder)?.state;
      return isObject(state) && state.kind === 'branch' && isString(state.name) ? state.name : null;
    },
    showChanges(row: Row) {
      const { project, pull } = row;
      // A later click, or one of another pull request, takes over from an answer still to come.
      const ask = ++asks;
      const files = () => `${pull.url}/files`;
      // The folder holds another branch: the pull request's files are only on GitHub.
      if (pull.other_branch) {
        openLink(files(), 'the files of the pull request on GitHub');
        return;
      }
      const projects = mainProjects();
      if (projects && projects.selected?.id !== project) projects.select(project);
      frame.inspector.show('files');
      const git = mainGit();
      if (!git) return;
      // What the stage shows now: a file or diff opened by the user before the answer keeps it.
      const shownNow = () => [git.diff.tab, mainFiles()?.viewer.file ?? null] as const;
      const before = shownNow();
      const stillAsked = () => {
        const now = shownNow();
        return now[0] === before[0] && now[1] === before[1] && (mainProjects()?.selected?.id ?? project) === project;
      };
      // The first file of the folder's changes against its branch (the commits of the branch and
      // what is not committed yet), against the branch's merge base with its default branch.
      const open = (first: ChangeRow) => {
        const f = folderOf(project, row.folder);
        const shown = f ? shownFolderName(f) : '';
        const folderShown = first.repo ? `${shown}/${first.repo}` : shown;
        const path = first.repo ? first.path.slice(first.repo.length + 1) : first.path;
        const inList = `.changes-row[data-folder="${CSS.escape(row.folder)}"][data-path="${CSS.escape(first.path)}"]`;
        document.querySelector(inList)?.scrollIntoView({ block: 'nearest' });
        void git.diff.open({
          project, folder: row.folder, ...(first.repo ? { repo: first.repo } : {}), path, folderShown, against: 'branch',
        });
      };
      const tell = (text: string, detail: string) => {
        frame.notices.show({
          text, detail, tone: 'info',
          actions: [{ label: 'Open the Files on GitHub', run: () => openLink(files(), 'the files of the pull request on GitHub') }],
        });
      };
      void client.projectFiles({ project, scope: 'branch' }).then((answer) => {
        if (ask !== asks || !stillAsked()) return;
        const first = firstChange(answer, row.folder);
        if (first.kind === 'file') open(first.row);
        else tell(`Brelk has no change of pull request ${pull.number} to show.`, `${first.line} The files page of the pull request on GitHub lists its changes.`);
      }, (failure: unknown) => {
        console.error(`Brelk cannot read the changes of pull request ${pull.number}.`, failure);
        if (ask !== asks || !stillAsked()) return;
        tell(`Brelk cannot read the changes of pull request ${pull.number}.`,
          `${isObject(failure) && isString(failure.reason) ? `${failure.reason} ` : ''}The files page of the pull request on GitHub lists its changes.`);
      });
    },
    follow(listener) {
      const stops = [
        mainAgents()?.store.subscribe(listener),
        mainTerminals()?.list.listen({ changed: listener }),
        mainProjects()?.onChange(listener),
      ];
      return () => { for (const stop of stops) stop?.(); };
    },
  };
}
