// A thread as the threads panel lists it: its file and line, its state and its comments, whose
// bodies come through the cache of rendered bodies.
import './threads.css';
import { rowPlace } from '../../core/threads/panel.js';
import type { RenderedBodies } from '../../core/threads/render.js';
import type { Thread } from '../../core/threads/store.js';
import { commentAuthor } from '../../core/threads/text.js';
import { el } from '../../shared/dom.js';
import { markdownBlock } from '../../shared/markdown.js';

const STATES: Record<string, string> = { pending: 'Not sent', open: 'Open', fixed: 'Fixed', resolved: 'Resolved' };

// Who wrote a comment, as text; the role word is its tip when the name is another.
const authorMark = (c: { author: string; identity?: unknown; github?: unknown }) => {
  const { name, role } = commentAuthor(c);
  return el('span', { className: 'comment-author', text: name, attrs: name === role ? {} : { title: role } });
};

// One thread as the lists show it: its file and range, its state and its comments.
export function threadItem(thread: Thread, bodies: RenderedBodies, openLink: (url: string) => void): HTMLElement {
  // A row too narrow for its place names it whole in its tip.
  const place = rowPlace(thread);
  return el('li', { className: 'thread', attrs: { 'data-thread': String(thread.id), 'data-state': thread.state } },
    el('div', { className: 'thread-head' },
      el('span', { className: 'thread-at', text: place, attrs: { title: thread.kind === 'pull' ? (typeof thread.title === 'string' ? `${place}: ${thread.title}` : place) : thread.path } }),
      el('span', { className: 'thread-state', text: STATES[thread.state] ?? thread.state })),
    el('ol', { className: 'thread-comments' }, ...thread.comments.map((c) =>
      el('li', { className: 'thread-comment', attrs: { 'data-comment': String(c.id) } },
        authorMark(c),
        markdownBlock(c.body, openLink, () => bodies.get(c))))));
}
