// Strict in-order delivery for one channel: the host numbers its messages from 0; anything that
// arrives early waits until the gap before it is filled. The end mark carries the number of messages
// sent; the channel is released once all of them have been delivered, even when the mark overtakes
// the last ones.
export class OrderedDelivery<T> {
  private next = 0;
  private readonly early = new Map<number, T>();
  private endAt: number | null = null;
  private released = false;

  constructor(
    private readonly deliver: (message: T) => void,
    private readonly release: () => void,
  ) {}

  get isReleased(): boolean {
    return this.released;
  }

  push(n: number, message: T): void {
    if (this.released || !Number.isInteger(n) || n < this.next || this.early.has(n)) return;
    if (this.endAt !== null && n >= this.endAt) return;
    this.early.set(n, message);
    this.flush();
  }

  end(count: number): void {
    if (this.released || !Number.isInteger(count) || count < 0) return;
    this.endAt = count;
    for (const n of [...this.early.keys()]) if (n >= count) this.early.delete(n);
    this.flush();
  }

  private flush(): void {
    while (this.early.has(this.next)) {
      const message = this.early.get(this.next) as T;
      this.early.delete(this.next);
      this.next += 1;
      try {
        this.deliver(message);
      } catch (err) {
        console.error('channel handler failed', err);
      }
    }
    if (this.endAt !== null && this.next >= this.endAt) {
      this.released = true;
      this.early.clear();
      this.release();
    }
  }
}
