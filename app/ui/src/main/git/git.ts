// The Git panel of the Files tab, for the selected project: the changed files of each folder
// (and of each repository found in one) in a staged and a not-staged list, staged and unstaged
// by row or by list, with the notice of what did not go through; a click on a row opens its diff
// in the Main Stage. The git statuses come as `brelk:git-status` for the project the window
// watches (the selected one); outside texts go in with textContent only.
import { GitWatch, type GitStatusEvent } from '../../core/git/watch.js';
import {
  batches, outcome, rowKey, rowsOf, stageable, type CallResult, type GitRow, type StageCall,
} from '../../core/git/staging.js';
import type { MainClient } from '../../core/ipc/client.js';
import { consoleLog } from '../../core/log.js';
import type { ProjectRecord } from '../../core/projects/stores.js';
import { el } from '../../shared/dom.js';
import type { Frame } from '../frame/frame.js';
import type { Notice } from '../frame/notices.js';
import type { MainProjects } from '../projects/projects.js';
import { mainFiles } from '../files/files.js';
import { openPopup, type PopupItem } from '../tasks/popup.js';
import { DiffView } from './diffview.js';
import { ChangeMarks } from './marks.js';
import './git.css';
import { BADGE_TITLES, shownFolderName } from '../../core/git/badges.js';

export interface MainGit {
  readonly watch: GitWatch;
  readonly diff: DiffView;
  readonly node: HTMLElement;
  // The rows shown now, in order; the keys of the rows whose call is in flight.
  rows(): GitRow[];
  readonly pending: ReadonlySet<string>;
  readonly older: boolean;
  // Stages the not-staged rows and unstages the staged ones (the panel's buttons call it).
  stage(rows: GitRow[], verb: 'stage' | 'unstage'): Promise<void>;
  // Called after each change of what the panel shows.
  onChange(listener: () => void): () => void;
}

let started: MainGit | null = null;

// The Git panel once started (null before): for the views and the page tests.
export function mainGit(): MainGit | null {
  return started;
}

type Obj = Record<string, unknown>;
const folderName = shownFolderName;

