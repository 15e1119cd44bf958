// The entry script of both windows: the shell adapter, then the module of this window by its
// label, and the show of the window once its page stands.
import { pageShell, type Shell } from './core/shell.js';

async function boot(): Promise<void> {
  const shell = pageShell();
  const root = document.getElementById('app')!;
  // The module of the window, built beside this script (main.js or settings.js).
  const module = shell.label === 'settings' ? './settings.js' : './main.js';
  const view = (await import(module)) as { start(shell: Shell, root: HTMLElement): void };
  view.start(shell, root);
  await shell.showWindow();
}

boot().catch((failure: unknown) => console.error('Brelk cannot start its page:', failure));
