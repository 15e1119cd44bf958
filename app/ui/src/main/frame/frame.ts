// The main window's frame: the fixed places on one grid, as a desktop workbench lays them out
// (the project list at the left, the Main Stage in the middle, the Inspector at the right, the
// status bar at the bottom), and the layers over them (notices, the sheet container, the "Go
// to…" palette, the ask dialog). Every place is an interface that other modules mount their
// views into; the frame knows no domain. The places carry the contexts of keys (data-keys) that
// hold inside them.
//
//   frame.sidebar.mount(view)          the project list's place
//   frame.stage.mount(view)            the panes' place (context main-pane)
//   frame.inspector.tab(id).mount(v)   the Inspector's tabs; .show(id), .current, .onShow(f)
//   frame.status.add(item, side)       an item of the status bar, at its start or its end
//   frame.notices.show({...})          a notice, stacked with the others, each closable
//   frame.sheets.open(view, {...})     one modal sheet at a time (null while one is shown)
//   frame.palette.show(owner)          the palette box, filled by its owner
//   frame.ask({...})                   the ask dialog: true for the confirming button
import './frame.css';
import { el } from '../../shared/dom.js';
import { ask, type Question } from './ask.js';
import { edge, type Edge } from './edge.js';
import { Inspector } from './inspector.js';
import { withKeys } from './keys.js';
import { Notices } from './notices.js';
import { Palette } from './palette.js';
import { place, type Place } from './place.js';
import { Sheets } from './sheets.js';

export type Side = 'sidebar' | 'stage' | 'inspector';

// The widths of the two side places, as the layout keeps them.
export interface Widths {
  sidebar: number;
  inspector: number;
}

export class StatusBar {
  readonly node: HTMLElement;
  private readonly start = el('div', { className: 'status-start' });
  private readonly end = el('div', { className: 'status-end' });

  constructor() {
    this.node = el('footer', { className: 'status-bar', attrs: { 'aria-label': 'Status' } }, this.start, this.end);
  }

  add(item: HTMLElement, side: 'start' | 'end' = 'start'): () => void {
    item.classList.add('status-item');
    (side === 'start' ? this.start : this.end).append(item);
    return () => item.remove();
  }
}

export class Frame {
  readonly node: HTMLElement;
  readonly sidebar: Place;
  readonly stage: Place;
  readonly inspector = new Inspector();
  readonly status = new StatusBar();
  readonly notices = new Notices();
  readonly sheets: Sheets;
  readonly palette: Palette;
  private readonly edges: { sidebar: Edge; inspector: Edge };
  private readonly widthListeners = new Set<(widths: Widths) => void>();

  constructor() {
    const sidebar = withKeys(el('nav', { className: 'sidebar', attrs: { 'aria-label': 'Sidebar' } }), 'list');
    const stage = withKeys(el('section', { className: 'stage', attrs: { 'aria-label': 'Main Stage' } }), 'main-pane');
    const layers = el('div', { className: 'layers' });
    this.node = el('div', { className: 'frame' });
    const settled = () => { for (const listener of [...this.widthListeners]) listener(this.widths()); };
    this.edges = {
      sidebar: edge(this.node, { label: 'Sidebar width', property: '--sidebar-width', side: 'start', width: 248, min: 160, max: 480, settled }),
      inspector: edge(this.node, { label: 'Inspector width', property: '--inspector-width', side: 'end', width: 340, min: 240, max: 640, settled }),
    };
    this.node.append(
      sidebar,
      this.edges.sidebar.node,
      stage,
      this.edges.inspector.node,
      this.inspector.node,
      this.status.node,
      this.notices.node,
      layers,
    );
    this.sidebar = place(sidebar);
    this.stage = place(stage);
    this.sheets = new Sheets(layers);
    this.palette = new Palette(layers);
  }

  ask(question: Question): Promise<boolean> {
    return ask(this.sheets, question);
  }

  widths(): Widths {
    return { sidebar: this.edges.sidebar.width, inspector: this.edges.inspector.width };
  }

  // Widths from the kept layout; a member that is not a number keeps its width.
  setWidths(widths: Partial<Record<keyof Widths, unknown>>): void {
    for (const side of ['sidebar', 'inspector'] as const) {
      const w = widths[side];
      if (typeof w === 'number' && Number.isFinite(w)) this.edges[side].set(w);
    }
  }

  // Each width the user settles on (by the pointer or the keys).
  onWidths(listener: (widths: Widths) => void): () => void {
    this.widthListeners.add(listener);
    return () => this.widthListeners.delete(listener);
  }

  setShown(side: Side, shown: boolean): void {
    this.node.classList.toggle(`no-${side}`, !shown);
  }

  shown(side: Side): boolean {
    return !this.node.classList.contains(`no-${side}`);
  }
}

// Whether the user works the page by keys or by the pointer, on the page (data-input): the
// focus ring shows whenever keys move the focus, also where the engine's own rule of
// :focus-visible would not (a focus moved by a view's key handler after a click).
function followInput(): void {
  const page = document.documentElement;
  document.addEventListener('keydown', (event) => {
    if (!['Shift', 'Control', 'Alt', 'Meta'].includes(event.key)) page.dataset.input = 'keys';
  }, { capture: true });
  document.addEventListener('pointerdown', () => { page.dataset.input = 'pointer'; }, { capture: true });
}

// The frame, in place of what the root showed.
export function mountFrame(root: HTMLElement): Frame {
  const frame = new Frame();
  root.replaceChildren(frame.node);
  followInput();
  return frame;
}
