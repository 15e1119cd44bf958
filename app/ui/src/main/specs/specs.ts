// The Specs tab of the Inspector: the task lists of the selected project in groups by state, each
// a row with its chips, its progress bar and the line of tasks.md it opens; per row the actions
// Pin, Unpin, Copy Path and Detach Spec; at the top "Attach Spec from Folder…". A row opens the
// task list's tasks.md in the file viewer through its "spec:" folder.
import type { MainClient } from '../../core/ipc/client.js';
import { consoleLog } from '../../core/log.js';
import type { ProjectRecord } from '../../core/projects/stores.js';
import { isObject, isString, type Obj } from '../../core/read.js';
import { attachByName, attachFromFolder, attachPointer, SPEC_WORD, type Pointer } from '../../core/specs/attach.js';
import { SPEC_FOLDER_SHOWN, specFolder } from '../../core/specs/documents.js';
import { barOf, chipsOf, groupsOf, spokenName, targetOf, type ListFacts, type State } from '../../core/specs/states.js';
import { SpecStore, WaitsStore, type Head } from '../../core/specs/store.js';
import { el } from '../../shared/dom.js';
import { mainAgents } from '../agents/agents.js';
import type { FileViewer } from '../files/viewer.js';
import type { Frame } from '../frame/frame.js';
import type { MainProjects } from '../projects/projects.js';
import { holdersOf, type Holder } from '../../core/tasks/holds.js';
import { cardStart } from '../../core/tasks/menu.js';
import { startHarnesses } from '../../core/tasks/start.js';
import { nextTask, taskRowsOf } from '../../core/tasks/rows.js';
import { harnesses } from '../../core/harnesses.js';
import { mainTasks, type RowContext } from '../tasks/tasks.js';
import { openPopup, type PopupItem } from '../tasks/popup.js';
import { startSpecDocuments, type SpecDocuments } from './document.js';
import { storesView, type StoresView } from './stores.js';
import './specs.css';

export interface MainSpecs {
  store: SpecStore;
  waits: WaitsStore;
  documents: SpecDocuments;
  stores: StoresView;
  // Opens a document of a task list of the selected project, at a line of it.
  open(spec: string, path: string, line?: number): Promise<boolean>;
  attachFromFolder(): Promise<string>;
  redraw(): void;
}

let started: MainSpecs | null = null;
export function mainSpecs(): MainSpecs | null {
  return started;
}

const PIN_FINISHED = 'A finished spec cannot stay pinned';
const CANNOT_PIN = `Brelk cannot pin the ${SPEC_WORD}.`;
const CANNOT_DETACH = `Brelk cannot detach the ${SPEC_WORD}.`;
const log = consoleLog;

