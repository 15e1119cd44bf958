// The menus of a task: the sub-task choices of a start, the task menu of a row (and of a task
// list open in the editor), the editor's compact menu, the lane of a task's mark and the start
// button of a task list's card. Each is built as data each time it opens; the views show the
// items and run their acts.
import type { Agent } from '../agents/store.js';
import type { Harness } from '../harnesses.js';
import { holderOf, holdersOf, holdsOf, isHeld, recordsOf, subRows, type Holder, type RowFacts, type TaskRow } from './holds.js';

export type Act =
  | { kind: 'open-line' }
  | { kind: 'start'; harness?: string; choice?: ChoiceKind }
  | { kind: 'resume'; agent: number }
  | { kind: 'hand'; agent: number }
  | { kind: 'assign'; agent: number }
  | { kind: 'clear'; agent?: number }
  | { kind: 'go-to'; agent: number }
  | { kind: 'parent' }
  | { kind: 'next' }
  | { kind: 'copy-line' }
  | { kind: 'settings' };

export interface MenuItem {
  label: string;
  // The accessible name: the label, a comma, a blank and the row's short name.
  name: string;
  disabled?: boolean;
  reason?: string;
  checked?: boolean;
  key?: string;
  act?: Act;
  items?: MenuItem[];
}

export function shortName(row: TaskRow): string {
  const n = row.number.trim();
  if (n !== '') return `task ${n}`;
  const t = row.title;
  return [...t].length > 40 ? `${[...t].slice(0, 40).join('')}…` : t;
}

const FINISHED = new Set(['done', 'dropped']);
const OPEN = new Set(['review', 'doing', 'hold', 'todo']);

export type ChoiceKind = 'one' | 'each' | 'only';
export interface Choice {
  kind: ChoiceKind;
  count: number;
  label: string;
  reason?: string;
}

export function openSubTasks(row: TaskRow, facts: RowFacts): TaskRow[] {
  return subRows(row, facts.rows).filter((r) => !r.group && OPEN.has(r.marker) &&
    !isHeld(holdsOf(r, facts.spec, facts.holds), facts.agentOf));
}

// The numbers a row waits on that are neither done nor dropped (a number of no row counts).
export function unfinishedWaits(row: TaskRow, rows: readonly TaskRow[]): string[] {
  return row.waits_on.filter((n) => {
    const r = rows.find((x) => x.number.trim() === n.trim());
    return !r || !FINISHED.has(r.marker);
  });
}

export function readySubTasks(row: TaskRow, facts: RowFacts): TaskRow[] {
  return openSubTasks(row, facts).filter((r) => unfinishedWaits(r, facts.rows).length === 0);
}

const plural = (n: number, word: string) => `${n} ${word}${n === 1 ? '' : 's'}`;

export function choicesOf(row: TaskRow, facts: RowFacts, harnessCount: number): Choice[] {
  const open = openSubTasks(row, facts);
  if (open.length === 0) return [];
  const ready = readySubTasks(row, facts).length;
  const n = row.number.trim();
  const out: Choice[] = [
    { kind: 'one', count: open.length, label: `One Agent for ${plural(open.length, 'Open Sub-task')}` },
    { kind: 'each', count: ready, label: ready === 1 ? 'One Agent for the Ready Sub-task' : `One Agent for Each of ${ready} Ready Sub-tasks` },
    { kind: 'only', count: 1, label: n !== '' ? `Only Task ${n}` : 'Only This Task' },
  ];
  for (const c of out) {
    if (harnessCount === 0) c.reason = 'no harness';
    else if (c.kind === 'each' && ready === 0) c.reason = 'none ready';
  }
  return out;
}

export interface Identity {
  number: string;
  text: string;
}
export const identityOf = (r: TaskRow): Identity => ({ number: r.number.trim(), text: r.title });

// What each choice starts: one start with its subtree, one start per ready sub-task, or the task.
export function startsOf(kind: ChoiceKind, row: TaskRow, facts: RowFacts): { task: Identity; subtree?: Identity[] }[] {
  if (kind === 'one') return [{ task: identityOf(row), subtree: [identityOf(row), ...openSubTasks(row, facts).map(identityOf)] }];
  if (kind === 'each') return readySubTasks(row, facts).map((r) => ({ task: identityOf(r) }));
  return [{ task: identityOf(row) }];
}

export const TWO_LINES = 'Two lines match this identity';

export function twoMatch(row: TaskRow, rows: readonly TaskRow[]): boolean {
  const n = row.number.trim();
  return rows.some((r) => r.id !== row.id && (n !== ''
    ? r.number.trim() === n
    : r.number.trim() === '' && r.title.trim() === row.title.trim()));
}

export interface MenuFacts extends RowFacts {
  harnesses: readonly Harness[];
  // The agents of the project (all of the store's list).
  agents: readonly Agent[];
  archivedSpec: boolean;
}

const item = (row: TaskRow, label: string, rest: Partial<MenuItem> = {}): MenuItem => ({ label, name: `${label}, ${shortName(row)}`, ...rest });

