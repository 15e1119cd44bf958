// Task rows read from a task list's rows and the next task its start button starts.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import type { Hold } from '../../src/core/tasks/holds.js';
import { nextTask, taskRowsOf } from '../../src/core/tasks/rows.js';

const raw = (id: string, number: string, fields: Record<string, unknown> = {}) => ({ id, number, title: `t ${id}`, marker: 'todo', ...fields });

test('rows: unnamed rows are skipped, an unknown marker reads as todo, waits keep only texts', () => {
  const rows = taskRowsOf([raw('a', '1', { marker: 'bogus', waits_on: ['2', 3] }), { id: 'b' }, null, raw('c', '', { parent: 'a', heading: true })]);
  assert.deepEqual(rows.map((r) => [r.id, r.marker, r.waits_on, r.parent, r.heading]), [['a', 'todo', ['2'], null, false], ['c', 'todo', [], 'a', true]]);
});

test('next task: headings, groups, unfinished waits and started tasks are passed over; a hold marks it held', () => {
  const rows = taskRowsOf([
    raw('h', '', { heading: true }), raw('g', '1', { group: true }), raw('a', '1.1', { marker: 'doing' }),
    raw('b', '1.2', { waits_on: ['1.3'] }), raw('c', '1.3'), raw('d', '1.4', { marker: 'done' }),
  ]);
  assert.equal(nextTask(rows, 's', [], () => null)?.row.id, 'c');
  const hold: Hold = { id: 1, spec: 's', number: '1.3', text: '', how: 'claim', at: 1, waiting: true } as Hold;
  assert.deepEqual(nextTask(rows, 's', [hold], () => null)?.held, true);
  assert.equal(nextTask(rows, 'other', [hold], () => null)?.held, false);
  assert.equal(nextTask(taskRowsOf([raw('x', '1', { marker: 'done' })]), 's', [], () => null), null);
  // A wait on a finished task no longer blocks.
  const freed = taskRowsOf([raw('b', '1', { waits_on: ['2'] }), raw('c', '2', { marker: 'done' })]);
  assert.equal(nextTask(freed, 's', [], () => null)?.row.id, 'b');
});
