// The rules of threads beside the lines of a file: which threads a file view shows, the lines a
// thread covers there, the words of its card, runs of unsent threads, choosing and stepping, the
// range of a new thread from the selection, and the geometry of the margin in pixels.
import type { Thread } from './store.js';
import type { MarginMode } from './writes.js';

// --- pixels ---
export const NARROW_BELOW = 760;
export const MARGIN_WIDE = 288;
export const MARGIN_NARROW = 28;
export const CARD_GAP = 8;
export const SAME_LINE_GAP = 4;
export const ICON_GAP = 2;
export const ICON_HEIGHT = 24;
export const PANEL_GAP = 8;
export const BUTTON_ROOM = 24;
export const BUTTON_AFTER_TEXT = 12;
export const BUTTON_BEFORE_MARGIN = 10;

export const isNarrow = (width: number) => width < NARROW_BELOW;
// The margin's width: cards when wide, icons when narrow, nothing when hidden.
export const marginWidth = (shown: boolean, width: number) => (!shown ? 0 : isNarrow(width) ? MARGIN_NARROW : MARGIN_WIDE);

// --- a thread's words ---

const pendingOfYours = (t: Thread) => t.comments.some((c) => c.author === 'you' && c.pending);
export const isUnsent = (t: Thread) => t.state === 'pending' || pendingOfYours(t);
export const isGithub = (t: Thread) => t.origin === 'github';

export type StateWords = 'not sent' | 'resolved' | "reviewer's turn" | 'fixed: to verify' | 'your turn' | "agent's turn";

export function stateWords(t: Thread): StateWords {
  if (isUnsent(t)) return 'not sent';
  if (t.state === 'resolved') return 'resolved';
  if (t.turn === 'reviewer') return "reviewer's turn";
  if (t.state === 'fixed') return 'fixed: to verify';
  if (t.turn === 'you') return 'your turn';
  return "agent's turn";
}

// Waits for the user: open, neither pending, resolved nor fixed, and the user's turn.
export const waitsForYou = (t: Thread) => t.state !== 'pending' && t.state !== 'resolved' && t.state !== 'fixed' && t.turn === 'you';

export type RangeKind = 'unsent' | 'turn' | 'fixed' | 'other';
export function rangeKind(t: Thread): RangeKind {
  if (isUnsent(t)) return 'unsent';
  if (waitsForYou(t)) return 'turn';
  if (t.state === 'fixed') return 'fixed';
  return 'other';
}

export type Glyph = 'wait' | 'comment' | 'thread';
export const glyphOf = (t: Thread): Glyph => (waitsForYou(t) ? 'wait' : t.state === 'pending' ? 'comment' : 'thread');

export const rangeWords = (first: number, last: number) => (last === first ? `line ${first}` : `lines ${first} to ${last}`);

// --- lines ---

export interface Lines {
  first: number;
  last: number;
}

// A thread's lines in a file of `count` lines: both ends kept within 1 and the count (at least 1),
// so a thread past the end shows on the last line.
export function linesOf(t: { line: number; span: number }, count: number): Lines {
  const max = Math.max(1, count);
  const keep = (n: number) => Math.min(max, Math.max(1, n));
  return { first: keep(t.line), last: keep(t.line + t.span) };
}

export function cardName(fileName: string, t: Thread, count: number): string {
  const { first, last } = linesOf(t, count);
  return `Thread on ${fileName} ${rangeWords(first, last)} ${stateWords(t)}`;
}

export function draftName(fileName: string, d: { line: number; span: number }, count: number): string {
  const { first, last } = linesOf(d, count);
  return `New comment on ${fileName} ${rangeWords(first, last)}`;
}

// The threads a file view shows: the open ones, with the resolved ones that did not come from
// GitHub in the mode "all", and the resolved card's thread when it belongs here; by line, then id.
export function fileThreads(open: readonly Thread[], resolved: readonly Thread[], mode: MarginMode,
  card?: Thread | null): Thread[] {
  const list = [...open, ...(mode === 'all' ? resolved.filter((t) => !isGithub(t)) : [])];
  if (card && card.state === 'resolved' && card.unlinked === null && !list.some((t) => t.id === card.id)) list.push(card);
  return list.sort((a, b) => a.line - b.line || a.id - b.id);
}

