// The documents of a task list as the editor meets them: the "spec:" pseudo-folder that addresses
// a file inside a task list, the kind of a document by its path, whether a document asks the
// background process for its context, and which view shows it.
//
//   specOfFolder(folder)       the identifier a "spec:" folder names, or null for a real folder
//   specFolder(spec)           the folder identifier of a task list
//   documentKind(path, folder) "tasks", "contract-spec", "delta-spec", "proposal", "design" or null
//   contextArgs(doc)           the arguments of `specContext` for a document, or null
//   viewOf(kind, context)      the view that shows it: "task", "contract", "prose" or "markdown"
import { isObject } from '../read.js';

export const SPEC_PREFIX = 'spec:';
// The folder name a pane shows for a document inside a task list.
export const SPEC_FOLDER_SHOWN = 'Spec';

export function specOfFolder(folder: string | null | undefined): string | null {
  if (typeof folder !== 'string' || !folder.startsWith(SPEC_PREFIX)) return null;
  const rest = folder.slice(SPEC_PREFIX.length);
  return rest.length > 0 ? rest : null;
}

export const specFolder = (spec: string): string => SPEC_PREFIX + spec;

export type DocumentKind = 'tasks' | 'contract-spec' | 'delta-spec' | 'proposal' | 'design';

const CHANGE_TASKS = /(?:^|\/)(?:openspec|openspec-initiative)\/changes\/.+\/tasks\.md$/;
const CONTRACT = /(?:^|\/)openspec\/specs\/.+\/spec\.md$/;
const DELTA = /(?:^|\/)openspec\/changes\/.+\/specs\/.+\/spec\.md$/;
const INSIDE_DELTA = /(?:^|\/)specs\/.+\/spec\.md$/;
const PROPOSAL = /(?:^|\/)(?:openspec|openspec-initiative)\/changes\/.+\/proposal\.md$/;
const DESIGN = /(?:^|\/)(?:openspec|openspec-initiative)\/changes\/.+\/design\.md$/;

export function documentKind(path: string, folder: string | null | undefined): DocumentKind | null {
  const p = path.replace(/\\/g, '/');
  const name = p.slice(p.lastIndexOf('/') + 1);
  const inSpec = specOfFolder(folder) !== null;
  if (name === 'tasks.md' && (inSpec || CHANGE_TASKS.test(p))) return 'tasks';
  if (name === 'spec.md') {
    if (CONTRACT.test(p)) return 'contract-spec';
    if (DELTA.test(p) || (inSpec && INSIDE_DELTA.test(p))) return 'delta-spec';
    return null;
  }
  if (name === 'proposal.md' && (inSpec || PROPOSAL.test(p))) return 'proposal';
  if (name === 'design.md' && (inSpec || DESIGN.test(p))) return 'design';
  return null;
}

export interface OpenDocument {
  project: number | null;
  folder: string | null;
  path: string | null;
  diff?: boolean;
}

// The arguments of `specContext`: the task list of a "spec:" folder, else the folder. Null when the
// document does not qualify (a diff, no kind, a task file, or no project or path).
export function contextArgs(doc: OpenDocument): Record<string, unknown> | null {
  if (doc.diff || doc.project === null || doc.path === null || doc.path === '') return null;
  const kind = documentKind(doc.path, doc.folder);
  if (kind === null || kind === 'tasks') return null;
  const spec = specOfFolder(doc.folder);
  if (spec !== null) return { project: doc.project, spec, path: doc.path };
  if (doc.folder === null) return null;
  return { project: doc.project, folder: doc.folder, path: doc.path };
}

export type DocumentView = 'task' | 'contract' | 'prose' | 'markdown';

export function viewOf(kind: DocumentKind | null, context: unknown): DocumentView {
  if (kind === 'tasks') return 'task';
  const c = isObject(context) ? context.kind : 'none';
  if (c === 'contract' || c === 'delta') return 'contract';
  if (kind === 'proposal' || kind === 'design') return 'prose';
  return 'markdown';
}

// The targets a prose view lists: those of a "prose" context, else none.
export function proseTargets(context: unknown): unknown[] {
  return isObject(context) && context.kind === 'prose' && Array.isArray(context.targets) ? context.targets : [];
}
