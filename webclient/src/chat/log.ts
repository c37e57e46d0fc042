// One channel's operations with the bookkeeping replication runs on: per origin the contiguous
// watermark and the sequence numbers present above it, the base below which history was trimmed,
// and from both the version vector peers compare.
import type { P2pDatabase } from '../mesh/database';
import { staysOnDevice } from './operation';
import type { ChannelLogPort, Vector } from './ports';
import type { Operation } from './types';

export const LOG_LIMIT = 5000;
// A sync answers with everything the peer lacks: sending only the newest part would leave a gap under
// the peer's watermark, and every later hello would ask for the same operations again.
export const MISSING_LIMIT = LOG_LIMIT;

/** (ts, id) order: creation time, ties broken by id so every client sorts alike. */
export function compareOps(a: Operation, b: Operation): number {
  if (a.ts !== b.ts) return a.ts < b.ts ? -1 : 1;
  return a.id < b.id ? -1 : a.id > b.id ? 1 : 0;
}

interface OriginState {
  /** All of 1..mark are present or trimmed. */
  mark: number;
  /** Present sequence numbers above mark. */
  above: Set<number>;
  /** Highest sequence number ever held (present, trimmed or covered by the base). */
  max: number;
  base: number;
}

const validSeq = (n: unknown): n is number => typeof n === 'number' && Number.isInteger(n) && n >= 0;

export class ChannelLog implements ChannelLogPort {
  private readonly byId = new Map<string, Operation>();
  private readonly origins = new Map<string, OriginState>();
  /** Kept in (ts, id) order lazily: appends in order keep it sorted, anything else marks it unsorted. */
  private ordered: Operation[] = [];
  private sorted = true;

  constructor(readonly channel: string) {}

  get size(): number {
    return this.byId.size;
  }

  has(id: string): boolean {
    return this.byId.has(id);
  }

  get(id: string): Operation | undefined {
    return this.byId.get(id);
  }

  private origin(o: string): OriginState {
    let st = this.origins.get(o);
    if (!st) {
      st = { mark: 0, above: new Set(), max: 0, base: 0 };
      this.origins.set(o, st);
    }
    return st;
  }

  private static advance(st: OriginState): void {
    if (st.base > st.mark) {
      st.mark = st.base;
      for (const s of st.above) if (s <= st.mark) st.above.delete(s);
    }
    while (st.above.delete(st.mark + 1)) st.mark += 1;
  }

  add(op: Operation): boolean {
    if (this.byId.has(op.id)) return false;
    this.byId.set(op.id, op);
    const st = this.origin(op.o);
    if (op.s > st.mark) st.above.add(op.s);
    if (op.s > st.max) st.max = op.s;
    ChannelLog.advance(st);
    const last = this.ordered[this.ordered.length - 1];
    if (this.sorted && last && compareOps(last, op) > 0) this.sorted = false;
    this.ordered.push(op);
    return true;
  }

  /** Swaps in a new version of an operation already held (a signature added, a flag cleared). */
  replace(op: Operation): boolean {
    const old = this.byId.get(op.id);
    if (!old) return false;
    this.byId.set(op.id, op);
    // (ts, id) is unique, so a binary search finds the old entry without scanning the log
    const list = this.sortedOps();
    let lo = 0;
    let hi = list.length - 1;
    while (lo <= hi) {
      const mid = (lo + hi) >> 1;
      const c = compareOps(list[mid]!, old);
      if (c === 0) {
        list[mid] = op;
        break;
      }
      if (c < 0) lo = mid + 1;
      else hi = mid - 1;
    }
    if (old.ts !== op.ts) this.sorted = false;
    return true;
  }

  /**
   * Highest sequence number the origin has used here, trimmed ones included, so that new own
   * operations never reuse an id that peers may still hold.
   */
  maxSeq(origin: string): number {
    return this.origins.get(origin)?.max ?? 0;
  }