// Whether each thread's card joins the card above it: unsent threads other than the chosen one
// that start on one line form a run, and every card of a run but its first joins.
export function joinsAbove(threads: readonly Thread[], chosen: number | null, count: number): boolean[] {
  const inRun = (t: Thread) => t.state !== 'resolved' && isUnsent(t) && t.id !== chosen;
  return threads.map((t, i) => {
    if (i === 0) return false;
    const before = threads[i - 1]!;
    return inRun(t) && inRun(before) && linesOf(t, count).first === linesOf(before, count).first;
  });
}

// The thread that matters most: one that waits for the user, then fixed, other open, pending,
// resolved; the first in list order on a tie.
function rank(t: Thread): number {
  if (t.state === 'resolved') return 4;
  if (t.state === 'pending') return 3;
  if (waitsForYou(t)) return 0;
  if (t.state === 'fixed') return 1;
  return 2;
}

export function mostOf(threads: readonly Thread[]): Thread | null {
  let best: Thread | null = null;
  for (const t of threads) if (best === null || rank(t) < rank(best)) best = t;
  return best;
}

// The thread a click on `line` chooses.
export function chooseAt(threads: readonly Thread[], line: number, count: number): Thread | null {
  return mostOf(threads.filter((t) => {
    const { first, last } = linesOf(t, count);
    return first <= line && line <= last;
  }));
}

const isOpen = (t: Thread) => t.state !== 'resolved';

// The keyboard's step: from a line to the first open thread starting at or after it ("next"), or
// the last one starting before it ("previous").
export function stepFrom(threads: readonly Thread[], from: number, way: 'next' | 'previous', count: number): Thread | null {
  const open = threads.filter(isOpen);
  if (way === 'next') return open.find((t) => linesOf(t, count).first >= from) ?? null;
  let found: Thread | null = null;
  for (const t of open) if (linesOf(t, count).first < from) found = t;
  return found;
}

// A card's own step: its neighbour among the open threads by first line, then id.
export function cardStep(threads: readonly Thread[], id: number, way: 'next' | 'previous', count: number): Thread | null {
  const open = threads.filter(isOpen).sort((a, b) => linesOf(a, count).first - linesOf(b, count).first || a.id - b.id);
  const at = open.findIndex((t) => t.id === id);
  if (at < 0) return null;
  return open[way === 'next' ? at + 1 : at - 1] ?? null;
}

// Where the keyboard's step starts: the selection's first line, the cursor's line, else the first
// visible line.
export interface Place {
  firstVisible: number;
  selection: { startLine: number; startColumn: number; endLine: number; endColumn: number } | null;
}

export const stepStart = (place: Place) => place.selection?.startLine ?? place.firstVisible;

// The announcement when the cursor comes to a line where an open thread starts.
export function announcement(threads: readonly Thread[], line: number, count: number, stepKey: string): string | null {
  const here = mostOf(threads.filter((t) => isOpen(t) && linesOf(t, count).first === line));
  if (!here) return null;
  return `Thread, ${stateWords(here)}.${stepKey ? ` ${stepKey} goes to it.` : ''}`;
}

// --- new threads ---

// The range of a new thread from the selection: its first line to its last, where a selection
// that ends at column 1 of a later line ends on the line before; without a selection, the first
// visible line. Both ends within 1 and the line count.
export function newRange(place: Place, count: number): { line: number; span: number } {
  const s = place.selection;
  let first = s ? s.startLine : place.firstVisible;
  let last = s ? s.endLine : first;
  if (s && s.endLine > s.startLine && s.endColumn === 1) last -= 1;
  const max = Math.max(1, count);
  first = Math.min(max, Math.max(1, first));
  last = Math.min(max, Math.max(first, last));
  return { line: first, span: last - first };
}

