// The view choices of this window (line wrap in the viewer and the diff view, the diff view side
// by side), which every editor follows; the window's state restores and writes them.
import { Store } from '../core/records/store.js';
import { ViewChoices, type ViewChoice, type ViewKey } from '../core/records/view.js';

export const viewChoices = new ViewChoices();
export const viewOptions = new Store<ViewChoice>(viewChoices.value);
const switchedBy = new Set<(value: ViewChoice) => void>();

// The user switched an option: the editors follow, the state writes it.
export function switchView(key: ViewKey): void {
  const value = viewChoices.switch(key);
  viewOptions.set(value);
  for (const listener of [...switchedBy]) listener(value);
}

export function onViewSwitched(listener: (value: ViewChoice) => void): () => void {
  switchedBy.add(listener);
  return () => switchedBy.delete(listener);
}
