// The main window's notice strip: one notice at a time, the first kind not closed in the kinds'
// order (core/records/notices.ts), with a close button for the kinds that have one. Closing a
// kind hides it for the life of the window; closing "movedAside" while the connection still
// reports that notice also closes it at the daemon. The two kinds of the connection state
// ("newerSchema", "held") are set by the connection's own views, which give their texts.
import { CLOSABLE, pick, textOf, type Kind, type StripState } from '../core/records/index.js';
import { el } from '../shared/dom.js';

export const CLOSE_LABEL = 'Close the notice';
export const CANNOT_CLOSE = 'Brelk cannot close the notice.';

export class NoticeStrip {
  readonly node = el('div', { className: 'notice-strip', attrs: { role: 'status', 'aria-live': 'polite', hidden: '' } });
  private state: StripState = {
    newerSchema: false, held: false, started: null, last: null, connection: [], diskFull: false, connectionDisk: false,
    restore: false, restoreItems: false, closed: new Set<Kind>(),
  };

  constructor(private readonly closeAtDaemon: () => Promise<unknown>) {}

  get shown(): Kind | null {
    return (this.node.dataset.kind as Kind | undefined) ?? null;
  }

  update(change: Partial<Omit<StripState, 'closed'>>): void {
    this.state = { ...this.state, ...change };
    this.render();
  }

  close(kind: Kind): void {
    this.state = { ...this.state, closed: new Set([...this.state.closed, kind]) };
    if (kind === 'movedAside' && this.state.connection.some((n) => n.kind === 'movedAside')) {
      this.closeAtDaemon().catch((failure: unknown) => console.error(CANNOT_CLOSE, failure));
    }
    this.render();
  }

  private render(): void {
    const shown = pick(this.state);
    const text = shown ? textOf(shown) : null;
    if (!shown || !text) {
      this.node.hidden = true;
      delete this.node.dataset.kind;
      this.node.replaceChildren();
      return;
    }
    const kind = shown.kind;
    const body = el('p', { className: 'notice-strip-text' }, el('strong', { text: text.lead }), text.rest);
    let close: HTMLElement | null = null;
    if (CLOSABLE.has(kind)) {
      close = el('button', { className: 'notice-strip-close', text: '✕', attrs: { type: 'button', 'aria-label': CLOSE_LABEL, title: CLOSE_LABEL } });
      close.addEventListener('click', () => this.close(kind));
    }
    this.node.dataset.kind = kind;
    this.node.hidden = false;
    const sign = el('span', { className: 'notice-strip-sign', text: '⚠', attrs: { 'aria-hidden': 'true' } });
    this.node.replaceChildren(...[sign, body, close].filter((n): n is HTMLElement => n !== null));
  }
}
