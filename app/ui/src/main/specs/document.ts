// The documents of task lists in the file viewer. A task file being edited carries the task
// lines that `specsLines` reads from its text (150 ms after the last change, only the latest
// answer used) as line decorations; a contract, change, proposal or design document gets the
// context the background process gives (`specContext`), shown in a small panel over the text:
// the contract view, the prose view or the plain markdown view.
import type { MainClient } from '../../core/ipc/client.js';
import { consoleLog } from '../../core/log.js';
import { isObject, isString, type Obj } from '../../core/read.js';
import { contextArgs, documentKind, proseTargets, specOfFolder, viewOf, type DocumentKind, type DocumentView } from '../../core/specs/documents.js';
import { TaskLines } from '../../core/specs/lines.js';
import type { SpecStore } from '../../core/specs/store.js';
import { el } from '../../shared/dom.js';
import { markdownBlock } from '../../shared/markdown.js';
import type { FileViewer } from '../files/viewer.js';
import { copyPathAndLine } from '../../core/tasks/menu.js';
import { taskRowsOf } from '../../core/tasks/rows.js';
import { mainAgents } from '../agents/agents.js';
import { mainTasks, type RowContext } from '../tasks/tasks.js';

export interface SpecDocuments {
  // The task lines of the task file shown, or null.
  readonly lines: TaskLines | null;
  readonly kind: DocumentKind | null;
  readonly view: DocumentView | null;
  readonly context: unknown;
  // Moves the caret to a line of the document shown now, or (`coming`) of the one being read.
  goToLine(line: number, coming: boolean): void;
}

const log = consoleLog;

