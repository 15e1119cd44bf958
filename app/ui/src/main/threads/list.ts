// The Inspector's tab Threads, for now a plain list: the review threads of the shown project as
// the thread store holds them, each with its file and line, its state and its comments, whose
// bodies come through the cache of rendered bodies. The thread cards with their actions and the
// composers come later; this list only reads the store.
import './threads.css';
import type { RenderedBodies } from '../../core/threads/render.js';
import type { Thread, ThreadStore } from '../../core/threads/store.js';
import { NOT_LOADED } from '../../core/threads/text.js';
import { el } from '../../shared/dom.js';
import { markdownBlock } from '../../shared/markdown.js';

const STATES: Record<string, string> = { pending: 'Not sent', open: 'Open', fixed: 'Fixed', resolved: 'Resolved' };
const AUTHORS: Record<string, string> = { you: 'You', agent: 'Agent', reviewer: 'Reviewer' };

export class ThreadsList {
  readonly node = el('div', { className: 'threads-list', attrs: { 'aria-label': 'Threads' } });
  private project: number | null = null;

  constructor(private readonly store: ThreadStore, private readonly bodies: RenderedBodies,
    private readonly openLink: (url: string) => void) {
    store.subscribe(() => this.draw());
    this.draw();
  }

  show(project: number | null): void {
    this.project = project;
    this.draw();
  }

  get shown(): number | null {
    return this.project;
  }

  private draw(): void {
    const project = this.project;
    if (project === null) {
      this.node.replaceChildren(el('p', { className: 'threads-note', text: 'No project.' }));
      return;
    }
    const status = this.store.status(project);
    const threads = this.store.threads(project);
    const note = status === 'failed' ? NOT_LOADED : status === 'waiting' && threads.length === 0 ? 'Loading the threads…'
      : threads.length === 0 ? 'No threads.' : null;
    this.node.dataset.status = status;
    const parts: HTMLElement[] = [];
    if (note) parts.push(el('p', { className: 'threads-note', text: note }));
    if (threads.length) parts.push(el('ul', { className: 'threads' }, ...threads.map((t) => this.item(t))));
    this.node.replaceChildren(...parts);
  }

  private item(thread: Thread): HTMLElement {
    const file = thread.path.slice(thread.path.lastIndexOf('/') + 1);
    const range = thread.span > 0 ? `lines ${thread.line} to ${thread.line + thread.span}` : `line ${thread.line}`;
    return el('li', { className: 'thread', attrs: { 'data-thread': String(thread.id), 'data-state': thread.state } },
      el('div', { className: 'thread-head' },
        el('span', { className: 'thread-at', text: `${file} ${range}`, attrs: { title: thread.path } }),
        el('span', { className: 'thread-state', text: STATES[thread.state] ?? thread.state })),
      el('ol', { className: 'thread-comments' }, ...thread.comments.map((c) =>
        el('li', { className: 'thread-comment', attrs: { 'data-comment': String(c.id) } },
          el('span', { className: 'comment-author', text: AUTHORS[c.author] ?? c.author }),
          markdownBlock(c.body, this.openLink, () => this.bodies.get(c))))));
  }
}
