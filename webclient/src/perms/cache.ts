// Access snapshots per server: loaded on demand, refreshed (debounced) when the gateway reports
// changes to members or access, dropped on 403/404.
import { ApiError } from '../api/errors';
import { parseSnapshot, type AccessSnapshot } from './snapshot';

export interface SnapshotCacheDeps {
  get: (path: string) => Promise<unknown>;
  setTimeout?: (fn: () => void, ms: number) => unknown;
  clearTimeout?: (id: unknown) => void;
  onKeys?: (keys: Array<{ user_id: string; device_id: string; public_key: string }>) => void;
}

export const REFRESH_EVENTS = new Set([
  'GUILD_MEMBER_ADD',
  'GUILD_MEMBER_REMOVE',
  'GUILD_ACCESS_UPDATE',
  'GUILD_MEMBER_TIMEOUT',
  'GUILD_UPDATE',
]);

export class SnapshotCache {
  private readonly snaps = new Map<string, AccessSnapshot>();
  private readonly timers = new Map<string, unknown>();
  private readonly listeners = new Set<(guildId: string) => void>();
  private readonly st: (fn: () => void, ms: number) => unknown;
  private readonly ct: (id: unknown) => void;

  constructor(private readonly deps: SnapshotCacheDeps) {
    this.st = deps.setTimeout ?? ((fn, ms) => setTimeout(fn, ms));
    this.ct = deps.clearTimeout ?? ((id) => clearTimeout(id as ReturnType<typeof setTimeout>));
  }

  get(guildId: string): AccessSnapshot | undefined {
    return this.snaps.get(guildId);
  }

  subscribe(fn: (guildId: string) => void): () => void {
    this.listeners.add(fn);
    return () => this.listeners.delete(fn);
  }

  async load(guildId: string): Promise<AccessSnapshot | undefined> {
    try {
      const snap = parseSnapshot(await this.deps.get(`/api/v1/guilds/${encodeURIComponent(guildId)}/access`));
      if (snap) {
        this.snaps.set(guildId, snap);
        this.deps.onKeys?.(snap.members.flatMap((m) => m.keys.map((k) => ({ user_id: m.user_id, ...k }))));
      }
    } catch (err) {
      if (err instanceof ApiError && (err.status === 403 || err.status === 404)) this.snaps.delete(guildId);
      // Other failures keep the previous snapshot; the next trigger retries.
    }
    this.listeners.forEach((fn) => fn(guildId));
    return this.snaps.get(guildId);
  }

  /** Debounced refresh (250 ms). */
  refresh(guildId: string): void {
    const t = this.timers.get(guildId);
    if (t !== undefined) this.ct(t);
    this.timers.set(
      guildId,
      this.st(() => {
        this.timers.delete(guildId);
        void this.load(guildId);
      }, 250),
    );
  }

  /** Loads every listed server that has no snapshot yet. */
  ensure(guildIds: string[]): void {
    for (const g of guildIds) if (!this.snaps.has(g)) this.refresh(g);
  }

  applyTimeout(guildId: string, userId: string, until: string | null): void {
    const s = this.snaps.get(guildId);
    const m = s?.members.find((x) => x.user_id === userId);
    if (m) m.timeout_until = until;
  }

  onGatewayEvent(t: string, d: unknown): void {
    if (!REFRESH_EVENTS.has(t) || !d || typeof d !== 'object') return;
    const o = d as Record<string, unknown>;
    const gid = typeof o.guild_id === 'string' ? o.guild_id : typeof o.id === 'string' ? o.id : null;
    if (!gid) return;
    if (t === 'GUILD_MEMBER_TIMEOUT' && typeof o.user_id === 'string') {
      this.applyTimeout(gid, o.user_id, typeof o.timeout_until === 'string' ? o.timeout_until : null);
    }
    if (t === 'GUILD_UPDATE' && !('owner_id' in o)) return;
    this.refresh(gid);
  }

  drop(guildId: string): void {
    this.snaps.delete(guildId);
  }
}
