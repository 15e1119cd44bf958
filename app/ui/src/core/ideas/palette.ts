// What the commands palette lists for a query: the window's commands whose names hold every word
// of the query; when a query matches none, the one row that starts an idea from it. With no
// project at all and nothing typed, the list stays empty and its note names the two ways to make
// one, with their keys.
export interface Command {
  id: string;
  name: string;
  // The first key of the command in the active keymap ("" when it has none).
  key: string;
}

export type CommandRow =
  | { kind: 'command'; id: string; title: string; right: string }
  | { kind: 'idea'; title: string; right: 'Start'; text: string };

export interface CommandList {
  rows: CommandRow[];
  notes: string[];
}

export const ideaTitle = (text: string) => `Start from an Idea “${text}”`;

// The note of the empty list with no project; an action without a key is named instead.
export function noProjectNotes(idea: Command, folder: Command): string[] {
  return [`${idea.key || idea.name} starts one from an idea.`, `${folder.key || folder.name} opens a folder.`];
}

const words = (text: string): string[] => text.toLowerCase().split(/\s+/).filter((w) => w !== '');

export function commandList(query: string, commands: readonly Command[], hasProjects: boolean,
  ways: { idea: Command; folder: Command }): CommandList {
  const text = query.trim();
  if (text === '' && !hasProjects) return { rows: [], notes: noProjectNotes(ways.idea, ways.folder) };
  const wanted = words(text);
  const rows: CommandRow[] = commands
    .filter((c) => { const name = c.name.toLowerCase(); return wanted.every((w) => name.includes(w)); })
    .map((c) => ({ kind: 'command', id: c.id, title: c.name, right: c.key }));
  if (rows.length === 0 && text !== '') rows.push({ kind: 'idea', title: ideaTitle(text), right: 'Start', text });
  return { rows, notes: [] };
}
