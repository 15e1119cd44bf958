// The sheet of the homes that hold task lists: the stores the command-line program lists and the
// project's repositories, each with its entries and an Attach button, the state of the read and
// a button to read again. The snapshot stays while the sheet is away; closing the sheet stops
// the browse targets of the last read.
import type { MainClient } from '../../core/ipc/client.js';
import { consoleLog } from '../../core/log.js';
import { isObject, isString, type Obj } from '../../core/read.js';
import { CANNOT_ATTACH } from '../../core/specs/attach.js';
import { StoresSheet } from '../../core/specs/sheet.js';
import { el } from '../../shared/dom.js';
import type { Frame } from '../frame/frame.js';

const log = consoleLog;

export interface StoresView {
  readonly sheet: StoresSheet;
  // Opens the sheet for a project; false when another sheet is shown.
  open(project: number, attached: () => void): boolean;
}

export function storesView(client: MainClient, frame: Frame): StoresView {
  const sheet = new StoresSheet(client, log);

  const homeNode = (project: number, home: Obj, ticket: string, attached: () => void): HTMLElement => {
    const entries = Array.isArray(home.entries) ? home.entries.filter(isObject) : [];
    const list = el('ul', { className: 'stores-entries' }, ...entries.map((e) => {
      const attach = el('button', { className: 'button', text: e.held === true ? 'Attached' : 'Attach', attrs: { type: 'button' } });
      attach.disabled = e.held === true;
      attach.addEventListener('click', () => {
        attach.disabled = true;
        client.specAttach({ project, ticket, picks: [{ home: home.id, name: e.name, format: e.format }] })
          .then(() => { attach.textContent = 'Attached'; attached(); },
            (failure: unknown) => {
              log(CANNOT_ATTACH, failure);
              attach.disabled = false;
              frame.notices.show({ text: CANNOT_ATTACH, tone: 'warning' });
            });
      });
      return el('li', { className: 'stores-entry', attrs: { 'data-entry': String(e.name) } },
        el('span', { className: 'name', text: String(e.name) }), attach);
    }));
    return el('section', { className: 'stores-home', attrs: { 'data-home': String(home.id) } },
      el('h4', { text: String(home.name ?? home.id) }),
      isString(home.error) ? el('p', { className: 'stores-error', text: home.error }) : null,
      entries.length ? list : el('p', { className: 'stores-none', text: 'No specs here.' }));
  };

  return {
    sheet,
    open(project, attached) {
      if (sheet.project !== project) {
        // Another project's repositories: its snapshot and its read are its own.
        sheet.project = project;
        sheet.snapshot = null;
        sheet.forgetRead();
      }
      const body = el('div', { className: 'stores-body' });
      const status = el('p', { className: 'stores-status', attrs: { role: 'status' } });
      const again = el('button', { className: 'button', text: 'Read Again', attrs: { type: 'button' } });
      const close = el('button', { className: 'button', text: 'Done', attrs: { type: 'button' } });
      const view = el('div', { className: 'stores-sheet' }, el('h3', { text: 'Spec Stores' }), status, body,
        el('div', { className: 'stores-buttons' }, again, close));
      const draw = () => {
        const snap = sheet.snapshot;
        status.textContent = sheet.status === 'reading' ? 'Reading the stores…'
          : sheet.status === 'failed' ? 'Brelk cannot read the stores.'
          : isString(snap?.off) ? `openspec ${snap.off}` : '';
        const ticket = isString(snap?.ticket) ? snap.ticket : '';
        const homes = [...((snap?.stores as Obj[] | undefined) ?? []), ...((snap?.repos as Obj[] | undefined) ?? [])].filter(isObject);
        body.replaceChildren(...homes.map((h) => homeNode(project, h, ticket, attached)));
        again.disabled = sheet.status === 'reading';
      };
      const stop = sheet.subscribe(draw);
      const shown = frame.sheets.open(view, {
        label: 'Spec Stores',
        onClose: () => { stop(); void sheet.leave(); },
      });
      if (!shown) {
        stop();
        return false;
      }
      again.addEventListener('click', () => { void sheet.read(); });
      close.addEventListener('click', () => shown.close());
      draw();
      void sheet.enter();
      return true;
    },
  };
}
