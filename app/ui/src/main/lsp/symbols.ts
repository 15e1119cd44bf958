// "Go to Symbol": the palette in its symbol mode, its entries from the symbol search (the
// outline of the open editors, or the language servers of the scope's projects). The scope
// starts at the selected project and cycles with the palette's scope key.
import type { MainClient } from '../../core/ipc/client.js';
import { SymbolSearch, symbolEntries, symbolNote, type FileOutline, type Scope, type SymbolEntry } from '../../core/lsp/symbols.js';
import type { Frame } from '../frame/frame.js';
import { takeActions } from '../keys/dispatch.js';
import type { MainProjects } from '../projects/projects.js';
import type { EditorBridge } from './bridge.js';

const SCOPES: readonly Scope[] = ['project', 'all', 'pane', 'open'];
const PLACEHOLDER: Record<Scope, string> = {
  project: 'Go to a symbol of this project',
  all: 'Go to a symbol of every project',
  pane: 'Go to a symbol of this file',
  open: 'Go to a symbol of the open files',
};

export interface MainSymbols {
  readonly search: SymbolSearch;
  readonly scope: Scope;
  open(scope?: Scope): void;
}

let started: MainSymbols | null = null;
export const mainSymbols = (): MainSymbols | null => started;

// The files open in editors, the focused one first: each with its model.
export type OpenFiles = () => { model: Parameters<EditorBridge['outline']>[0]; file: { project: number; folder: string; path: string } }[];

export function startSymbols(client: MainClient, frame: Frame, projects: MainProjects, bridge: () => EditorBridge | null,
  openFiles: OpenFiles, openAt: (target: SymbolEntry['target']) => void): MainSymbols {
  let scope: Scope = 'project';
  let active = false;
  let entries: SymbolEntry[] = [];

  const outlines = async (which: 'pane' | 'open'): Promise<FileOutline[]> => {
    const b = bridge();
    if (!b) return [];
    const all = openFiles();
    const editors = which === 'pane' ? all.slice(0, 1) : all;
    return Promise.all(editors.map(async ({ model, file }) => ({
      file: { project: file.project, folder: file.folder, path: file.path }, outline: await b.outline(model, file.path),
    })));
  };

  const search = new SymbolSearch({
    lspSymbols: (args) => client.lspSymbols(args),
    outlines,
    projects: (s) => {
      if (s === 'project') return projects.selected ? [projects.selected.id] : [];
      return projects.list.filter((p) => p.state !== 'archived').map((p) => p.id);
    },
    clock: { setTimeout: (f, ms) => setTimeout(f, ms), clearTimeout: (t) => clearTimeout(t as ReturnType<typeof setTimeout>) },
    onState: () => draw(),
  });

  function draw(): void {
    if (!active) return;
    const state = search.state;
    const query = frame.palette.query;
    const showNames = state.source === 'servers' || scope === 'open';
    entries = state.status === 'done' ? symbolEntries(state, query, showNames) : [];
    frame.palette.setEntries(entries.map((e) => ({
      title: e.title, subtitle: e.subtitle, right: e.right, lead: e.lead, label: e.label,
    })), symbolNote(state, query, entries.length) ?? undefined);
  }

  const owner = {
    get placeholder() { return PLACEHOLDER[scope]; },
    onQuery(query: string) {
      search.update({ active: true, scope, query });
      draw();
    },
    onPick(index: number) {
      const entry = entries[index];
      if (!entry) return;
      frame.palette.close();
      openAt(entry.target);
    },
    onClose() {
      active = false;
      search.update({ active: false, scope, query: '' });
    },
  };

  const open = (at: Scope = 'project') => {
    // Another owner (or this one) closes first, so that its close does not end this search.
    frame.palette.close();
    scope = at;
    active = true;
    frame.palette.show(owner);
  };

  takeActions(window, {
    'go-to-symbol': () => { open('project'); return true; },
    // The palette's scope key, while it shows symbols.
    'search-cycle-scope': () => {
      if (!active) return false;
      scope = SCOPES[(SCOPES.indexOf(scope) + 1) % SCOPES.length]!;
      search.update({ active: true, scope, query: frame.palette.query });
      draw();
      return true;
    },
  });

  started = {
    search,
    get scope() { return scope; },
    open,
  };
  return started;
}
