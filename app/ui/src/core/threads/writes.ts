// The thread controller: the writes behind the composers, the thread cards and the threads
// panel, the draft upkeep that settles what a lost write did, and the margin mode.
//
// A write runs one IPC call. Without a connection it fails at once as "lost"; when the
// connection drops while it waits it fails at once as "lost" too, and its late answer is
// ignored. The daemon keeps the token of every comment it makes, so a draft whose write may have
// landed keeps its token: the upkeep removes it once the store holds a comment with that token,
// and a retry with the same token gets the first comment back instead of a second one.
import { consoleLog, type Log } from '../log.js';
import { isObject } from '../read.js';
import type { Draft, Drafts, Visibility } from './drafts.js';
import type { Comment, Thread, ThreadStore } from './store.js';
import {
  CLEAR_LEAD, DELETE_LEAD, NOTHING_CHANGED, RESOLVE_ALL_LEAD, RESOLVE_FIXED_LEAD, SAVE_LEAD, SEND_LEAD, UNGROUP_LEAD,
  actionLead, anchoredText, bodyFits, mayHaveLanded, newToken, normaliseBody, notice, type Failure, type FailureNotice,
} from './text.js';

type Call = (args: Record<string, unknown>) => Promise<unknown>;

// The IPC client's thread methods.
export interface ThreadsNative {
  threadList: Call;
  threadCreate: Call;
  commentCreate: Call;
  commentEdit: Call;
  commentDelete: Call;
  threadResolve: Call;
  threadReopen: Call;
  threadUngroup: Call;
  threadSend: Call;
  threadResolveAll: Call;
  threadClear: Call;
  threadAssign: Call;
}

export type WriteResult = { ok: true; value: unknown } | ({ ok: false } & Failure);

const LOST: WriteResult = { ok: false, code: 'lost', reason: 'the connection to the background process is lost' };

function failureOf(e: unknown): Failure {
  if (isObject(e) && typeof e.code === 'string') {
    return { code: e.code, reason: typeof e.reason === 'string' ? e.reason : '' };
  }
  return { code: 'error', reason: e instanceof Error ? e.message : String(e) };
}

export type MarginMode = 'open' | 'all' | 'hidden';

export const MARGIN_TEXTS: Record<MarginMode, string> = {
  open: 'Comments are shown.',
  all: 'Resolved comments are shown too.',
  hidden: 'Comments are hidden.',
};

// The margin mode of the window: which threads show beside the text.
export class Margin {
  constructor(private current: MarginMode = 'open', private readonly announce: (text: string) => void = () => {}) {}

  get mode(): MarginMode {
    return this.current;
  }

  get shown(): boolean {
    return this.current !== 'hidden';
  }

  get resolved(): boolean {
    return this.current === 'all';
  }

  show(mode: MarginMode): void {
    this.current = mode;
  }

  // The next mode; "all" is skipped when the file has no resolved thread.
  toggle(fileHasResolved: boolean): MarginMode {
    const next: MarginMode = this.current === 'open' ? (fileHasResolved ? 'all' : 'hidden') : this.current === 'all' ? 'hidden' : 'open';
    this.current = next;
    this.announce(MARGIN_TEXTS[next]);
    return next;
  }
}

export interface QuickResponse {
  emoji: string;
  text: string;
}

export interface ControllerOptions {
  connected?: boolean;
  log?: Log;
  // A failure notice to show.
  notify?: (notice: FailureNotice) => void;
  // A text for the screen reader's announcer.
  announce?: (text: string) => void;
  // The state and number of a pull request (by its id), when known.
  pullOf?: (project: number, pull: number) => { state: string; number?: number } | undefined;
  // After a sent draft: the editor goes back to the thread's line.
  onSent?: (draft: Draft, thread: number | undefined) => void;
  token?: () => string;
}

export class ThreadController {
  readonly margin: Margin;
  private connectedNow: boolean;
  private readonly pending = new Set<() => void>();
  private readonly busy = new Set<string>();
  private readonly log: Log;
  private readonly token: () => string;
  private upkeeping = false;
  private readonly stops: (() => void)[] = [];
  // The threads panel's shown failure.
  failed: FailureNotice | null = null;

