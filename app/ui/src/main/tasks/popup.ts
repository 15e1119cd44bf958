// A popup menu over the window: a list of items (with set-off lines, disabled items carrying
// their reason as the tip, check marks and submenus shown in place), opened beside the element
// that asked for it. Escape, a click outside or a pick closes it; the focus goes back.
import { el } from '../../shared/dom.js';

export interface PopupItem {
  label: string;
  name?: string;
  disabled?: boolean;
  tip?: string;
  checked?: boolean;
  separated?: boolean;
  dangerous?: boolean;
  key?: string;
  items?: PopupItem[];
  run?(): void;
}

let shown: { node: HTMLElement; close(): void } | null = null;

export function closePopup(): void {
  shown?.close();
}

function list(items: PopupItem[], close: () => void, label: string): HTMLElement {
  const node = el('ul', { className: 'popup-menu', attrs: { role: 'menu', 'aria-label': label } });
  for (const item of items) {
    if (item.separated) node.append(el('li', { className: 'popup-separator', attrs: { role: 'separator' } }));
    const button = el('button', {
      className: `popup-item${item.dangerous ? ' danger' : ''}`,
      attrs: {
        type: 'button', role: item.checked !== undefined ? 'menuitemcheckbox' : 'menuitem',
        'aria-label': item.name ?? item.label, ...(item.items ? { 'aria-haspopup': 'menu' } : {}),
        ...(item.checked !== undefined ? { 'aria-checked': String(item.checked) } : {}),
        ...(item.tip ? { title: item.tip } : {}),
      },
    }, el('span', { className: 'popup-check', text: item.checked ? '✓' : '' }), el('span', { className: 'popup-label', text: item.label }),
    item.key ? el('span', { className: 'popup-key', text: item.key }) : null);
    button.disabled = item.disabled === true;
    const li = el('li', { attrs: { role: 'none' } }, button);
    if (item.items) {
      const sub = list(item.items, close, item.label);
      sub.hidden = true;
      li.append(sub);
      button.addEventListener('click', () => { sub.hidden = !sub.hidden; (sub.querySelector('button:not([disabled])') as HTMLElement | null)?.focus(); });
    } else {
      button.addEventListener('click', () => { close(); item.run?.(); });
    }
    node.append(li);
  }
  return node;
}

// Opens the menu under `anchor`; a menu shown already closes first.
export function openPopup(anchor: HTMLElement, label: string, items: PopupItem[]): HTMLElement {
  closePopup();
  const before = document.activeElement instanceof HTMLElement ? document.activeElement : anchor;
  const host = el('div', { className: 'popup', attrs: { 'data-menu': label } });
  const outside = (event: Event) => { if (!host.contains(event.target as Node) && event.target !== anchor) close(); };
  const keys = (event: KeyboardEvent) => {
    if (event.key !== 'Escape') return;
    event.preventDefault();
    event.stopPropagation();
    close();
  };
  const close = () => {
    if (shown?.node !== host) return;
    shown = null;
    host.remove();
    document.removeEventListener('pointerdown', outside, true);
    host.removeEventListener('keydown', keys);
    anchor.setAttribute('aria-expanded', 'false');
    if (document.activeElement === document.body || host.contains(document.activeElement)) before.focus();
  };
  host.append(list(items, close, label));
  const box = anchor.getBoundingClientRect();
  host.style.left = `${Math.max(0, Math.min(box.left, window.innerWidth - 260))}px`;
  host.style.top = `${box.bottom + 2}px`;
  document.body.append(host);
  anchor.setAttribute('aria-expanded', 'true');
  document.addEventListener('pointerdown', outside, true);
  host.addEventListener('keydown', keys);
  shown = { node: host, close };
  (host.querySelector('button:not([disabled])') as HTMLElement | null)?.focus();
  return host;
}
