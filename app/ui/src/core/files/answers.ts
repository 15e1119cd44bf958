// Which answer of a `file_read` may replace what the editor shows. A read takes a while, and
// the buffer can move on meanwhile: the change event of a save starts a read, the user types and
// saves again, and the older read lands last. Its text would then replace the newer edit, and
// its stamp the newer save's. So every read takes a ticket, and its answer applies only while the
// ticket is current: no newer read began, the buffer was not edited and no save started since.
// An answer that is not current is dropped whole (text, stamp and dirty state stay as they are).
//
//   const reads = new ReadTickets()
//   reads.begin()        a read starts: its ticket (every older read is stale from now)
//   reads.edited()       the user (or anything else) changed the buffer's text
//   reads.saving()       a save of the buffer started
//   reads.dropAll()      the file closed: no read in flight applies
//   reads.current(t)     whether the answer of the read of ticket t may apply
export interface ReadTicket {
  readonly read: number;
  readonly changes: number;
}

export class ReadTickets {
  private reads = 0;
  private changes = 0;

  begin(): ReadTicket {
    this.reads += 1;
    return { read: this.reads, changes: this.changes };
  }

  edited(): void {
    this.changes += 1;
  }

  saving(): void {
    this.changes += 1;
  }

  dropAll(): void {
    this.reads += 1;
  }

  current(ticket: ReadTicket): boolean {
    return ticket.read === this.reads && ticket.changes === this.changes;
  }
}

// The one edit that turns `before` into `after`: the text between their common start and their
// common end, as offsets into `before` (UTF-16 units, as the editor's model counts). A read again
// that brings a changed file goes in as this edit, so the cursor, the scroll and the ranges kept
// in the model (threads being written) stay where the text did not change. The edges never split
// a surrogate pair nor a CR LF.
export function changedSpan(before: string, after: string): { start: number; end: number; text: string } {
  const most = Math.min(before.length, after.length);
  let start = 0;
  while (start < most && before.charCodeAt(start) === after.charCodeAt(start)) start += 1;
  let tail = 0;
  while (tail < most - start && before.charCodeAt(before.length - 1 - tail) === after.charCodeAt(after.length - 1 - tail)) tail += 1;
  const high = (c: number) => c >= 0xd800 && c <= 0xdbff;
  const low = (c: number) => c >= 0xdc00 && c <= 0xdfff;
  if (start > 0 && (high(before.charCodeAt(start - 1)) || before[start - 1] === '\r')) start -= 1;
  const crBefore = (text: string) => text[text.length - tail - 1] === '\r';
  if (tail > 0 && (low(before.charCodeAt(before.length - tail))
    || (before[before.length - tail] === '\n' && (crBefore(before) || crBefore(after))))) tail -= 1;
  return { start, end: before.length - tail, text: after.slice(start, after.length - tail) };
}
