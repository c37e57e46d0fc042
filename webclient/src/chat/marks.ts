// Delivery marks of the user's own operations: the highest sequence acknowledged by any peer and the
// highest handed to the mailbox, per channel, kept in the local database; mailbox failures in memory.
import type { KvPort } from './deps';
import type { DeliveryMarks } from './ports';

type Mark = 'delivered' | 'mailQueued';

const marksFrom = (v: unknown): Record<string, number> => {
  const out: Record<string, number> = {};
  if (!v || typeof v !== 'object') return out;
  for (const [k, n] of Object.entries(v as Record<string, unknown>))
    if (typeof n === 'number' && Number.isInteger(n) && n > 0) out[k] = n;
  return out;
};

export class DeliveryBook {
  readonly marks: DeliveryMarks = { delivered: {}, mailQueued: {}, failed: {} };
  private readonly dirty = new Set<Mark>();
  private writing: Promise<void> = Promise.resolve();
  private readonly listeners = new Set<(channel: string) => void>();

  constructor(
    private readonly kv: KvPort,
    private readonly log: (text: string) => void = () => {},
  ) {}

  async load(): Promise<void> {
    const [d, m] = await Promise.all([this.kv.getKv('delivered'), this.kv.getKv('mailQueued')]);
    Object.assign(this.marks.delivered, marksFrom(d));
    Object.assign(this.marks.mailQueued, marksFrom(m));
  }

  subscribe(fn: (channel: string) => void): () => void {
    this.listeners.add(fn);
    return () => this.listeners.delete(fn);
  }

  raiseDelivered(channel: string, seq: number): boolean {
    return this.raise('delivered', channel, seq);
  }

  raiseMailQueued(channel: string, seq: number): boolean {
    return this.raise('mailQueued', channel, seq);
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
    this.changed(channel);
  }

  /** Resolves when every change so far is written. */
  flushed(): Promise<void> {
    return this.writing;
  }

  private raise(mark: Mark, channel: string, seq: number): boolean {
    if (!Number.isInteger(seq) || seq <= (this.marks[mark][channel] ?? 0)) return false;
    this.marks[mark][channel] = seq;
    if (this.dirty.size === 0) this.writing = this.writing.then(() => this.write());
    this.dirty.add(mark);
    this.changed(channel);
    return true;
  }

  // One write per record per turn, however many channels moved.
  private async write(): Promise<void> {
    const names = [...this.dirty];
    this.dirty.clear();
    for (const name of names) {
      try {
        await this.kv.setKv(name, { ...this.marks[name] });
      } catch (err) {
        this.log(`persist ${name}: ${String(err)}`);
      }
    }
  }

  private changed(channel: string): void {
    this.listeners.forEach((fn) => fn(channel));
  }
}
