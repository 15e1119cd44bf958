// A change of the appearance choice from the Settings page: applied in the page at once, then
// asked of the native side with "appearance_set"; a failure is logged and puts the choice before
// back, unless the choice changed again meanwhile.
import type { Appearance, Choice } from '../../core/appearance.js';
import type { Log } from '../../core/log.js';

export const CANNOT_CHANGE_APPEARANCE = 'Brelk cannot change the appearance.';

export interface ChoiceDeps {
  current(): { choice: Choice; appearance: Appearance };
  apply(next: { choice: Choice; appearance: Appearance }): void;
  set(choice: Choice): Promise<unknown>;
  // The appearance of the system, for the choice "system".
  system(): Appearance;
  log: Log;
}

export async function changeChoice(next: Choice, deps: ChoiceDeps): Promise<void> {
  const before = deps.current();
  const applied = { choice: next, appearance: next === 'system' ? deps.system() : next };
  deps.apply(applied);
  try {
    await deps.set(next);
  } catch (failure) {
    deps.log(CANNOT_CHANGE_APPEARANCE, failure);
    const now = deps.current();
    if (now.choice === applied.choice && now.appearance === applied.appearance) deps.apply(before);
  }
}
