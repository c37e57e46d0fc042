// Delivery marks of the user's own operations, shared with the mailbox: the engine raises the highest
// sequence acknowledged by any peer ("delivered", kept in the local database); the mailbox raises
// "mailQueued" and records failed attempts in the same object.
import type { KvPort } from './deps';
import type { DeliveryMarks } from './ports';

const marksFrom = (v: unknown): Record<string, number> => {
  const out: Record<string, number> = {};
  if (!v || typeof v !== 'object') return out;
  for (const [k, n] of Object.entries(v as Record<string, unknown>))
    if (typeof n === 'number' && Number.isInteger(n) && n > 0) out[k] = n;
  return out;
};

export class DeliveryBook {
  readonly marks: DeliveryMarks;
  private dirty = false;
  private writing: Promise<void> = Promise.resolve();
  private readonly listeners = new Set<(channel: string) => void>();
  private readonly loaded: boolean;

  /** `marks`: the object the mailbox works on, already loaded; without it they are loaded here. */
  constructor(
    private readonly kv: KvPort,
    private readonly log: (text: string) => void = () => {},
    marks?: DeliveryMarks,
  ) {
    this.marks = marks ?? { delivered: {}, mailQueued: {}, failed: {} };
    this.loaded = !!marks;
  }

  async load(): Promise<void> {
    if (this.loaded) return;
    const [d, m] = await Promise.all([this.kv.getKv('delivered'), this.kv.getKv('mailQueued')]);
    Object.assign(this.marks.delivered, marksFrom(d));
    Object.assign(this.marks.mailQueued, marksFrom(m));
  }

  subscribe(fn: (channel: string) => void): () => void {
    this.listeners.add(fn);
    return () => this.listeners.delete(fn);
  }

  raiseDelivered(channel: string, seq: number): boolean {
    if (!Number.isInteger(seq) || seq <= (this.marks.delivered[channel] ?? 0)) return false;
    this.marks.delivered[channel] = seq;
    if (!this.dirty) this.writing = this.writing.then(() => this.write());
    this.dirty = true;
    this.changed(channel);
    return true;
  }

  markFailed(channel: string, seqs: Iterable<number>): void {
    const set = (this.marks.failed[channel] ??= new Set());
    for (const s of seqs) set.add(s);
    this.changed(channel);
  }

  clearFailed(channel: string, seqs: Iterable<number>): void {
    const set = this.marks.failed[channel];
    if (!set) return;
    for (const s of seqs) set.delete(s);
    if (set.size === 0) delete this.marks.failed[channel];
    this.changed(channel);
  }

  /** Someone else (the mailbox) changed the marks of a channel. */
  changed(channel: string): void {
    this.listeners.forEach((fn) => fn(channel));
  }

  /** Resolves when every change so far is written. */
  flushed(): Promise<void> {
    return this.writing;
  }

  // One write per turn, however many channels moved.
  private async write(): Promise<void> {
    this.dirty = false;
    try {
      await this.kv.setKv('delivered', { ...this.marks.delivered });
    } catch (err) {
      this.log(`persist delivered: ${String(err)}`);
    }
  }
}
