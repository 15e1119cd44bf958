// The detail view of one pull request in the tab PRs: its header (with the steward, whose
// conversation opens from there, and the branch), the problem banner, the menu of its actions,
// and the sections Description, Reviewers, Checks and Conversation; and the popover of its
// conversation, from which the user comments on it.
import type { MainClient } from '../../core/ipc/client.js';
import type { CommentDrafts } from '../../core/pulls/drafts.js';
import { sendable } from '../../core/pulls/drafts.js';
import {
  ago, commentFailureText, detailMenu, otherBranchLine, problemRuns, pullName, stewardTip, type DetailAction, type Pull,
} from '../../core/pulls/status.js';
import type { AvatarStore, PullDetails } from '../../core/pulls/stores.js';
import { isNumber, isObject, isString, type Obj } from '../../core/read.js';
import type { Comment, Thread, ThreadStore } from '../../core/threads/store.js';
import { commentAuthor } from '../../core/threads/text.js';
import { drawChildren, el } from '../../shared/dom.js';
import { markdownBlock } from '../../shared/markdown.js';
import { now, runs, type Row } from './tab.js';

export interface DetailDeps {
  client: MainClient;
  details: PullDetails;
  avatars: AvatarStore;
  drafts: CommentDrafts;
  threads: ThreadStore | null;
  allowed: () => boolean;
  detach: (pull: Pull) => Promise<boolean>;
  window: DetailWindow;
}

// What the detail view reads of the rest of the window, and what it asks it to do.
export interface DetailWindow {
  // The terminal of the steward's agent while that agent runs in it, else null.
  stewardTerminal(pull: Pull): { project: number; terminal: string } | null;
  // Shows a terminal of a project and gives it the focus.
  goTo(project: number, terminal: string): void;
  // The branch checked out in a folder of a project, when it is on one.
  folderBranch(project: number, folder: string): string | null;
  // "Show the Changes": the folder's Changes list with the first file of its changes against
  // the branch (a notice when there is none), or the files of the pull request on GitHub when
  // the folder holds another branch.
  showChanges(row: Row): void;
  // Calls `listener` after each change of what the functions above read; answers the stop.
  follow(listener: () => void): () => void;
}

export interface DetailView {
  node: HTMLElement;
  close(): void;
  // Opens the popover of the conversation (it stays open when it is open).
  openComments(): void;
}

const FOLD_LINES = 6;
const SECTIONS = [
  { key: 'description', title: 'Description', empty: 'No description.' },
  { key: 'reviewers', title: 'Reviewers', empty: 'No reviewer asked.' },
  { key: 'checks', title: 'Checks', empty: 'No checks.' },
  { key: 'threads', title: 'Conversation', empty: 'No threads yet.' },
] as const;
const VERDICTS: Record<string, string> = { approved: 'approved', changes: 'asked for changes', commented: 'commented', requested: 'asked' };
const CHECK_STATES: Record<string, string> = { failed: 'failed', pending: 'running', passed: 'passed', skipped: 'skipped' };

// Who wrote a comment, as text; the role word is its tip when the name is another.
const authorMark = (c: { author: string; identity?: unknown; github?: unknown }) => {
  const { name, role } = commentAuthor(c);
  return el('span', { className: 'comment-author', text: name, attrs: name === role ? {} : { title: role } });
};

// A shown node kept for one drawn anew: the same node, or an element of the same tag and
// attributes whose children are all elements, drawn again in place. A button whose text changed
// is drawn anew (its text is what it does). The kept nodes' handlers do what the new ones would:
// each closes over the view, not over what it showed.
const sameTree = (shown: Element, fresh: Element): boolean => {
  if (shown.isEqualNode(fresh)) return true;
  if (shown.tagName !== fresh.tagName || shown.tagName === 'BUTTON' || shown.attributes.length !== fresh.attributes.length) return false;
  for (const a of [...fresh.attributes]) if (shown.getAttribute(a.name) !== a.value) return false;
  const onlyElements = (n: Element) => [...n.childNodes].every((c) => c.nodeType === Node.ELEMENT_NODE);
  if (!onlyElements(shown) || !onlyElements(fresh)) return false;
  drawChildren(shown, [...fresh.children], sameTree);
  return true;
};

const list = (v: unknown): Obj[] => (Array.isArray(v) ? v.filter(isObject) : []);

