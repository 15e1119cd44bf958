// The Harnesses section of the Settings window: one row per harness with whether it is set up
// for Brelk, Configure and Remove Brelk's Setup. The requests run one at a time through the
// install queue (../../core/install/queue.ts); outcomes come with the install events.
import { harnesses } from '../../core/harnesses.js';
import { FOOT, InstallQueue, REMOVE, STALE_LEAD, STALE_REST, rowView, type Kind, type Row } from '../../core/install/queue.js';
import { el } from '../../shared/dom.js';
import type { SettingsWindow } from '../window.js';
import '../../shared/codicon.css';
import './harnesses.css';

const COMMANDS: Record<Kind, 'installState' | 'installAdd' | 'installUndo'> = {
  state: 'installState', configure: 'installAdd', remove: 'installUndo',
};
const MARKS: Record<string, string> = { spinner: '', check: '✓', none: '–', error: '⛔', warning: '⚠' };

const svgImage = (svg: string): HTMLImageElement =>
  el('img', { className: 'hn-icon', attrs: { alt: '', src: `data:image/svg+xml;charset=utf-8,${encodeURIComponent(svg)}` } });

interface RowNodes {
  node: HTMLElement;
  line: HTMLElement;
  mark: HTMLElement;
  configure: HTMLButtonElement;
  actions: HTMLButtonElement;
  menu: HTMLElement;
}

export function mountHarnesses(place: HTMLElement, win: SettingsWindow): () => void {
  const list = harnesses();
  const callout = el('div', { className: 'callout hn-stale', attrs: { role: 'alert', hidden: '' } },
    el('span', { className: 'sign', text: '⚠', attrs: { 'aria-hidden': 'true' } }),
    el('p', {}, el('strong', { text: STALE_LEAD }), ' ', STALE_REST));
  const rowsNode = el('div', { className: 'sg-rows hn-rows' });
  const container = el('section', { className: 'sg-group hn-group', attrs: { 'aria-label': 'Harnesses', tabindex: '-1' } },
    rowsNode, el('p', { className: 'sg-foot', text: FOOT }));
  place.replaceChildren(callout, container);
  const nodes = new Map<string, RowNodes>();

  const closeMenus = () => {
    for (const n of nodes.values()) {
      n.menu.hidden = true;
      n.actions.setAttribute('aria-expanded', 'false');
    }
  };

  const draw = () => {
    callout.hidden = !q.stale;
    for (const row of q.rows) drawRow(row);
    win.frame.fit();
  };
  const drawRow = (row: Row) => {
    const n = nodes.get(row.id)!;
    const v = rowView(row, q.stale);
    n.line.textContent = v.placeholder ? '' : v.line;
    n.line.classList.toggle('placeholder', v.placeholder);
    if (v.placeholder) n.line.setAttribute('aria-label', v.line);
    else n.line.removeAttribute('aria-label');
    n.node.dataset.status = row.status ?? 'unset';
    n.node.dataset.pending = row.pending ?? '';
    n.mark.dataset.mark = v.mark ?? '';
    n.mark.textContent = v.mark ? MARKS[v.mark]! : '';
    n.configure.hidden = !v.configure.shown;
    n.configure.disabled = v.configure.disabled;
    n.configure.classList.toggle('primary', v.configure.primary);
    n.configure.setAttribute('aria-label', v.configure.label);
    if (v.configure.described) n.configure.setAttribute('aria-describedby', n.line.id);
    else n.configure.removeAttribute('aria-describedby');
    n.actions.hidden = !v.actions.shown;
    n.actions.disabled = v.actions.disabled;
    if (n.actions.hidden || n.actions.disabled) {
      n.menu.hidden = true;
      n.actions.setAttribute('aria-expanded', 'false');
    }
  };

  const q = new InstallQueue(list, {
    call: (kind, harness) => win.client.call(COMMANDS[kind], { harness }),
    changed: () => { if (nodes.size === list.length) draw(); },
    focus: (harness) => {
      const b = nodes.get(harness)?.configure;
      if (b && !b.hidden && !b.disabled) b.focus();
    },
    focusSection: () => container.focus(),
  });

  list.forEach((h, i) => {
    const lineId = `hn-line-${i}`;
    const line = el('span', { className: 'hn-line', attrs: { id: lineId } });
    const mark = el('span', { className: 'hn-mark', attrs: { 'aria-hidden': 'true' } });
    const configure = el('button', { className: 'button hn-configure', text: 'Configure', attrs: { type: 'button' } });
    const actions = el('button', {
      className: 'button hn-actions', text: '⋯',
      attrs: { type: 'button', 'aria-label': `Actions of ${h.name}`, 'aria-haspopup': 'menu', 'aria-expanded': 'false' },
    });
    const remove = el('button', { className: 'hn-item danger', text: REMOVE, attrs: { type: 'button', role: 'menuitem' } });
    const menu = el('div', { className: 'hn-menu', attrs: { role: 'menu', 'aria-label': `Actions of ${h.name}`, hidden: '' } }, remove);
    const node = el('div', { className: 'sg-row hn-row', attrs: { 'data-harness': h.id, 'data-row': h.name } },
      el('div', { className: 'sg-label hn-name' }, h.icon ? svgImage(h.icon) : null, el('span', { text: h.name })),
      el('div', { className: 'hn-status' }, mark, line),
      el('div', { className: 'sg-control hn-buttons' }, configure, el('span', { className: 'hn-menu-box' }, actions, menu)));
    rowsNode.append(node);
    nodes.set(h.id, { node, line, mark, configure, actions, menu });
    configure.addEventListener('click', () => q.queue(h.id, 'configure', true));
    actions.addEventListener('click', () => {
      const open = menu.hidden;
      closeMenus();
      menu.hidden = !open;
      actions.setAttribute('aria-expanded', open ? 'true' : 'false');
      if (open) remove.focus();
    });
    menu.addEventListener('keydown', (e) => {
      if (e.key !== 'Escape') return;
      e.stopPropagation();
      closeMenus();
      actions.focus();
    });
    remove.addEventListener('click', () => {
      closeMenus();
      q.queue(h.id, 'remove', true);
    });
  });
  const outside = (e: MouseEvent) => {
    if (!(e.target instanceof Element) || !e.target.closest('.hn-menu-box')) closeMenus();
  };
  document.addEventListener('mousedown', outside);
  draw();

  const stops = [
    win.client.onInstall((e) => q.event(e.harness, e.status, e.reason)),
    win.client.onConnection((s) => { if ((s as { state?: unknown }).state === 'connected') q.connected(); }),
  ];
  // Each time the section shows (the frame unhides its place), every row that waits for
  // nothing is checked.
  const shows = new MutationObserver(() => { if (!place.hidden) q.shown(); });
  shows.observe(place, { attributes: true, attributeFilter: ['hidden'] });
  q.shown();
  return () => {
    for (const stop of stops) stop();
    shows.disconnect();
    document.removeEventListener('mousedown', outside);
  };
}
