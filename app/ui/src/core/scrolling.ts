// The scrolling mark: the class "scrolling" on an element from its first scroll until 800 ms
// after its latest one (scrollbars that show only while scrolling key on it).
export const SCROLL_MARK_MS = 800;

export interface Marked {
  classList: { add(name: string): void; remove(name: string): void };
}
export interface Clock {
  now(): number;
  setTimeout(job: () => void, ms: number): unknown;
}

// The handler of one scroll of `target`; install it for the whole document.
export function scrollingMark(clock: Clock): (target: Marked) => void {
  const until = new Map<Marked, number>();
  const arm = (target: Marked, ms: number) => clock.setTimeout(() => {
    const left = (until.get(target) ?? 0) - clock.now();
    if (left > 0) arm(target, left);
    else {
      until.delete(target);
      target.classList.remove('scrolling');
    }
  }, ms);
  return (target) => {
    const marked = until.has(target);
    until.set(target, clock.now() + SCROLL_MARK_MS);
    if (marked) return;
    target.classList.add('scrolling');
    arm(target, SCROLL_MARK_MS);
  };
}
