// What the user does with an agent: open its conversation, fork, copy its id, archive,
// unarchive, delete (after a question), rename, resume and publish its held threads. The store
// is not changed here: the daemon's agents event brings the changed records. The four values
// the dialogs show (the note, the agent to delete, the one being renamed, the one whose
// conversation asks first) live here.
import { harness } from '../harnesses.js';
import { Listeners } from '../listeners.js';
import type { Log } from '../log.js';
import type { Agent } from './store.js';

export interface Note {
  text: string;
  reason?: string;
}

export interface ActionCalls {
  agentRename(args: { agent: number; name: string }): Promise<unknown>;
  agentResume(args: { agent: number }): Promise<unknown>;
  agentFork(args: { agent: number }): Promise<unknown>;
  agentCopyId(args: { agent: number }): Promise<unknown>;
  agentArchive(args: { agent: number }): Promise<unknown>;
  agentUnarchive(args: { agent: number }): Promise<unknown>;
  agentDelete(args: { agent: number }): Promise<unknown>;
  agentPublish(args: { agent: number }): Promise<unknown>;
  conversationOpen(args: { agent: number; confirmed?: boolean; deliver?: boolean }): Promise<unknown>;
}

export interface ActionParts {
  calls: ActionCalls;
  log: Log;
  // Runs a request that answers a new terminal and opens it beside the agent's terminal.
  place(project: number, terminal: string | null, request: () => Promise<unknown>): Promise<unknown>;
  // Shows a terminal of a project.
  goTo(project: number, terminal: string): void;
  isCurrent(agent: Agent): boolean;
  // Runs after the current update has settled.
  later(run: () => void): void;
  // Whether a project is selected (a resume then shows its terminal).
  selected(): boolean;
}

export const FAILED = {
  open: 'Brelk could not open the conversation.',
  fork: 'Brelk could not fork the conversation.',
  copy: 'Brelk could not copy the conversation ID.',
  archive: 'Brelk could not archive the conversation.',
  unarchive: 'Brelk could not unarchive the conversation.',
  delete: 'Brelk could not delete the conversation.',
} as const;
export const COPIED = 'Conversation ID copied';
export const CANNOT_RENAME = 'Brelk cannot rename the agent.';
export const CANNOT_RESUME = 'Brelk cannot resume the agent.';
export const CANNOT_PUBLISH = 'Brelk cannot publish the threads of the agent.';
export const NAME_LIMIT = 512;

export const shortName = (harnessId: string) => harness(harnessId)?.short_name ?? harnessId;

function failureReason(failure: unknown): string | undefined {
  if (typeof failure === 'string') return failure === '' ? undefined : failure;
  const reason = failure && typeof failure === 'object' ? (failure as { reason?: unknown }).reason : undefined;
  return typeof reason === 'string' && reason !== '' ? reason : undefined;
}

// The name a rename sends, or null when nothing is to be sent.
export function renameTo(typed: string, current: string): string | null {
  const name = typed.trim();
  return name === '' || name === current ? null : name;
}

export class AgentActions extends Listeners {
  note: Note | null = null;
  deleting: Agent | null = null;
  renaming: Agent | null = null;
  asked: Agent | null = null;

  constructor(private readonly parts: ActionParts) {
    super();
  }

  private setNote(note: Note | null): void {
    this.note = note;
    this.changed();
  }
  private failed(text: string, failure: unknown): void {
    this.parts.log(text, failure);
    const reason = failureReason(failure);
    this.setNote(reason === undefined ? { text } : { text, reason });
  }
  closeNote(): void {
    this.setNote(null);
  }

  async open(agent: Agent): Promise<void> {
    if (agent.state !== 'ended' && agent.terminal !== null) {
      this.parts.goTo(agent.project, agent.terminal);
      this.setNote(this.parts.isCurrent(agent) ? null
        : { text: `Switch to session ${agent.name} in ${shortName(agent.harness)}.` });
      return;
    }
    await this.conversation(agent, false);
  }

  private async conversation(agent: Agent, confirmed: boolean): Promise<void> {
    let answer: { action: string; terminal?: string };
    try {
      answer = (await this.parts.calls.conversationOpen(confirmed ? { agent: agent.id, confirmed: true } : { agent: agent.id })) as typeof answer;
    } catch (failure) {
      this.failed(FAILED.open, failure);
      return;
    }
    this.note = null;
    if (answer.action === 'confirm') this.asked = agent;
    else if (answer.action === 'focus') this.parts.goTo(agent.project, answer.terminal!);
    else if (answer.action === 'resume') this.parts.later(() => this.parts.goTo(agent.project, answer.terminal!));
    this.changed();
  }

  async confirmAsked(): Promise<void> {
    const agent = this.asked;
    if (!agent) return;
    this.asked = null;
    this.changed();
    await this.conversation(agent, true);
  }
  cancelAsked(): void {
    this.asked = null;
    this.changed();
  }

  private async act(text: string, run: () => Promise<unknown>, done: Note | null = null): Promise<void> {
    try {
      await run();
    } catch (failure) {
      this.failed(text, failure);
      return;
    }
    this.setNote(done);
  }

  fork(agent: Agent): Promise<void> {
    return this.act(FAILED.fork, () => this.parts.place(agent.project, agent.terminal, () => this.parts.calls.agentFork({ agent: agent.id })));
  }
  copyId(agent: Agent): Promise<void> {
    return this.act(FAILED.copy, () => this.parts.calls.agentCopyId({ agent: agent.id }), { text: COPIED });
  }
  archive(agent: Agent): Promise<void> {
    return this.act(FAILED.archive, () => this.parts.calls.agentArchive({ agent: agent.id }));
  }
  unarchive(agent: Agent): Promise<void> {
    return this.act(FAILED.unarchive, () => this.parts.calls.agentUnarchive({ agent: agent.id }));
  }
  remove(agent: Agent): void {
    this.deleting = agent;
    this.changed();
  }
  async confirmDelete(): Promise<void> {
    const agent = this.deleting;
    if (!agent) return;
    this.deleting = null;
    this.changed();
    await this.act(FAILED.delete, () => this.parts.calls.agentDelete({ agent: agent.id }));
  }
  cancelDelete(): void {
    this.deleting = null;
    this.changed();
  }

