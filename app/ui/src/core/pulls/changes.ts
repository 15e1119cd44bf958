// What "Show the Changes" of a pull request opens, without elements: from the answer of
// "project_files" with scope "branch" (each folder's changes against its branch's merge base with
// the default branch: the commits of the branch and what is not committed yet, one element per
// folder and per repository found inside it), the first file of a folder to show, or the line
// that says why there is none.
//
//   firstChange(answer, folder)   the first file, or "none" with the line to show.
import { readChanges, unavailableLine, type ChangeRow, type Changes } from '../files/changes.js';
import { isObject, isString } from '../read.js';

export type FirstChange = { kind: 'file'; row: ChangeRow } | { kind: 'none'; line: string };

export const NO_CHANGED_FILE = 'This folder holds no changed file.';

// The folder's own repository first, then those found inside it by name, as the Changes list
// orders them; a file of any of them is shown. An element that does not read counts as none.
export function firstChange(answer: unknown, folder: string): FirstChange {
  const units: [string, Changes][] = [];
  for (const e of Array.isArray(answer) ? answer : []) {
    if (!isObject(e) || e.folder !== folder) continue;
    const repo = isString(e.repo) ? e.repo : undefined;
    const read = readChanges(folder, repo, e.changes);
    if (read) units.push([repo ?? '', read]);
  }
  units.sort(([a], [b]) => a.localeCompare(b));
  for (const [, c] of units) {
    if (c.kind === 'ok' && c.rows.length > 0) return { kind: 'file', row: c.rows[0]! };
  }
  const own = units.find(([repo]) => repo === '')?.[1];
  return { kind: 'none', line: own?.kind === 'unavailable' ? unavailableLine(own.reason, own.default) : NO_CHANGED_FILE };
}