function goTos(row: TaskRow, holders: readonly { agent?: number; name: string }[]): MenuItem[] {
  return holders.filter((h) => h.agent !== undefined).map((h) => item(row, `Go to ${h.name}`, { act: { kind: 'go-to', agent: h.agent! } }));
}

// The entries of a row's task menu, before "Open Line".
function entries(row: TaskRow, f: MenuFacts): MenuItem[] {
  const out: MenuItem[] = [];
  const own = holdsOf(row, f.spec, f.holds);
  const holders = own.map((h) => holderOf(h, f.agentOf));
  const twice = twoMatch(row, f.rows);
  const block = (i: MenuItem): MenuItem => (twice ? { ...i, disabled: true, reason: TWO_LINES, items: undefined, act: undefined } : i);

  const choices = choicesOf(row, f, f.harnesses.length);
  if (choices.length > 0) {
    out.push(block(item(row, 'Start for Open Sub-tasks', {
      items: choices.map((c) => item(row, c.label, c.reason ? { disabled: true, reason: c.reason } : { act: { kind: 'start', choice: c.kind } })),
    })));
  }
  if (f.harnesses.length > 1) {
    out.push(block(item(row, 'Start Agent', { items: f.harnesses.map((h) => item(row, h.name, { act: { kind: 'start', harness: h.id } })) })));
  } else if (f.harnesses.length === 1) {
    out.push(block(item(row, 'Start Agent', { act: { kind: 'start', harness: f.harnesses[0]!.id } })));
  }
  const ended = holders.filter((h) => h.agent !== undefined && h.state === 'ended' && f.agentOf(h.agent) !== null);
  if (ended.length === 1) out.push(item(row, `Resume ${ended[0]!.name}`, { act: { kind: 'resume', agent: ended[0]!.agent! } }));
  else if (ended.length > 1) out.push(item(row, 'Resume', { items: ended.map((h) => item(row, h.name, { act: { kind: 'resume', agent: h.agent! } })) }));

  const running = f.agents.filter((a) => a.state !== 'ended' && !a.deleted && !a.archived);
  out.push(block(item(row, 'Hand to Agent', {
    items: running.map((a) => item(row, a.name, a.route !== true ? { disabled: true, reason: 'no message route' }
      : a.state === 'unknown' ? { disabled: true, reason: 'state unknown' } : { act: { kind: 'hand', agent: a.id } })),
    ...(running.length === 0 ? { disabled: true } : {}),
  })));

  const kept = f.agents.filter((a) => !a.deleted && !a.archived);
  const holds = (a: Agent) => own.some((h) => h.agent === a.id);
  if (kept.length === 1) {
    const a = kept[0]!;
    out.push(block(item(row, `Assign ${a.name}`, holds(a) ? { disabled: true, checked: true } : { act: { kind: 'assign', agent: a.id } })));
  } else {
    out.push(block(item(row, 'Assign Agent', {
      items: kept.map((a) => holds(a)
        ? item(row, `${a.name} holds this task`, { disabled: true, checked: true })
        : item(row, a.name, { act: { kind: 'assign', agent: a.id } })),
      ...(kept.length === 0 ? { disabled: true } : {}),
    })));
  }

  if (own.length === 1) {
    const h = own[0]!;
    out.push(item(row, `Clear ${holders[0]?.name ?? 'Agent'}`, { act: h.agent === undefined || h.waiting ? { kind: 'clear' } : { kind: 'clear', agent: h.agent } }));
  } else if (own.length > 1) {
    out.push(item(row, 'Clear Agent', {
      items: own.map((h, i) => item(row, holders[i]?.name ?? 'Agent', { act: h.agent === undefined || h.waiting ? { kind: 'clear' } : { kind: 'clear', agent: h.agent } })),
    }));
  }
  out.push(...goTos(row, holders));
  const waits = unfinishedWaits(row, f.rows);
  if (waits.length > 0) out.push(item(row, `waits on ${waits.join(', ')}`, { disabled: true }));
  return out;
}

function plainEntries(row: TaskRow, f: MenuFacts): MenuItem[] {
  if (row.heading || row.marker === 'deferred' || row.marker === 'dropped' || f.archivedSpec) return [];
  if (row.marker === 'done') {
    const records = recordsOf(row, f.spec, f.records);
    const holders: { agent?: number; name: string }[] = records.length > 0 ? records
      : holdsOf(row, f.spec, f.holds).filter((h) => h.agent !== undefined).map((h) => ({ agent: h.agent, name: f.agentOf(h.agent!)?.name || `Agent ${h.agent}` }));
    if (holders.length === 0 && records.length === 0) return [];
    return [...goTos(row, holders), item(row, 'Clear Agent', { act: { kind: 'clear' } })];
  }
  return entries(row, f);
}

// The task menu of a row.
export function taskMenu(row: TaskRow, f: MenuFacts): MenuItem[] {
  return [...plainEntries(row, f), item(row, 'Open Line', { act: { kind: 'open-line' } })];
}

