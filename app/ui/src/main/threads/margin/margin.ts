// The threads of the file in the file viewer: coloured ranges over the lines threads cover, a
// margin of thread cards beside the text (an icon strip when the view is narrow), the "Comment"
// button next to a selection, the drafts of new threads, choosing a thread by clicking its lines,
// stepping between threads and the margin modes. It attaches to the viewer's one code editor and
// reads the thread store and the drafts; a file that is gone gets the list of its threads.
//
//   margin.node          the margin beside the editor (in the viewer's body)
//   margin.comment()     starts a new thread from the selection (the key and the button)
//   margin.focusThread(project, id)   chooses a thread of the shown file, reveals it
import * as monaco from 'monaco-editor/editor/editor.api.js';
import './margin.css';
import type { AgentActions } from '../../../core/agents/actions.js';
import type { AgentsStore } from '../../../core/agents/store.js';
import type { KeymapsStore } from '../../../core/keys/store.js';
import { firstGlyph } from '../../../core/keys/keymap.js';
import { cardActions, commentEditable, endedText, resolveLabel, takesQuickResponses } from '../../../core/threads/cards.js';
import type { Drafts, Draft } from '../../../core/threads/drafts.js';
import {
  MARGIN_NARROW, MARGIN_WIDE, announcement, buttonPlace, cardName, cardStep, chooseAt, draftName, fileThreads, glyphOf, hasMoved,
  isNarrow, joinsAbove, linesOf, marginWidth, narrowLayout, newRange, panelTop, rangeKind, rangeWords, stateWords, stepFrom,
  stepStart, wheel, wideLayout, type Place,
} from '../../../core/threads/margin.js';
import type { RenderedBodies } from '../../../core/threads/render.js';
import { QUICK_KEYS, type QuickResponse } from '../../../core/threads/quick.js';
import type { Thread, ThreadStore } from '../../../core/threads/store.js';
import { commentAuthor } from '../../../core/threads/text.js';
import type { ThreadController } from '../../../core/threads/writes.js';
import { drawChildren, el } from '../../../shared/dom.js';
import { markdownBlock } from '../../../shared/markdown.js';
import type { FileViewer } from '../../files/viewer.js';
import { takeActions } from '../../keys/dispatch.js';
import { composer } from '../composer.js';

export interface MarginParts {
  store: ThreadStore;
  drafts: Drafts;
  controller: ThreadController;
  bodies: RenderedBodies;
  keymaps: KeymapsStore;
  announce: (text: string) => void;
  openLink: (url: string) => void;
  // Opens a thread outside the file view (the list of a file that is gone).
  openThread: (thread: Thread) => void;
  // The project's agents, once the agents' views have started (a card whose agent ended).
  agents?: () => { store: AgentsStore; actions: AgentActions; goTo?: (project: number, terminal: string) => void } | null;
  // The quick responses a card offers (the valid presets of the settings).
  quick?: () => QuickResponse[];
  // Puts a text on the clipboard (a failure is only logged).
  copy?: (text: string) => void;
}

type Card = { key: string; line: number; thread?: Thread; draft?: Draft; joins: boolean; sameLine: boolean };
type MenuItem = [id: string, label: string, run: () => void, hint?: string, tip?: string];
const REOPEN_TIP = "Back to the agent's turn";

const nameOf = (path: string) => path.slice(path.lastIndexOf('/') + 1);
const button = (text: string, className = 'button') => el('button', { className, text, attrs: { type: 'button' } });

export class ThreadMargin {
  readonly node = el('aside', { className: 'thread-margin', attrs: { 'aria-label': 'Threads of the file' } });
  private readonly cardsNode = el('div', { className: 'thread-cards' });
  private readonly panelNode = el('div', { className: 'thread-card-panel' });
  private readonly commentButton = button('Comment', 'button thread-comment-button');
  private readonly goneList = el('div', { className: 'thread-gone', attrs: { role: 'list' } });
  private readonly ranges: monaco.editor.IEditorDecorationsCollection;
  private readonly plus: monaco.editor.IEditorDecorationsCollection;
  private readonly kept = new Map<string, monaco.editor.IEditorDecorationsCollection>();
  private readonly cardNodes = new Map<string, HTMLElement>();
  private chosen: number | null = null;
  private hovered: number | null = null;
  private openCard: string | null = null;
  private offset = 0;
  private overflow = 0;
  private frame = 0;
  private lastLine = 0;
  private shownKey = '';
  private followsAgents = false;
  private readonly sizes: ResizeObserver;
  private readonly editor: monaco.editor.IStandaloneCodeEditor;

