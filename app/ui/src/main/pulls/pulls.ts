// The main window's pull requests: the list, detail and avatar stores and the comment drafts
// over the window's client, live while the background process is connected and following its
// events, and the view of the tab PRs with its detail view (main.ts mounts it in the Inspector).
import './pulls.css';
import type { MainClient } from '../../core/ipc/client.js';
import { CommentDrafts } from '../../core/pulls/drafts.js';
import { AvatarStore, PullDetails, PullList } from '../../core/pulls/stores.js';
import { isObject } from '../../core/read.js';
import type { ThreadStore } from '../../core/threads/store.js';
import { detailView } from './detail.js';
import { PullsTab } from './tab.js';

export interface MainPulls {
  list: PullList;
  details: PullDetails;
  avatars: AvatarStore;
  drafts: CommentDrafts;
  tab: PullsTab;
}

export function startPulls(client: MainClient, threads: ThreadStore | null): MainPulls {
  const list = new PullList(client);
  const details = new PullDetails(client);
  const avatars = new AvatarStore(client);
  const drafts = new CommentDrafts(client);
  let allowed = false;
  const tab: PullsTab = new PullsTab(client, list, (row, back) => detailView(row, {
    client, details, avatars, drafts, threads, allowed: () => allowed, detach: (pull) => tab.detach(pull),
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
  return { list, details, avatars, drafts, tab };
}
