// Fitting a pane layout body to the byte limit of a record before it is written. A body is an
// object whose `panes` are lists of items, each pane naming the item it shows:
//   { panes: [{ shown: "k1", items: [{ key: "k1", shown_at: 5, ... }, ...] }, ...], ... }
// Over the limit, items that their pane does not show are left out, the oldest `shown_at`
// first (ties: the later position in the pane first, then the later pane), until the body fits;
// it then carries the count left out in `unkept`. When it cannot fit, nothing is written.
import { consoleLog, type Log } from '../log.js';

export const LIMIT = 65_536;

export interface PaneItem {
  key: string;
  shown_at: number;
  [more: string]: unknown;
}
export interface Pane {
  shown: string | null;
  items: PaneItem[];
  [more: string]: unknown;
}
export interface PaneBody {
  panes: Pane[];
  unkept?: number;
  [more: string]: unknown;
}

const encoder = new TextEncoder();
export const bytesOf = (body: unknown): number => encoder.encode(JSON.stringify(body)).length;

export type Fitted = { body: PaneBody; unkept: number } | 'notKept';

export function fitPanes(body: PaneBody, limit: number): Fitted {
  if (bytesOf(body) <= limit) return { body, unkept: 0 };
  // The candidates, in the order they go.
  const candidates: { pane: number; at: number; shownAt: number }[] = [];
  body.panes.forEach((pane, p) => pane.items.forEach((item, at) => {
    if (item.key !== pane.shown) candidates.push({ pane: p, at, shownAt: item.shown_at });
  }));
  candidates.sort((a, b) => a.shownAt - b.shownAt || b.at - a.at || b.pane - a.pane);
  const left = new Set<string>();
  const shape = (): PaneBody => ({
    ...body,
    panes: body.panes.map((pane, p) => ({ ...pane, items: pane.items.filter((_, at) => !left.has(`${p}:${at}`)) })),
    unkept: left.size,
  });
  for (const c of candidates) {
    left.add(`${c.pane}:${c.at}`);
    const next = shape();
    if (bytesOf(next) <= limit) return { body: next, unkept: left.size };
  }
  return 'notKept';
}

const tooLarge = (failure: unknown): boolean =>
  failure === 'too-large' ||
  (typeof failure === 'object' && failure !== null && (failure as { code?: unknown }).code === 'too-large');

// The writes of one pane layout record: fitted to a limit that a size refusal lowers and a
// "saved" sets back; each warning is given once per record.
export class PaneWrites {
  private limit = LIMIT;
  private warned = new Set<string>();

  constructor(
    private readonly name: string,
    private readonly write: (body: PaneBody) => Promise<unknown>,
    private readonly log: Log = consoleLog,
  ) {}

  get currentLimit(): number {
    return this.limit;
  }

  async put(body: PaneBody): Promise<unknown> {
    for (;;) {
      const fitted = fitPanes(body, this.limit);
      if (fitted === 'notKept') {
        this.warn('alone', `Brelk keeps no grid for ${this.name}: the body is over ${this.limit} bytes with only the items that show.`);
        return 'notKept';
      }
      if (fitted.unkept > 0) {
        this.warn('left', `Brelk left out ${fitted.unkept} items of ${this.name}: the body is over ${this.limit} bytes.`);
      }
      try {
        const answer = await this.write(fitted.body);
        if (answer === 'saved') this.limit = LIMIT;
        return answer;
      } catch (failure) {
        if (!tooLarge(failure)) throw failure;
        this.limit = bytesOf(fitted.body) - 1;
      }
    }
  }

  private warn(kind: string, line: string): void {
    if (this.warned.has(kind)) return;
    this.warned.add(kind);
    this.log(line);
  }
}