  constructor(private readonly viewer: FileViewer, private readonly parts: MarginParts) {
    const code = viewer.editor;
    this.editor = code.monaco;
    this.ranges = this.editor.createDecorationsCollection([]);
    this.plus = this.editor.createDecorationsCollection([]);
    this.editor.onMouseLeave(() => this.plus.clear());
    this.node.append(this.cardsNode, this.panelNode);
    this.panelNode.hidden = true;
    this.commentButton.hidden = true;
    this.goneList.hidden = true;
    const body = code.node.parentElement!;
    body.append(this.node, this.commentButton, this.goneList);
    this.sizes = new ResizeObserver(() => this.later());
    this.commentButton.addEventListener('mousedown', (e) => e.preventDefault());
    this.commentButton.addEventListener('click', () => this.comment());

    // The cards are built again only when what they show changes (so a box keeps its focus).
    parts.store.subscribe(() => this.later());
    parts.drafts.subscribe(() => this.later());
    this.editor.onDidChangeModel(() => {
      this.chosen = null;
      this.openCard = null;
      this.offset = 0;
      for (const c of this.kept.values()) c.clear();
      this.kept.clear();
      // The ranges lived on the model that went; the drafts of the file shown now follow its edits
      // again from where they stand.
      this.trackShown();
      this.later(true);
    });
    this.editor.onDidChangeModelContent(() => { this.trackDrafts(); this.later(true); });
    this.editor.onDidScrollChange(() => this.later());
    this.editor.onDidLayoutChange(() => { this.offset = 0; this.later(); });
    this.editor.onDidChangeCursorSelection(() => this.later());
    this.editor.onDidChangeCursorPosition((e) => this.cursorMoved(e));
    this.editor.onMouseUp((e) => this.clicked(e));
    this.editor.onMouseMove((e) => {
      const line = e.target.position?.lineNumber ?? null;
      // The ＋ in the gutter of the line under the pointer starts a thread there.
      this.plus.set(line !== null && this.takes() && !this.viewer.dirty
        ? [{ range: new monaco.Range(line, 1, line, 1), options: { linesDecorationsClassName: 'thread-plus' } }] : []);
      const at = line === null ? null : chooseAt(this.threads(), line, this.lineCount())?.id ?? null;
      if (at !== this.hovered) { this.hovered = at; this.later(); }
    });
    code.onDirty(() => this.later());
    this.node.addEventListener('wheel', (e) => this.wheeled(e), { passive: false });
    document.addEventListener('pointerdown', (e) => {
      if (this.openCard === null) return;
      const t = e.target as Element | null;
      if (t && (this.panelNode.contains(t) || t.closest('.thread-icon, [role="menu"]'))) return;
      this.closePanel();
    }, true);
    this.node.addEventListener('keydown', (e) => {
      if (e.key === 'Escape' && this.openCard !== null && !(e.target as Element).closest('textarea, input')) this.closePanel();
    });
    // The keys of the file view.
    takeActions(viewer.node, {
      'thread-comment': () => (this.keyable() ? this.comment() : false),
      'thread-next': () => (this.keyable() ? this.step('next') : false),
      'thread-previous': () => (this.keyable() ? this.step('previous') : false),
      'toggle-comments': () => (this.keyable() ? this.toggle() : false),
    });
    // The menu's item runs at the window: the shown file view takes it.
    takeActions(window, { 'toggle-comments': () => (this.takes() && !viewer.node.hidden ? this.toggle() : false) });
    this.later(true);
  }

  // --- what the view is ---

  private folderPath(): string | null {
    const f = this.viewer.file;
    if (!f) return null;
    return this.parts.store.folders(f.project)?.find((x) => x.id === f.folder)?.path ?? null;
  }

  // The view takes threads when its file is in a folder of a known project whose threads are
  // not from a newer Brelk.
  takes(): boolean {
    const f = this.viewer.file;
    return f !== null && this.folderPath() !== null && this.parts.store.status(f.project) !== 'older';
  }

  private keyable(): boolean {
    const focus = document.activeElement;
    return this.takes() && !(focus && focus.closest('.find-widget'));
  }

  private hasText(): boolean {
    return this.viewer.file !== null && this.viewer.node.dataset.shows === 'text';
  }

  private lineCount(): number {
    return this.editor.getModel()?.getLineCount() ?? 1;
  }

  private itemKey(): string {
    const f = this.viewer.file!;
    return `${f.folder}:${f.path}`;
  }

  threads(): Thread[] {
    const f = this.viewer.file;
    const folder = this.folderPath();
    if (!f || folder === null || !this.takes()) return [];
    const { store, controller } = this.parts;
    const card = controller.resolvedCardOf(f.project);
    return fileThreads(store.threadsAt(f.project, folder, f.path), store.resolvedAt(f.project, folder, f.path), controller.margin.mode,
      card && card.folder === f.folder && card.path.replace(/^\/+/, '') === f.path.replace(/^\/+/, '') ? card : null);
  }

  private drafts(): Draft[] {
    const f = this.viewer.file;
    if (!f || !this.takes()) return [];
    return this.parts.drafts.ofItem(f.project, this.itemKey());
  }

  private place(): Place {
    const ranges = this.editor.getVisibleRanges();
    const firstVisible = ranges[0]?.startLineNumber ?? 1;
    const s = this.editor.getSelection();
    return {
      firstVisible,
      selection: s ? { startLine: s.startLineNumber, startColumn: s.startColumn, endLine: s.endLineNumber, endColumn: s.endColumn } : null,
    };
  }

  // --- new threads ---

  comment(at?: { line: number; span: number }): boolean {
    const f = this.viewer.file;
    if (!f || !this.takes() || this.viewer.dirty || !this.hasText()) return false;
    const model = this.editor.getModel();
    if (!model) return false;
    const range = at ?? newRange(this.place(), model.getLineCount());
    const kept: string[] = [];
    for (let n = range.line; n <= range.line + range.span && n <= model.getLineCount(); n += 1) kept.push(model.getLineContent(n));
    const id = this.parts.drafts.add({
      kind: 'new', workspace: f.project, item: this.itemKey(), folder: f.folder, path: f.path,
      line: range.line, span: range.span, kept, first: range.line === 1,
    });
    this.track(id, range.line, range.span);
    this.openCard = `draft:${id}`;
    this.show();
    return true;
  }

