// The task actions of the main window: the holds store of the selected project (followed on
// "holds-changed" and "specs-changed"), the start of agents on tasks in new terminals of the
// grid, hand, assign, clear and resume with their refusal banner, and the task menus shown as
// popups. The views that show task rows (task lists, a task list in the editor, a task list's
// card) give a row and its facts to `openMenu`, `openEditorMenu`, `openCompactMenu`,
// `openLane` or `startNext`.
import { harnesses } from '../../core/harnesses.js';
import type { MainClient } from '../../core/ipc/client.js';
import { consoleLog } from '../../core/log.js';
import { isObject } from '../../core/read.js';
import { HoldsStore, type RowFacts, type TaskRow } from '../../core/tasks/holds.js';
import {
  compactMenu, editorTaskMenu, laneMenu, startsOf, taskMenu, type Act, type EditorFacts, type Identity, type MenuFacts, type MenuItem,
} from '../../core/tasks/menu.js';
import { refusalOf, startHarnesses, startTask, type Opened, type Refusal, type StartAsk, type Started } from '../../core/tasks/start.js';
import type { Frame } from '../frame/frame.js';
import type { Notice } from '../frame/notices.js';
import { mainAgents } from '../agents/agents.js';
import { mainProjects } from '../projects/projects.js';
import { mainState } from '../state.js';
import { mainTerminals } from '../terminal/grid.js';
import { openPopup, type PopupItem } from './popup.js';

const FIRST_PROMPT_WAIT = 2000;
const PANE_WAIT = 5000;

// What a view gives with a row: the facts of its task list and what the view itself does for
// the entries that are its own.
export interface RowContext {
  project: number;
  spec: string;
  facts: RowFacts & { archivedSpec: boolean };
  openLine?(): void;
  parent?(): void;
  next?(): void;
  copyLine?(): void;
}

export interface MainTasks {
  holds: HoldsStore;
  start(ask: StartAsk): Promise<Started>;
  menuFacts(ctx: RowContext): MenuFacts;
  openMenu(anchor: HTMLElement, row: TaskRow, ctx: RowContext): void;
  openEditorMenu(anchor: HTMLElement, row: TaskRow, ctx: RowContext, editor: EditorFacts): void;
  openCompactMenu(anchor: HTMLElement, row: TaskRow, ctx: RowContext): void;
  openLane(anchor: HTMLElement, row: TaskRow, ctx: RowContext): void;
  run(act: Act, row: TaskRow, ctx: RowContext): Promise<void>;
}

let started: MainTasks | null = null;
export function mainTasks(): MainTasks | null {
  return started;
}

const settingsHarness = (): string | null => {
  const settings = mainState()?.settings.value;
  return isObject(settings) && typeof settings.default_harness === 'string' ? settings.default_harness : null;
};

