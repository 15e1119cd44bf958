// The resizable edge between a side place and the Main Stage: dragged with the pointer, or
// moved by the arrow keys when it has the focus. The width lives in a custom property of the
// frame, so the grid follows it.
import { el } from '../../shared/dom.js';

export interface EdgeOptions {
  label: string;
  property: string;        // the frame's custom property of the width, e.g. --sidebar-width
  side: 'start' | 'end';   // where the place lies: dragging towards it narrows it
  width: number;
  min: number;
  max: number;
  // The width settled: at the end of a drag, after an arrow key.
  settled?(width: number): void;
}

export interface Edge {
  readonly node: HTMLElement;
  readonly width: number;
  // A width from the kept layout (kept within the limits); nothing is settled.
  set(width: number): void;
}

const STEP = 16;

export function edge(frame: HTMLElement, options: EdgeOptions): Edge {
  const node = el('div', {
    className: `edge ${options.side}`,
    attrs: { role: 'separator', 'aria-orientation': 'vertical', 'aria-label': options.label, tabindex: '0',
      'aria-valuemin': String(options.min), 'aria-valuemax': String(options.max) },
  });
  let width = options.width;
  const set = (to: number) => {
    width = Math.round(Math.min(options.max, Math.max(options.min, to)));
    frame.style.setProperty(options.property, `${width}px`);
    node.setAttribute('aria-valuenow', String(width));
  };
  set(width);
  node.addEventListener('pointerdown', (event) => {
    if (event.button !== 0) return;
    event.preventDefault();
    node.setPointerCapture(event.pointerId);
    const from = event.clientX;
    const start = width;
    frame.classList.add('resizing');
    node.classList.add('dragging');
    const move = (e: PointerEvent) => set(start + (options.side === 'start' ? e.clientX - from : from - e.clientX));
    const up = () => {
      node.removeEventListener('pointermove', move);
      node.removeEventListener('pointerup', up);
      node.removeEventListener('pointercancel', up);
      frame.classList.remove('resizing');
      node.classList.remove('dragging');
      if (width !== start) options.settled?.(width);
    };
    node.addEventListener('pointermove', move);
    node.addEventListener('pointerup', up);
    node.addEventListener('pointercancel', up);
  });
  node.addEventListener('keydown', (event) => {
    const grow = options.side === 'start' ? 1 : -1;
    const by = { ArrowRight: STEP * grow, ArrowLeft: -STEP * grow }[event.key];
    if (by === undefined) return;
    event.preventDefault();
    const before = width;
    set(width + by);
    if (width !== before) options.settled?.(width);
  });
  return { node, get width() { return width; }, set };
}
