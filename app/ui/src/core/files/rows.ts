// The rows of the Files tab from the levels the lister holds: the levels the tab shows and, in
// order, what each row says. Folders come first, then names in the locale's order; a chain of
// single folders below a root shows as one row ("src/main/java").
import { CANNOT_LIST, joinPath, type Entry, type Level, type Lister, type Status } from './lister.js';

export interface TreeFolder {
  id: string;
  shown: string;          // the folder's name as the tab shows it
  missing: boolean;
}

export interface TreeOptions {
  showIgnored: boolean;
  filter: string;
  folded: ReadonlySet<string>;       // the folders whose root row is folded
  // The changed files of the folders (git status), paths relative to the folder: with text in
  // the filter box, those not listed follow the listed files.
  changed?: readonly ChangedFile[];
}

export interface ChangedFile {
  folder: string;
  path: string;
}

export type Row =
  | { type: 'root'; folder: string; name: string; depth: 0; folded: boolean; missing: boolean }
  // `toggle`: the folder whose open state a click on the row changes (the first of a chain).
  // `changed`: a changed file that no listed level holds (only with text in the filter box).
  | { type: 'entry'; folder: string; path: string; toggle: string; name: string; depth: number; entry: Entry; open: boolean; dimmed: boolean; changed?: true }
  | { type: 'loading'; folder: string; path: string; depth: number; text: string }
  | { type: 'cannot'; folder: string; path: string; depth: number; text: string; detail?: string };

export const LOADING = 'Loading…';

const collator = new Intl.Collator(undefined, { numeric: false });
const isFolder = (e: Entry) => e.kind === 'folder';

export function sortEntries(entries: Entry[]): Entry[] {
  return [...entries].sort((a, b) => {
    const fa = isFolder(a) ? 0 : 1;
    const fb = isFolder(b) ? 0 : 1;
    return fa - fb || collator.compare(a.name, b.name);
  });
}

const visible = (entries: Entry[], o: TreeOptions) => entries.filter((e) => o.showIgnored || !e.ignored);

// The entries a status shows: those of a ready level, or those a failed reload kept.
const entriesOf = (s: Status | undefined): Entry[] | null =>
  s?.kind === 'ready' ? s.entries : (s?.kind === 'error' || s?.kind === 'deadline') && s.kept ? s.kept : null;

const UNREADABLE_ANSWER = 'Brelk cannot read the answer of ';

export function treeRows(project: number, folders: TreeFolder[], lister: Lister, o: TreeOptions): { levels: Level[]; rows: Row[] } {
  const levels: Level[] = [];
  const rows: Row[] = [];
  const foldable = folders.length > 1 && o.filter === '';
  const filtering = o.filter !== '';

  const walk = (folder: string, path: string, depth: number) => {
    levels.push({ project, folder, path });
    const status = lister.level(folder, path);
    const shown = entriesOf(status);
    if (status?.kind === 'error' || status?.kind === 'deadline') {
      const reason = status.failure.reason;
      rows.push({ type: 'cannot', folder, path, depth, text: CANNOT_LIST, ...(reason.startsWith(UNREADABLE_ANSWER) ? { detail: reason } : {}) });
    } else if (!shown) {
      rows.push({ type: 'loading', folder, path, depth, text: LOADING });
      return;
    }
    if (!shown) return;
    for (const entry of sortEntries(visible(shown, o))) {
      const toggle = joinPath(path, entry.name);
      let at = toggle;
      let name = entry.name;
      let open = isFolder(entry) && lister.isOpen({ folder, path: at });
      // A folder whose level holds exactly one folder shows that folder's level too, as one row.
      const chain: string[] = [];
      while (open) {
        const inner = entriesOf(lister.level(folder, at));
        const seen = inner ? visible(inner, o) : [];
        if (seen.length !== 1 || !isFolder(seen[0]!)) break;
        chain.push(at);
        at = joinPath(at, seen[0]!.name);
        name = `${name}/${seen[0]!.name}`;
      }
      for (const c of chain) levels.push({ project, folder, path: c });
      rows.push({ type: 'entry', folder, path: at, toggle, name, depth: depth + 1, entry, open, dimmed: o.showIgnored && entry.ignored === true });
      if (open) walk(folder, at, depth + 1);
    }
  };

  for (const f of folders) {
    const folded = foldable && o.folded.has(f.id);
    rows.push({ type: 'root', folder: f.id, name: f.shown, depth: 0, folded, missing: f.missing });
    if (f.missing || folded) continue;
    walk(f.id, '', 0);
  }
  return { levels, rows: filtering ? filterRows(folders, lister, o, levels) : rows };
}