export interface EditorFacts {
  hasParent: boolean;
  hasNext: boolean;
  nextKey: string | null;
}

// The same menu in a task list open in the editor.
export function editorTaskMenu(row: TaskRow, f: MenuFacts, e: EditorFacts): MenuItem[] {
  return [
    ...plainEntries(row, f),
    item(row, 'Go to Parent Task', { act: { kind: 'parent' }, ...(e.hasParent ? {} : { disabled: true }) }),
    item(row, 'Go to Next Task', { act: { kind: 'next' }, ...(e.nextKey ? { key: e.nextKey } : {}), ...(e.hasNext ? {} : { disabled: true }) }),
    item(row, 'Copy Path and Line', { act: { kind: 'copy-line' } }),
  ];
}

export const copyPathAndLine = (path: string | null, line: number) => `${path || 'tasks.md'}:${line}`;

const cannotStart = (row: TaskRow, f: MenuFacts) =>
  row.heading || f.archivedSpec || row.marker === 'done' || row.marker === 'dropped' || row.marker === 'deferred';

function holderItems(row: TaskRow, word: string, one: string, list: Holder[], kind: 'go-to' | 'resume'): MenuItem {
  if (list.length === 1) return item(row, `${word} ${list[0]!.name}`, { act: { kind, agent: list[0]!.agent! } });
  if (list.length === 0) return item(row, one, { disabled: true });
  return item(row, one, { items: list.map((h) => item(row, h.name, { act: { kind, agent: h.agent! } })) });
}

// The editor's compact menu of a task.
export function compactMenu(row: TaskRow, f: MenuFacts, defaultHarness: Harness | null): MenuItem[] {
  const no = cannotStart(row, f);
  const holders = holdersOf(row, f).filter((h) => h.agent !== undefined);
  return [
    item(row, defaultHarness ? `Start ${defaultHarness.name}` : 'Start Agent', {
      ...(no ? { disabled: true } : { act: defaultHarness ? { kind: 'start', harness: defaultHarness.id } : { kind: 'start' } }),
    }),
    item(row, 'Start with…', {
      ...(no || f.harnesses.length === 0 ? { disabled: true }
        : { items: f.harnesses.map((h) => item(row, h.name, { act: { kind: 'start', harness: h.id } })) }),
    }),
    holderItems(row, 'Go to', 'Go to Agent', holders.filter((h) => h.live), 'go-to'),
    holderItems(row, 'Resume', 'Resume', holders.filter((h) => !h.live && h.state === 'ended'), 'resume'),
  ];
}

// A click on a task's mark in the editor: the holder's agent, its resume, or a start.
export function laneMenu(row: TaskRow, f: MenuFacts): MenuItem[] {
  const holders = holdersOf(row, f).filter((h) => h.agent !== undefined);
  const live = holders.find((h) => h.live);
  if (live) return [item(row, `Go to ${live.name}`, { act: { kind: 'go-to', agent: live.agent! } })];
  const ended = holders.find((h) => h.state === 'ended');
  if (ended) return [item(row, `Resume ${ended.name}`, { act: { kind: 'resume', agent: ended.agent! } })];
  const choices = choicesOf(row, f, f.harnesses.length);
  if (choices.length === 0) return [item(row, 'Start Agent', { act: { kind: 'start' } })];
  const out = choices.map((c) => item(row, c.label, c.reason ? { disabled: true, reason: c.reason } : { act: { kind: 'start', choice: c.kind } }));
  if (choices.every((c) => c.reason === 'no harness')) out.push(item(row, 'Open Settings › Agents', { act: { kind: 'settings' } }));
  return out;
}

// Any other click of the lane.
export function laneOtherMenu(row: TaskRow, f: MenuFacts): MenuItem[] {
  return [
    ...f.harnesses.map((h) => item(row, `Start with ${h.name}`, { act: { kind: 'start', harness: h.id } })),
    ...holdersOf(row, f).filter((h) => h.live && h.agent !== undefined).map((h) => item(row, `Go to ${h.name}`, { act: { kind: 'go-to', agent: h.agent! } })),
  ];
}

export interface CardFacts {
  allowed: boolean;
  archivedProject: boolean;
  next: TaskRow | null;
  nextHeld: boolean;
  harnesses: readonly Harness[];
  // The "Nothing is ready" summary when the task list is quiet.
  quiet: string | null;
}

// The start button of a task list's card: whether it can be used, its tip, and the title of the
// menu it opens with two or more harnesses.
export function cardStart(c: CardFacts): { usable: boolean; tip?: string; menuTitle?: string } {
  const usable = c.allowed && !c.archivedProject && c.next !== null && c.harnesses.length > 0 && !c.nextHeld;
  if (!usable) {
    return { usable, tip: c.nextHeld ? 'An agent holds the next task' : c.quiet ?? 'No next task' };
  }
  if (c.harnesses.length < 2) return { usable };
  const n = c.next!.number.trim();
  return { usable, menuTitle: n !== '' ? `Start ${n} with` : 'Start the next task with' };
}
