// The one place for notices: they stack, newest last, and each closes by its own button. What a
// notice says and offers is its owner's; the place only shows it.
import { el } from '../../shared/dom.js';

export interface NoticeAction {
  label: string;
  run(): void;
}

export interface NoticeContent {
  text: string;
  detail?: string;
  tone?: 'info' | 'warning' | 'error';
  actions?: NoticeAction[];
  // After the notice is closed, by its button or by close().
  onClose?(): void;
}

export interface Notice {
  readonly node: HTMLElement;
  readonly open: boolean;
  close(): void;
}

export const CLOSE_NOTICE = 'Close the notice';

export class Notices {
  readonly node = el('div', { className: 'notices', attrs: { role: 'region', 'aria-label': 'Notices', 'aria-live': 'polite' } });

  show(content: NoticeContent): Notice {
    const close = el('button', { className: 'notice-close', text: '×', attrs: { type: 'button', 'aria-label': CLOSE_NOTICE, title: CLOSE_NOTICE } });
    const actions = (content.actions ?? []).map((action) => {
      const button = el('button', { className: 'button', text: action.label, attrs: { type: 'button' } });
      button.addEventListener('click', () => action.run());
      return button;
    });
    const node = el('div', { className: `notice ${content.tone ?? 'info'}`, attrs: { role: content.tone === 'error' ? 'alert' : 'status' } },
      el('div', { className: 'notice-body' },
        el('p', { className: 'notice-text', text: content.text }),
        content.detail ? el('p', { className: 'notice-detail', text: content.detail }) : null,
        actions.length ? el('div', { className: 'notice-actions' }, ...actions) : null),
      close);
    let open = true;
    const notice: Notice = {
      node,
      get open() { return open; },
      close: () => {
        if (!open) return;
        open = false;
        node.remove();
        content.onClose?.();
      },
    };
    close.addEventListener('click', () => notice.close());
    this.node.append(node);
    return notice;
  }
}
