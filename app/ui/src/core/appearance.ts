// The appearance follower: "data-theme" on the root element, "light" or "dark", from the choice
// of View › Appearance, following the system's scheme while the choice is "system".
export type Choice = 'system' | 'light' | 'dark';
export type Appearance = 'light' | 'dark';

// What the follower needs of the media query and of the root element.
export interface SchemeQuery {
  readonly matches: boolean;
  addEventListener(type: 'change', listener: () => void): void;
  removeEventListener(type: 'change', listener: () => void): void;
}
export interface ThemedRoot {
  setAttribute(name: string, value: string): void;
}

export interface Follower {
  change(next: { choice: Choice; appearance: Appearance }): void;
  // The choice kept and the appearance applied last.
  current(): { choice: Choice; appearance: Appearance };
  stop(): void;
}

export function followAppearance(choice: Choice, scheme: SchemeQuery, root: ThemedRoot,
  onApply?: (appearance: Appearance) => void): Follower {
  let kept = choice;
  let applied: Appearance = 'light';
  const apply = (appearance: Appearance) => {
    applied = appearance;
    root.setAttribute('data-theme', appearance);
    onApply?.(appearance);
  };
  const fromSystem = (): Appearance => (scheme.matches ? 'dark' : 'light');
  const onScheme = () => { if (kept === 'system') apply(fromSystem()); };
  apply(kept === 'system' ? fromSystem() : kept);
  scheme.addEventListener('change', onScheme);
  return {
    change: ({ choice: next, appearance }) => {
      kept = next;
      apply(appearance);
    },
    current: () => ({ choice: kept, appearance: applied }),
    stop: () => scheme.removeEventListener('change', onScheme),
  };
}

// The payload of "brelk:appearance" ({choice, appearance}) as the follower takes it, or null.
export function appearanceOf(payload: unknown): { choice: Choice; appearance: Appearance } | null {
  if (typeof payload !== 'object' || payload === null) return null;
  const { choice, appearance } = payload as { choice?: unknown; appearance?: unknown };
  if (choice !== 'system' && choice !== 'light' && choice !== 'dark') return null;
  if (appearance !== 'light' && appearance !== 'dark') return null;
  return { choice, appearance };
}
