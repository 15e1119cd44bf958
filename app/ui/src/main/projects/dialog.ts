// The "New Worktree Project" dialog in the frame's sheet container. Its state is the core's
// WorktreeDialog; this module draws it and carries the user's edits there. Every text from
// outside (names, branches, folders, facts, error lines) goes in as textContent.
import type { MainClient } from '../../core/ipc/client.js';
import {
  EACH_FROM_ZERO, WorktreeDialog, candidateFact, candidateLabel, type AgentShape, type Timers,
} from '../../core/projects/worktree.js';
import { el } from '../../shared/dom.js';
import type { Frame } from '../frame/frame.js';

const timers: Timers = {
  set: (run, ms) => window.setTimeout(run, ms),
  clear: (handle) => window.clearTimeout(handle as number),
};

export interface DialogOptions {
  client: MainClient;
  frame: Frame;
  project: number;
  agents: readonly AgentShape[];
  // The text the dialog opens with (a name).
  name?: string;
  canAct(): boolean;
  // The answered project record of a start that went through.
  started(record: Record<string, unknown>): void;
}

// Opens the dialog; false when another sheet is shown.
export function openWorktreeDialog(o: DialogOptions): boolean {
  if (o.frame.sheets.current) return false;
  let draw = () => {};
  const state = new WorktreeDialog({
    timers, canAct: o.canAct, agents: o.agents,
    preview: (fields) => o.client.projectWorktreePreview({ project: o.project, ...fields }),
    start: (fields) => o.client.projectWorktreeStart({ project: o.project, ...fields }),
    changed: () => draw(),
  });
  const field = (label: string, control: HTMLElement) =>
    el('label', { className: 'worktree-field' }, el('span', { className: 'worktree-label', text: label }), control);

  const text = el('textarea', { className: 'worktree-text', attrs: { rows: '3', name: 'name-or-prompt', 'aria-label': 'Name or prompt' } });
  const agent = el('select', { className: 'worktree-agent', attrs: { name: 'agent', 'aria-label': 'Agent' } });
  for (const a of o.agents) agent.append(el('option', { text: (a as { name?: string }).name ?? a.id, attrs: { value: a.id } }));
  agent.append(el('option', { text: 'No agent', attrs: { value: '' } }));
  agent.value = '';
  const branch = el('input', { className: 'worktree-branch', attrs: { type: 'text', name: 'branch', 'aria-label': 'Branch', spellcheck: 'false' } });
  const startFrom = el('select', { className: 'worktree-start', attrs: { name: 'start', 'aria-label': 'Start from' } });
  const covers = el('div', { className: 'worktree-covers', attrs: { role: 'group', 'aria-label': 'Covers' } });
  const folder = el('div', { className: 'worktree-folder' });
  const status = el('div', { className: 'worktree-status', attrs: { role: 'status', 'aria-live': 'polite' } });
  const cancel = el('button', { className: 'button', text: 'Cancel', attrs: { type: 'button' } });
  const startButton = el('button', { className: 'button primary', text: 'Start Project', attrs: { type: 'button', name: 'start-project' } });
  const view = el('form', { className: 'worktree-dialog', attrs: { 'data-dialog': 'new-worktree-project' } },
    el('h2', { className: 'ask-message', text: 'New Worktree Project' }),
    field('Name or prompt', text), field('Agent', agent), field('Branch', branch), field('Start from', startFrom),
    el('div', { className: 'worktree-field' }, el('span', { className: 'worktree-label', text: 'Covers' }), covers),
    folder, el('p', { className: 'worktree-note', text: EACH_FROM_ZERO }), status,
    el('div', { className: 'ask-buttons' }, cancel, startButton));

  const sheet = o.frame.sheets.open(view, { label: 'New Worktree Project', focus: text, onClose: () => state.close() });
  if (!sheet) return false;

  let drawnStart = '';
  draw = () => {
    const busy = state.starting;
    for (const control of [text, agent, branch, startFrom]) control.disabled = busy;
    if (state.typedBranch === null) branch.value = state.branch;
    // "Start from" offers only HEAD when every repository falls back to it; the value sent stays.
    const offers = state.onlyHead() ? 'head' : 'both';
    if (offers !== drawnStart) {
      drawnStart = offers;
      startFrom.replaceChildren(
        ...(offers === 'both' ? [el('option', { text: 'Default branch', attrs: { value: 'default' } })] : []),
        el('option', { text: 'HEAD', attrs: { value: 'head' } }));
    }
    startFrom.value = offers === 'head' ? 'head' : state.startKind;
    covers.replaceChildren(...(state.preview?.candidates ?? []).map((c) => {
      const box = el('input', { attrs: { type: 'checkbox' } });
      box.checked = state.isChecked(c);
      box.disabled = busy;
      box.addEventListener('change', () => state.setChecked(c, box.checked));
      return el('label', { className: 'worktree-candidate' }, box,
        el('span', { className: 'candidate-image', text: candidateLabel(c) }),
        el('span', { className: 'candidate-kind', text: c.kind }),
        el('span', { className: 'candidate-fact', text: candidateFact(c) }));
    }));
    const p = state.preview;
    folder.textContent = p?.shown ?? p?.directory ?? '';
    if (p?.directory) folder.title = p.directory;
    else folder.removeAttribute('title');
    status.replaceChildren(...state.statusLines().map((line) => el('p', { className: 'worktree-line', text: line })));
    startButton.disabled = !state.canStart();
  };

  const start = async () => {
    const record = await state.startProject();
    if (record && typeof record === 'object') {
      sheet.close();
      o.started(record as Record<string, unknown>);
    }
  };
  text.addEventListener('input', () => state.editText(text.value));
  branch.addEventListener('input', () => state.editBranch(branch.value));
  startFrom.addEventListener('change', () => state.chooseStart(startFrom.value === 'head' ? 'head' : 'default'));
  agent.addEventListener('change', () => state.chooseAgent(agent.value === '' ? null : agent.value));
  cancel.addEventListener('click', () => sheet.close());
  startButton.addEventListener('click', () => void start());
  view.addEventListener('submit', (event) => event.preventDefault());
  view.addEventListener('keydown', (event) => {
    if (event.key === 'Enter' && (event.metaKey || event.ctrlKey)) {
      event.preventDefault();
      void start();
    }
  });
  if (o.name) {
    text.value = o.name;
    state.editText(o.name);
  }
  draw();
  state.open();
  return true;
}
