// History exchange with a peer: "hello" with our vectors, the operations the peer misses in bounded
// batches, "sync_end"; "ack" and the peer's own vector raise the delivery marks of our operations.
import type { Clock } from '../core/viewModel';
import type { Mesh, MeshMessage } from '../mesh/types';
import type { AccessPort, LogStorePort } from './deps';
import type { DeliveryBook } from './marks';
import type { Vector } from './ports';
import type { Operation } from './types';

export const SYNC_TIMEOUT_MS = 20_000;
export const BATCH_OPS = 200;
export const BATCH_CHARS = 48_000;

/** Splits operations into batches of at most `maxOps` and `maxChars` characters of JSON (an
 *  operation larger than the bound travels alone). */
export function batches(
  ops: readonly Operation[],
  maxOps = BATCH_OPS,
  maxChars = BATCH_CHARS,
): Operation[][] {
  return [...batchesOf(ops, maxOps, maxChars)];
}

/** The same batches one at a time: the first can travel before the rest are even measured. */
export function* batchesOf(
  ops: readonly Operation[],
  maxOps = BATCH_OPS,
  maxChars = BATCH_CHARS,
): Generator<Operation[]> {
  let cur: Operation[] = [];
  let chars = 2; // the brackets of the list
  for (const op of ops) {
    const size = JSON.stringify(op).length;
    if (cur.length && (cur.length >= maxOps || chars + 1 + size > maxChars)) {
      yield cur;
      cur = [];
      chars = 2;
    }
    chars += size + (cur.length ? 1 : 0);
    cur.push(op);
  }
  if (cur.length) yield cur;
}

/** A vector as a peer sent it: only origins with whole, non-negative numbers. */
export function vectorFrom(v: unknown): Vector | null {
  if (!v || typeof v !== 'object' || Array.isArray(v)) return null;
  const out: Vector = {};
  for (const [o, n] of Object.entries(v as Record<string, unknown>))
    if (typeof n === 'number' && Number.isInteger(n) && n >= 0) out[o] = n;
  return out;
}

export interface SyncDeps {
  mesh: Mesh;
  logs: LogStorePort;
  access: AccessPort;
  rooms: () => Record<string, string[]>;
  /** "<user id>:<device id>", null before the identity is known. */
  ownOrigin: () => string | null;
  book: DeliveryBook;
  clock: Clock;
  /** The set of peers syncing towards us changed. */
  onSyncing: () => void;
}

export class Sync {
  /** Peers we said hello to and whose "sync_end" has not come yet -> their time-out. */
  private readonly syncing = new Map<string, unknown>();
  /** Per peer: channels that were empty when its first sync batch came (their ops are history). */
  private readonly firstSync = new Map<string, Set<string>>();
  /** Peers to greet again once their running sync ends. */
  private readonly helloAfterSync = new Set<string>();

  constructor(private readonly d: SyncDeps) {}

  /** The room a channel belongs to, when it is one of ours. */
  roomOf(channel: string): string | null {
    for (const [room, chans] of Object.entries(this.d.rooms())) if (chans.includes(channel)) return room;
    return null;
  }

  /** Whether the peer shares the channel's room with us. */
  shares(peer: string, channel: string): boolean {
    const room = this.roomOf(channel);
    return room !== null && this.d.mesh.sharesRoom(peer, room);
  }

  sharedChannels(peer: string): string[] {
    const out: string[] = [];
    for (const [room, chans] of Object.entries(this.d.rooms()))
      if (this.d.mesh.sharesRoom(peer, room)) out.push(...chans);
    return out;
  }

  isSyncing(channel: string): boolean {
    for (const peer of this.syncing.keys()) if (this.shares(peer, channel)) return true;
    return false;
  }

  hello(peer: string): void {
    const vecs: Record<string, Vector> = {};
    for (const ch of this.sharedChannels(peer)) vecs[ch] = this.d.logs.channel(ch).vector();
    if (!this.d.mesh.sendTo(peer, { t: 'hello', v: 1, vecs })) return;
    const prev = this.syncing.get(peer);
    if (prev !== undefined) this.d.clock.clearTimeout(prev);
    this.syncing.set(
      peer,
      this.d.clock.setTimeout(() => this.syncEnd(peer), SYNC_TIMEOUT_MS),
    );
    this.d.onSyncing();
  }

  /** A fresh hello, deferred while the peer is still answering the last one: asking again mid-way
   *  would have it send once more everything not yet arrived. */
  helloAgain(peer: string): void {
    if (this.syncing.has(peer)) this.helloAfterSync.add(peer);
    else this.hello(peer);
  }

  /** Sign-out: no time-out outlives the engine. */
  dispose(): void {
    for (const t of this.syncing.values()) this.d.clock.clearTimeout(t);
    this.syncing.clear();
    this.firstSync.clear();
    this.helloAfterSync.clear();
  }

  syncEnd(peer: string): void {
    this.ended(peer);
    if (this.helloAfterSync.delete(peer)) this.hello(peer);
  }

  peerDown(peer: string): void {
    this.helloAfterSync.delete(peer);
    this.ended(peer);
  }

  /** Called before a synchronising batch is added: whether its operations count as history. */
  isHistory(peer: string, channel: string, logWasEmpty: boolean): boolean {
    let set = this.firstSync.get(peer);
    if (logWasEmpty && this.syncing.has(peer)) {
      if (!set) this.firstSync.set(peer, (set = new Set()));
      set.add(channel);
    }
    return set?.has(channel) ?? false;
  }

  ack(peer: string, msg: MeshMessage): void {
    const vec = vectorFrom(msg.vec);
    if (typeof msg.ch !== 'string' || !vec || !this.shares(peer, msg.ch)) return;
    this.raiseFrom(msg.ch, vec);
  }

  /** Answers a peer's "hello" with what it misses, then "sync_end". */
  async answerHello(peer: string, msg: MeshMessage): Promise<void> {
    const vecs = msg.vecs && typeof msg.vecs === 'object' ? (msg.vecs as Record<string, unknown>) : null;
    if (msg.v !== 1 || !vecs) return;
    const own = this.d.ownOrigin();
    const shared = this.sharedChannels(peer);
    for (const ch of shared) {
      const vec = vectorFrom(vecs[ch]);
      if (vec) this.raiseFrom(ch, vec);
    }
    const { mesh, logs, access } = this.d;
    for (const [ch, raw] of Object.entries(vecs)) {
      const vec = vectorFrom(raw);
      if (!vec || !shared.includes(ch) || !access.mayView(peer, ch)) continue;
      const log = logs.channel(ch);
      if (log.size === 0) continue;
      // Own operations wait for their signature before they travel.
      const missing = log.missingFor(vec).filter((op) => op.o !== own || op.sig);
      const base = log.base();
      const withBase = Object.keys(base).length > 0;
      let first = true;
      for (const batch of batchesOf(missing)) {
        await mesh.drain(peer);
        const frame: MeshMessage = { t: 'ops', ch, ops: batch, sync: true };
        if (first && withBase) frame.base = base;
        first = false;
        if (!mesh.sendTo(peer, frame)) return;
      }
    }
    mesh.sendTo(peer, { t: 'sync_end' });
  }

  private raiseFrom(channel: string, vec: Vector): void {
    const own = this.d.ownOrigin();
    const n = own ? vec[own] : undefined;
    if (n) this.d.book.raiseDelivered(channel, n);
  }

  private ended(peer: string): void {
    const t = this.syncing.get(peer);
    this.firstSync.delete(peer);
    if (t === undefined) return;
    this.d.clock.clearTimeout(t);
    this.syncing.delete(peer);
    this.d.onSyncing();
  }
}
