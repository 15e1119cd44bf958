// Task rows as the views read them from the rows of a task list, and the next task a task
// list's start button starts.
import { isObject, type Obj } from '../read.js';
import { unfinishedWaits } from './menu.js';
import { holdsOf, isHeld, type AgentOf, type Hold, type Marker, type TaskRow } from './holds.js';

const MARKERS: readonly Marker[] = ['todo', 'doing', 'hold', 'review', 'done', 'deferred', 'dropped', 'fog'];

// A row without an id or title is not a task the menus can name: it is skipped.
export function taskRowsOf(rows: readonly unknown[]): TaskRow[] {
  const out: TaskRow[] = [];
  for (const r of rows) {
    if (!isObject(r) || typeof r.id !== 'string' || typeof r.title !== 'string') continue;
    const o = r as Obj;
    const marker = MARKERS.includes(o.marker as Marker) ? (o.marker as Marker) : 'todo';
    out.push({
      id: r.id, title: r.title, marker,
      number: typeof o.number === 'string' ? o.number : '',
      heading: o.heading === true, group: o.group === true,
      parent: typeof o.parent === 'string' ? o.parent : null,
      waits_on: Array.isArray(o.waits_on) ? o.waits_on.filter((w): w is string => typeof w === 'string') : [],
    });
  }
  return out;
}

// The first open task (not a heading or a group) whose waits are all finished; `held` says whether
// an agent holds it now.
export function nextTask(rows: readonly TaskRow[], spec: string, holds: readonly Hold[], agentOf: AgentOf): { row: TaskRow; held: boolean } | null {
  const row = rows.find((r) => !r.heading && !r.group && r.marker === 'todo' && unfinishedWaits(r, rows).length === 0);
  return row ? { row, held: isHeld(holdsOf(row, spec, holds), agentOf) } : null;
}
