// The base of a store that tells its listeners of every change: `seq` counts the changes, and a
// listener added or removed while they are told does not change who is told this time.
export class Listeners {
  private readonly listeners = new Set<() => void>();
  seq = 0;

  subscribe(listener: () => void): () => void {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  }

  protected changed(): void {
    this.seq += 1;
    for (const listener of [...this.listeners]) listener();
  }
}