export function startTasks(client: MainClient, frame: Frame): MainTasks {
  const log = consoleLog;
  const holds = new HoldsStore((args) => client.taskHolds(args), log);
  const projects = mainProjects();
  holds.watch(projects?.selected?.id ?? null);
  projects?.onSelect((p) => holds.watch(p));
  client.onHoldsChanged((project) => holds.event(project));
  client.onSpecsChanged((payload) => holds.event((payload as { project: unknown }).project));

  let banner: Notice | null = null;
  const refuse = (r: Refusal) => {
    banner?.close();
    banner = frame.notices.show({ text: r.text, detail: r.reason, tone: 'error' });
    banner.node.classList.add('task-refusal');
  };
  const notice = (text: string) => {
    const shown: Notice = frame.notices.show({ text, actions: [{ label: 'Dismiss', run: () => shown.close() }] });
    shown.node.classList.add('task-notice');
  };

  const paneOf = async (terminal: string) => {
    const grid = mainTerminals();
    const end = Date.now() + PANE_WAIT;
    while (Date.now() < end) {
      const pane = grid?.panes.get(terminal);
      if (pane) return pane;
      await new Promise((r) => setTimeout(r, 50));
    }
    return null;
  };

  const start = (ask: StartAsk) => startTask({
    harnesses: () => harnesses(),
    defaultHarness: settingsHarness,
    firstFolder: (project) => {
      const p = mainProjects()?.list.find((x) => x.id === project);
      const first = p && Array.isArray(p.folders) ? (p.folders as unknown[])[0] : null;
      return isObject(first) && typeof first.id === 'string' ? first.id : null;
    },
    openTerminal: async (project, folder): Promise<Opened | null> => {
      const opened = await client.terminalOpen({ project, folder });
      if (!isObject(opened) || typeof opened.id !== 'string') return null;
      const terminal = opened.id;
      // The shell the line is typed into shows its first prompt first (or the wait ends).
      const pane = await paneOf(terminal);
      if (pane) await pane.core.firstPrompt(FIRST_PROMPT_WAIT);
      const record = mainTerminals()?.list.records.get(terminal);
      const shell = record?.shell ?? (typeof opened.shell === 'string' ? opened.shell : null);
      return { terminal, shell };
    },
    taskStart: (args) => client.taskStart(args),
    run: async (terminal, line) => {
      mainAgents()?.goTo(ask.project, terminal);
      try {
        await client.terminalInput({ terminal, data: `${line}\r` });
      } catch (failure) {
        log('Brelk cannot type the start line into the terminal.', failure);
      }
    },
    refuse,
    notice,
  }, ask);

  const menuFacts = (ctx: RowContext): MenuFacts => ({
    ...ctx.facts,
    harnesses: startHarnesses(harnesses()),
    agents: mainAgents()?.store.of(ctx.project) ?? [],
  });
  const refused = async (run: () => Promise<unknown>) => {
    try {
      await run();
    } catch (failure) {
      refuse(refusalOf(failure));
    }
  };
  const identity = (row: TaskRow): Identity => ({ number: row.number.trim(), text: row.title });

  const run = async (act: Act, row: TaskRow, ctx: RowContext): Promise<void> => {
    const task = identity(row);
    const base = { project: ctx.project, spec: ctx.spec, number: task.number, text: task.text };
    switch (act.kind) {
      case 'start': {
        const starts = act.choice ? startsOf(act.choice, row, ctx.facts) : [{ task }];
        for (const s of starts) {
          await start({ project: ctx.project, spec: ctx.spec, task: s.task, ...(act.harness ? { harness: act.harness } : {}),
            ...(s.subtree ? { subtree: s.subtree } : {}) });
        }
        return;
      }
      case 'resume': {
        await refused(async () => {
          const terminal = await client.agentResume({ agent: act.agent });
          if (typeof terminal === 'string') setTimeout(() => mainAgents()?.goTo(ctx.project, terminal), 0);
        });
        return;
      }
      case 'hand': await refused(() => client.taskHand({ ...base, agent: act.agent })); return;
      case 'assign': await refused(() => client.taskAssign({ ...base, agent: act.agent })); return;
      case 'clear': await refused(() => client.taskClear({ ...base, ...(act.agent === undefined ? {} : { agent: act.agent }) })); return;
      case 'go-to': {
        const agent = mainAgents()?.store.byId(act.agent);
        if (agent?.terminal) mainAgents()?.goTo(agent.project, agent.terminal);
        return;
      }
      case 'settings': void client.openSettings({ section: 'harnesses' }); return;
      case 'open-line': ctx.openLine?.(); return;
      case 'parent': ctx.parent?.(); return;
      case 'next': ctx.next?.(); return;
      case 'copy-line': ctx.copyLine?.(); return;
    }
  };

  const popupItems = (items: MenuItem[], row: TaskRow, ctx: RowContext): PopupItem[] => items.map((i) => ({
    label: i.label, name: i.name, disabled: i.disabled, tip: i.reason, ...(i.checked !== undefined ? { checked: i.checked } : {}),
    ...(i.key ? { key: i.key } : {}),
    ...(i.items ? { items: popupItems(i.items, row, ctx) } : {}),
    ...(i.act ? { run: () => void run(i.act!, row, ctx) } : {}),
  }));
  const show = (anchor: HTMLElement, row: TaskRow, ctx: RowContext, items: MenuItem[]) =>
    void openPopup(anchor, `Task menu of ${row.number.trim() || row.title}`, popupItems(items, row, ctx));

  started = {
    holds,
    start,
    menuFacts,
    openMenu: (anchor, row, ctx) => show(anchor, row, ctx, taskMenu(row, menuFacts(ctx))),
    openEditorMenu: (anchor, row, ctx, editor) => show(anchor, row, ctx, editorTaskMenu(row, menuFacts(ctx), editor)),
    openCompactMenu: (anchor, row, ctx) => {
      const f = menuFacts(ctx);
      const wanted = settingsHarness();
      show(anchor, row, ctx, compactMenu(row, f, f.harnesses.find((h) => h.id === wanted) ?? f.harnesses[0] ?? null));
    },
    openLane: (anchor, row, ctx) => {
      const items = laneMenu(row, menuFacts(ctx));
      // A lane with one thing to do does it at once.
      if (items.length === 1 && items[0]!.act && !items[0]!.disabled) void run(items[0]!.act, row, ctx);
      else show(anchor, row, ctx, items);
    },
    run,
  };
  return started;
}