export function detailView(row: Row, deps: DetailDeps, back: () => void): DetailView {
  const { project, pull } = row;
  const { details, avatars, threads } = deps;
  const node = el('article', { className: 'pull-detail', attrs: { 'aria-label': pullName(pull), tabindex: '-1' } });
  const content = el('div', { className: 'pull-detail-content' });
  let descriptionOpen = false;
  let popover: Popover | null = null;
  const closeDetail = details.openDetail(project, pull.id);

  const backButton = el('button', { className: 'pull-back', text: 'Pull Requests', attrs: { type: 'button' } });
  backButton.addEventListener('click', back);
  const menuButton = el('button', {
    className: 'pull-menu-button', text: '…', attrs: { type: 'button', 'aria-haspopup': 'menu', 'aria-label': `Actions for pull request ${pull.number}` },
  });
  const menu = el('div', { className: 'pull-menu', attrs: { role: 'menu', hidden: '' } });
  const item = (label: string, run: () => void, disabled = false) => {
    const b = el('button', { className: 'pull-menu-item', text: label, attrs: { type: 'button', role: 'menuitem' } });
    b.disabled = disabled;
    b.addEventListener('click', () => { menu.hidden = true; run(); });
    return b;
  };
  const openLink = (url: string) => {
    deps.client.openLink({ url }).catch((f: unknown) => console.error('Brelk cannot open a link of a pull request.', f));
  };
  const stewardAt = () => deps.window.stewardTerminal(pull);
  const goToSteward = () => {
    const at = stewardAt();
    if (at) deps.window.goTo(at.project, at.terminal);
  };
  const run = (id: DetailAction) => {
    if (id === 'refresh') void details.refresh(project, pull.id);
    else if (id === 'open') openLink(pull.url);
    else if (id === 'copy') {
      deps.client.copyText({ text: pull.url }).catch((f: unknown) => console.error('Brelk cannot copy the link of a pull request.', f));
    } else if (id === 'changes') deps.window.showChanges(row);
    else if (id === 'conversation') goToSteward();
    else {
      void deps.detach(pull).then((ok) => { if (ok) back(); else console.error('Brelk cannot detach the pull request.'); });
    }
  };
  menuButton.addEventListener('click', () => {
    menu.replaceChildren(...detailMenu(stewardAt() !== null).map(({ id, label }) =>
      item(label, () => run(id), id === 'detach' && !deps.allowed())));
    menu.hidden = !menu.hidden;
    if (!menu.hidden) menu.querySelector<HTMLElement>('button')?.focus();
  });
  const commentsButton = el('button', { className: 'pull-comments-button', text: 'Comments', attrs: { type: 'button' } });
  const openComments = () => {
    if (popover) { popover.focus(); return; }
    popover = new Popover(row, deps, () => detail(), () => { popover = null; commentsButton.focus(); });
    node.append(popover.node);
    popover.focus();
  };
  commentsButton.addEventListener('click', () => {
    if (popover) popover.close();
    else openComments();
  });
  node.append(el('div', { className: 'pull-detail-bar' }, backButton, commentsButton, menuButton, menu), content);

  node.addEventListener('keydown', (event) => {
    if (event.key !== 'Escape' || event.altKey || event.ctrlKey || event.metaKey || event.shiftKey) return;
    const target = event.target as HTMLElement;
    if (!menu.hidden) { menu.hidden = true; menuButton.focus(); event.preventDefault(); return; }
    if (popover) { popover.close(); event.preventDefault(); return; }
    if (target.closest('textarea, input')) return;
    event.preventDefault();
    back();
  });

  const detail = () => details.detail(project, pull.id);

  const draw = () => {
    const d = detail();
    const status = details.status(project, pull.id);
    const fetched = d !== undefined && isNumber(d.fetched_at);
    const problem = (d && isString(d.problem) ? d.problem : undefined) ?? pull.problem ?? (status === 'failed' ? 'error' : undefined);
    const reading = !fetched && !problem;
    const out: HTMLElement[] = [header(d)];
    if (problem) {
      const retry = el('button', { className: 'pull-retry', text: 'Try Again', attrs: { type: 'button' } });
      retry.addEventListener('click', () => void details.refresh(project, pull.id));
      const last = fetched ? ` Last read ${ago(d!.fetched_at as number, now())}.` : '';
      out.push(el('div', { className: 'pull-problem-banner', attrs: { role: 'alert' } },
        el('span', {}, 'Status unavailable: ', ...runs(problemRuns(problem)), last), retry));
    }
    for (const s of SECTIONS) out.push(section(s, d, reading, fetched));
    // Drawn again in place: the focused button, and a click whose press and release straddle a
    // redraw, stay where they are.
    drawChildren(content, out, sameTree);
    shownWindow = windowShown();
    popover?.draw();
  };

  // What the detail shows of the rest of the window: the steward's terminal and the folder's
  // branch. The window's stores change often while an agent works; the detail follows only
  // these.
  const windowShown = () => JSON.stringify([stewardAt(), pull.other_branch ? deps.window.folderBranch(project, row.folder) : null]);
  let shownWindow = '';

  const header = (d: Obj | undefined) => {
    const author = d && isObject(d.author) && isString(d.author.login) ? d.author.login : null;
    const created = d && isNumber(d.created_at) ? ` ${ago(d.created_at, now())}` : '';
    const lines: (HTMLElement | null)[] = [
      el('h2', { className: 'pull-title', text: pullName(pull) }),
      author ? el('p', { className: 'pull-author' }, avatar(author), `${author} opened it${created ? `${created}` : ''}`) : null,
    ];
    if (pull.steward) {
      // A button that shows the steward's terminal while its agent runs there.
      const at = stewardAt();
      const tip = stewardTip(pull, now(), at !== null)!;
      const steward = at
        ? el('button', { className: 'pull-steward', text: pull.steward.name, attrs: { type: 'button', title: tip, 'aria-description': tip } })
        : el('span', { className: 'pull-steward', text: pull.steward.name, attrs: { title: tip } });
      if (at) steward.addEventListener('click', goToSteward);
      lines.push(el('p', { className: 'pull-steward-line' }, steward));
    }
    lines.push(el('p', { className: 'pull-repo', text: pull.repo }));
    if (pull.head || pull.base) {
      const fork = pull.head?.includes(':') ? '. From a fork' : '';
      lines.push(el('p', { className: 'pull-branch', text: `${pull.head ?? '?'} → ${pull.base ?? '?'}${fork}` }));
    }
    if (pull.other_branch) {
      lines.push(el('p', { className: 'pull-other-branch', text: otherBranchLine(deps.window.folderBranch(project, row.folder)) }));
    }
    return el('header', { className: 'pull-head' }, ...lines);
  };

  const avatar = (login: string) => {
    const url = avatars.picture(login);
    return url ? el('img', { className: 'pull-avatar', attrs: { src: url, alt: '' } }) : el('span', { className: 'pull-avatar none' });
  };

  const section = (s: (typeof SECTIONS)[number], d: Obj | undefined, reading: boolean, fetched: boolean) => {
    const body = el('div', { className: 'pull-section-body' });
    const node = el('section', { className: 'pull-section', attrs: { 'data-section': s.key } },
      el('h3', { text: s.title }), body);
    if (reading) { body.append(el('p', { className: 'pulls-note', text: `Reading the ${s.key} from GitHub…` })); return node; }
    if (s.key === 'description') {
      if (!fetched) { body.append(el('p', { className: 'pulls-note', text: 'Unavailable.' })); return node; }
      const text = isString(d?.description) ? d!.description : '';
      if (!text.trim()) { body.append(el('p', { className: 'pulls-note', text: s.empty })); return node; }
      const block = markdownBlock(text, openLink);
      block.classList.add('pull-description');
      body.append(block);
      const long = text.split('\n').length > FOLD_LINES;
      if (long) {
        block.classList.toggle('folded', !descriptionOpen);
        const fold = el('button', { className: 'pull-fold', text: descriptionOpen ? 'Show less' : 'Show more', attrs: { type: 'button' } });
        fold.addEventListener('click', () => { descriptionOpen = !descriptionOpen; draw(); });
        body.append(fold);
      }
      return node;
    }
    if (s.key === 'reviewers') {
      const rs = list(d?.reviewers);
      if (!rs.length) { body.append(el('p', { className: 'pulls-note', text: s.empty })); return node; }
      body.append(el('ul', { className: 'pull-reviewers' }, ...rs.map((r) => el('li', { attrs: { 'data-verdict': String(r.verdict) } },
        avatar(String(r.login)), `${r.login} ${VERDICTS[String(r.verdict)] ?? ''}`.trim()))));
      return node;
    }
    if (s.key === 'checks') {
      const cs = list(d?.checks);
      if (!cs.length) { body.append(el('p', { className: 'pulls-note', text: s.empty })); return node; }
      body.append(el('ul', { className: 'pull-checks' }, ...cs.map((c) => el('li', { attrs: { 'data-state': String(c.state) } },
        `${c.name}: ${CHECK_STATES[String(c.state)] ?? String(c.state)}`))));
      return node;
    }
    const conversation = d && isNumber(d.conversation) ? d.conversation : null;
    // The review threads of this pull request on its files (a thread names its pull request by
    // the number of the pull request's id; the conversation has its own popover).
    const ts = (threads?.threads(project) ?? []).filter((t) => t.origin === 'github' && String(t.pull) === pull.id && t.kind !== 'pull' && t.id !== conversation);
    if (!ts.length) { body.append(el('p', { className: 'pulls-note', text: s.empty })); return node; }
    body.append(el('ul', { className: 'pull-threads' }, ...ts.map((t) => el('li', {
      text: `${t.path} line ${t.line}: ${t.comments.length} comment${t.comments.length === 1 ? '' : 's'}`,
    }))));
    return node;
  };

  const stops = [details.subscribe(draw), avatars.subscribe(draw), deps.window.follow(() => { if (windowShown() !== shownWindow) draw(); }), ...(threads ? [threads.subscribe(draw)] : [])];
  draw();
  queueMicrotask(() => { if (!popover) node.focus(); });
  return {
    node,
    openComments,
    close() {
      popover?.close();
      for (const stop of stops) stop();
      closeDetail();
    },
  };
}

