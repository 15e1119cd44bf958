// The page's adapter over the shell's shim (window.brelk, put in by the shell before the page's
// scripts): commands, events, channels, the window's label and the show of its window.
//
// Channels: the shim numbers each chunk; the adapter hands the chunks to the channel's handler
// exactly once and in their order, holding one that comes before an earlier one until the
// earlier ones are handed over, and releases the channel once every chunk up to its end marker
// has been handed over.

export interface ShimChannel {
  id: number;
  close(): void;
}

// The shim as the shell puts it into each page.
export interface Shim {
  label: string;
  invoke(cmd: string, args: object): Promise<unknown>;
  listen(name: string, callback: (payload: unknown) => void): () => void;
  channel(id: number, onmessage: (data: Uint8Array | null, seq: number) => void): ShimChannel;
  showWindow(): Promise<unknown>;
}

export type Unlisten = () => void;

export interface Channel {
  // The channel's identifier: what the native side sends on, and the token "terminal_detach" takes.
  readonly id: number;
  // Whether the end marker and every chunk before it have been handed over.
  readonly released: boolean;
  close(): void;
}

export interface Shell {
  readonly label: string;
  invoke(cmd: string, args?: object): Promise<unknown>;
  // Resolves with the function that stops the listening, or rejects when the shell cannot listen.
  listen(name: string, callback: (payload: unknown) => void): Promise<Unlisten>;
  channel(onmessage: (bytes: Uint8Array) => void): Channel;
  showWindow(): Promise<void>;
}

export const NO_BRIDGE = 'Brelk cannot reach the shell: the page has no bridge (window.brelk)';

class OrderedChannel implements Channel {
  readonly id: number;
  private next = 0;
  private end: number | null = null;
  private readonly held = new Map<number, Uint8Array>();
  private closed = false;
  private shimChannel: ShimChannel | null = null;

  constructor(id: number, private readonly onmessage: (bytes: Uint8Array) => void) {
    this.id = id;
  }

  attach(shim: ShimChannel): void {
    this.shimChannel = shim;
  }

  get released(): boolean {
    return this.closed;
  }

  receive(data: Uint8Array | null, seq: number): void {
    if (this.closed || seq < this.next || this.held.has(seq)) return;  // each chunk once
    if (data === null) this.end = seq;
    else this.held.set(seq, data);
    while (this.held.has(this.next)) {
      const bytes = this.held.get(this.next)!;
      this.held.delete(this.next);
      this.next += 1;
      try {
        this.onmessage(bytes);
      } catch (e) {
        console.error(e);
      }
    }
    if (this.end !== null && this.next >= this.end) this.close();
  }

  close(): void {
    if (this.closed) return;
    this.closed = true;
    this.held.clear();
    this.shimChannel?.close();
  }
}

export function shellOver(shim: Shim): Shell {
  let nextChannel = 1;
  return {
    label: shim.label,
    invoke: (cmd, args) => shim.invoke(cmd, args ?? {}),
    listen: (name, callback) => {
      try {
        return Promise.resolve(shim.listen(name, callback));
      } catch (e) {
        return Promise.reject(e);
      }
    },
    channel: (onmessage) => {
      const ch = new OrderedChannel(nextChannel++, onmessage);
      ch.attach(shim.channel(ch.id, (data, seq) => ch.receive(data, seq)));
      return ch;
    },
    showWindow: () => shim.showWindow().then(() => undefined),
  };
}

// The shell of this page; there is no stand-in: a page without the bridge is an error.
export function pageShell(): Shell {
  const shim = (globalThis as { brelk?: Shim }).brelk;
  if (!shim || typeof shim.invoke !== 'function' || typeof shim.label !== 'string') throw new Error(NO_BRIDGE);
  return shellOver(shim);
}