export function startGit(client: MainClient, frame: Frame, projects: MainProjects, dark: boolean): MainGit {
  const log = consoleLog;
  let connected = false;
  let older = false;
  const pending = new Set<string>();
  let notice: Notice | null = null;
  const listeners = new Set<() => void>();
  let marks: ChangeMarks | null = null;
  const watch = new GitWatch((project) => client.gitWatch({ project }), {
    log, connected: () => connected,
    changed: (key) => {
      redraw();
      marks?.statusChanged(key.split('\0')[1] ?? '');
    },
  });
  const diff = new DiffView(client, dark, log);
  diff.stagedNow = (tab) => (watch.watched === tab.project
    ? rows().some((r) => r.folder === tab.folder && r.repo === tab.repo && r.path === tab.path && r.list === 'staged') : undefined);
  frame.stage.node.append(diff.node);
  // The file viewer of the Files tab: its change marks, and the file a diff's "Show the File" opens.
  const viewer = mainFiles()?.viewer ?? null;
  if (viewer) {
    marks = new ChangeMarks(client, viewer, watch);
    frame.status.add(marks.summary, 'end');
    // A file opened in the viewer comes to the front.
    new MutationObserver(() => diff.close()).observe(viewer.node, { attributes: true, attributeFilter: ['data-path'] });
  }
  diff.node.addEventListener('brelk-show-file', (event) => {
    const args = (event as CustomEvent<{ project: number; folder: string; path: string }>).detail;
    const folderShown = diff.tab?.folderShown ?? '';
    diff.close();
    void viewer?.openAsked({ ...args, folderShown, missing: false });
  });

  const body = el('div', { className: 'git-lists' });
  // A failed watch is asked again by the same call a selection change or a reconnection makes.
  const again = el('button', { className: 'button git-again', text: 'Read Again', attrs: { type: 'button' } });
  again.addEventListener('click', () => {
    const p = project();
    if (!p || !connected) return;
    again.disabled = true;
    void watch.follow(p.id, connected).finally(() => { again.disabled = false; redraw(); });
  });
  const stale = el('p', { className: 'git-stale' }, el('span', { text: 'The git status may be out of date.' }), again);
  const empty = el('p', { className: 'git-empty', text: 'No changes.' });
  const node = el('section', { className: 'git-panel', attrs: { 'aria-label': 'Git' } },
    el('h3', { className: 'git-title', text: 'Git' }), stale, empty, body);

  // The folder states that came after the project's record.
  const states = new Map<string, unknown>();
  const project = (): ProjectRecord | null => projects.selected;
  const foldersOf = (p: ProjectRecord) => p.folders.map((f) => (states.has(String(f.id)) ? { ...f, state: states.get(String(f.id)) } : f));
  const followNow = () => {
    const p = project();
    if (p?.id !== watch.watched) {
      states.clear();
      if (diff.tab && diff.tab.project !== p?.id) diff.close();
    }
    void watch.follow(p?.id ?? null, connected);
    if (p) watch.folders(p.id, foldersOf(p));
    redraw();
  };
  projects.onSelect(followNow);
  client.onProjects(() => {
    // The records hold the folders' states as they are now.
    states.clear();
    const p = project();
    if (p) watch.folders(p.id, foldersOf(p));
    redraw();
  });
  client.onFolderState(({ project: id, folder, state }) => {
    const p = project();
    if (!p || p.id !== id) return;
    states.set(folder, state);
    watch.folders(p.id, foldersOf(p));
    diff.folderChanged(folder);
    marks?.statusChanged(folder, true);
    redraw();
  });
  client.onGitStatus((payload) => {
    if (watch.event(payload as unknown as GitStatusEvent)) diff.folderChanged(String(payload.folder));
  });
  const onConnection = (state: string) => {
    const now = state === 'connected';
    if (now === connected) return;
    connected = now;
    // A reconnection watches the same project again and ends the older-daemon state.
    if (now) older = false;
    followNow();
  };
  client.onConnection((s) => onConnection(s.state));
  client.connectionGet().then((now) => {
    const s = (now as { state?: { state?: unknown } }).state;
    if (typeof s?.state === 'string') onConnection(s.state);
  }, () => { /* the connection line logs it */ });

  // Every row now, by folder in the project's order, then its found repositories.
  const rows = (): GitRow[] => {
    const p = project();
    if (!p || watch.watched !== p.id) return [];
    const out: GitRow[] = [];
    for (const f of foldersOf(p)) {
      const folder = String(f.id);
      for (const s of watch.statuses().filter((x) => x.folder === folder).sort((a, b) => a.repo.localeCompare(b.repo))) {
        out.push(...rowsOf(folder, s.repo || undefined, s.status));
      }
    }
    return out;
  };

  const stage = async (chosen: GitRow[], verb: 'stage' | 'unstage') => {
    const p = project();
    if (!p || !connected) return;
    const calls: StageCall[] = batches(chosen.filter((r) => !pending.has(rowKey(r))));
    if (calls.length === 0) return;
    for (const call of calls) for (const r of call.rows) pending.add(rowKey(r));
    notice?.close();
    notice = null;
    redraw();
    const results: CallResult[] = await Promise.all(calls.map(async (call): Promise<CallResult> => {
      const args = { project: p.id, folder: call.folder, paths: call.paths };
      try {
        return (await (call.unstage ? client.gitUnstage(args) : client.gitStage(args))) as CallResult;
      } catch (failure) {
        return { failure };
      }
    }));
    for (const call of calls) for (const r of call.rows) pending.delete(rowKey(r));
    const told = outcome(verb, calls, results, connected);
    if (told === 'older') older = true;
    else if (told) {
      notice = frame.notices.show({ text: told.lead, detail: told.reason, tone: 'error', onClose: () => { notice = null; } });
      notice.node.dataset.notice = 'git';
    }
    redraw();
  };

  const rowNode = (row: GitRow, folderShown: string): HTMLElement => {
    const busy = pending.has(rowKey(row));
    const badge = el('span', { className: 'git-badge', text: row.badge === 'plain' ? '·' : row.badge, attrs: { title: BADGE_TITLES[row.badge] ?? row.badge } });
    const name = el('span', { className: 'git-path', text: row.old && row.list === 'staged' ? `${row.old} → ${row.path}` : row.path });
    const unstage = row.list === 'staged' && !older;
    const button = el('button', { className: 'button git-row-stage', text: unstage ? 'Unstage' : 'Stage', attrs: { type: 'button' } });
    button.disabled = busy || !connected || older || !stageable(row);
    button.addEventListener('click', (event) => {
      event.stopPropagation();
      void stage([row], unstage ? 'unstage' : 'stage');
    });
    const items = rowMenu(row);
    const more = items.length > 0
      ? el('button', { className: 'button git-row-more', text: '…', attrs: { type: 'button', 'aria-haspopup': 'menu', 'aria-label': `Actions of ${row.path}` } })
      : null;
    const item = el('li', {
      className: 'git-row', attrs: { 'data-path': row.path, 'data-list': row.list, 'data-folder': row.folder, ...(busy ? { 'aria-busy': 'true' } : {}) },
    }, badge, name, button, more);
    if (more) {
      const open = (event: Event) => {
        event.preventDefault();
        event.stopPropagation();
        openPopup(more, `Actions of ${row.path}`, items);
      };
      more.addEventListener('click', open);
      item.addEventListener('contextmenu', open);
    }
    item.addEventListener('click', () => {
      const p = project();
      if (!p) return;
      const both = rows().some((r) => r.folder === row.folder && r.repo === row.repo && r.path === row.path && r.list !== row.list);
      void diff.open({
        project: p.id, folder: row.folder, repo: row.repo, path: row.path, old: row.old, folderShown,
        against: row.list === 'staged' ? 'staged' : 'unstaged', both,
      });
    });
    return item;
  };

  // The row's menu: its path copied, its file shown in the file manager (not for a deleted
  // file); neither for a path that is not valid UTF-8, which the commands cannot name.
  const rowMenu = (row: GitRow): PopupItem[] => {
    const p = project();
    if (!p || row.lossy) return [];
    const args = { project: p.id, folder: row.folder, path: row.repo ? `${row.repo}/${row.path}` : row.path };
    const failed = (text: string) => (failure: unknown) => {
      log(text, failure);
      const reason = (failure as { reason?: unknown } | null)?.reason;
      notice?.close();
      notice = frame.notices.show({ text, detail: typeof reason === 'string' ? reason : String(failure), tone: 'error', onClose: () => { notice = null; } });
      notice.node.dataset.notice = 'git';
    };
    const items: PopupItem[] = [{
      label: 'Copy the Path',
      run: () => { client.copyPath(args).catch(failed('Brelk cannot copy the path of a file.')); },
    }];
    if (row.badge !== 'D') {
      items.push({
        label: 'Reveal in the File Manager',
        run: () => { client.revealFile(args).catch(failed('Brelk cannot reveal a file in the file manager.')); },
      });
    }
    return items;
  };

  const listNode = (title: string, list: GitRow[], verb: 'stage' | 'unstage', folderShown: string): HTMLElement | null => {
    if (list.length === 0) return null;
    const all = el('button', { className: 'button git-all', text: verb === 'stage' ? 'Stage All' : 'Unstage All', attrs: { type: 'button' } });
    all.disabled = !connected || older || list.every((r) => pending.has(rowKey(r)) || !stageable(r));
    all.addEventListener('click', () => void stage(list, verb));
    return el('div', { className: 'git-list', attrs: { 'data-list': verb === 'stage' ? 'unstaged' : 'staged' } },
      el('div', { className: 'git-list-head' }, el('h4', { text: `${title} (${list.length})` }), all),
      el('ul', {}, ...list.map((r) => rowNode(r, folderShown))));
  };

  let scheduled = false;
  const draw = () => {
    scheduled = false;
    const p = project();
    node.hidden = p === null;
    node.dataset.stale = String(watch.failed);
    node.dataset.older = String(older);
    stale.hidden = !watch.failed;
    const all = rows();
    empty.hidden = all.length > 0;
    const sections: HTMLElement[] = [];
    for (const f of p ? foldersOf(p) : []) {
      const folder = String(f.id);
      const mine = all.filter((r) => r.folder === folder);
      if (mine.length === 0) continue;
      const repos = [...new Set(mine.map((r) => r.repo ?? ''))];
      for (const repo of repos) {
        const of = mine.filter((r) => (r.repo ?? '') === repo);
        const shown = repo ? `${folderName(f)}/${repo}` : folderName(f);
        // An older background process tells no staged state apart: one list, a row a file.
        const lists = older
          ? [listNode('Changes', of.filter((r, i) => of.findIndex((o) => o.path === r.path) === i).map((r) => ({ ...r, list: 'unstaged' as const })), 'stage', shown)]
          : [listNode('Staged Changes', of.filter((r) => r.list === 'staged'), 'unstage', shown),
            listNode('Changes', of.filter((r) => r.list === 'unstaged'), 'stage', shown)];
        sections.push(el('section', { className: 'git-folder', attrs: { 'data-folder': folder, 'data-repo': repo } },
          el('h4', { className: 'git-folder-name', text: shown }), ...lists));
      }
    }
    body.replaceChildren(...sections);
    for (const listener of listeners) listener();
  };
  function redraw() {
    if (scheduled) return;
    scheduled = true;
    queueMicrotask(draw);
  }
  // The panel sits below the changed files and above the file tree in the Files tab.
  const tab = frame.inspector.tab('files').node;
  const changed = tab.querySelector('.changes-list');
  if (changed) changed.after(node);
  else tab.prepend(node);
  draw();

  started = {
    watch, diff, node, rows, pending,
    get older() { return older; },
    stage,
    onChange(listener) {
      listeners.add(listener);
      return () => { listeners.delete(listener); };
    },
  };
  return started;
}