  constructor(readonly native: ThreadsNative, readonly store: ThreadStore, readonly drafts: Drafts,
    private readonly options: ControllerOptions = {}) {
    this.connectedNow = options.connected ?? false;
    this.log = options.log ?? consoleLog;
    this.token = options.token ?? newToken;
    this.margin = new Margin('open', (text) => this.announce(text));
    store.setConnected(this.connectedNow);
    this.stops.push(
      store.onEpoch((project) => drafts.dropReplies(project)),
      store.subscribe(() => this.upkeep()),
      drafts.subscribe(() => this.upkeep()),
    );
  }

  get connected(): boolean {
    return this.connectedNow;
  }

  setConnected(on: boolean): void {
    if (on === this.connectedNow) return;
    this.connectedNow = on;
    if (!on) for (const lose of [...this.pending]) lose();
    this.store.setConnected(on);
    this.upkeep();
  }

  stop(): void {
    for (const stop of this.stops) stop();
    this.store.stop();
  }

  // --- one write ---

  write(call: () => Promise<unknown>): Promise<WriteResult> {
    if (!this.connectedNow) return Promise.resolve(LOST);
    return new Promise((resolve) => {
      let done = false;
      const finish = (result: WriteResult) => {
        if (done) return;
        done = true;
        this.pending.delete(lose);
        resolve(result);
      };
      const lose = () => finish(LOST);
      this.pending.add(lose);
      let running: Promise<unknown>;
      try {
        running = call();
      } catch (e) {
        running = Promise.reject(e);
      }
      running.then((value) => finish({ ok: true, value }), (e: unknown) => finish({ ok: false, ...failureOf(e) }));
    });
  }

  // --- the drafts ---

  // The pull request a thread names (its state and number), when the window knows it.
  pullOf(thread: Thread): { state: string; number?: number } | undefined {
    return typeof thread.pull === 'number' ? this.options.pullOf?.(thread.project, thread.pull) : undefined;
  }

  // Whether a thread can take a reply on GitHub.
  canReplyOnGitHub(thread: Thread): boolean {
    if (thread.origin !== 'github' || thread.kind === 'pull' || thread.state === 'resolved' || thread.read_only === true) return false;
    const pull = this.pullOf(thread);
    return !(pull && (pull.state === 'merged' || pull.state === 'closed'));
  }

  async send(id: string): Promise<void> {
    const draft = this.drafts.get(id);
    if (!draft || draft.phase === 'sending') return;
    const body = normaliseBody(draft.text);
    if (!bodyFits(body)) return;
    this.drafts.patch(id, { phase: 'sending' });
    const project = draft.workspace;
    let result: WriteResult;
    let threadId = draft.thread;
    if (draft.kind === 'new') {
      result = await this.write(() => this.native.threadCreate({
        project, folder: draft.folder, path: draft.path, line: draft.line, span: draft.span,
        text: anchoredText(draft.kept, draft.span), body, token: draft.token,
      }));
      if (result.ok) {
        const thread = result.value as Thread;
        threadId = thread.id;
        this.store.created(project, thread);
      }
    } else if (draft.kind === 'reply') {
      const thread = this.store.thread(project, draft.thread!);
      const visibility: Visibility = thread && this.canReplyOnGitHub(thread) ? draft.visibility : 'local';
      result = await this.write(() => this.native.commentCreate({
        project, thread: draft.thread, body, token: draft.token, visibility: visibility === 'github' ? 'github' : undefined,
      }));
      if (result.ok) this.store.replied(project, draft.thread!, result.value as Comment);
    } else {
      const thread = this.store.thread(project, draft.thread!);
      const visibility = thread && this.canReplyOnGitHub(thread) ? draft.visibility : undefined;
      result = await this.write(() => this.native.commentEdit({ project, comment: draft.comment, body, visibility }));
      if (result.ok) {
        this.store.patch(project, draft.thread!, (t) => ({
          ...t, comments: t.comments.map((c) => (c.id === draft.comment ? { ...c, body, ...(visibility ? { visibility } : {}) } : c)),
        }));
      }
    }
    if (result.ok) {
      this.drafts.remove(id);
      this.options.onSent?.(draft, threadId);
      return;
    }
    if (!this.drafts.get(id)) return;
    if (result.code === 'lost') {
      this.drafts.patch(id, { phase: 'lost', failure: 'lost', lostAt: this.store.lists(project) });
    } else {
      // A refusal made nothing: a retry is a new comment. Any other failure may have made it.
      this.drafts.patch(id, { phase: 'failed', failure: result.code, ...(mayHaveLanded(result) ? {} : { token: this.token() }) });
    }
    this.show(notice(SAVE_LEAD, result));
  }