  applyBase(base: Vector): void {
    for (const [o, value] of Object.entries(base)) {
      if (!validSeq(value) || value === 0 || !o) continue;
      const st = this.origin(o);
      if (value <= st.base) continue;
      st.base = value;
      if (value > st.max) st.max = value;
      ChannelLog.advance(st);
    }
  }

  base(): Vector {
    const out: Vector = {};
    for (const [o, st] of this.origins) if (st.base > 0) out[o] = st.base;
    return out;
  }

  vector(): Vector {
    const out: Vector = {};
    // mark already includes the base (advance raises it there)
    for (const [o, st] of this.origins) if (st.mark > 0) out[o] = st.mark;
    return out;
  }

  private sortedOps(): Operation[] {
    if (!this.sorted) {
      this.ordered.sort(compareOps);
      this.sorted = true;
    }
    return this.ordered;
  }

  trim(limit = LOG_LIMIT): Operation[] {
    const excess = this.byId.size - limit;
    if (excess <= 0) return [];
    const removed = this.sortedOps().splice(0, excess);
    const raised = new Set<OriginState>();
    for (const op of removed) {
      this.byId.delete(op.id);
      const st = this.origin(op.o);
      if (op.s > st.base) {
        st.base = op.s;
        raised.add(st);
      }
    }
    for (const st of raised) ChannelLog.advance(st);
    return removed;
  }

  missingFor(vector: Vector, limit = MISSING_LIMIT): Operation[] {
    const out: Operation[] = [];
    for (const op of this.sortedOps()) {
      if (staysOnDevice(op)) continue;
      const have = vector[op.o];
      if (op.s > (validSeq(have) ? have : 0)) out.push(op);
    }
    return out.length > limit ? out.slice(out.length - Math.max(0, limit)) : out;
  }

  ops(): Operation[] {
    return this.sortedOps().slice();
  }
}

export type LogListener = (channels: ReadonlySet<string>) => void;

export interface AddResult {
  /** Operations that were new to the log (and still held after trimming). */
  added: Operation[];
  /** Operations trimmed away to keep the log within its limit. */
  trimmed: Operation[];
  /** Settles when the database has the change: false when writing failed (memory stays valid). */
  saved: Promise<boolean>;
}

export interface LogStoreOptions {
  limit?: number;
  log?: (text: string, error?: unknown) => void;
}

const BASES_KEY = 'bases';

/**
 * Every channel log of the signed-in user, kept in memory and mirrored to the local database.
 * Writes are queued in order; a failed write is logged and leaves memory as the truth for the session.
 * The database belongs to the caller (it also holds files and keys), so closing the store does not
 * close it.
 */
export class LogStore {
  private readonly logs = new Map<string, ChannelLog>();
  private readonly listeners = new Set<LogListener>();
  private pending: Set<string> | null = null;
  private writes: Promise<unknown> = Promise.resolve();
  private closed = false;
  private readonly limit: number;
  private readonly log: (text: string, error?: unknown) => void;

  private constructor(
    private readonly db: P2pDatabase,
    options: LogStoreOptions,
  ) {
    this.limit = options.limit ?? LOG_LIMIT;
    this.log = options.log ?? ((text, error) => console.warn(text, error));
  }

  /** Loads every stored operation, applies the stored bases and trims each channel. */
  static async open(db: P2pDatabase, options: LogStoreOptions = {}): Promise<LogStore> {
    const store = new LogStore(db, options);
    let ops: Operation[] = [];
    let bases: Record<string, Vector> = {};
    try {
      ops = await db.allOps();
      const stored = await db.getKv<Record<string, Vector>>(BASES_KEY);
      if (stored && typeof stored === 'object') bases = stored;
    } catch (e) {
      store.log('load ops', e);
    }
    for (const [ch, base] of Object.entries(bases)) {
      if (base && typeof base === 'object') store.channel(ch).applyBase(base);
    }
    for (const op of ops) {
      if (op && typeof op.ch === 'string' && typeof op.id === 'string' && typeof op.o === 'string')
        store.channel(op.ch).add(op);
    }
    const trimmed: Operation[] = [];
    for (const l of store.logs.values()) trimmed.push(...l.trim(store.limit));
    if (trimmed.length) void store.persist([], trimmed);
    return store;
  }

