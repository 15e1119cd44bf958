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
