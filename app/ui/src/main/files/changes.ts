// The Changes list of the Files tab, for the selected project: each folder's changed files as the
// background process reports them ("brelk:project-changes"), with who wrote each one, its
// "Viewed" checkbox, and Stage or Unstage; a folder whose changes cannot be given says why in one
// line. A click on a row (or Show Diff of the Row) opens its diff: against HEAD for a change not
// committed yet, else against the branch's base. Marking the file that the diff view shows moves
// the diff to the next file not viewed. The options menu hides the viewed files.
import {
  against, authorText, readChanges, rowKey, stageAll, stageNotice, stageRun, stageVerb, unavailableLine, unstageAll,
  type ChangeRow, type Changes, type RunResult, type Verb,
} from '../../core/files/changes.js';
import { markArgs, markFailure, nextUnviewed, viewedLabel, type ViewedMarks } from '../../core/files/viewed.js';
import type { MainClient } from '../../core/ipc/client.js';
import type { Log } from '../../core/log.js';
import type { ProjectRecord } from '../../core/projects/stores.js';
import { drawChildren, el } from '../../shared/dom.js';
import type { Frame } from '../frame/frame.js';
import type { Notice } from '../frame/notices.js';
import { mainGit } from '../git/git.js';
import { takeActions } from '../keys/dispatch.js';
import { openPopup } from '../tasks/popup.js';
import { BADGE_TITLES, shownFolderName } from '../../core/git/badges.js';

export interface ChangesDeps {
  client: MainClient;
  frame: Frame;
  viewed: ViewedMarks;
  log: Log;
  project(): ProjectRecord | null;
  // The project's folders with their states as they are now.
  folders(): Record<string, unknown>[];
  connected(): boolean;
}

export interface ChangesList {
  readonly node: HTMLElement;
  // The rows shown now, in order (hidden viewed rows left out).
  rows(): ChangeRow[];
  readonly busy: ReadonlySet<string>;
  hideViewed: boolean;
  redraw(): void;
  // The project changed or came again: its held changes go when it is another one.
  follow(): void;
}

type Obj = Record<string, unknown>;
const folderName = shownFolderName;
const isMissing = (f: Obj): boolean => (f.state as { kind?: unknown } | undefined)?.kind === 'missing';
const unitKey = (folder: string, repo: string | undefined): string => `${folder}\0${repo ?? ''}`;
// A row's path in its repository, as the diff view takes it.
const inRepo = (row: ChangeRow): string => (row.repo ? row.path.slice(row.repo.length + 1) : row.path);

