// The main window's review threads: one thread store, its drafts and controller over the
// window's client, following the link's state and the projects' folders; the threads panel in
// the Inspector's tab Threads, and the margin of the file viewer (startMargin, once the file
// views have started). A failure notice of a write shows in the frame's notices; the texts for
// the screen reader go to one hidden announcer.
import type { MainClient } from '../../core/ipc/client.js';
import { Drafts } from '../../core/threads/drafts.js';
import { RenderedBodies } from '../../core/threads/render.js';
import { ThreadStore, type Thread } from '../../core/threads/store.js';
import { ThreadController } from '../../core/threads/writes.js';
import type { KeymapsStore } from '../../core/keys/store.js';
import { el } from '../../shared/dom.js';
import { cardQuick } from '../../core/threads/quick.js';
import { mainAgents } from '../agents/agents.js';
import type { MainFiles } from '../files/files.js';
import type { Frame } from '../frame/frame.js';
import type { MainProjects } from '../projects/projects.js';
import { mainPulls } from '../pulls/pulls.js';
import { viewerHost } from '../search/host.js';
import { mainState } from '../state.js';
import { mainWindow } from '../window.js';
import { ThreadMargin } from './margin/margin.js';
import { ThreadsPanel } from './panel/panel.js';

export interface MainThreads {
  store: ThreadStore;
  drafts: Drafts;
  controller: ThreadController;
  bodies: RenderedBodies;
  panel: ThreadsPanel;
  // The margin of the file viewer, once the file views have started.
  margin: ThreadMargin | null;
  // The last text given to the screen reader.
  announcer: HTMLElement;
  // Opens a thread where it is (the margin sets it once the file views have started).
  open(thread: Thread): void;
  // The project the views show (and whose threads are listed).
  select(project: number | null): void;
}

// The conversation of a pull request on GitHub: the one thread of the pull request that is on no
// file (it names the pull request by the number of its id).
const isConversation = (t: Thread): t is Thread & { pull: number } =>
  t.kind === 'pull' && t.origin === 'github' && typeof t.pull === 'number';

export function startThreads(client: MainClient, frame: Frame): MainThreads {
  const bodies = new RenderedBodies();
  const store = new ThreadStore(client, { cache: bodies });
  const drafts = new Drafts();
  const announcer = el('div', { className: 'thread-announcer', attrs: { role: 'status', 'aria-live': 'polite' } });
  document.body.append(announcer);
  const announce = (text: string) => {
    // A new node each time, so that the same text is read again.
    announcer.replaceChildren(el('span', { text }));
  };
  const controller = new ThreadController(client, store, drafts, {
    notify: (failure) => frame.notices.show({
      text: failure.rest ? `${failure.lead} ${failure.rest}` : failure.lead, detail: failure.reason, tone: 'error',
    }),
    announce,
    // A thread of a pull request names it by its id; the tab PRs knows its state.
    pullOf: (project, pull) => {
      const found = mainPulls()?.list.folders(project).flatMap((f) => f.pulls).find((p) => p.id === String(pull));
      return found ? { state: found.state, number: found.number } : undefined;
    },
    // The margin shows the draft's file: its editor goes back to the thread's line.
    onSent: (draft) => main.margin?.sent(draft),
  });
  const openLink = (url: string) => {
    client.openLink({ url }).catch((failure: unknown) => console.error('Brelk cannot open the link of a comment.', failure));
  };
  const main: MainThreads = {
    store, drafts, controller, bodies, announcer, margin: null, open: () => {},
    panel: null as unknown as ThreadsPanel,
    select: (project) => {
      main.panel.show(project);
      store.select(project);
    },
  };
  main.panel = new ThreadsPanel({
    store, controller, bodies, keymaps: mainWindow().keymaps, sheets: frame.sheets, openLink,
    agents: () => {
      const agents = mainAgents();
      return agents ? { store: agents.store, actions: agents.actions } : null;
    },
    open: (thread) => main.open(thread),
    continueAgent: (agent) => {
      client.conversationOpen({ agent: agent.id, confirmed: true, deliver: true })
        .catch((failure: unknown) => console.error('Brelk cannot continue the conversation.', failure));
    },
  });
  frame.inspector.tab('threads').mount(main.panel.node);
  const connected = (on: boolean) => {
    controller.setConnected(on);
    main.panel.later();
  };
  client.onConnection((state) => connected(state.state === 'connected'));
  client.connectionGet().then((now) => {
    const state = (now as { state?: { state?: unknown } }).state;
    if (state?.state === 'connected') connected(true);
  }, () => { /* the connection line logs it */ });
  client.onProjects(({ projects }) => {
    for (const p of projects) {
      const folders = (p.folders as { id: string; path: string }[]).map((f) => ({ id: f.id, path: f.path }));
      store.setFolders(p.id as number, folders);
    }
    // Until a project is chosen, the panel shows the first one.
    if (main.panel.shown === null && projects.length > 0) main.select(projects[0]!.id as number);
  });
  client.onProjectRemoved((project) => {
    store.forget(project);
    if (main.panel.shown === project) main.select(null);
  });
  return main;
}

// The margin in the file viewer; a panel row opens its thread (below). The panel follows the
// selected project.
export function startMargin(threads: MainThreads, files: MainFiles, projects: MainProjects, frame: Frame, keymaps: KeymapsStore): ThreadMargin {
  const margin = new ThreadMargin(files.viewer, {
    store: threads.store, drafts: threads.drafts, controller: threads.controller, bodies: threads.bodies, keymaps,
    announce: (text) => threads.announcer.replaceChildren(el('span', { text })),
    openLink: (url) => {
      mainWindow().client.openLink({ url }).catch((failure: unknown) => console.error('Brelk cannot open the link of a comment.', failure));
    },
    agents: () => {
      const agents = mainAgents();
      return agents ? { store: agents.store, actions: agents.actions, goTo: agents.goTo } : null;
    },
    // The settings as the window keeps them; a card shows their valid quick responses.
    quick: () => cardQuick(mainState()?.settings.value),
    copy: (text) => {
      mainWindow().client.copyText({ text }).catch((failure: unknown) => console.error('Brelk cannot copy the text.', failure));
    },
    openThread: (thread) => {
      frame.inspector.show('threads');
      threads.panel.selected = thread.id;
      threads.panel.draw();
    },
  });
  threads.margin = margin;
  mainState()?.settings.follow(() => margin.later());
  const host = viewerHost(files, projects);
  // A row opens the conversation of a pull request in the tab PRs, a resolved thread as the
  // resolved card in its file (resolved threads are otherwise hidden there), any other thread
  // in its file at its line.
  threads.open = (thread) => {
    if (isConversation(thread)) {
      const pulls = mainPulls();
      if (pulls) {
        void pulls.openComments(thread.project, String(thread.pull)).then((result) => {
          if (result === 'missing') console.error('Brelk cannot open the comments of the pull request: the project no longer holds it.');
          else if (result === 'unread') console.error('Brelk cannot open the comments of the pull request.');
        });
        return;
      }
    }
    threads.controller.showResolved(thread.state === 'resolved' ? { project: thread.project, thread: thread.id } : null);
    void host.openFile({ project: thread.project, folder: thread.folder, path: thread.path }, { line: thread.line, column: 0 })
      .then((opened) => { if (opened) margin.focusThread(thread.project, thread.id); });
  };
  let shown: number | null = null;
  projects.onChange(() => {
    const selected = projects.selected?.id ?? null;
    if (selected !== null && selected !== shown) {
      shown = selected;
      threads.select(selected);
    }
  });
  return margin;
}