  rename(agent: Agent): void {
    this.renaming = agent;
    this.changed();
  }
  // The typed name: sent trimmed, and only when it is not blank and not the name already.
  async commitRename(typed: string): Promise<void> {
    const agent = this.renaming;
    if (!agent) return;
    this.renaming = null;
    this.changed();
    await this.renameNow(agent, typed);
  }
  // A lane's own field commits the same way, without the dialog.
  async renameNow(agent: Agent, typed: string): Promise<void> {
    const name = renameTo(typed, agent.name);
    if (name === null) return;
    try {
      await this.parts.calls.agentRename({ agent: agent.id, name });
    } catch (failure) {
      this.parts.log(CANNOT_RENAME, failure);
    }
  }
  cancelRename(): void {
    this.renaming = null;
    this.changed();
  }

  async resume(agent: Agent): Promise<void> {
    let terminal: string;
    try {
      terminal = (await this.parts.calls.agentResume({ agent: agent.id })) as string;
    } catch (failure) {
      this.parts.log(CANNOT_RESUME, failure);
      return;
    }
    if (this.parts.selected()) this.parts.later(() => this.parts.goTo(agent.project, terminal));
  }

  // "Publish now": one call per live agent that holds threads back, none waiting for another.
  publish(live: readonly Agent[]): Promise<void[]> {
    return Promise.all(live.filter((a) => (a.held ?? 0) > 0).map(async (a) => {
      try {
        await this.parts.calls.agentPublish({ agent: a.id });
      } catch (failure) {
        this.parts.log(CANNOT_PUBLISH, failure);
      }
    }));
  }
}

export const heldCount = (live: readonly Agent[]) => live.reduce((n, a) => n + (a.held ?? 0), 0);

// --- the agent menu ---

export type AgentMenuId = 'rename' | 'fork' | 'copy-id' | 'archive' | 'unarchive' | 'delete';

export interface AgentMenuItem {
  id: AgentMenuId;
  label: string;
  disabled: boolean;
  tip?: string;
  // Set off from the item above.
  separated?: boolean;
  dangerous?: boolean;
}

export const menuName = (agent: Agent) => `Actions of ${agent.name}`;

export function agentMenu(agent: Agent, allowed: boolean): AgentMenuItem[] {
  const out: AgentMenuItem[] = [{ id: 'rename', label: 'Rename Agent…', disabled: !allowed }];
  if (agent.fork) {
    const item: AgentMenuItem = { id: 'fork', label: 'Fork Conversation', disabled: !allowed || !agent.fork.can, separated: true };
    if (!agent.fork.can && agent.fork.reason) item.tip = agent.fork.reason;
    out.push(item);
  }
  if (agent.copy_id) out.push({ id: 'copy-id', label: 'Copy Conversation ID', disabled: !allowed, separated: !agent.fork });
  if (agent.state === 'ended') {
    out.push(agent.archived
      ? { id: 'unarchive', label: 'Unarchive Conversation', disabled: !allowed, separated: true }
      : { id: 'archive', label: 'Archive Conversation', disabled: !allowed, separated: true });
    out.push({ id: 'delete', label: 'Delete Conversation…', disabled: !allowed, separated: true, dangerous: true });
  }
  return out;
}

// --- the dialogs' texts ---

export const deleteQuestion = (agent: Agent) => ({
  message: `Delete the conversation “${agent.name}”?`,
  detail: `Brelk forgets ${agent.name}. The transcript of ${shortName(agent.harness)} and the scrollback of its terminal stay on your disk.`,
  confirm: 'Delete',
  dangerous: true,
});
export const ASK_QUESTION = {
  message: 'Conversation currently live outside Brelk. Continue here?',
  detail: 'Brelk opens a new terminal and resumes the conversation there. Two processes on one conversation can write over each other.',
  confirm: 'Continue',
};

// --- the groups of the Agents tab ---

export type GroupId = 'waits' | 'work' | 'bg' | 'done' | 'quiet' | 'ended';
export const GROUPS: { id: GroupId; title: string }[] = [
  { id: 'waits', title: 'Needs you' },
  { id: 'work', title: 'Working' },
  { id: 'bg', title: 'In the background' },
  { id: 'done', title: 'Done' },
  { id: 'quiet', title: 'Quiet' },
  { id: 'ended', title: 'Ended' },
];

export function groupOf(agent: Agent): GroupId {
  if (agent.state === 'ended') return 'ended';
  if (agent.in_background) return 'bg';
  if (agent.state === 'idle' && agent.rested) return 'done';
  switch (agent.state) {
    case 'waits': return 'waits';
    case 'working': return 'work';
    case 'done': return 'done';
    default: return 'quiet';
  }
}

// A lane opens its agent on a click or Enter: a live agent, or an ended one that can resume,
// outside the archived subsection.
export const opens = (agent: Agent, archived: boolean) => !archived && (agent.state !== 'ended' || agent.resume.can);

export const RESUME_TITLE = 'Resume Conversation';
export const resumeLabel = (agent: Agent) => `${RESUME_TITLE} ${agent.name}`;

export const noAgentsHelp = (newTerminalKey: string | null) =>
  `${newTerminalKey ?? 'New Terminal'} opens a terminal. Type the command of a harness in it to start an agent.`;
