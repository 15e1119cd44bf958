// The texts of review threads that are rules rather than views: tokens, the body a comment is
// sent with, the anchored text of a new thread, and the failure notices with their reasons.

// A fresh token for a comment: 16 bytes of the platform's cryptographic random source, as 32
// lower-case hexadecimal characters.
type Random = (bytes: Uint8Array) => Uint8Array;
const platformRandom: Random = (bytes) =>
  (globalThis as unknown as { crypto: { getRandomValues(b: Uint8Array): Uint8Array } }).crypto.getRandomValues(bytes);

export function newToken(random: Random = platformRandom): string {
  const bytes = random(new Uint8Array(16));
  let out = '';
  for (const b of bytes) out += b.toString(16).padStart(2, '0');
  return out;
}

// The bytes of `text` in UTF-8 (a lone surrogate counts as the three bytes of U+FFFD).
export function utf8Length(text: string): number {
  let n = 0;
  for (const ch of text) {
    const c = ch.codePointAt(0)!;
    n += c < 0x80 ? 1 : c < 0x800 ? 2 : c < 0x10000 ? 3 : 4;
  }
  return n;
}

// The longest run of whole characters of `text` that takes at most `limit` bytes in UTF-8.
export function cutUtf8(text: string, limit: number): string {
  let n = 0;
  let end = 0;
  for (const ch of text) {
    const c = ch.codePointAt(0)!;
    n += c < 0x80 ? 1 : c < 0x800 ? 2 : c < 0x10000 ? 3 : 4;
    if (n > limit) return text.slice(0, end);
    end += ch.length;
  }
  return text;
}

export const ANCHOR_LINES = 20;
export const ANCHOR_BYTES = 4096;
export const BODY_BYTES = 8000;

// The text that a new thread is anchored with: the first span + 1 kept lines (at most 20), joined
// with LF, cut to 4,096 bytes on a character boundary.
export function anchoredText(kept: readonly string[], span: number): string {
  const lines = kept.slice(0, Math.min(span + 1, ANCHOR_LINES));
  return cutUtf8(lines.join('\n'), ANCHOR_BYTES);
}

// A body as it is sent: CR LF and a lone CR become LF; the control characters other than tab and
// LF are removed.
export function normaliseBody(text: string): string {
  return text.replace(/\r\n?/g, '\n').replace(/[\u0000-\u0008\u000B-\u001F\u007F-\u009F]/g, '');
}

// Whether a normalised body may be sent: something other than white space, at most 8,000 bytes.
export function bodyFits(body: string): boolean {
  return /\S/.test(body) && utf8Length(body) <= BODY_BYTES;
}

// --- failures ---

// What the link answers when it cannot tell whether the daemon carried a request out.
export const NO_ANSWER = 'the background process did not answer';
export const CLOSED = 'the connection to the background process closed';
export const NO_CONNECTION = 'the window app has no connection to the background process';

export interface Failure {
  code: string;
  reason: string;
}

// Whether a failed create may still have made its comment: then a retry must carry the same token,
// so that the daemon answers with the comment the first request made. Only a definite refusal by
// the daemon lets a draft draw a new token.
export function mayHaveLanded(failure: Failure): boolean {
  if (failure.code === 'lost' || failure.code === 'unknown') return true;
  if (failure.reason === NO_ANSWER || failure.reason === CLOSED || failure.reason === NO_CONNECTION) return true;
  // An answer that does not read came after the daemon did the write.
  return failure.reason.startsWith('Brelk cannot read the answer of ');
}

const REASONS: Record<string, string> = {
  'not-connected': 'The background process is not connected.',
  lost: 'No reply from the background process.',
  'disk-full': 'The disk with Brelk\'s data is full or not writable.',
  'too-long': 'The text is too long.',
  empty: 'The comment is empty.',
  gone: 'The file is gone, or it is not a text file.',
  link: 'The path holds a link.',
  'not-allowed': 'This thread changed. Look at it again.',
  'not-found': 'The thread or the comment is gone.',
};

export function reasonOf(code: string): string {
  return REASONS[code] ?? 'The background process gave an error.';
}

const GITHUB_REASONS: Record<string, string> = {
  locked: 'The conversation is locked.',
  scope: 'gh needs the repo scope. Run gh auth refresh -s repo.',
  forbidden: 'GitHub refused the write.',
  gone: 'The comment or the thread is gone from GitHub.',
  'read-only': 'The pull request is closed, merged or detached.',
  'rate-limit': 'GitHub limits requests.',
  offline: 'No network.',
  'gh-login': 'gh is not logged in.',
  'gh-missing': 'gh is not installed.',
  unknown: 'Brelk does not know whether GitHub took it.',
};

export function githubReasonOf(code: string): string {
  return GITHUB_REASONS[code] ?? 'gh failed.';
}

// A failure notice: its lead, an optional rest and the reason.
export interface FailureNotice {
  lead: string;
  rest?: string;
  reason: string;
  code: string;
}

export const SAVE_LEAD = 'Brelk could not save this comment.';
export const DELETE_LEAD = 'Brelk could not delete this comment.';
export const SEND_LEAD = 'Brelk could not send the threads.';
export const UNGROUP_LEAD = 'Brelk could not ungroup the report.';
export const RESOLVE_ALL_LEAD = 'Brelk could not resolve the threads.';
export const RESOLVE_FIXED_LEAD = 'Brelk could not resolve the fixed threads.';
export const CLEAR_LEAD = 'Brelk could not clear the resolved threads.';
export const NOTHING_CHANGED = 'Nothing changed.';
export const LIST_FAILED = 'Brelk cannot list the threads of a project, so the views show no thread.';
export const NOT_LOADED = 'Brelk could not load the threads.';

// The lead of a thread action ("resolve", "reopen", "send"): the file and line when known.
export function actionLead(word: string, at?: { path?: string; line?: number }): string {
  const file = at?.path ? at.path.slice(at.path.lastIndexOf('/') + 1) : '';
  let out = `Brelk could not ${word} the thread`;
  if (file) out += ` on ${file}`;
  if (file && at?.line !== undefined) out += ` line ${at.line}`;
  return `${out}.`;
}

export function notice(lead: string, failure: Failure, rest?: string): FailureNotice {
  const out: FailureNotice = { lead, reason: reasonOf(failure.code), code: failure.code };
  if (rest) out.rest = rest;
  return out;
}

// Who wrote a comment, as the lists show it: the name an agent wrote it under, else the GitHub
// login of the account that wrote it, else the author's role. The user's own comments read
// "You" whatever login they were posted under. `role` is the role word, the name's tip.
const ROLES: Record<string, string> = { you: 'You', agent: 'Agent', reviewer: 'Reviewer' };
export function commentAuthor(c: { author: string; identity?: unknown; github?: unknown }): { name: string; role: string } {
  const role = ROLES[c.author] ?? c.author;
  const text = (o: unknown, key: string) => {
    const v = o !== null && typeof o === 'object' ? (o as Record<string, unknown>)[key] : undefined;
    return typeof v === 'string' && v.length > 0 ? v : null;
  };
  if (c.author === 'you') return { name: role, role };
  return { name: text(c.identity, 'name') ?? text(c.github, 'login') ?? role, role };
}
