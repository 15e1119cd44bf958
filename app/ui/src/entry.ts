// The entry script of both windows: the scrolling mark for the whole page, then, by the
// window's label, the list of harnesses and that window's module (with the module the two
// windows share) read at the same time, and the module's start.
import './entry.css';
import { loadHarnesses } from './core/harnesses.js';
import { settingsClient } from './core/ipc/client.js';
import { scrollingMark } from './core/scrolling.js';
import { pageShell } from './core/shell.js';

type MainModule = { start(shell: ReturnType<typeof pageShell>, root: HTMLElement): void };
type SettingsModule = {
  start(parts: { native: ReturnType<typeof settingsClient>; root: HTMLElement; html: HTMLElement; scheme: MediaQueryList }): void;
};

function installScrollingMark(): void {
  const mark = scrollingMark({ now: () => performance.now(), setTimeout: (job, ms) => window.setTimeout(job, ms) });
  document.addEventListener('scroll', (event) => {
    const target = event.target === document ? document.documentElement : event.target;
    if (target instanceof Element) mark(target);
  }, { capture: true, passive: true });
}

// The window module's stylesheet, beside its script.
function stylesheet(name: string): void {
  const link = document.createElement('link');
  link.rel = 'stylesheet';
  link.href = `${name}.css`;
  document.head.append(link);
}

// A module built beside this script, by its file name (left to the page, not to the bundler).
const load = <T>(file: string): Promise<T> => import(file) as Promise<T>;

async function boot(): Promise<void> {
  installScrollingMark();
  const shell = pageShell();
  const root = document.getElementById('app')!;
  const harnessesRead = loadHarnesses((command) => shell.invoke(command, {}));
  if (shell.label === 'settings') {
    stylesheet('settings');
    const [settings] = await Promise.all([load<SettingsModule>('./settings.js'), load('./shared.js'), harnessesRead]);
    settings.start({
      native: settingsClient(shell), root, html: document.documentElement,
      scheme: matchMedia('(prefers-color-scheme: dark)'),
    });
  } else {
    stylesheet('main');
    const [main] = await Promise.all([load<MainModule>('./main.js'), load('./shared.js'), harnessesRead]);
    main.start(shell, root);
  }
}

boot().catch((failure: unknown) => console.error('Brelk cannot start its page:', failure));