export function startSpecs(client: MainClient, frame: Frame, projects: MainProjects, viewer: FileViewer): MainSpecs {
  const store = new SpecStore(client as never, log);
  const waits = new WaitsStore(client.taskWaits, log);
  const documents = startSpecDocuments(client, viewer, store);
  let showArchived = false;
  const openTasks = new Set<string>();

  const attach = el('button', { className: 'button specs-attach', text: 'Attach Spec from Folder…', attrs: { type: 'button' } });
  const browse = el('button', { className: 'button specs-stores', text: 'Spec Stores…', attrs: { type: 'button' } });
  const archived = el('input', { attrs: { type: 'checkbox', name: 'show-archived' } });
  const bar = el('div', { className: 'specs-bar' }, attach, browse, el('label', { className: 'specs-option' }, archived, 'Show Archived'));
  const list = el('div', { className: 'specs-list', attrs: { role: 'list', 'aria-label': 'Specs' } });
  const empty = el('p', { className: 'specs-empty', text: 'Select a project to see its specs.' });
  frame.inspector.tab('specs').mount(el('div', { className: 'specs' }, bar, empty, list));

  let project: ProjectRecord | null = null;
  const allowed = () => (mainAgents()?.allowed() ?? true) && project !== null && project.archived !== true && project.group !== 'archived';

  const facts = (p: ProjectRecord): ListFacts => {
    const at = store.of(p.id);
    const holds = mainTasks()?.holds.of(p.id)?.holds ?? [];
    const agents = mainAgents()?.store;
    return {
      project: p.id,
      heads: at?.heads ?? [],
      rowsOf: (s) => at?.rows.get(s),
      waits: waits.of(p.id),
      holds,
      agentOf: (id) => agents?.of(p.id).find((a) => a.id === id) ?? null,
      groupOf: (id) => {
        const g = projects.list.find((x) => x.id === id)?.group;
        return isString(g) ? g : null;
      },
    };
  };

  const tasksPath = (h: Head) => {
    const docs = Array.isArray(h.documents) ? h.documents.filter(isObject) : [];
    const tasks = docs.find((d) => d.kind === 'tasks');
    return isString(tasks?.path) ? tasks.path : 'tasks.md';
  };

  const open = async (spec: string, path: string, line?: number): Promise<boolean> => {
    const p = project;
    if (!p) return false;
    const folder = specFolder(spec);
    const was = viewer.file;
    const same = was !== null && was.project === p.id && was.folder === folder && was.path === path;
    const opened = await viewer.openAsked({ project: p.id, folder, path, folderShown: SPEC_FOLDER_SHOWN, missing: false });
    if (opened && line !== undefined) documents.goToLine(line, !same);
    return opened;
  };

  const copyPath = (h: Head) => {
    const folder = project?.folders.find((f) => String(f.id) === String(h.folder));
    const own = isString(h.base) ? h.base : String(h.path ?? '');
    const text = folder && isString(folder.path) ? `${folder.path}/${own}` : String(h.path ?? '');
    client.copyText({ text }).catch((failure: unknown) => log('Brelk cannot copy the path of a spec.', failure));
  };

  const actionsOf = (h: Head, state: State): PopupItem[] => {
    const items: PopupItem[] = [];
    const call = (run: () => Promise<unknown>, failed: string) => () => {
      run().then(() => store.load(project!.id, { rows: true }), (failure: unknown) => log(failed, failure));
    };
    const args = () => ({ project: project!.id, spec: h.id });
    if (allowed()) {
      if (h.pinned === true) items.push({ label: 'Unpin', run: call(() => client.specUnpin(args()), CANNOT_PIN) });
      else {
        const finished = state === 'done' || state === 'archived' || h.end === 'missing';
        items.push({ label: 'Pin', disabled: finished, ...(finished ? { tip: PIN_FINISHED } : {}),
          run: call(() => client.specPin(args()), CANNOT_PIN) });
      }
    }
    items.push({ label: 'Copy Path', run: () => copyPath(h) });
    if (allowed()) items.push({ label: 'Detach Spec', dangerous: true, separated: true, run: call(() => client.specDetach(args()), CANNOT_DETACH) });
    return items;
  };

  // "Attach {Spec|Initiative} {id}" (from the first home of the project that holds it) and
  // "Start a Project for {id}…" (the new worktree project dialog on the id; once it started, the
  // pointer's target is attached to the new project).
  const pointerActions = (initiativeId: string, pointer: Obj & { id: string }): HTMLElement[] => {
    const initiative = pointer.kind === 'initiative';
    const attachButton = el('button', { className: 'button task-pointer-attach', text: `Attach ${initiative ? 'Initiative' : 'Spec'} ${pointer.id}`, attrs: { type: 'button', name: 'attach-pointer' } });
    const startButton = el('button', { className: 'button task-pointer-start', text: `Start a Project for ${pointer.id}…`, attrs: { type: 'button', name: 'start-pointer' } });
    attachButton.disabled = startButton.disabled = !allowed();
    attachButton.addEventListener('click', () => {
      const p = project;
      if (!p) return;
      // The initiative's rows are read again too: their pointer now has this project as owner.
      void attachByName(client as never, p.id, pointer.id, initiative, notify, log).then((done) => {
        if (done) return store.load(p.id, { rows: true, refresh: [initiativeId] });
        return undefined;
      });
    });
    startButton.addEventListener('click', () => {
      const target: Pointer = {
        id: pointer.id, ...(isString(pointer.kind) ? { kind: pointer.kind } : {}), ...(isString(pointer.home) ? { home: pointer.home } : {}),
        ...(pointer.in_start === true ? { in_start: true } : {}),
      };
      projects.newWorktreeFor(pointer.id, (record) => {
        void attachPointer(client as never, record.id, target, notify, log).then((done) => {
          if (done && project?.id === record.id) return store.load(record.id, { rows: true });
          return undefined;
        });
      });
    });
    return [attachButton, startButton];
  };

  const rowNode = (h: Head, state: State, f: ListFacts): HTMLElement => {
    const at = (spec: string) => store.of(f.project)?.rows.get(spec) ?? [];
    const target = targetOf(h, state, f);
    const shownBar = barOf(h, f);
    const title = isString(h.title) && h.title !== '' ? h.title : h.name;
    const node = el('div', { className: `spec-row state-${state}`, attrs: { role: 'listitem', 'data-spec': h.id, 'data-state': state } });
    const main = el('button', { className: 'spec-open', attrs: { type: 'button', title: target.tip, 'aria-label': spokenName(h, state, f) } },
      el('span', { className: 'spec-title', text: title }));
    main.addEventListener('click', () => { void open(h.id, tasksPath(h), target.line); });
    const chips = el('div', { className: 'spec-chips' }, ...chipsOf(h, state, f).map((c) => {
      const chip = el('button', { className: `spec-chip tone-${c.tone}`, text: c.text, attrs: { type: 'button', ...(c.name ? { 'aria-label': c.name, title: c.name } : {}) } });
      chip.addEventListener('click', () => { void open(h.id, tasksPath(h), c.line ?? target.line); });
      return chip;
    }));
    const segments = el('div', { className: 'spec-bar', attrs: { role: 'img', 'aria-label': shownBar.words, title: shownBar.words } },
      ...shownBar.segments.map((s) => {
        const seg = el('span', { className: `seg seg-${s.marker}`, attrs: { title: s.words } });
        seg.style.flexGrow = String(s.share);
        return seg;
      }));
    const more = el('button', { className: 'spec-more', text: '⋯', attrs: { type: 'button', 'aria-label': `Actions of ${title}` } });
    more.addEventListener('click', () => { openPopup(more, 'Spec', actionsOf(h, state)); });
    const rows = taskRowsOf(at(h.id));
    const tasks = mainTasks();
    const held = tasks?.holds.of(f.project);
    const ctx: RowContext = {
      project: f.project, spec: h.id,
      facts: { spec: h.id, rows, holds: held?.holds ?? [], records: held?.records ?? [], agentOf: f.agentOf, archivedSpec: state === 'archived' },
    };
    // The holders of the list's tasks, each once, on the row.
    const holders: Holder[] = [];
    for (const r of rows) {
      if (r.marker === 'done') continue;
      for (const x of holdersOf(r, ctx.facts)) {
        if (!holders.some((y) => (x.agent !== undefined ? y.agent === x.agent : y.name === x.name))) holders.push(x);
      }
    }
    const holdersNode = el('div', { className: 'spec-holders', attrs: { 'aria-label': 'Holders' } },
      ...holders.map((x) => el('span', { className: `spec-holder state-${x.state}`, text: x.name, attrs: { title: `${x.name} (${x.state})` } })));
    holdersNode.hidden = holders.length === 0;
    const next = nextTask(rows, h.id, ctx.facts.holds, f.agentOf);
    const shown = startHarnesses(harnesses());
    const can = cardStart({
      allowed: allowed(), archivedProject: project?.archived === true || project?.group === 'archived',
      next: next?.row ?? null, nextHeld: next?.held ?? false, harnesses: shown,
      quiet: state === 'quiet' ? 'Nothing is ready' : null,
    });
    const startButton = el('button', { className: 'spec-start', text: '▶', attrs: { type: 'button', 'aria-label': next ? `Start ${next.row.number.trim() || next.row.title}` : 'Start the next task', ...(can.tip ? { title: can.tip } : {}) } });
    startButton.disabled = !can.usable || !tasks;
    startButton.addEventListener('click', () => {
      if (!next || !tasks) return;
      if (can.menuTitle) tasks.openCompactMenu(startButton, next.row, ctx);
      else void tasks.run({ kind: 'start' }, next.row, ctx);
    });
    // The pointers of an initiative's tasks, by task: one whose target this project does not
    // hold offers to attach it, or to start a project for it.
    const pointers = new Map<string, Obj>();
    if (h.format === 'initiative') {
      for (const raw of at(h.id)) if (isObject(raw.pointer)) pointers.set(String(raw.id), raw.pointer);
    }
    // The tasks of the list with their menus: a row's ⋯ opens the task menu.
    const taskNodes = rows.filter((r) => !r.heading).map((r) => {
      const pointer = pointers.get(r.id);
      const owners = pointer && Array.isArray(pointer.owners) ? pointer.owners.filter(isObject) : [];
      const outside = pointer !== undefined && isString(pointer.id) && !owners.some((o) => o.project === f.project);
      const pointerButtons = outside ? pointerActions(h.id, pointer as Obj & { id: string }) : [];
      const who = holdersOf(r, ctx.facts);
      const menu = el('button', { className: 'task-more', text: '⋯', attrs: { type: 'button', 'aria-label': `Task menu of ${r.number.trim() || r.title}` } });
      menu.addEventListener('click', () => tasks?.openMenu(menu, r, ctx));
      menu.disabled = !tasks;
      return el('div', { className: `task-row marker-${r.marker}`, attrs: { role: 'listitem', 'data-task': r.id, 'data-marker': r.marker } },
        el('span', { className: 'task-title', text: `${r.number.trim() ? `${r.number.trim()} ` : ''}${r.title}` }),
        ...who.map((x) => el('span', { className: `task-holder state-${x.state}`, text: x.name })),
        ...pointerButtons, menu);
    });
    const tasksNode = el('details', { className: 'spec-tasks' }, el('summary', { text: 'Tasks' }),
      el('div', { attrs: { role: 'list', 'aria-label': `Tasks of ${title}` } }, ...taskNodes));
    tasksNode.hidden = taskNodes.length === 0;
    // A redraw keeps the tasks of a list open once opened.
    tasksNode.open = openTasks.has(h.id);
    tasksNode.addEventListener('toggle', () => { if (tasksNode.open) openTasks.add(h.id); else openTasks.delete(h.id); });
    node.append(el('div', { className: 'spec-head' }, main, startButton, more), chips, segments, holdersNode, tasksNode);
    return node;
  };

  let scheduled = false;
  const draw = () => {
    scheduled = false;
    const p = project;
    empty.hidden = p !== null;
    if (!p) {
      list.replaceChildren();
      return;
    }
    const at = store.of(p.id);
    const f = facts(p);
    const groups = groupsOf(f, at?.lead ?? null, showArchived);
    const nodes: Node[] = [];
    if (at?.failed) nodes.push(el('p', { className: 'specs-failed', attrs: { role: 'status' }, text: 'Brelk cannot read the specs of the project.' }));
    if (at && groups.length === 0 && !at.failed) nodes.push(el('p', { className: 'specs-none', text: 'No specs yet.' }));
    for (const g of groups) {
      nodes.push(el('section', { className: 'spec-group', attrs: { 'data-group': g.group, 'aria-label': g.title } },
        el('h3', { className: 'spec-group-title', text: g.title }),
        ...g.heads.map(({ head, state }) => rowNode(head, state, f))));
    }
    list.replaceChildren(...nodes);
  };
  const redraw = () => {
    if (scheduled) return;
    scheduled = true;
    queueMicrotask(draw);
  };

  store.subscribe(redraw);
  waits.subscribe(redraw);
  mainTasks()?.holds.subscribe(redraw);
  mainAgents()?.store.subscribe(redraw);
  archived.addEventListener('change', () => { showArchived = archived.checked; redraw(); });

  const follow = () => {
    const next = projects.selected;
    const changed = next?.id !== project?.id;
    project = next;
    if (changed) {
      void store.watch(next?.id ?? null);
      if (next) void waits.load(next.id);
    }
    redraw();
  };
  projects.onChange(follow);
  client.onSpecsChanged((e) => { void store.specsChanged(e as never); });
  client.onTaskWaits((list) => {
    const p = list[0]?.project;
    if (typeof p === 'number') waits.replace(p, list.filter((w) => w.project === p));
    else if (project) void waits.load(project.id);
  });

  const notify = (text: string, detail?: string) => { frame.notices.show({ text, ...(detail ? { detail } : {}), tone: 'warning' }); };
  const attachFolder = async () => {
    const p = project;
    if (!p) return 'none';
    const outcome = await attachFromFolder(client as never, p.id, notify, log);
    if (outcome === 'attached') await store.load(p.id, { rows: true });
    return outcome;
  };
  attach.addEventListener('click', () => { void attachFolder(); });
  const stores = storesView(client, frame);
  browse.addEventListener('click', () => {
    const p = project;
    if (p) stores.open(p.id, () => { void store.load(p.id, { rows: true }); });
  });

  started = { store, waits, documents, stores, open, attachFromFolder: attachFolder, redraw };
  follow();
  return started;
}
