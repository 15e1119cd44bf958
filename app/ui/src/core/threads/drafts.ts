// The drafts: the editors of comments not sent yet (a new thread, a reply, an edit), each with
// the token its create request carries and the phase of its sending.
import { newToken } from './text.js';

export type DraftKind = 'new' | 'reply' | 'edit';
export type Phase = 'idle' | 'sending' | 'lost' | 'failed';
export type Visibility = 'local' | 'github';

export interface Draft {
  id: string;
  kind: DraftKind;
  workspace: number;
  // The file view's item key ("new" drafts).
  item?: string;
  folder: string;
  path: string;
  thread?: number;
  comment?: number;
  line: number;
  span: number;
  // The lines of the range when the draft was made ("new").
  kept: string[];
  first: boolean;
  moved: boolean;
  text: string;
  visibility: Visibility;
  token: string;
  phase: Phase;
  failure: string | null;
  lostAt: number | null;
  focus: boolean;
}

export type NewDraft = Pick<Draft, 'kind' | 'workspace' | 'folder' | 'path' | 'line' | 'span'> & Partial<Draft>;

export class Drafts {
  private readonly drafts = new Map<string, Draft>();
  private readonly listeners = new Set<() => void>();
  private counter = 0;
  seq = 0;

  constructor(private readonly token: () => string = newToken) {}

  all(): Draft[] {
    return [...this.drafts.values()];
  }

  get(id: string): Draft | undefined {
    return this.drafts.get(id);
  }

  ofItem(workspace: number, item: string): Draft[] {
    return this.all().filter((d) => d.kind === 'new' && d.workspace === workspace && d.item === item);
  }

  ofThread(workspace: number, thread: number): Draft[] {
    return this.all().filter((d) => d.kind !== 'new' && d.workspace === workspace && d.thread === thread);
  }

  // Whether a thread has an edit, or a reply with text other than white space.
  holds(workspace: number, thread: number): boolean {
    return this.ofThread(workspace, thread).some((d) => d.kind === 'edit' || /\S/.test(d.text));
  }

  add(fields: NewDraft): string {
    this.counter += 1;
    const id = `draft-${this.counter}`;
    this.drafts.set(id, {
      kept: [], first: fields.line === 1, moved: false, text: '', visibility: 'local', phase: 'idle',
      failure: null, lostAt: null, focus: true, ...fields, id, token: fields.token ?? this.token(),
    });
    this.changed();
    return id;
  }

  patch(id: string, change: Partial<Omit<Draft, 'id'>>): void {
    const draft = this.drafts.get(id);
    if (!draft) return;
    this.drafts.set(id, { ...draft, ...change, id });
    this.changed();
  }

  // A fresh token for a draft (after a definite refusal).
  renew(id: string): void {
    this.patch(id, { token: this.token() });
  }

  remove(id: string): void {
    if (this.drafts.delete(id)) this.changed();
  }

  // Removes every reply and edit draft of a project.
  dropReplies(workspace: number): void {
    let any = false;
    for (const [id, d] of this.drafts) {
      if (d.workspace === workspace && d.kind !== 'new') {
        this.drafts.delete(id);
        any = true;
      }
    }
    if (any) this.changed();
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