// With text in the filter box: every listed file whose name holds it (case ignored), in the
// locale's order of their paths, then the changed files whose names hold it and that are not
// among those, in the same order; the levels listed stay those of the tree.
function filterRows(folders: TreeFolder[], lister: Lister, o: TreeOptions, levels: Level[]): Row[] {
  const want = o.filter.toLowerCase();
  const holds = (name: string) => name.toLowerCase().includes(want);
  const byPath = (a: Row, b: Row) => collator.compare((a as { path: string }).path, (b as { path: string }).path);
  const rows: Row[] = [];
  const known = new Set(folders.map((f) => f.id));
  for (const level of levels) {
    if (!known.has(level.folder)) continue;
    const shown = entriesOf(lister.level(level.folder, level.path));
    if (!shown) continue;
    for (const entry of sortEntries(visible(shown, o))) {
      if (isFolder(entry) || !holds(entry.name)) continue;
      const path = joinPath(level.path, entry.name);
      rows.push({ type: 'entry', folder: level.folder, path, toggle: path, name: path, depth: 0, entry, open: false, dimmed: o.showIgnored && entry.ignored === true });
    }
  }
  rows.sort(byPath);
  const seen = new Set(rows.map((r) => `${r.folder}\0${(r as { path: string }).path}`));
  const changed: Row[] = [];
  const present = new Set(folders.filter((f) => !f.missing).map((f) => f.id));
  for (const c of o.changed ?? []) {
    const name = c.path.split('/').pop() ?? '';
    const key = `${c.folder}\0${c.path}`;
    if (!present.has(c.folder) || c.path === '' || !holds(name) || seen.has(key)) continue;
    seen.add(key);
    changed.push({ type: 'entry', folder: c.folder, path: c.path, toggle: c.path, name: c.path, depth: 0, entry: { name, kind: 'file' }, open: false, dimmed: false, changed: true });
  }
  return [...rows, ...changed.sort(byPath)];
}

export type RevealResult = 'revealed' | 'missing' | 'capped' | 'failed' | 'timeout' | 'none';

export const REVEAL_WAIT_MS = 4000;
export const REVEAL_FRAMES = 8;

export interface RevealDeps {
  lister: Lister;
  unfold(folder: string): void;
  // Settles when the level is ready, deadline or error (true), or after `ms` without (false).
  settled(folder: string, path: string, ms: number): Promise<boolean>;
  // Looks for the row of the path on each of at most `frames` animation frames; marks it when found.
  mark(folder: string, path: string, frames: number): Promise<boolean>;
}

// Walks the tree down to `path`, opening its folders, and marks its row.
export async function revealWalk(folder: string, path: string, d: RevealDeps): Promise<RevealResult> {
  if (path === '') return 'none';
  d.unfold(folder);
  const wait = async (at: string): Promise<RevealResult | null> => {
    if (!(await d.settled(folder, at, REVEAL_WAIT_MS))) return 'timeout';
    return d.lister.level(folder, at)?.kind === 'ready' ? null : 'failed';
  };
  const first = await wait('');
  if (first) return first;
  const parts = path.split('/');
  let at = '';
  for (let i = 0; i < parts.length; i += 1) {
    const level = d.lister.level(folder, at);
    if (level?.kind !== 'ready') return 'failed';
    const entry = level.entries.find((e) => e.name === parts[i]);
    if (!entry) return level.capped ? 'capped' : 'missing';
    const next = joinPath(at, parts[i]!);
    if (i < parts.length - 1) {
      d.lister.setOpen({ folder, path: next }, true);
      const got = await wait(next);
      if (got) return got;
    }
    at = next;
  }
  return (await d.mark(folder, path, REVEAL_FRAMES)) ? 'revealed' : 'missing';
}