// The popover of the conversation: its comments and the composer of a comment.
class Popover {
  readonly node = el('div', { className: 'pull-popover', attrs: { role: 'dialog' } });
  private readonly title = el('h3', { className: 'pull-popover-title' });
  private readonly stream = el('ol', { className: 'pull-stream' });
  private readonly banner = el('div', { className: 'pull-comment-failed', attrs: { role: 'alert', hidden: '' } });
  private readonly unsent = el('div', { className: 'pull-unsent', attrs: { hidden: '' } });
  private readonly field = el('textarea', { className: 'pull-composer' });
  private readonly github = el('input', { attrs: { type: 'checkbox' } });
  private readonly switchLabel = el('label', { className: 'pull-visibility' });
  private readonly send = el('button', { className: 'pull-send', text: 'Comment', attrs: { type: 'button' } });
  private readonly stop: () => void;

  constructor(private readonly row: Row, private readonly deps: DetailDeps, private readonly detail: () => Obj | undefined,
    private readonly closed: () => void) {
    const { project, pull } = row;
    const draft = deps.drafts.get(project, pull.id);
    this.field.value = draft.text;
    this.github.checked = draft.visibility === 'github';
    this.switchLabel.append(this.github, ' On GitHub');
    this.field.addEventListener('input', () => deps.drafts.patch(project, pull.id, { text: this.field.value }));
    this.github.addEventListener('change', () => deps.drafts.patch(project, pull.id, { visibility: this.github.checked ? 'github' : 'local' }));
    this.send.addEventListener('click', () => void this.sendDraft());
    this.field.addEventListener('keydown', (event) => {
      if (event.key === 'Enter' && (event.ctrlKey || event.metaKey)) { event.preventDefault(); void this.sendDraft(); }
    });
    this.node.setAttribute('aria-labelledby', 'pull-popover-title');
    this.title.id = 'pull-popover-title';
    this.node.append(this.title, this.stream, this.unsent, this.banner, this.field, el('div', { className: 'pull-composer-bar' }, this.switchLabel, this.send));
    this.stop = deps.drafts.subscribe(() => this.draw());
    this.draw();
  }

