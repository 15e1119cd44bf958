// The comment drafts of the conversations of pull requests, one per pull request: its text, its
// visibility, the token its request carries, the failure of its last send and whether it is
// sending. The body rules and the tokens are those of the review threads' drafts: a failure
// after which the comment may be on GitHub already (no answer in time, a closed connection,
// "unknown") keeps the token, so that a retry gets that comment back instead of posting a
// second one; only a definite refusal draws a new token.
import { isObject, isString } from '../read.js';
import type { Visibility } from '../threads/drafts.js';
import { bodyFits, mayHaveLanded, newToken, normaliseBody, type Failure } from '../threads/text.js';

export interface CommentDraft {
  text: string;
  visibility: Visibility;
  token: string;
  failure: string | null;
  sending: boolean;
}

type Call = (args: Record<string, unknown>) => Promise<unknown>;

export const draftKey = (project: number, pull: string) => `${project}/${pull}`;

function failureOf(e: unknown): Failure {
  if (isObject(e) && isString(e.code)) return { code: e.code, reason: isString(e.reason) ? e.reason : '' };
  return { code: 'error', reason: e instanceof Error ? e.message : String(e) };
}

// The text as it is sent, when it may be sent; null when it is blank or too long.
export function sendable(text: string): string | null {
  const body = normaliseBody(text);
  return bodyFits(body) ? body : null;
}

export class CommentDrafts {
  private readonly drafts = new Map<string, CommentDraft>();
  private readonly listeners = new Set<() => void>();
  seq = 0;

  constructor(private readonly native: { pullComment: Call }, private readonly token: () => string = newToken) {}

  get(project: number, pull: string): CommentDraft {
    const key = draftKey(project, pull);
    let draft = this.drafts.get(key);
    if (!draft) {
      draft = { text: '', visibility: 'local', token: this.token(), failure: null, sending: false };
      this.drafts.set(key, draft);
    }
    return draft;
  }

  patch(project: number, pull: string, change: Partial<CommentDraft>): void {
    const key = draftKey(project, pull);
    this.drafts.set(key, { ...this.get(project, pull), ...change });
    this.changed();
  }

  // Sends the draft. `localOnly`: the pull request takes only notes for the agent. The comment
  // made goes to `added`; the result tells whether one was made.
  async send(project: number, pull: string, options: { localOnly?: boolean; added?: (comment: unknown) => void } = {}): Promise<boolean> {
    const draft = this.get(project, pull);
    if (draft.sending) return false;
    const body = sendable(draft.text);
    if (body === null) return false;
    const visibility: Visibility = options.localOnly ? 'local' : draft.visibility;
    const token = draft.token;
    this.patch(project, pull, { sending: true });
    try {
      const comment = await this.native.pullComment({ project, pull, body, token, visibility });
      this.patch(project, pull, { text: '', token: this.token(), failure: null, sending: false });
      options.added?.(comment);
      return true;
    } catch (e) {
      const failure = failureOf(e);
      this.patch(project, pull, {
        sending: false, failure: failure.code || 'error', ...(mayHaveLanded(failure) ? {} : { token: this.token() }),
      });
      return false;
    }
  }

  subscribe(listener: () => void): () => void {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  }

  private changed(): void {
    this.seq += 1;
    for (const listener of [...this.listeners]) listener();
  }
}