  // Tracks the range of a draft in the editor's model, so that it follows the edits.
  private track(id: string, line: number, span: number): void {
    this.kept.get(id)?.clear();
    this.kept.set(id, this.editor.createDecorationsCollection([{
      range: new monaco.Range(line, 1, line + span, 1),
      options: { stickiness: monaco.editor.TrackedRangeStickiness.AlwaysGrowsWhenTypingAtEdges, isWholeLine: true },
    }]));
  }

  // The drafts of the file the editor shows now, each tracked from its line (within the file).
  private trackShown(): void {
    const count = this.lineCount();
    for (const d of this.drafts()) {
      if (this.kept.has(d.id)) continue;
      const { first, last } = linesOf(d, count);
      this.track(d.id, first, last - first);
    }
  }

  // Follows the edits with each new draft's range and its "moved" mark.
  private trackDrafts(): void {
    const model = this.editor.getModel();
    if (!model) return;
    for (const [id, tracked] of this.kept) {
      const draft = this.parts.drafts.get(id);
      const r = tracked.getRange(0);
      if (!draft || !r) {
        tracked.clear();
        this.kept.delete(id);
        continue;
      }
      const line = r.startLineNumber;
      const span = Math.max(0, r.endLineNumber - r.startLineNumber);
      const moved = draft.kept.length > 0 && hasMoved(draft.kept[0]!, model.getLineContent(line), line === 1);
      if (line !== draft.line || span !== draft.span || moved !== draft.moved) this.parts.drafts.patch(id, { line, span, moved });
    }
  }

  // --- choosing and stepping ---

  private show(): void {
    if (this.parts.controller.margin.mode === 'hidden') this.parts.controller.margin.show('open');
    this.later(true);
  }

  choose(thread: Thread): void {
    this.chosen = thread.id;
    if (this.narrow()) this.openCard = `thread:${thread.id}`;
    this.show();
  }

  private clicked(e: monaco.editor.IEditorMouseEvent): void {
    const line = e.target.position?.lineNumber;
    if (line === undefined) return;
    const T = monaco.editor.MouseTargetType;
    if (e.target.type === T.GUTTER_GLYPH_MARGIN || e.target.type === T.GUTTER_LINE_DECORATIONS) {
      const s = this.editor.getSelection();
      const covers = s && !s.isEmpty() && s.startLineNumber <= line && line <= s.endLineNumber;
      this.comment(covers ? undefined : { line, span: 0 });
      return;
    }
    if (e.target.type !== T.CONTENT_TEXT && e.target.type !== T.CONTENT_EMPTY) return;
    if (!this.editor.getSelection()?.isEmpty()) return;
    const thread = chooseAt(this.threads(), line, this.lineCount());
    if (thread) this.choose(thread);
  }

  private step(way: 'next' | 'previous'): boolean {
    const thread = stepFrom(this.threads(), stepStart(this.place()), way, this.lineCount());
    if (thread) this.goTo(thread);
    return true;
  }

  private goTo(thread: Thread): void {
    const { first } = linesOf(thread, this.lineCount());
    this.editor.revealLineInCenterIfOutsideViewport(first);
    this.choose(thread);
    this.drawNow();
    (this.cardNodes.get(`thread:${thread.id}`) ?? null)?.focus();
  }

  focusThread(project: number, id: number): boolean {
    const f = this.viewer.file;
    if (!f || f.project !== project) return false;
    const thread = this.threads().find((t) => t.id === id);
    if (!thread) return false;
    this.goTo(thread);
    return true;
  }

  // A draft of the shown file was sent: the editor goes back to the thread's line.
  sent(draft: Draft): void {
    const f = this.viewer.file;
    if (!f || f.project !== draft.workspace || f.folder !== draft.folder || f.path !== draft.path || !this.hasText()) return;
    const { first } = linesOf(draft, this.lineCount());
    this.editor.revealLineInCenterIfOutsideViewport(first);
    this.editor.setPosition({ lineNumber: first, column: 1 });
    this.editor.focus();
  }

  private toggle(): boolean {
    const f = this.viewer.file;
    const folder = this.folderPath();
    const resolved = f && folder !== null ? this.parts.store.resolvedAt(f.project, folder, f.path).some((t) => t.origin !== 'github') : false;
    this.parts.controller.margin.toggle(resolved);
    this.later(true);
    return true;
  }

  private cursorMoved(e: monaco.editor.ICursorPositionChangedEvent): void {
    const line = e.position.lineNumber;
    if (line === this.lastLine) return;
    this.lastLine = line;
    if (e.source === 'api' || e.source === 'modelChange' || e.reason !== monaco.editor.CursorChangeReason.Explicit) return;
    const text = announcement(this.threads(), line, this.lineCount(), firstGlyph(this.parts.keymaps.state.active, 'thread-next'));
    if (text) this.parts.announce(text);
  }

  // --- drawing ---

  private narrow(): boolean {
    return isNarrow(this.viewer.node.getBoundingClientRect().width || this.editor.getLayoutInfo().width);
  }

