// A value with a sequence number that counts its changes, and its followers.
export class Store<T> {
  private current: T;
  private seqNo = 0;
  private readonly followers = new Set<(value: T, seq: number) => void>();

  constructor(value: T) {
    this.current = value;
  }

  get value(): T {
    return this.current;
  }

  get seq(): number {
    return this.seqNo;
  }

  set(value: T): void {
    this.current = value;
    this.seqNo += 1;
    for (const f of [...this.followers]) f(value, this.seqNo);
  }

  follow(f: (value: T, seq: number) => void): () => void {
    this.followers.add(f);
    return () => this.followers.delete(f);
  }
}
