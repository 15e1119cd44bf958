// The main window's review threads: one thread store, its drafts and controller over the
// window's client, following the link's state and the projects' folders, and the list in the
// Inspector's tab Threads. A failure notice of a write shows in the frame's notices.
import type { MainClient } from '../../core/ipc/client.js';
import { Drafts } from '../../core/threads/drafts.js';
import { RenderedBodies } from '../../core/threads/render.js';
import { ThreadStore } from '../../core/threads/store.js';
import { ThreadController } from '../../core/threads/writes.js';
import type { Frame } from '../frame/frame.js';
import { ThreadsList } from './list.js';

export interface MainThreads {
  store: ThreadStore;
  drafts: Drafts;
  controller: ThreadController;
  bodies: RenderedBodies;
  list: ThreadsList;
  // The project the views show (and whose threads are listed).
  select(project: number | null): void;
}

export function startThreads(client: MainClient, frame: Frame): MainThreads {
  const bodies = new RenderedBodies();
  const store = new ThreadStore(client, { cache: bodies });
  const drafts = new Drafts();
  const controller = new ThreadController(client, store, drafts, {
    notify: (failure) => frame.notices.show({
      text: failure.rest ? `${failure.lead} ${failure.rest}` : failure.lead, detail: failure.reason, tone: 'error',
    }),
  });
  const list = new ThreadsList(store, bodies, (url) => {
    client.openLink({ url }).catch((failure: unknown) => console.error('Brelk cannot open the link of a comment.', failure));
  });
  frame.inspector.tab('threads').mount(list.node);
  const select = (project: number | null) => {
    list.show(project);
    store.select(project);
  };
  client.onConnection((state) => controller.setConnected(state.state === 'connected'));
  client.connectionGet().then((now) => {
    const state = (now as { state?: { state?: unknown } }).state;
    if (state?.state === 'connected') controller.setConnected(true);
  }, () => { /* the connection line logs it */ });
  client.onProjects(({ projects }) => {
    for (const p of projects) {
      const folders = (p.folders as { id: string; path: string }[]).map((f) => ({ id: f.id, path: f.path }));
      store.setFolders(p.id as number, folders);
    }
    // Until a project is chosen, the list shows the first one.
    if (list.shown === null && projects.length > 0) select(projects[0]!.id as number);
  });
  client.onProjectRemoved((project) => {
    store.forget(project);
    if (list.shown === project) select(null);
  });
  return { store, drafts, controller, bodies, list, select };
}