  // Draws at the next frame; `cards`: the cards themselves changed.
  later(cards = false): void {
    if (cards) this.shownKey = '';
    if (this.frame) return;
    this.frame = requestAnimationFrame(() => {
      this.frame = 0;
      this.drawNow();
    });
  }

  private drawNow(): void {
    const takes = this.takes() && this.hasText();
    const margin = this.parts.controller.margin;
    const f = this.viewer.file;
    this.drawGone();
    if (!takes) {
      this.ranges.clear();
      this.node.hidden = true;
      this.commentButton.hidden = true;
      this.viewer.editor.node.style.right = '0';
      return;
    }
    const threads = this.threads();
    const drafts = this.drafts();
    const count = this.lineCount();
    // The agents change apart from the threads (a card's agent ends, another starts).
    const agents = this.parts.agents?.() ?? null;
    if (agents && !this.followsAgents) {
      this.followsAgents = true;
      agents.store.subscribe(() => this.later());
    }
    const agentsKey = agents && threads.some((t) => t.delivery === 'ended')
      ? agents.store.all(f!.project).map((a) => [a.id, a.name, a.state, a.resume.can]) : null;
    // Ranges, strong while chosen or under the pointer; kept shown in the editor.
    this.ranges.set([
      ...threads.map((t) => {
        const { first, last } = linesOf(t, count);
        const strong = t.id === this.chosen || t.id === this.hovered ? ' strong' : '';
        return {
          range: new monaco.Range(first, 1, last, 1),
          options: { isWholeLine: true, className: `thread-range ${rangeKind(t)}${strong}`, linesDecorationsClassName: `thread-bar ${rangeKind(t)}` },
        };
      }),
      ...drafts.map((d) => ({
        range: new monaco.Range(linesOf(d, count).first, 1, linesOf(d, count).last, 1),
        options: { isWholeLine: true, className: 'thread-range draft strong', linesDecorationsClassName: 'thread-bar draft' },
      })),
    ]);
    const width = this.viewer.node.getBoundingClientRect().width;
    const narrow = isNarrow(width);
    const shown = margin.shown;
    const mw = marginWidth(shown, width);
    this.node.hidden = !shown;
    this.node.dataset.mode = margin.mode;
    this.node.dataset.layout = narrow ? 'narrow' : 'wide';
    this.node.style.width = `${narrow ? MARGIN_NARROW : MARGIN_WIDE}px`;
    const right = `${mw}px`;
    if (this.viewer.editor.node.style.right !== right) this.viewer.editor.node.style.right = right;
    const cards = shown ? this.cards(threads, drafts, count) : [];
    // What the cards show, less the typed texts (a box keeps its text, caret and focus as it is
    // typed into).
    const quick = threads.some(takesQuickResponses) ? this.parts.quick?.() ?? [] : [];
    const key = JSON.stringify([f?.path, narrow, this.chosen, this.openCard, this.parts.controller.connected, agentsKey, quick, cards.map((c) => [c.key, c.line, c.joins,
      c.thread?.rev, c.thread?.state, c.thread?.turn, c.thread?.comments.map((cm) => [cm.id, cm.rev, cm.pending, cm.body]),
      c.thread ? this.parts.drafts.ofThread(f!.project, c.thread.id).map((d) => [d.id, d.kind, d.comment, d.phase]) : null,
      c.draft?.phase, c.draft?.moved, c.draft?.line, c.draft?.span])]);
    if (key !== this.shownKey) {
      this.shownKey = key;
      this.buildCards(cards, narrow, count);
    }
    this.placeCards(cards, narrow);
    this.placeButton(mw);
  }

  private cards(threads: Thread[], drafts: Draft[], count: number): Card[] {
    const joins = joinsAbove(threads, this.chosen, count);
    const list: Card[] = [
      ...threads.map((t, i) => ({ key: `thread:${t.id}`, line: linesOf(t, count).first, thread: t, joins: joins[i]!, sameLine: false })),
      ...drafts.map((d) => ({ key: `draft:${d.id}`, line: linesOf(d, count).first, draft: d, joins: false, sameLine: false })),
    ];
    // By line, a draft after the threads of its line (a stable sort keeps the rest).
    list.sort((a, b) => a.line - b.line || Number(a.draft !== undefined) - Number(b.draft !== undefined));
    list.forEach((c, i) => { c.sameLine = i > 0 && list[i - 1]!.line === c.line; if (c.draft || i === 0) c.joins = c.joins && i > 0; });
    return list;
  }

