// A shim that the tests drive: events by hand, listen requests answered when the test says.
import type { Shim, ShimChannel } from '../../src/core/shell.js';

export class FakeShim implements Shim {
  label = 'main';
  listeners = new Map<string, Set<(p: unknown) => void>>();
  removed: string[] = [];
  invoked: { cmd: string; args: object }[] = [];
  answers = new Map<string, () => Promise<unknown>>();
  channels = new Map<number, (data: Uint8Array | null, seq: number) => void>();
  closed: number[] = [];
  shown = 0;
  failListen: unknown = null;

  invoke(cmd: string, args: object): Promise<unknown> {
    this.invoked.push({ cmd, args });
    const answer = this.answers.get(cmd);
    return answer ? answer() : Promise.resolve(null);
  }

  listen(name: string, callback: (p: unknown) => void): () => void {
    if (this.failListen !== null) throw this.failListen;
    if (!this.listeners.has(name)) this.listeners.set(name, new Set());
    this.listeners.get(name)!.add(callback);
    return () => {
      this.removed.push(name);
      this.listeners.get(name)!.delete(callback);
    };
  }

  emit(name: string, payload: unknown): void {
    for (const cb of [...(this.listeners.get(name) ?? [])]) cb(payload);
  }

  channel(id: number, onmessage: (data: Uint8Array | null, seq: number) => void): ShimChannel {
    this.channels.set(id, onmessage);
    return { id, close: () => { this.closed.push(id); this.channels.delete(id); } };
  }

  showWindow(): Promise<unknown> {
    this.shown += 1;
    return Promise.resolve(null);
  }
}

// Lets pending promise callbacks run.
export const settle = () => new Promise<void>((resolve) => setImmediate(resolve));

export function recorder() {
  const lines: string[] = [];
  const log = (line: string) => { lines.push(line); };
  return { lines, log };
}
