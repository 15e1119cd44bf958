// What a thread card offers and says: its actions, the buttons of its comments, the label of its
// resolve button, and the texts of the composers on it.
import type { Draft } from './drafts.js';
import type { Comment, Thread } from './store.js';

export type CardAction = 'reply' | 'reopen' | 'resolve';

// None for a thread that is pending, resolved or read-only; in a file view a fixed or outdated
// thread can be reopened as well.
export function cardActions(thread: Thread, inFileView: boolean): CardAction[] {
  if (thread.state === 'pending' || thread.state === 'resolved' || thread.read_only === true) return [];
  if (inFileView && (thread.state === 'fixed' || thread.outdated === true)) return ['reply', 'reopen', 'resolve'];
  return ['reply', 'resolve'];
}

// Edit and delete, on the user's pending comments of a thread that is not read-only.
export function commentEditable(thread: Thread, comment: Comment): boolean {
  return comment.author === 'you' && comment.pending && thread.read_only !== true;
}

// Quick responses go on open threads that are not read-only.
export function takesQuickResponses(thread: Thread): boolean {
  return thread.state === 'open' && thread.read_only !== true;
}

export function resolveLabel(thread: Thread): string {
  if (thread.state === 'fixed' && thread.read_only !== true) return 'Accept the fix and resolve';
  if (Array.isArray(thread.merged) && thread.merged.length > 0) return 'Resolve the thread and its reports';
  if (thread.origin === 'github') return 'Resolve on GitHub';
  return 'Resolve';
}

// The text of a card whose delivery ended: the agent's name when it is among the ended agents.
export function endedText(agentName: string | undefined): string {
  return agentName === undefined ? 'The agent ended.' : `${agentName} ended.`;
}

export const VISIBILITY_LABEL = 'The reply goes to';
export const PRIVATE_NOTE = 'Private note for the agent';
export const githubChoice = (pull?: number) => (pull === undefined ? 'Reply on GitHub' : `Reply on GitHub #${pull}`);

export interface ComposerTexts {
  placeholder: string;
  label: string;
  hint: string;
}

export function composerTexts(draft: Draft, fileName: string, sendKey: string): ComposerTexts {
  if (draft.kind === 'new') {
    const range = draft.span > 0 ? `lines ${draft.line} to ${draft.line + draft.span}` : `line ${draft.line}`;
    return { placeholder: 'Comment', label: `New comment on ${fileName} ${range}`, hint: `${sendKey} adds. ⎋ cancels. Markdown.` };
  }
  if (draft.kind === 'reply') {
    return {
      placeholder: draft.visibility === 'github' ? 'Reply on GitHub' : 'Reply',
      label: `Reply on ${fileName} line ${draft.line}`, hint: `${sendKey} adds. ⎋ cancels. Markdown.`,
    };
  }
  return { placeholder: 'Edit', label: `Edit your comment on ${fileName} line ${draft.line}`, hint: `${sendKey} saves. ⎋ cancels. Markdown.` };
}

// The note of a new draft whose first line no longer reads as when it was made.
export const movedNote = (line: number) => `The line changed while you wrote. The comment goes on line ${line}, outdated.`;