  private buildCards(cards: Card[], narrow: boolean, count: number): void {
    // A draft's box that has the focus gets it back in its new card, with its selection: the cards
    // are built again when the file changes on disk or the threads are read again, while the user
    // types.
    const active = document.activeElement;
    const typing = active instanceof HTMLTextAreaElement && this.node.contains(active)
      ? { draft: active.dataset.draft ?? null, start: active.selectionStart, end: active.selectionEnd,
        direction: active.selectionDirection, scroll: active.scrollTop }
      : null;
    this.sizes.disconnect();
    this.cardNodes.clear();
    const f = this.viewer.file!;
    const file = nameOf(f.path);
    const nodes = cards.map((c) => {
      if (narrow) {
        const icon = el('button', {
          className: `thread-icon ${c.thread ? glyphOf(c.thread) : 'comment'}`,
          attrs: { type: 'button', 'data-card': c.key, 'aria-label': c.thread ? cardName(file, c.thread, count) : draftName(file, c.draft!, count) },
        });
        icon.addEventListener('click', () => {
          this.openCard = this.openCard === c.key ? null : c.key;
          this.later(true);
        });
        this.cardNodes.set(c.key, icon);
        return icon;
      }
      const card = this.card(c, file, count);
      this.sizes.observe(card);
      this.cardNodes.set(c.key, card);
      return card;
    });
    if (narrow) {
      // An icon of the same card, glyph and name keeps the shown one (its place and visibility are
      // set after): the strip is drawn again while the view settles into its width, and a click
      // between the press and the release of an icon replaced meanwhile would be lost.
      const attrs = (n: Element) => [n.className, n.getAttribute('data-card'), n.getAttribute('aria-label')].join('\n');
      drawChildren(this.cardsNode, nodes, (shown, node) => shown.tagName === node.tagName && attrs(shown) === attrs(node))
        .forEach((n, i) => this.cardNodes.set(cards[i]!.key, n as HTMLElement));
    } else {
      this.cardsNode.replaceChildren(...nodes);
    }
    const open = narrow && this.openCard ? cards.find((c) => c.key === this.openCard) : undefined;
    if (narrow && this.openCard && !open) this.openCard = null;
    this.panelNode.replaceChildren(...(open ? [this.card(open, file, count)] : []));
    this.panelNode.hidden = !open;
    if (open) this.sizes.observe(this.panelNode);
    const boxOf = (draft: string) => [...this.node.querySelectorAll('textarea.thread-draft-text')]
      .find((b) => (b as HTMLTextAreaElement).dataset.draft === draft) as HTMLTextAreaElement | undefined;
    if (typing?.draft) {
      const box = boxOf(typing.draft);
      if (box) {
        box.focus({ preventScroll: true });
        box.setSelectionRange(typing.start, typing.end, typing.direction);
        box.scrollTop = typing.scroll;
      }
    }
    // A draft just made (a new thread, a reply, an edit) takes the focus in its box.
    const project = f.project;
    const focusDraft = [...cards.flatMap((c) => (c.draft ? [c.draft] : this.parts.drafts.ofThread(project, c.thread!.id)))]
      .find((d) => d.focus && boxOf(d.id) !== undefined);
    if (focusDraft) {
      this.parts.drafts.patch(focusDraft.id, { focus: false });
      queueMicrotask(() => {
        const box = boxOf(focusDraft.id);
        if (!box) return;
        box.focus({ preventScroll: true });
        box.setSelectionRange(box.value.length, box.value.length);
      });
    }
  }

  private card(c: Card, file: string, count: number): HTMLElement {
    const f = this.viewer.file!;
    if (c.draft) return this.draftCard(c.draft, file, count);
    const t = c.thread!;
    const { first, last } = linesOf(t, count);
    const chosen = t.id === this.chosen;
    const node = el('article', {
      className: `thread-card ${rangeKind(t)}${chosen ? ' chosen' : ''}${c.joins ? ' joins' : ''}`,
      attrs: { 'data-card': c.key, 'data-keys': 'thread-card', tabindex: '0', 'aria-label': cardName(file, t, count) },
    });
    const steps = (way: 'next' | 'previous') => {
      const b = button('', `thread-step ${way}`);
      b.setAttribute('aria-label', way === 'next' ? 'Next thread' : 'Previous thread');
      b.addEventListener('click', () => { const to = cardStep(this.threads(), t.id, way, count); if (to) this.goTo(to); });
      return b;
    };
    const { controller, drafts } = this.parts;
    const ofThread = drafts.ofThread(f.project, t.id);
    const replying = ofThread.find((d) => d.kind === 'reply');
    // The choice names the pull request by its number on GitHub, which the tab PRs knows; a
    // thread holds only the window's own id of it.
    const number = controller.pullOf(t)?.number;
    const github = controller.canReplyOnGitHub(t) ? { ...(typeof number === 'number' ? { pull: number } : {}) } : undefined;
    const backToCard = () => { this.drawNow(); this.cardNodes.get(c.key)?.focus({ preventScroll: true }); };
    const compose = (d: Draft) => composer(d, {
      drafts, controller, keymaps: this.parts.keymaps, fileName: file, at: { line: first, span: 0 }, left: backToCard,
      ...(github ? { github } : {}),
    });
    const reply = () => {
      controller.reply(f.project, t.id);
      this.later(true);
    };
    // While a reply is written its composer stands in for the button.
    const actions = cardActions(t, true).filter((a) => a !== 'reply' || replying === undefined).map((a) => {
      const b = button(a === 'reply' ? 'Reply' : a === 'resolve' ? resolveLabel(t) : 'Reopen', `button thread-${a}`);
      b.addEventListener('click', (e) => {
        e.stopPropagation();
        if (a === 'reply') reply();
        else void (a === 'resolve' ? controller.resolve(f.project, t.id) : controller.reopen(f.project, t.id));
      });
      return b;
    });
    const pill = this.quickPill(f.project, t);
    const comments = t.comments.map((cm) => {
      const editing = ofThread.find((d) => d.kind === 'edit' && d.comment === cm.id);
      const item = el('li', { className: 'thread-comment', attrs: { 'data-comment': String(cm.id) } },
        el('span', { className: 'comment-author', text: commentAuthor(cm).name }));
      if (editing) {
        item.append(compose(editing));
        return item;
      }
      item.append(el('div', { className: 'thread-card-body' }, markdownBlock(cm.body, this.parts.openLink, () => this.parts.bodies.get(cm))));
      item.append(this.commentButtons(f.project, t, cm));
      return item;
    });
    node.append(
      el('header', { className: 'thread-card-head' },
        el('span', { className: `thread-glyph ${glyphOf(t)}`, attrs: { 'aria-hidden': 'true' } }),
        el('span', { className: 'thread-card-at', text: rangeWords(first, last) }),
        el('span', { className: 'thread-card-state', text: stateWords(t) }),
        steps('previous'), steps('next')),
      el('ol', { className: 'thread-card-comments' }, ...comments),
      ...[this.endedNote(f.project, t)].filter((n): n is HTMLElement => n !== null),
      ...(replying ? [compose(replying)] : []),
      ...(actions.length || pill ? [el('div', { className: 'thread-card-actions' }, ...(pill ? [pill.node] : []), ...actions)] : []));
    node.addEventListener('click', () => { if (this.chosen !== t.id) this.choose(t); });
    // The card's own keys: a reply, and resolve or reopen.
    takeActions(node, {
      'thread-reply': () => (cardActions(t, true).includes('reply') ? (reply(), true) : false),
      'thread-resolve': () => {
        const can = cardActions(t, true);
        if (can.includes('resolve')) void controller.resolve(f.project, t.id);
        else if (can.includes('reopen')) void controller.reopen(f.project, t.id);
        else return false;
        return true;
      },
      'thread-quick-open': () => (pill ? (pill.open(), true) : false),
      ...Object.fromEntries(QUICK_KEYS.map((id, i) => [id, () => (pill?.run(i) ?? false)])),
    });
    return node;
  }