  // Runs whenever the drafts, the store or the connection change.
  upkeep(): void {
    if (this.upkeeping) return;
    this.upkeeping = true;
    try {
      for (const draft of this.drafts.all()) {
        const project = draft.workspace;
        if ((draft.phase === 'lost' || draft.phase === 'sending') && this.store.byToken(project, draft.token)) {
          this.drafts.remove(draft.id);
          continue;
        }
        if (this.connectedNow && draft.phase === 'lost' && draft.lostAt !== null && this.store.lists(project) > draft.lostAt) {
          this.drafts.patch(draft.id, { phase: 'failed', lostAt: null });
          continue;
        }
        const folders = this.store.folders(project);
        if (draft.kind === 'new' && folders && !folders.some((f) => f.id === draft.folder)) this.drafts.remove(draft.id);
      }
    } finally {
      this.upkeeping = false;
    }
  }

  // --- the card actions: one at a time per card ---

  private async card(key: string, run: () => Promise<void>): Promise<boolean> {
    if (this.busy.has(key)) return false;
    this.busy.add(key);
    try {
      await run();
    } finally {
      this.busy.delete(key);
    }
    return true;
  }

  private threadAction(project: number, id: number, word: string, call: () => Promise<unknown>,
    done: (thread: Thread) => void = () => {}): Promise<boolean> {
    return this.card(`${project}:${id}`, async () => {
      const thread = this.store.thread(project, id);
      const result = await this.write(call);
      if (result.ok) {
        const now = this.store.thread(project, id);
        if (now) done(now);
      } else {
        this.show(notice(actionLead(word, thread), result, NOTHING_CHANGED));
      }
    });
  }

  resolve(project: number, thread: number): Promise<boolean> {
    return this.threadAction(project, thread, 'resolve', () => this.native.threadResolve({ project, thread }),
      () => this.store.patch(project, thread, (t) => ({ ...t, state: 'resolved' })));
  }

  reopen(project: number, thread: number): Promise<boolean> {
    return this.threadAction(project, thread, 'reopen', () => this.native.threadReopen({ project, thread }),
      () => this.store.patch(project, thread, (t) => ({ ...t, state: 'open', turn: t.state === 'resolved' ? 'you' : 'agent' })));
  }

  sendThread(project: number, thread: number): Promise<boolean> {
    return this.threadAction(project, thread, 'send', () => this.native.threadSend({ project, thread }));
  }

  deleteComment(project: number, thread: number, comment: number): Promise<boolean> {
    return this.card(`${project}:${thread}`, async () => {
      const result = await this.write(() => this.native.commentDelete({ project, comment }));
      if (!result.ok) {
        this.show(notice(DELETE_LEAD, result, NOTHING_CHANGED));
        return;
      }
      this.store.patch(project, thread, (t) => {
        const comments = t.comments.filter((c) => c.id !== comment);
        return comments.length ? { ...t, comments } : null;
      });
    });
  }

  ungroup(project: number, report: number): Promise<boolean> {
    return this.card(`${project}:${report}`, async () => {
      const result = await this.write(() => this.native.threadUngroup({ project, thread: report }));
      if (!result.ok) this.show(notice(UNGROUP_LEAD, result, NOTHING_CHANGED));
    });
  }

  // A quick response: its emoji, a space and its text, as a comment with a fresh token.
  quick(project: number, thread: number, response: QuickResponse): Promise<boolean> {
    return this.card(`${project}:${thread}`, async () => {
      const body = `${response.emoji} ${response.text}`;
      const result = await this.write(() => this.native.commentCreate({ project, thread, body, token: this.token() }));
      if (!result.ok) {
        this.show(notice(SAVE_LEAD, result, NOTHING_CHANGED));
        return;
      }
      this.store.replied(project, thread, result.value as Comment);
      this.announce(`Added: ${body}`);
    });
  }

  // Reassigning is only logged when it fails.
  reassign(project: number, thread: number, agent: number): Promise<boolean> {
    return this.card(`${project}:${thread}`, async () => {
      const result = await this.write(() => this.native.threadAssign({ project, thread, agent }));
      if (!result.ok) this.log('Brelk cannot reassign the thread.', result.reason || result.code);
    });
  }