  focus(): void {
    this.field.focus();
  }

  private thread(): Thread | undefined {
    const d = this.detail();
    const id = d && isNumber(d.conversation) ? d.conversation : null;
    return id === null ? undefined : this.deps.threads?.thread(this.row.project, id);
  }

  // Local notes only for a pull request that is past or whose conversation is read-only.
  private localOnly(): boolean {
    const { state } = this.row.pull;
    return state === 'merged' || state === 'closed' || this.thread()?.read_only === true;
  }

  draw(): void {
    const { project, pull } = this.row;
    const past = pull.state === 'merged' ? ', merged' : pull.state === 'closed' ? ', closed' : '';
    this.title.textContent = `Comments of pull request ${pull.number}${past}`;
    const comments: Comment[] = this.thread()?.comments ?? [];
    const atEnd = this.stream.scrollTop + this.stream.clientHeight >= this.stream.scrollHeight - 2;
    this.stream.replaceChildren(...(comments.length === 0 ? [el('li', { className: 'pulls-note', text: 'No comments yet.' })]
      : comments.map((c) => el('li', { className: 'pull-comment', attrs: { 'data-comment': String(c.id) } },
        authorMark(c),
        markdownBlock(c.body, (url) => { this.deps.client.openLink({ url }).catch(() => {}); })))));
    if (atEnd) this.stream.scrollTop = this.stream.scrollHeight;
    const draft = this.deps.drafts.get(project, pull.id);
    const local = this.localOnly();
    this.switchLabel.hidden = local;
    const github = !local && draft.visibility === 'github';
    this.github.checked = github;
    this.field.placeholder = local ? 'Note for the agent' : 'Reply';
    this.field.setAttribute('aria-label', local ? 'Note for the agent' : github ? 'Reply on GitHub' : 'Private note for the agent');
    this.send.disabled = draft.sending || sendable(draft.text) === null;
    if (this.field.value !== draft.text && document.activeElement !== this.field) this.field.value = draft.text;
    if (draft.text === '' && !draft.sending) this.field.value = '';
    this.drawUnsent(comments);
    if (draft.failure) {
      const retry = el('button', { className: 'pull-comment-retry', text: 'Try Again', attrs: { type: 'button' } });
      retry.addEventListener('click', () => void this.sendDraft());
      this.banner.replaceChildren(el('strong', { text: 'Brelk could not save this comment.' }), ' ',
        el('span', { text: commentFailureText(draft.failure) }), retry);
      this.banner.hidden = false;
    } else {
      this.banner.hidden = true;
      this.banner.replaceChildren();
    }
  }