// A click on the mark of removed lines: the line after them, the last line when they were last.
export function removedRange(lineAfter: number, count: number): { line: number; span: number } {
  return { line: Math.min(Math.max(1, count), Math.max(1, lineAfter)), span: 0 };
}

// A line as the "moved" check compares it: without leading and trailing spaces, tabs and CRs, and
// without a byte order mark on line 1.
export function trimmedLine(text: string, lineOne: boolean): string {
  const t = lineOne && text.startsWith('\uFEFF') ? text.slice(1) : text;
  return t.replace(/^[ \t\r]+|[ \t\r]+$/g, '');
}

export const hasMoved = (kept: string, now: string, lineOne: boolean) => trimmedLine(kept, lineOne) !== trimmedLine(now, lineOne);

// --- geometry ---

// The "Comment" button: shown when the selection's first line is on screen with room below it,
// right of the selection's text but never under the margin.
export function buttonPlace(o: { lineTop: number | null; textEnd: number; viewWidth: number; viewHeight: number;
  margin: number; buttonWidth: number }): { top: number; left: number } | null {
  if (o.lineTop === null || o.lineTop < 0 || o.lineTop + BUTTON_ROOM > o.viewHeight) return null;
  const limit = o.viewWidth - o.margin - BUTTON_BEFORE_MARGIN - o.buttonWidth;
  return { top: o.lineTop, left: Math.max(0, Math.min(o.textEnd + BUTTON_AFTER_TEXT, limit)) };
}

export interface CardBox {
  // The top of the card's first line from the margin's top, or null when the line is not laid out.
  lineTop: number | null;
  height: number;
  sameLine: boolean;
  joins: boolean;
}

// The wide margin: each card at its line, below the card above by 8 pixels (4 on one line, 0 when
// it joins); the overflow is how far the cards reach below the margin.
export function wideLayout(cards: readonly CardBox[], marginHeight: number): { tops: (number | null)[]; overflow: number } {
  const tops: (number | null)[] = [];
  let bottom: number | null = null;
  for (const c of cards) {
    if (c.lineTop === null) {
      tops.push(null);
      continue;
    }
    const gap = c.joins ? 0 : c.sameLine ? SAME_LINE_GAP : CARD_GAP;
    const top: number = bottom === null ? c.lineTop : Math.max(c.lineTop, bottom + gap);
    tops.push(top);
    bottom = top + c.height;
  }
  return { tops, overflow: bottom === null ? 0 : Math.max(0, bottom + CARD_GAP - marginHeight) };
}

// A mostly vertical wheel movement over the wide margin: upwards it first takes the cards' offset
// back towards 0, downwards the editor scrolls first and what it cannot take raises the offset.
export function wheel(offset: number, overflow: number, dy: number, editorRoom: { up: number; down: number }):
  { offset: number; scroll: number } {
  if (dy < 0) {
    const back = Math.min(offset, -dy);
    return { offset: offset - back, scroll: Math.max(-editorRoom.up, dy + back) };
  }
  const scroll = Math.min(dy, editorRoom.down);
  return { offset: Math.min(overflow, offset + (dy - scroll)), scroll };
}

// The narrow margin: an icon at its line, at least 2 pixels below the icon above; icons above or
// below the view are hidden (null).
export function narrowLayout(lineTops: readonly (number | null)[], marginHeight: number): (number | null)[] {
  let bottom: number | null = null;
  return lineTops.map((lineTop) => {
    if (lineTop === null) return null;
    const top: number = bottom === null ? lineTop : Math.max(lineTop, bottom + ICON_GAP);
    bottom = top + ICON_HEIGHT;
    return top < 0 || top + ICON_HEIGHT > marginHeight ? null : top;
  });
}

// The card panel beside an icon, kept within the margin's height with an 8-pixel gap.
export function panelTop(iconTop: number, panelHeight: number, marginHeight: number): number {
  return Math.max(PANEL_GAP, Math.min(iconTop, marginHeight - panelHeight - PANEL_GAP));
}
