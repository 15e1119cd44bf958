// The main window's word on whether the default harness has Brelk's tools, and the notice the
// Threads tab shows above its threads when it has not (known false, never while unknown).
import { harnesses } from '../../core/harnesses.js';
import { InstalledFlag, NOTICE_LEAD, manualDelivery, noticeRest, noticeShows } from '../../core/install/flag.js';
import type { MainClient } from '../../core/ipc/client.js';
import { el } from '../../shared/dom.js';
import type { MainThreads } from '../threads/threads.js';
import { openSettings } from '../relays.js';
import './install.css';

export interface MainInstall {
  flag: InstalledFlag;
  draw(): void;
}

let started: MainInstall | null = null;

export function mainInstall(): MainInstall | null {
  return started;
}

export function startInstall(client: MainClient, threads: MainThreads): MainInstall {
  const first = () => harnesses()[0];
  const flag = new InstalledFlag(first, () => client.installRecord());
  // The projects whose notice the user closed, while the window lives.
  const closed = new Set<number>();
  const slot = threads.panel.harnessSlot;

  const draw = () => {
    const project = threads.panel.shown;
    const list = project === null ? [] : threads.store.threads(project);
    const h = first();
    if (project === null || !h || !noticeShows(flag.value, closed.has(project), list)) {
      if (slot.firstChild) slot.replaceChildren();
      return;
    }
    const close = el('button', { className: 'button harness-notice-close', text: '×', attrs: { type: 'button', 'aria-label': 'Close the notice', title: 'Close the notice' } });
    const settings = el('button', { className: 'button', text: 'Open Settings…', attrs: { type: 'button' } });
    close.addEventListener('click', () => {
      closed.add(project);
      draw();
    });
    settings.addEventListener('click', () => { void openSettings(client, 'harnesses'); });
    slot.replaceChildren(el('div', { className: 'harness-notice', attrs: { role: 'note' } },
      el('p', {}, el('strong', { text: NOTICE_LEAD }), ' ', noticeRest(h.name, manualDelivery(list))),
      el('div', { className: 'harness-notice-actions' }, settings, close)));
  };

  flag.listen(draw);
  threads.store.subscribe(draw);
  client.onInstall((e) => flag.event(e.harness, e.status));
  const connected = () => { void flag.connected(); };
  client.onConnection((s) => { if (s.state === 'connected') connected(); });
  client.connectionGet().then((now) => {
    const s = (now as { state?: { state?: unknown } }).state;
    if (s?.state === 'connected') connected();
  }, () => { /* the connection line logs it */ });
  // The panel's project changes through the threads' select: draw after each.
  const select = threads.select;
  threads.select = (project) => {
    select(project);
    draw();
  };
  started = { flag, draw };
  draw();
  return started;
}