  // The user's comments not sent yet: a failed post on GitHub with its reason and a retry, and
  // the button that sends them.
  private drawUnsent(comments: Comment[]): void {
    const thread = this.thread();
    const pending = comments.filter((c) => c.author === 'you' && c.pending);
    if (!thread || pending.length === 0) {
      this.unsent.hidden = true;
      this.unsent.replaceChildren();
      return;
    }
    const send = () => {
      this.deps.client.threadSend({ project: this.row.project, thread: thread.id })
        .catch((f: unknown) => console.error('Brelk cannot send the comments of the pull request.', f));
    };
    const out: Node[] = [];
    const syncError = isString(thread.sync_error) ? thread.sync_error : null;
    if (syncError && pending.some((c) => c.visibility === 'github')) {
      const retry = el('button', { className: 'pull-unsent-retry', text: 'Try Again', attrs: { type: 'button' } });
      retry.addEventListener('click', send);
      out.push(el('p', { attrs: { role: 'alert' } }, el('strong', { text: 'Brelk could not post your comment on GitHub.' }),
        ' It stays in Not sent. ', commentFailureText(syncError), ' ', retry));
    }
    const button = el('button', {
      className: 'pull-send-pending', text: `Send ${pending.length} comment${pending.length === 1 ? '' : 's'}`, attrs: { type: 'button' },
    });
    button.addEventListener('click', send);
    out.push(button);
    this.unsent.replaceChildren(...out);
    this.unsent.hidden = false;
  }

  private async sendDraft(): Promise<void> {
    const { project, pull } = this.row;
    const conversation = this.detail()?.conversation;
    await this.deps.drafts.send(project, pull.id, {
      localOnly: this.localOnly(),
      added: (comment) => {
        if (isNumber(conversation) && isObject(comment)) this.deps.threads?.replied(project, conversation, comment as Comment);
        this.stream.scrollTop = this.stream.scrollHeight;
      },
    });
  }

  close(): void {
    this.stop();
    this.node.remove();
    this.closed();
  }
}