export function startSpecDocuments(client: MainClient, viewer: FileViewer, store: SpecStore): SpecDocuments {
  const panel = el('aside', { className: 'spec-document', attrs: { 'aria-label': 'Document context' } });
  panel.hidden = true;
  viewer.node.querySelector('.viewer-head')?.after(panel);

  let key = '';
  let kind: DocumentKind | null = null;
  let view: DocumentView | null = null;
  let context: unknown = null;
  let lines: TaskLines | null = null;
  let generation = 0;
  let pendingLine: number | null = null;
  let decorations: { set(d: unknown[]): void; clear(): void } | null = null;
  let hooked = false;

  const editor = () => viewer.editor.monaco;

  const drawLines = () => {
    if (!lines) return;
    const d = lines.rows.filter((r) => typeof r.line === 'number' && (r.line as number) > 0).map((r) => ({
      range: { startLineNumber: r.line as number, startColumn: 1, endLineNumber: r.line as number, endColumn: 1 },
      options: { isWholeLine: true, className: `task-line marker-${String(r.marker)}`, linesDecorationsClassName: `task-gutter marker-${String(r.marker)}` },
    }));
    decorations ??= editor().createDecorationsCollection([]) as never;
    decorations!.set(d);
    viewer.node.dataset.taskLines = String(d.length);
  };

  const hook = () => {
    if (hooked) return;
    hooked = true;
    const e = editor();
    e.onDidChangeModelContent(() => {
      lines?.changed(() => viewer.editor.text());
    });
    e.onDidChangeCursorPosition(() => lines?.moved());
    // A click in the gutter of a task line opens the task menu of that line.
    e.onMouseDown((m: { target: { position?: { lineNumber: number } | null; element?: HTMLElement | null; type: number } }) => {
      const line = m.target.position?.lineNumber;
      const anchor = m.target.element;
      if (line === undefined || !anchor || !anchor.classList.contains('task-gutter')) return;
      openLineMenu(anchor, line);
    });
    e.onDidChangeModel(() => {
      if (pendingLine !== null) {
        const line = pendingLine;
        pendingLine = null;
        setTimeout(() => reveal(line), 0);
      }
      // A new model is a new document (or the same one read again): its lines start over.
      key = '';
      queueMicrotask(follow);
    });
  };

  const openLineMenu = (anchor: HTMLElement, line: number) => {
    const tasks = mainTasks();
    const f = viewer.file;
    if (!tasks || !lines || !f) return;
    const head = headOf(f.project, f.folder, f.path);
    if (!head) return;
    const all = lines.rows;
    const rows = taskRowsOf(all);
    const at = all.findIndex((r) => r.line === line);
    const here = at < 0 ? undefined : rows.find((r) => r.id === all[at]!.id);
    if (!here) return;
    const held = tasks.holds.of(f.project);
    const lineOf = (id: string | null) => all.find((r) => r.id === id)?.line;
    const after = all.slice(at + 1).find((r) => r.heading !== true && typeof r.line === 'number');
    const ctx: RowContext = {
      project: f.project, spec: head.id,
      facts: { spec: head.id, rows, holds: held?.holds ?? [], records: held?.records ?? [],
        agentOf: (id) => mainAgents()?.store.byId(id) ?? null, archivedSpec: head.archived === true },
      openLine: () => reveal(line),
      parent: () => { const l = lineOf(here.parent); if (typeof l === 'number') reveal(l); },
      next: () => { if (after && typeof after.line === 'number') reveal(after.line); },
      copyLine: () => { client.copyText({ text: copyPathAndLine(f.path, line) }).catch((failure: unknown) => log('Brelk cannot copy the line.', failure)); },
    };
    tasks.openEditorMenu(anchor, here, ctx, { hasParent: typeof lineOf(here.parent) === 'number', hasNext: after !== undefined, nextKey: null });
  };

  const reveal = (line: number) => {
    const e = editor();
    e.setPosition({ lineNumber: line, column: 1 });
    e.revealLineInCenter(line);
  };

  const headOf = (project: number, folder: string, path: string) => {
    const spec = specOfFolder(folder);
    const heads = store.of(project)?.heads ?? [];
    if (spec !== null) return heads.find((h) => h.id === spec) ?? null;
    return heads.find((h) => String(h.folder) === folder && `${String(h.path)}/tasks.md` === path) ?? null;
  };

  const showPanel = (v: DocumentView, ctx: unknown) => {
    const text = viewer.editor.text();
    const openLink = (url: string) => {
      client.openLink({ url }).catch((failure: unknown) => log('Brelk cannot open the link.', failure));
    };
    const parts: Node[] = [];
    const c = isObject(ctx) ? ctx : {};
    if (v === 'contract') {
      if (c.kind === 'contract') {
        parts.push(el('p', { className: 'spec-doc-title', text: `Contract of ${String(c.capability ?? '')}` }));
        const history = Array.isArray(c.history) ? c.history.filter(isObject) : [];
        const touches = Array.isArray(c.touches) ? c.touches.filter(isObject) : [];
        if (history.length) parts.push(el('ul', { className: 'spec-doc-history' }, ...history.map((h) => el('li', { text: `${String(h.date ?? '')} ${String(h.change ?? '')}` }))));
        if (touches.length) parts.push(el('ul', { className: 'spec-doc-touches' }, ...touches.map((t) => el('li', { text: `Changed by ${String(t.change ?? '')}` }))));
      } else {
        parts.push(el('p', { className: 'spec-doc-title', text: `${String(c.change ?? '')} changes ${String(c.capability ?? '')}` }));
      }
    } else if (v === 'prose') {
      const targets = proseTargets(ctx).filter(isObject) as Obj[];
      if (targets.length) parts.push(el('ul', { className: 'spec-doc-targets' }, ...targets.map((t) => el('li', { text: `${String(t.kind ?? '')} ${String(t.id ?? '')}` }))));
      parts.push(markdownBlock(text, openLink));
    } else {
      parts.push(markdownBlock(text, openLink));
    }
    panel.dataset.view = v;
    panel.replaceChildren(...parts);
    panel.hidden = false;
  };

  const follow = () => {
    const f = viewer.file;
    const shows = viewer.node.dataset.shows;
    const now = f && shows === 'text' ? `${f.project}\n${f.folder}\n${f.path}` : '';
    if (now === key) return;
    key = now;
    generation += 1;
    lines?.stop();
    lines = null;
    decorations?.clear();
    panel.hidden = true;
    kind = f && now ? documentKind(f.path, f.folder) : null;
    view = null;
    context = null;
    viewer.node.dataset.specKind = kind ?? '';
    if (!f || !now || kind === null) return;
    hook();
    if (kind === 'tasks') {
      view = 'task';
      const head = headOf(f.project, f.folder, f.path);
      const spec = head?.id ?? null;
      lines = new TaskLines(() => ({ project: f.project, spec, initiative: head?.format === 'initiative' }),
        (args) => client.specsLines(args), drawLines);
      lines.saved(spec !== null ? [...(store.of(f.project)?.rows.get(spec) ?? [])] : []);
      return;
    }
    const args = contextArgs({ project: f.project, folder: f.folder, path: f.path });
    const mine = generation;
    const settle = (ctx: unknown) => {
      if (mine !== generation) return;
      context = ctx;
      view = viewOf(kind, ctx);
      showPanel(view, ctx);
    };
    if (args === null) settle({ kind: 'none' });
    else client.specContext(args).then(settle, () => settle({ kind: 'none' }));
  };

  new MutationObserver(follow).observe(viewer.node, { attributes: true, attributeFilter: ['data-path', 'data-shows', 'hidden'] });
  // The store's first rows come after the document may have opened: a task file not edited yet
  // takes them.
  store.subscribe(() => {
    const f = viewer.file;
    if (!lines || !f || viewer.editor.dirty) return;
    const head = headOf(f.project, f.folder, f.path);
    if (head) lines.saved([...(store.of(f.project)?.rows.get(head.id) ?? [])]);
  });

  return {
    get lines() { return lines; },
    get kind() { return kind; },
    get view() { return view; },
    get context() { return context; },
    goToLine(line, coming) {
      hook();
      // A document being read comes with its model: the line waits for it.
      if (coming) pendingLine = line;
      else reveal(line);
    },
  };
}