  // The reply draft of a thread takes the focus, or a new one is made.
  reply(project: number, thread: number, github = false): string | undefined {
    const stored = this.store.thread(project, thread);
    if (!stored) return undefined;
    const open = this.drafts.ofThread(project, thread).find((d) => d.kind === 'reply');
    if (open) {
      this.drafts.patch(open.id, { focus: true });
      return open.id;
    }
    return this.drafts.add({
      kind: 'reply', workspace: project, folder: stored.folder, path: stored.path, thread, line: stored.line, span: 0,
      visibility: github && this.canReplyOnGitHub(stored) ? 'github' : 'local',
    });
  }

  // An edit draft of a comment, unless one is open.
  edit(project: number, thread: number, comment: number): string | undefined {
    const stored = this.store.thread(project, thread);
    const target = stored?.comments.find((c) => c.id === comment);
    if (!stored || !target) return undefined;
    const open = this.drafts.ofThread(project, thread).find((d) => d.kind === 'edit' && d.comment === comment);
    if (open) return open.id;
    return this.drafts.add({
      kind: 'edit', workspace: project, folder: stored.folder, path: stored.path, thread, comment, line: stored.line, span: 0,
      text: target.body, visibility: target.visibility === 'github' ? 'github' : 'local',
    });
  }

  // --- the threads panel ---

  private async panel(lead: string, call: () => Promise<unknown>, done: () => void = () => {}): Promise<boolean> {
    if (!this.connectedNow) {
      this.failed = notice(lead, { code: 'not-connected', reason: '' });
      return false;
    }
    const result = await this.write(call);
    if (!result.ok) {
      this.failed = notice(lead, result);
      return false;
    }
    this.failed = null;
    done();
    return true;
  }

  closeFailed(): void {
    this.failed = null;
  }

  sendAll(project: number, agent?: number): Promise<boolean> {
    return this.panel(SEND_LEAD, () => this.native.threadSend({ project, agent }));
  }

  resolveAll(project: number, scope: 'fixed' | 'all'): Promise<boolean> {
    return this.panel(scope === 'all' ? RESOLVE_ALL_LEAD : RESOLVE_FIXED_LEAD, () => this.native.threadResolveAll({ project, scope }));
  }

  clear(project: number): Promise<boolean> {
    return this.panel(CLEAR_LEAD, () => this.native.threadClear({ project }));
  }

  panelResolve(project: number, thread: number): Promise<boolean> {
    return this.panel(actionLead('resolve', this.store.thread(project, thread)), () => this.native.threadResolve({ project, thread }),
      () => this.store.patch(project, thread, (t) => ({ ...t, state: 'resolved' })));
  }

  panelReopen(project: number, thread: number): Promise<boolean> {
    return this.panel(actionLead('reopen', this.store.thread(project, thread)), () => this.native.threadReopen({ project, thread }),
      () => {
        this.store.patch(project, thread, (t) => ({ ...t, state: 'open', turn: t.state === 'resolved' ? 'you' : 'agent' }));
        if (this.resolvedCard?.project === project && this.resolvedCard.thread === thread) this.showResolved(null);
      });
  }

  // --- the resolved card ---

  // The resolved thread that the file view shows a card of while resolved threads are hidden
  // (one opened from the threads panel), or null.
  resolvedCard: { project: number; thread: number } | null = null;

  showResolved(card: { project: number; thread: number } | null): void {
    this.resolvedCard = card;
  }

  // The thread of the resolved card when it is one of a project's stored threads.
  resolvedCardOf(project: number): Thread | null {
    const card = this.resolvedCard;
    return card && card.project === project ? this.store.thread(project, card.thread) ?? null : null;
  }

  // The send key sends only when the project has a pending comment of the user's.
  async sendKey(project: number, agent?: number): Promise<boolean> {
    const pending = this.store.threads(project).some((t) => t.merged_into === undefined &&
      t.comments.some((c) => c.author === 'you' && c.pending));
    return pending ? this.sendAll(project, agent) : false;
  }

  // --- out ---

  private show(failure: FailureNotice): void {
    this.log(`Brelk cannot write a thread: ${failure.lead} ${failure.reason}`);
    this.options.notify?.(failure);
  }

  private announce(text: string): void {
    this.options.announce?.(text);
  }
}
