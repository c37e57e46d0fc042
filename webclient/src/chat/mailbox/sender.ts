// Leaves sealed copies of the user's own operations in the mailbox for devices that are offline:
// the user's other devices get everything, other members what no peer has acknowledged yet.
import type { ApiClient } from '../../api/client';
import type { Clock } from '../../core/viewModel';
import type { P2pDatabase } from '../../mesh/database';
import type { ChannelLogPort, DeliveryMarks } from '../ports';
import type { Operation } from '../types';
import { audience, type RoomOf } from './audience';
import type { BoxDirectoryPort } from './boxKeys';
import { packBoxes, postItems, type MailItem } from './packing';
import { seal } from './sealedBox';

export const FLUSH_DELAY_MS = 2500;
/** Per mailable server channel, how many own undelivered operations go out again after READY. */
export const REQUEUE_SERVER_LIMIT = 50;
export const SELF_CHANNEL = 'self';

export type MailCounter = 'sent' | 'selfSent' | 'received' | 'applied' | 'histSent' | 'bad' | 'hist';

/** What the sender and the history answers both work from. */
export interface MailContext {
  api: ApiClient;
  me: string;
  device: string;
  directory: BoxDirectoryPort;
  roomOf: RoomOf;
  logs: (channel: string) => ChannelLogPort | undefined;
  /** Every channel this device keeps a log for. */
  channels: () => Iterable<string>;
  count?: (name: MailCounter, by: number) => void;
  log?: (text: string) => void;
}

export interface SenderDeps extends MailContext {
  db: P2pDatabase;
  clock: Clock;
  now: () => number;
  /** Shared with the engine: it raises `delivered`, the mailbox `mailQueued` and `failed`. */
  marks: DeliveryMarks;
  /** A channel's marks changed (delivery states to show again). */
  onMarks?: (channel: string) => void;
}

function sequenceRecord(value: unknown): Record<string, number> {
  const out: Record<string, number> = {};
  if (!value || typeof value !== 'object' || Array.isArray(value)) return out;
  for (const [ch, s] of Object.entries(value)) {
    if (typeof s === 'number' && Number.isInteger(s) && s > 0) out[ch] = s;
  }
  return out;
}

/** The delivery marks as the database keeps them; damaged entries are left out. */
export async function loadDeliveryMarks(db: P2pDatabase): Promise<DeliveryMarks> {
  const [delivered, mailQueued] = await Promise.all([db.getKv('delivered'), db.getKv('mailQueued')]);
  return { delivered: sequenceRecord(delivered), mailQueued: sequenceRecord(mailQueued), failed: {} };
}

const bySeq = (a: Operation, b: Operation) => a.s - b.s;

export class MailboxSender {
  readonly #queue = new Map<string, Map<string, Operation>>();
  readonly #inflight = new Set<Promise<void>>();
  #timer: unknown = null;
  #disposed = false;

  constructor(private readonly deps: SenderDeps) {}

