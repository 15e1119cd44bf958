// The palette on the commands ("Go to… on the commands"): the window's commands by name with
// their keys, the row that starts an idea from a query that matches none, and, with no project,
// the two ways to make one. A picked command runs where the focus was before the palette opened.
import { commandList, type Command, type CommandRow } from '../../core/ideas/palette.js';
import { firstGlyph } from '../../core/keys/keymap.js';
import { SNOOZE_COMMANDS } from '../../core/projects/snooze.js';
import { registry } from '../../core/keys/registry.js';
import type { KeymapsStore } from '../../core/keys/store.js';
import type { Frame } from '../frame/frame.js';
import type { MainIdeas } from '../ideas/ideas.js';
import type { MainProjects } from '../projects/projects.js';
import { runAction, takeActions } from './dispatch.js';

const SELF = 'go-to-commands';
const PROJECT_COMMANDS = new Set(SNOOZE_COMMANDS.map((c) => c.id));

// The palette's rows for a query and the run of a picked one, for the Go to box on everything.
export interface MainCommands {
  rows(query: string): CommandRow[];
  // Runs the row where `before` had the focus.
  run(row: CommandRow, before: Element | null): void;
}

export function startCommands(frame: Frame, keymaps: KeymapsStore, projects: MainProjects, ideas: MainIdeas): MainCommands {
  // The commands of the whole window; the palette's own command does not list itself.
  const command = (id: string, name: string): Command => ({ id, name, key: firstGlyph(keymaps.state.active, id) });
  // The project commands are listed while a project is selected: they act on it.
  const commands = () => registry.actions.filter((a) => a.context === 'window' && !a.fixed && a.id !== SELF)
    .filter((a) => projects.selected !== null || !PROJECT_COMMANDS.has(a.id))
    .map((a) => command(a.id, a.name));
  const way = (id: string): Command => command(id, registry.actions.find((a) => a.id === id)?.name ?? id);

  const rowsOf = (query: string) => commandList(query, commands(), projects.list.length > 0, { idea: way('idea'), folder: way('open-folder') });
  const run = (row: CommandRow, before: Element | null) => {
    if (row.kind === 'idea') {
      ideas.state.setIdea(row.text);
      ideas.open();
      return;
    }
    const taken = runAction(row.id, { target: before instanceof Element && before.isConnected ? before : null });
    // No view here carries it out (its part of the window is not there yet, or not now).
    if (!taken) console.warn(`Brelk cannot run “${row.title}” here.`);
  };

  const open = () => {
    if (frame.palette.open) frame.palette.close();
    const before = document.activeElement;
    let shown = commandList('', [], true, { idea: way('idea'), folder: way('open-folder') });
    frame.palette.show({
      onQuery: (query) => {
        shown = rowsOf(query);
        frame.palette.setEntries(shown.rows.map((r) => ({ title: r.title, right: r.right })), shown.notes);
      },
      onPick: (index) => {
        const row = shown.rows[index];
        if (!row) return;
        frame.palette.close();
        run(row, before);
      },
    });
  };
  takeActions(window, { [SELF]: (a) => { if (!a.repeat) open(); } });
  return { rows: (query) => rowsOf(query).rows, run };
}
