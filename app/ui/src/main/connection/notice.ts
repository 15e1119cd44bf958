// The connection notice of the main window: at most one, in the frame's notice area beside the
// notice strip. What it says and offers comes from core/connection/notice.ts; this view only
// draws it (a neutral notice as a status, a flagged one as an alert) and runs its buttons.
import type { ConnectionState } from '../../core/checks.js';
import {
  BUTTONS, failureLine, NoticeFollower, type Clock, type ConnectionNotice, type NoticeAction,
} from '../../core/connection/notice.js';
import type { MainClient } from '../../core/ipc/client.js';
import { firstGlyph } from '../../core/keys/keymap.js';
import type { KeymapsStore } from '../../core/keys/store.js';
import type { Store } from '../../core/records/store.js';
import { el } from '../../shared/dom.js';
import './connection.css';

const clock: Clock = {
  set: (run, ms) => setTimeout(run, ms),
  clear: (handle) => clearTimeout(handle as ReturnType<typeof setTimeout>),
};

export class ConnectionNoticeView {
  readonly node = el('div', { className: 'connection-notice', attrs: { hidden: '' } });
  readonly follower: NoticeFollower;

  constructor(private readonly client: MainClient) {
    this.follower = new NoticeFollower((notice) => this.render(notice), clock);
  }

  private render(notice: ConnectionNotice | null): void {
    if (!notice) {
      this.node.hidden = true;
      delete this.node.dataset.row;
      this.node.removeAttribute('role');
      this.node.replaceChildren();
      return;
    }
    this.node.hidden = false;
    this.node.dataset.row = notice.row;
    this.node.dataset.tone = notice.tone;
    this.node.setAttribute('role', notice.tone === 'flagged' ? 'alert' : 'status');
    const rest = notice.rest.map((segment) => (typeof segment === 'string' ? segment : el('code', { className: 'connection-notice-path', text: segment.path })));
    const text = el('p', { className: 'connection-notice-text' }, el('strong', { text: notice.lead }), ...rest);
    const buttons = notice.actions.map((action) => this.button(action));
    this.node.replaceChildren(text, ...(buttons.length ? [el('div', { className: 'connection-notice-actions' }, ...buttons)] : []));
  }

  private button(action: NoticeAction): HTMLElement {
    const b = BUTTONS[action];
    const button = el('button', { className: 'button', text: b.label, attrs: { type: 'button', 'aria-label': b.name, 'data-action': action } });
    // A failure is logged; the notice stays as the state says, and its buttons with it.
    button.addEventListener('click', () => {
      this.client.call(b.method).catch((failure: unknown) => console.error(failureLine(action), failure));
    });
    return button;
  }
}

// Mounts the notice into the notice area and follows the connection, the page's load (the
// answer of the window's state), the daemon's log path and the key bound to quitting.
export function startConnectionNotice(client: MainClient, area: HTMLElement, ready: Store<boolean>,
  keymaps: KeymapsStore): ConnectionNoticeView {
  const view = new ConnectionNoticeView(client);
  area.append(view.node);
  const f = view.follower;
  const quitKey = () => f.set({ quitKey: firstGlyph(keymaps.state.active, 'quit') });
  quitKey();
  keymaps.subscribe(quitKey);
  f.set({ loaded: ready.value });
  ready.follow((loaded) => f.set({ loaded }));
  // An event that came before the answer of connection_get is newer than it.
  let seen = false;
  client.onConnection((state) => { seen = true; f.follow(state); });
  client.connectionGet().then((now) => {
    const o = now as { state: ConnectionState | null; log?: unknown };
    if (typeof o.log === 'string') f.set({ log: o.log });
    if (o.state && !seen) f.follow(o.state);
  }, (failure: unknown) => console.error('Brelk cannot read the state of the connection.', failure));
  return view;
}