export function startChanges(d: ChangesDeps): ChangesList {
  const { client, frame, viewed, log } = d;
  // The changes of each folder (and found repository) of the shown project.
  const units = new Map<string, Changes>();
  let shownProject: number | null = null;
  const busy = new Set<string>();
  const marking = new Set<string>();
  let notice: Notice | null = null;
  let hideViewed = false;

  const title = el('h3', { className: 'changes-title', text: 'Changed Files' });
  const options = el('button', {
    className: 'button changes-options', text: '…', attrs: { type: 'button', 'aria-haspopup': 'menu', 'aria-label': 'Options of the changed files', title: 'Options' },
  });
  const empty = el('p', { className: 'changes-empty', text: 'No changed files.' });
  const body = el('div', { className: 'changes-folders' });
  const node = el('section', { className: 'changes-list', attrs: { 'aria-label': 'Changed Files', 'data-keys': 'files-tab list' } },
    el('div', { className: 'changes-head' }, title, options), empty, body);

  options.addEventListener('click', () => {
    openPopup(options, 'Options of the changed files', [
      { label: 'Hide Viewed Files', checked: hideViewed, run: () => setHide(!hideViewed) },
    ]);
  });
  const setHide = (on: boolean) => {
    hideViewed = on;
    redraw();
  };

  const shownFolders = () => {
    const p = d.project();
    return p && shownProject === p.id ? d.folders() : [];
  };
  // Every row of the project now, by folder in the project's order, then its found repositories.
  const allRows = (): ChangeRow[] => {
    const out: ChangeRow[] = [];
    for (const f of shownFolders()) {
      const folder = String(f.id);
      for (const [, c] of [...units].filter(([k]) => k.startsWith(`${folder}\0`)).sort(([a], [b]) => a.localeCompare(b))) {
        if (c.kind === 'ok') out.push(...c.rows);
      }
    }
    return out;
  };
  const isViewed = (row: ChangeRow): boolean => {
    const p = d.project();
    return p !== null && viewed.viewed(p.id, row.folder, row.path, row.stamp ?? null);
  };
  const shownRows = (): ChangeRow[] => allRows().filter((r) => !hideViewed || !isViewed(r));

  const actionable = () => d.connected() && d.project() !== null;

  const showDiff = (row: ChangeRow) => {
    const p = d.project();
    const git = mainGit();
    if (!p || !git) return Promise.resolve();
    const f = d.folders().find((x) => String(x.id) === row.folder);
    const shown = f ? (row.repo ? `${folderName(f)}/${row.repo}` : folderName(f)) : '';
    const branch = against(row) === 'branch';
    return git.diff.open({
      project: p.id, folder: row.folder, ...(row.repo ? { repo: row.repo } : {}), path: inRepo(row), folderShown: shown,
      ...(branch ? { against: 'branch' as const } : {}),
      both: row.staged !== undefined && row.unstaged !== undefined,
    });
  };
  const showsInDiff = (row: ChangeRow): boolean => {
    const tab = mainGit()?.diff.tab;
    if (!tab || tab.project !== d.project()?.id || tab.folder !== row.folder) return false;
    return (tab.repo ?? '') === (row.repo ?? '') && tab.path === inRepo(row);
  };

  const mark = async (row: ChangeRow) => {
    const p = d.project();
    const key = rowKey(row);
    if (!p || !actionable() || marking.has(key)) return;
    const shown = isViewed(row);
    const args = markArgs(shown, row.stamp ?? null);
    const inDiff = showsInDiff(row);
    marking.add(key);
    redraw();
    try {
      const reply = (await client.viewedSet({ project: p.id, folder: row.folder, path: row.path, ...args })) as { viewed: boolean };
      viewed.toggled(p.id, row.folder, row.path, reply.viewed, reply.viewed ? args.stamp ?? null : null);
      if (reply.viewed && inDiff) {
        try {
          const order = allRows();
          const next = nextUnviewed(order.map(rowKey), key, (k) => {
            const r = order.find((x) => rowKey(x) === k);
            return r ? isViewed(r) : true;
          });
          const to = next ? order.find((x) => rowKey(x) === next) : undefined;
          if (to) await showDiff(to);
        } catch (failure) {
          log(`Brelk cannot advance after ${row.path}.`, failure);
        }
      }
    } catch (failure) {
      const code = (failure as { code?: unknown } | null)?.code;
      const line = markFailure(typeof code === 'string' ? code : 'error', row.path);
      if (line) log(line, failure);
    } finally {
      marking.delete(key);
      redraw();
    }
  };

  const stage = async (chosen: ChangeRow[], verb: Verb) => {
    const p = d.project();
    const first = p ? d.folders()[0] : undefined;
    if (!p || !actionable() || !first || isMissing(first)) return;
    const run = stageRun(chosen, busy);
    if (!run) return;
    for (const r of run.rows) busy.add(rowKey(r));
    notice?.close();
    notice = null;
    redraw();
    const args = { project: p.id, folder: run.folder, paths: run.paths };
    let result: RunResult;
    try {
      result = (await (verb === 'unstage' ? client.gitUnstage(args) : client.gitStage(args))) as RunResult;
    } catch (failure) {
      result = { failure };
    }
    for (const r of run.rows) busy.delete(rowKey(r));
    const told = stageNotice(verb, run, result);
    if (told) {
      if (told.log) log(told.log, (result as { failure?: unknown }).failure);
      notice = frame.notices.show({ text: told.lead, detail: told.reason, tone: 'error', onClose: () => { notice = null; } });
      notice.node.dataset.notice = 'changes';
    }
    redraw();
  };

  const rowNode = (row: ChangeRow): HTMLElement => {
    const key = rowKey(row);
    const rowBusy = busy.has(key);
    const isOn = isViewed(row);
    const author = authorText(row);
    const box = el('input', { className: 'changes-viewed-box', attrs: { type: 'checkbox', ...(isOn ? { checked: '' } : {}) } });
    box.disabled = !actionable();
    const label = el('label', { className: 'changes-viewed' }, box, el('span', { text: viewedLabel(isOn) }));
    // The box shows the mark as it is stored: a click asks, the answer sets it.
    box.addEventListener('click', (event) => {
      event.preventDefault();
      event.stopPropagation();
      void mark(row);
    });
    label.addEventListener('click', (event) => event.stopPropagation());
    const verb = stageVerb(row);
    const button = verb ? el('button', { className: 'button changes-stage', text: verb === 'stage' ? 'Stage' : 'Unstage', attrs: { type: 'button' } }) : null;
    if (button && verb) {
      button.disabled = rowBusy || !actionable();
      button.addEventListener('click', (event) => {
        event.stopPropagation();
        void stage([row], verb);
      });
    }
    const item = el('li', {
      className: 'changes-row',
      attrs: {
        tabindex: '0', 'data-folder': row.folder, 'data-path': row.path, 'data-author': row.author,
        'data-viewed': String(isOn), 'data-stamp': row.stamp ? `${row.stamp.mtime}:${row.stamp.size}` : '',
        'data-staged': row.staged ?? '', 'data-unstaged': row.unstaged ?? '', 'data-committed': String(row.uncommitted === false), ...(rowBusy ? { 'aria-busy': 'true' } : {}), ...(marking.has(key) ? { 'data-marking': 'true' } : {}),
      },
    },
    el('span', { className: 'git-badge', text: row.badge === 'plain' ? '·' : row.badge, attrs: { title: BADGE_TITLES[row.badge] ?? row.badge } }),
    el('span', { className: 'changes-path', text: row.path, attrs: { title: row.path } }),
    el('span', {
      className: 'changes-author', text: author,
      attrs: { title: author === '' ? 'Brelk does not know who wrote this change.' : author === 'you' ? 'You wrote this change.' : `${author} wrote this change.` },
    }),
    label, button);
    item.addEventListener('click', () => void showDiff(row));
    return item;
  };

  const folderNode = (f: Obj, repo: string | undefined, c: Changes): HTMLElement => {
    const folder = String(f.id);
    const name = repo ? `${folderName(f)}/${repo}` : folderName(f);
    const section = el('section', { className: 'changes-folder', attrs: { 'data-folder': folder, 'data-repo': repo ?? '' } });
    const head = el('div', { className: 'changes-folder-head' }, el('h4', { text: name }));
    section.append(head);
    if (c.kind === 'unavailable') {
      section.append(el('p', { className: 'changes-unavailable', text: unavailableLine(c.reason, c.default) }));
      return section;
    }
    const toStage = stageAll(c.rows);
    const toUnstage = unstageAll(c.rows);
    const all = (text: string, rows: ChangeRow[], verb: Verb) => {
      // The paths it takes are part of the button, so that a button kept by a redraw takes the same.
      const b = el('button', { className: `button changes-${verb}-all`, text, attrs: { type: 'button', 'data-paths': rows.map((r) => r.path).join('\n') } });
      b.disabled = !actionable() || rows.every((r) => busy.has(rowKey(r)));
      b.addEventListener('click', () => void stage(rows, verb));
      return b;
    };
    if (toStage.length > 0) head.append(all('Stage All', toStage, 'stage'));
    if (toUnstage.length > 0) head.append(all('Unstage All', toUnstage, 'unstage'));
    const rows = c.rows.filter((r) => !hideViewed || !isViewed(r));
    section.append(el('ul', {}, ...rows.map(rowNode)));
    if (c.capped) section.append(el('p', { className: 'changes-capped', text: 'More files changed than Brelk lists here.' }));
    return section;
  };

  let scheduled = false;
  const draw = () => {
    scheduled = false;
    const p = d.project();
    node.hidden = p === null;
    node.dataset.hideViewed = String(hideViewed);
    const sections: HTMLElement[] = [];
    let count = 0;
    for (const f of shownFolders()) {
      const folder = String(f.id);
      const mine = [...units].filter(([k]) => k.startsWith(`${folder}\0`)).sort(([a], [b]) => a.localeCompare(b));
      if (p && !isMissing(f) && mine.length > 0) void viewed.ensure(p.id, folder);
      for (const [k, c] of mine) {
        if (c.kind === 'ok') {
          count += c.rows.length;
          if (c.rows.length === 0) continue;
          // The rows' stamps settle the marks: a mark for another version of a file is checked again.
          if (p) viewed.settle(p.id, folder, c.rows.flatMap((r) => (r.stamp ? [{ path: r.path, stamp: r.stamp }] : [])));
        }
        const repo = k.slice(folder.length + 1);
        sections.push(folderNode(f, repo || undefined, c));
      }
    }
    title.textContent = `Changed Files (${count})`;
    empty.hidden = sections.length > 0 || units.size === 0;
    // Drawn again in place: a click whose press and release fall on either side of a redraw
    // keeps its button, and the focused row keeps the focus when it is drawn anew.
    const focused = document.activeElement?.closest<HTMLElement>('.changes-row');
    const had = focused && node.contains(focused) ? [focused.dataset.folder, focused.dataset.path] : null;
    drawChildren(body, sections, (shown, fresh) => {
      const a = shown as HTMLElement;
      const b = fresh as HTMLElement;
      if (a.dataset.folder !== b.dataset.folder || a.dataset.repo !== b.dataset.repo) return false;
      drawChildren(a, [...b.children], (x, y) => (x.tagName === 'UL' && y.tagName === 'UL' ? (drawChildren(x, [...y.children]), true) : x.isEqualNode(y)));
      return true;
    });
    if (had && !node.contains(document.activeElement)) {
      [...node.querySelectorAll<HTMLElement>('.changes-row')].find((r) => r.dataset.folder === had[0] && r.dataset.path === had[1])?.focus();
    }
  };
  const redraw = () => {
    if (scheduled) return;
    scheduled = true;
    queueMicrotask(draw);
  };

  client.onProjectChanges((payload) => {
    const p = d.project();
    const project = payload.project as number;
    if (!p || p.id !== project) return;
    if (shownProject !== project) {
      units.clear();
      shownProject = project;
    }
    const folder = String(payload.folder);
    const repo = typeof payload.repo === 'string' ? payload.repo : undefined;
    const read = readChanges(folder, repo, payload.changes);
    if (!read) {
      log('Brelk cannot read the changes of a folder.', payload.changes);
      return;
    }
    units.set(unitKey(folder, repo), read);
    redraw();
  });

  const focusedRow = (): ChangeRow | null => {
    const at = document.activeElement?.closest<HTMLElement>('.changes-row');
    if (!at || !node.contains(at)) return null;
    return allRows().find((r) => r.folder === at.dataset.folder && r.path === at.dataset.path) ?? null;
  };
  takeActions(node, {
    'show-diff-row': () => {
      const row = focusedRow();
      if (!row) return false;
      void showDiff(row);
      return true;
    },
    'mark-viewed': () => {
      const row = focusedRow();
      if (!row) return false;
      void mark(row);
      return true;
    },
    'stage-all': () => {
      const row = focusedRow();
      if (!row) return false;
      void stage(stageAll(allRows().filter((r) => r.folder === row.folder && r.repo === row.repo)), 'stage');
      return true;
    },
    'unstage-all': () => {
      const row = focusedRow();
      if (!row) return false;
      void stage(unstageAll(allRows().filter((r) => r.folder === row.folder && r.repo === row.repo)), 'unstage');
      return true;
    },
  });
  takeActions(window, { 'hide-viewed-files': () => setHide(!hideViewed) });
  // The list's fixed keys are its own: Space sets the mark of the focused row, Enter opens its
  // diff, the arrows move between rows.
  node.addEventListener('keydown', (event) => {
    const at = (event.target as Element | null)?.closest<HTMLElement>('.changes-row');
    if (!at || event.target !== at || event.ctrlKey || event.altKey || event.metaKey) return;
    const row = focusedRow();
    if (!row) return;
    if (event.key === ' ') void mark(row);
    else if (event.key === 'Enter') void showDiff(row);
    else if (event.key === 'ArrowDown' || event.key === 'ArrowUp') {
      const all = [...node.querySelectorAll<HTMLElement>('.changes-row')];
      all[all.indexOf(at) + (event.key === 'ArrowDown' ? 1 : -1)]?.focus();
    } else return;
    event.preventDefault();
  });

  draw();
  return {
    node, busy,
    rows: shownRows,
    get hideViewed() { return hideViewed; },
    set hideViewed(on: boolean) { setHide(on); },
    redraw,
    follow() {
      const p = d.project();
      if ((p?.id ?? null) !== shownProject) {
        units.clear();
        shownProject = p?.id ?? null;
      }
      redraw();
    },
  };
}