  // The pill of quick responses on an open thread: a button whose menu lists the valid presets
  // (the first six with their keys); a pick adds the preset's emoji, a space and its text as a
  // comment that is not sent.
  private quickPill(project: number, t: Thread): { node: HTMLElement; open(): void; run(index: number): boolean } | null {
    const presets = takesQuickResponses(t) ? this.parts.quick?.() ?? [] : [];
    if (presets.length === 0) return null;
    const add = (q: QuickResponse) => { void this.parts.controller.quick(project, t.id, { emoji: q.emoji, text: q.text }); };
    const keys = this.parts.keymaps.state.active;
    const more = el('button', {
      className: 'button thread-quick-open', text: 'Quick Response',
      attrs: { type: 'button', 'aria-haspopup': 'menu', 'aria-expanded': 'false', title: firstGlyph(keys, 'thread-quick-open') ?? '' },
    });
    const node = el('div', { className: 'thread-quick' }, more);
    const open = menuOn(more, node, () => presets.map((q, i): MenuItem => {
      const hint = i < QUICK_KEYS.length ? firstGlyph(keys, QUICK_KEYS[i]!) ?? undefined : undefined;
      return [`quick-${q.id}`, `${q.emoji} ${q.label}`, () => add(q), hint];
    }));
    return {
      node, open,
      run: (index) => {
        const q = presets[index];
        if (!q) return false;
        add(q);
        return true;
      },
    };
  }

  // A thread whose agent ended: who ended, its Resume when it can resume, and a Reassign to one
  // of the project's live agents.
  private endedNote(project: number, t: Thread): HTMLElement | null {
    if (t.delivery !== 'ended' || t.state === 'resolved' || t.read_only === true) return null;
    const agents = this.parts.agents?.() ?? null;
    const ended = agents && typeof t.agent === 'number'
      ? agents.store.all(project).find((a) => a.id === t.agent && a.state === 'ended') : undefined;
    const live = agents?.store.live(project) ?? [];
    const note = el('div', { className: 'thread-card-ended' }, el('p', { text: endedText(ended?.name) }));
    const row = el('div', { className: 'thread-card-actions' });
    if (ended && agents && ended.resume.can) {
      const resume = button('Resume');
      resume.title = 'Resume it, and it gets the threads';
      resume.addEventListener('click', (e) => { e.stopPropagation(); void agents.actions.resume(ended); });
      row.append(resume);
    }
    if (live.length > 0) {
      const chooser = el('select', { className: 'thread-card-agent', attrs: { 'aria-label': 'Another agent' } },
        ...live.map((a) => el('option', { text: a.name, attrs: { value: String(a.id) } })));
      chooser.addEventListener('click', (e) => e.stopPropagation());
      const reassign = button('Reassign');
      reassign.addEventListener('click', (e) => {
        e.stopPropagation();
        void this.parts.controller.reassign(project, t.id, Number(chooser.value));
      });
      row.append(chooser, reassign);
    }
    if (row.childElementCount > 0) note.append(row);
    return note;
  }