  get #origin(): string {
    return `${this.deps.me}:${this.deps.device}`;
  }

  #own(op: Operation, channel: string): boolean {
    return op.o === this.#origin && op.ch === channel && typeof op.sig === 'string' && op.local !== true;
  }

  /** Queues the user's own signed operations of a channel; others are ignored. */
  enqueue(channel: string, ops: readonly Operation[]): void {
    if (this.#disposed) return;
    if (this.#put(channel, ops) > 0) this.#schedule();
  }

  #put(channel: string, ops: readonly Operation[]): number {
    const queued = this.#queue.get(channel) ?? new Map<string, Operation>();
    let added = 0;
    for (const op of ops) {
      if (!this.#own(op, channel)) continue;
      queued.set(op.id, op);
      added++;
    }
    if (queued.size > 0) this.#queue.set(channel, queued);
    return added;
  }

  #schedule(): void {
    if (this.#timer !== null) return;
    this.#timer = this.deps.clock.setTimeout(() => {
      this.#timer = null;
      void this.flush();
    }, FLUSH_DELAY_MS);
  }

  /** Sends everything queued now. */
  flush(): Promise<void> {
    if (this.#timer !== null) this.deps.clock.clearTimeout(this.#timer);
    this.#timer = null;
    const batch = [...this.#queue];
    this.#queue.clear();
    const run = Promise.all(
      batch.map(([ch, ops]) => this.#flushChannel(ch, [...ops.values()].sort(bySeq))),
    ).then(() => undefined);
    this.#inflight.add(run);
    void run.finally(() => this.#inflight.delete(run));
    return run;
  }

  /** Resolves when every flush started so far has finished. */
  async idle(): Promise<void> {
    while (this.#inflight.size > 0) await Promise.all(this.#inflight);
  }

  get queued(): number {
    let n = 0;
    for (const q of this.#queue.values()) n += q.size;
    return n;
  }

  async #flushChannel(ch: string, ops: Operation[]): Promise<void> {
    const { me, device, marks } = this.deps;
    const users = audience(this.deps.roomOf(ch), ch, this.deps.now());
    if (users.length === 0) return;
    const delivered = marks.delivered[ch] ?? 0;
    const all = packBoxes(ch, ops);
    const fresh = packBoxes(
      ch,
      ops.filter((op) => op.s > delivered),
    );
    const tooLarge = new Set(all.skipped.map((op) => op.s));
    for (const op of all.skipped) {
      this.deps.log?.(
        `mailbox: operation ${op.id} does not fit into a box (${JSON.stringify(op).length} characters)`,
      );
    }
    try {
      const directory = await this.deps.directory.devices(users);
      const self: MailItem[] = [];
      const others: MailItem[] = [];
      let mailed = 0;
      for (const [user, devices] of directory) {
        const mine = user === me;
        const boxes = mine ? all.boxes : fresh.boxes;
        for (const dev of devices) {
          if (mine && dev.device_id === device) continue;
          const items = await this.#sealAll(boxes, user, dev.device_id, dev.box_key);
          if (!items) continue;
          (mine ? self : others).push(...items);
          if (!mine) for (const box of boxes) for (const op of box.ops) mailed = Math.max(mailed, op.s);
        }
      }
      await postItems(this.deps.api, SELF_CHANNEL, self);
      await postItems(this.deps.api, ch, others);
      if (self.length > 0) this.deps.count?.('selfSent', self.length);
      if (others.length > 0) this.deps.count?.('sent', others.length);
      const failed = marks.failed[ch];
      let changed = false;
      if (failed) {
        for (const op of ops) if (!tooLarge.has(op.s)) changed = failed.delete(op.s) || changed;
        if (failed.size === 0) delete marks.failed[ch];
      }
      if (mailed > (marks.mailQueued[ch] ?? 0)) {
        marks.mailQueued[ch] = mailed;
        changed = true;
        await this.deps.db
          .setKv('mailQueued', { ...marks.mailQueued })
          .catch((e: unknown) => this.deps.log?.(`persist mailQueued: ${String(e)}`));
      }
      if (tooLarge.size > 0) changed = this.#markFailed(ch, [...tooLarge]) || changed;
      if (changed) this.deps.onMarks?.(ch);
    } catch (e) {
      this.deps.log?.(`mailbox: posting ${ops.length} operation(s) of ${ch} failed: ${String(e)}`);
      if (!this.#disposed) this.#put(ch, ops);
      this.#markFailed(
        ch,
        ops.map((op) => op.s),
      );
      this.deps.onMarks?.(ch);
    }
  }

  #markFailed(ch: string, seqs: number[]): boolean {
    const set = (this.deps.marks.failed[ch] ??= new Set());
    const before = set.size;
    for (const s of seqs) set.add(s);
    return set.size !== before;
  }

  /** One device's sealed items, or null when its key cannot be used (the device is skipped). */
  async #sealAll(
    boxes: readonly { v: 1; ch: string; ops: Operation[] }[],
    user: string,
    device: string,
    key: string,
  ): Promise<MailItem[] | null> {
    const items: MailItem[] = [];
    try {
      for (const box of boxes) {
        const blob = await seal(box, { sender: this.deps.me, recipient: user, device, recipientBoxKey: key });
        items.push({ to_user: user, to_dev: device, blob });
      }
    } catch (e) {
      this.deps.log?.(`mailbox: cannot seal for ${user}:${device}: ${String(e)}`);
      return null;
    }
    return items;
  }

  /**
   * After READY: the user's own signed operations that neither reached a peer nor the mailbox go
   * out again (all of a direct conversation, the newest of a mailable server channel).
   */
  requeueAfterReady(): void {
    const { marks } = this.deps;
    for (const ch of this.deps.channels()) {
      const log = this.deps.logs(ch);
      const room = this.deps.roomOf(ch);
      if (!log || !room) continue;
      if (room.kind === 'server' && audience(room, ch, this.deps.now()).length === 0) continue;
      const floor = Math.max(marks.delivered[ch] ?? 0, marks.mailQueued[ch] ?? 0);
      const pending = log.ops().filter((op) => this.#own(op, ch) && op.s > floor);
      this.enqueue(ch, room.kind === 'dm' ? pending : pending.slice(-REQUEUE_SERVER_LIMIT));
    }
  }

  dispose(): void {
    this.#disposed = true;
    if (this.#timer !== null) this.deps.clock.clearTimeout(this.#timer);
    this.#timer = null;
    this.#queue.clear();
  }
}
