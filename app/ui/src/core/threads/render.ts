// Rendered comment bodies, kept by comment id: a body is rendered once by the one markdown
// renderer of outside text, again only when the comment's body changed. The thread store drops a
// comment's rendering when it drops the comment, and all of them on a new epoch.
import { renderMarkdown } from '../markdown.js';
import type { RenderedCache } from './store.js';

export class RenderedBodies implements RenderedCache {
  private readonly kept = new Map<number, { body: string; html: string }>();

  constructor(private readonly render: (source: string) => string = renderMarkdown) {}

  get(comment: { id: number; body: string }): string {
    const hit = this.kept.get(comment.id);
    if (hit && hit.body === comment.body) return hit.html;
    const html = this.render(comment.body);
    this.kept.set(comment.id, { body: comment.body, html });
    return html;
  }

  has(comment: number): boolean {
    return this.kept.has(comment);
  }

  get size(): number {
    return this.kept.size;
  }

  drop(comment: number): void {
    this.kept.delete(comment);
  }

  clear(): void {
    this.kept.clear();
  }
}