  // "Edit" and "Delete" of one of the user's pending comments (Delete asks first, in the card),
  // and the comment's menu: what applies of Edit, Open on GitHub, Go to the Line, Copy link, Copy
  // text and Delete.
  private commentButtons(project: number, t: Thread, cm: Thread['comments'][number]): HTMLElement {
    const row = el('div', { className: 'thread-comment-actions' });
    const editable = commentEditable(t, cm);
    const url = typeof cm.url === 'string' && /^https:\/\//.test(cm.url) ? cm.url : null;
    const agentTerminal = this.agentOf(project, cm);
    // A fixed, outdated or resolved thread goes back to the agent from any of its comments.
    const reopens = t.read_only !== true && (t.state === 'resolved' || cardActions(t, true).includes('reopen'));
    const edit = () => {
      const id = this.parts.controller.edit(project, t.id, cm.id);
      if (id) this.parts.drafts.patch(id, { focus: true });
    };
    const ask = () => {
      const cancel = button('Cancel');
      const sure = button('Delete', 'button danger thread-delete-sure');
      cancel.addEventListener('click', (ev) => {
        ev.stopPropagation();
        row.replaceChildren(...buttons);
        (buttons[0] ?? null)?.focus();
      });
      sure.addEventListener('click', (ev) => {
        ev.stopPropagation();
        sure.disabled = true;
        void this.parts.controller.deleteComment(project, t.id, cm.id).then(() => this.later(true));
      });
      row.replaceChildren(el('span', { className: 'thread-delete-ask', text: 'Delete this comment?' }), cancel, sure);
      cancel.focus();
    };
    const items: MenuItem[] = [
      ...(editable ? [['edit', 'Edit', edit] as [string, string, () => void]] : []),
      ...(url ? [['open-github', 'Open on GitHub', () => this.parts.openLink(url)] as [string, string, () => void]] : []),
      ...(agentTerminal ? [['open-agent', 'Open the agent', agentTerminal] as [string, string, () => void]] : []),
      ['go-to-line', 'Go to the Line', () => this.goTo(t)],
      ...(reopens ? [['reopen', 'Reopen', () => { void this.parts.controller.reopen(project, t.id); }, undefined, REOPEN_TIP] as MenuItem] : []),
      ...(url && this.parts.copy ? [['copy-link', 'Copy link', () => this.parts.copy!(url)] as [string, string, () => void]] : []),
      ...(this.parts.copy ? [['copy-text', 'Copy text', () => this.parts.copy!(cm.body)] as [string, string, () => void]] : []),
      ...(editable ? [['delete', 'Delete', ask] as [string, string, () => void]] : []),
    ];
    const more = el('button', {
      className: 'thread-comment-more', attrs: { type: 'button', 'aria-label': 'Comment actions', 'aria-haspopup': 'menu', 'aria-expanded': 'false' },
    });
    menuOn(more, row, () => items);
    const buttons: HTMLElement[] = [];
    if (editable) {
      const editButton = button('Edit', 'button thread-edit');
      const remove = button('Delete', 'button thread-delete');
      editButton.addEventListener('click', (e) => { e.stopPropagation(); edit(); });
      remove.addEventListener('click', (e) => { e.stopPropagation(); ask(); });
      buttons.push(editButton, remove);
    }
    buttons.push(more);
    row.append(...buttons);
    return row;
  }

  // Shows the terminal of the agent that wrote a comment, while that agent runs in one.
  private agentOf(project: number, cm: Thread['comments'][number]): (() => void) | null {
    const agents = this.parts.agents?.() ?? null;
    const id = cm.agent_id;
    if (!agents?.goTo || typeof id !== 'number') return null;
    const agent = agents.store.all(project).find((a) => a.id === id);
    const terminal = agent && agent.state !== 'ended' ? agent.terminal : null;
    if (!terminal) return null;
    const goTo = agents.goTo;
    return () => goTo(project, terminal);
  }

  private draftCard(d: Draft, file: string, count: number): HTMLElement {
    const { first, last } = linesOf(d, count);
    const node = el('article', {
      className: 'thread-card draft chosen', attrs: { 'data-card': `draft:${d.id}`, 'aria-label': draftName(file, d, count) },
    },
    el('header', { className: 'thread-card-head' }, el('span', { className: 'thread-glyph comment', attrs: { 'aria-hidden': 'true' } }),
      el('span', { className: 'thread-card-at', text: rangeWords(first, last) })),
    composer(d, {
      drafts: this.parts.drafts, controller: this.parts.controller, keymaps: this.parts.keymaps, fileName: file,
      at: { line: first, span: last - first }, left: () => this.editor.focus(),
    }));
    return node;
  }

  // The top of a line from the margin's top, or null when it is not laid out.
  private lineTop(line: number): number | null {
    const visible = this.editor.getVisibleRanges();
    if (!visible.some((r) => r.startLineNumber <= line && line <= r.endLineNumber)) return null;
    return this.editor.getTopForLineNumber(line) - this.editor.getScrollTop();
  }

  private placeCards(cards: Card[], narrow: boolean): void {
    const height = this.node.clientHeight;
    if (narrow) {
      const tops = narrowLayout(cards.map((c) => this.lineTop(c.line)), height);
      cards.forEach((c, i) => {
        const node = this.cardNodes.get(c.key);
        if (!node) return;
        node.hidden = tops[i] === null;
        node.style.top = `${tops[i] ?? 0}px`;
      });
      if (!this.panelNode.hidden && this.openCard) {
        const at = cards.findIndex((c) => c.key === this.openCard);
        this.panelNode.style.top = `${panelTop(tops[at] ?? 0, this.panelNode.offsetHeight, height)}px`;
      }
      return;
    }
    this.panelNode.hidden = true;
    const laid = wideLayout(cards.map((c) => ({
      lineTop: this.lineTop(c.line), height: this.cardNodes.get(c.key)?.offsetHeight ?? 0, sameLine: c.sameLine, joins: c.joins,
    })), height);
    this.overflow = laid.overflow;
    this.offset = Math.min(this.offset, this.overflow);
    cards.forEach((c, i) => {
      const node = this.cardNodes.get(c.key);
      if (!node) return;
      const top = laid.tops[i];
      node.hidden = top === null;
      node.style.top = `${(top ?? 0) - this.offset}px`;
    });
  }