  /** The channel's log (created empty on first use). */
  channel(ch: string): ChannelLog {
    let l = this.logs.get(ch);
    if (!l) {
      l = new ChannelLog(ch);
      this.logs.set(ch, l);
    }
    return l;
  }

  channels(): string[] {
    return [...this.logs.keys()];
  }

  /** Adds operations not yet held (the caller has vetted them), trims, persists and notifies. */
  add(ch: string, ops: readonly Operation[]): AddResult {
    if (this.closed) return { added: [], trimmed: [], saved: Promise.resolve(false) };
    const l = this.channel(ch);
    const fresh = ops.filter((op) => op.ch === ch && l.add(op));
    const trimmed = l.trim(this.limit);
    const gone = new Set(trimmed.map((op) => op.id));
    const added = fresh.filter((op) => !gone.has(op.id));
    if (added.length === 0 && trimmed.length === 0) return { added, trimmed, saved: Promise.resolve(true) };
    this.changed(ch);
    return { added, trimmed, saved: this.persist(added, trimmed) };
  }

  /** Stores a new version of an operation already held (signature added, flag removed). */
  update(ch: string, op: Operation): Promise<boolean> {
    if (this.closed || !this.logs.get(ch)?.replace(op)) return Promise.resolve(false);
    this.changed(ch);
    return this.persist([op], []);
  }

  /** Raises the channel's base (from a peer that trimmed its history) and stores it. */
  applyBase(ch: string, base: Vector): Promise<boolean> {
    if (this.closed) return Promise.resolve(false);
    this.channel(ch).applyBase(base);
    this.changed(ch);
    return this.persist([], [], true);
  }

  /** Changed channels arrive once per turn of the event loop, however many changes there were. */
  subscribe(listener: LogListener): () => void {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  }

  /** Settles once every write queued so far has finished. */
  async flushed(): Promise<void> {
    await this.writes;
  }

  /** Sign-out: forget everything held in memory and stop notifying. */
  close(): void {
    this.closed = true;
    this.logs.clear();
    this.listeners.clear();
    this.pending = null;
  }

  private changed(ch: string): void {
    if (this.pending) {
      this.pending.add(ch);
      return;
    }
    this.pending = new Set([ch]);
    queueMicrotask(() => {
      const channels = this.pending;
      this.pending = null;
      if (!channels || this.closed) return;
      for (const fn of [...this.listeners]) {
        try {
          fn(channels);
        } catch (e) {
          this.log('log listener', e);
        }
      }
    });
  }

  private allBases(): Record<string, Vector> {
    const out: Record<string, Vector> = {};
    for (const [ch, l] of this.logs) {
      const b = l.base();
      if (Object.keys(b).length) out[ch] = b;
    }
    return out;
  }

  private persist(
    put: readonly Operation[],
    removed: readonly Operation[],
    withBases = false,
  ): Promise<boolean> {
    // Taken now: by the time a queued write runs the store may have been closed and emptied.
    const bases = removed.length || withBases ? this.allBases() : null;
    const run = async (): Promise<boolean> => {
      try {
        if (put.length) await this.db.putOps(put);
        if (removed.length) await this.db.deleteOps(removed.map((op) => ({ ch: op.ch, id: op.id })));
        if (bases) await this.db.setKv(BASES_KEY, bases);
        return true;
      } catch (e) {
        this.log('persist ops', e);
        return false;
      }
    };
    const next = this.writes.then(run);
    this.writes = next;
    return next;
  }
}