  private wheeled(e: WheelEvent): void {
    if (Math.abs(e.deltaY) < Math.abs(e.deltaX) || this.narrow()) return;
    const t = e.target as HTMLElement;
    const area = t.closest('textarea');
    if (area && area.scrollHeight > area.clientHeight) return;
    e.preventDefault();
    const top = this.editor.getScrollTop();
    const room = { up: top, down: Math.max(0, this.editor.getScrollHeight() - this.editor.getLayoutInfo().height - top) };
    const moved = wheel(this.offset, this.overflow, e.deltaY, room);
    this.offset = moved.offset;
    // Set before the scroll: the scroll's own layout is not a layout change from another cause.
    if (moved.scroll !== 0) this.editor.setScrollTop(top + moved.scroll);
    this.later();
  }

  private placeButton(mw: number): void {
    const s = this.editor.getSelection();
    const model = this.editor.getModel();
    const allowed = s && !s.isEmpty() && model && this.takes() && !this.viewer.dirty;
    if (!allowed) {
      this.commentButton.hidden = true;
      return;
    }
    let end = 0;
    const lastLine = Math.min(s.endLineNumber, s.startLineNumber + 200);
    for (let n = s.startLineNumber; n <= lastLine; n += 1) {
      const p = this.editor.getScrolledVisiblePosition({ lineNumber: n, column: model.getLineMaxColumn(n) });
      if (p) end = Math.max(end, p.left);
    }
    const layout = this.editor.getLayoutInfo();
    const at = buttonPlace({
      lineTop: this.lineTop(s.startLineNumber), textEnd: end, viewWidth: layout.width + mw, viewHeight: layout.height,
      margin: mw, buttonWidth: this.commentButton.offsetWidth || 80,
    });
    this.commentButton.hidden = at === null;
    if (at) {
      this.commentButton.style.top = `${at.top}px`;
      this.commentButton.style.left = `${at.left}px`;
    }
  }

  private closePanel(): void {
    this.openCard = null;
    this.later(true);
  }

  // A file that is gone: the threads that were on it.
  private drawGone(): void {
    const f = this.viewer.file;
    const folder = this.folderPath();
    const showsLine = f !== null && this.viewer.gone && folder !== null;
    // The threads that were on it, linked to it or not any more.
    const threads = showsLine ? this.parts.store.threads(f!.project).filter((t) => t.folder === f!.folder && t.path === f!.path
      && t.state !== 'resolved' && t.merged_into === undefined).sort((a, b) => a.line - b.line || a.id - b.id) : [];
    this.goneList.hidden = threads.length === 0;
    if (threads.length === 0) {
      this.goneList.replaceChildren();
      return;
    }
    const label = `Threads on ${f!.path}, ${threads.length}`;
    this.goneList.setAttribute('aria-label', label);
    this.goneList.replaceChildren(el('h3', { className: 'thread-gone-title', text: label, attrs: { 'aria-hidden': 'true' } }), ...threads.map((t) => {
      const lastText = (t.comments[t.comments.length - 1]?.body ?? '').split('\n')[0] ?? '';
      const row = el('button', { className: 'thread-gone-row', attrs: { type: 'button', role: 'listitem' } },
        el('span', { className: 'thread-card-at', text: `line ${t.line}` }),
        el('span', { className: 'thread-gone-text', text: lastText }),
        el('span', { className: 'thread-card-state', text: stateWords(t) }));
      row.addEventListener('click', () => this.parts.openThread(t));
      return row;
    }));
  }
}

// A menu that the button opens below it in `row` and closes again: a second click, Escape (the
// focus goes back to the button) or a pick closes it. Gives the opener, for a key.
function menuOn(more: HTMLElement, row: HTMLElement, items: () => MenuItem[]): () => void {
  let menu: HTMLElement | null = null;
  const close = () => {
    menu?.remove();
    menu = null;
    more.setAttribute('aria-expanded', 'false');
  };
  const open = () => {
    if (menu) return;
    menu = el('ul', { className: 'thread-comment-menu', attrs: { role: 'menu' } }, ...items().map(([id, label, run, hint, tip]) => {
      const b = el('button', { className: 'menu-item', attrs: { type: 'button', role: 'menuitem', 'data-item': id, ...(tip ? { title: tip } : {}) } },
        el('span', { text: label }), ...(hint ? [el('kbd', { className: 'menu-key', text: hint })] : []));
      b.addEventListener('click', (ev) => {
        ev.stopPropagation();
        close();
        run();
      });
      return el('li', {}, b);
    }));
    menu.addEventListener('keydown', (ev) => {
      if (ev.key === 'Escape') {
        ev.stopPropagation();
        close();
        more.focus();
      }
    });
    row.append(menu);
    more.setAttribute('aria-expanded', 'true');
    (menu.querySelector('button') as HTMLElement | null)?.focus();
  };
  more.addEventListener('click', (e) => {
    e.stopPropagation();
    if (menu) close();
    else open();
  });
  return open;
}
