// The update-channel grant: which release channel the service offers this user, carried to the
// update endpoint in three headers. Kept in local storage, refreshed before it runs short, dropped
// on sign-out.
import type { KeyValueStore } from '../../core/storage';

export const GRANT_KEY = 'ct-update-channel';
export type UpdateChannel = 'stable' | 'insider';

export interface UpdateGrant {
  token: string;
  channel: UpdateChannel;
  /** Expiry, Unix seconds as the service gives it. */
  exp: number;
  /** When this client fetched it, ms. */
  fetched: number;
}

const HOUR = 3_600_000;
export const KEEP_WHEN_VALID_FOR_MS = 48 * HOUR;
export const REFETCH_AFTER_MS = 30 * 60_000;

/** The grant from the service's answer, or null when it is malformed. */
export function parseGrant(body: unknown, now: number): UpdateGrant | null {
  if (!body || typeof body !== 'object') return null;
  const b = body as Record<string, unknown>;
  if (typeof b.token !== 'string' || !b.token || b.token.length > 1024) return null;
  if (b.channel !== 'stable' && b.channel !== 'insider') return null;
  if (typeof b.exp !== 'number' || !Number.isFinite(b.exp) || b.exp <= 0) return null;
  return { token: b.token, channel: b.channel, exp: b.exp, fetched: now };
}

function expiresAtMs(g: UpdateGrant): number {
  // Seconds as the service sends them; a value already in milliseconds is taken as it is.
  return g.exp > 1e12 ? g.exp : g.exp * 1000;
}

/** A kept grant is reused only while it lasts more than 48 h more and is under 30 min old. */
export function grantIsFresh(g: UpdateGrant | null, now: number): g is UpdateGrant {
  return !!g && expiresAtMs(g) - now > KEEP_WHEN_VALID_FOR_MS && now - g.fetched < REFETCH_AFTER_MS;
}

export function grantUsable(g: UpdateGrant | null, now: number): g is UpdateGrant {
  return !!g && expiresAtMs(g) > now;
}

/** The headers of an update check made with a grant. */
export function updateHeaders(g: UpdateGrant | null): Record<string, string> {
  if (!g) return {};
  return { 'X-Update-Token': g.token, 'X-CT-Channel': g.channel, Authorization: `Bearer ${g.token}` };
}

export class GrantKeeper {
  constructor(
    private readonly storage: KeyValueStore,
    private readonly fetchGrant: () => Promise<unknown>,
    private readonly now: () => number,
  ) {}

  read(): UpdateGrant | null {
    const raw = this.storage.getItem(GRANT_KEY);
    if (!raw) return null;
    try {
      const parsed = JSON.parse(raw) as unknown;
      const g = parseGrant(parsed, 0);
      const fetched = (parsed as { fetched?: unknown }).fetched;
      return g && typeof fetched === 'number' && Number.isFinite(fetched) ? { ...g, fetched } : null;
    } catch {
      return null;
    }
  }

  /**
   * The grant to check with: the kept one while fresh, else a new one when signed in. A failed
   * fetch keeps using a kept grant that has not expired.
   */
  async ensure(signedIn: boolean): Promise<UpdateGrant | null> {
    const now = this.now();
    const kept = this.read();
    if (!signedIn) return null;
    if (grantIsFresh(kept, now)) return kept;
    try {
      const g = parseGrant(await this.fetchGrant(), now);
      if (g) {
        this.storage.setItem(GRANT_KEY, JSON.stringify(g));
        return g;
      }
    } catch {
      // fall through to the kept grant
    }
    return grantUsable(kept, now) ? kept : null;
  }

  drop(): void {
    this.storage.removeItem(GRANT_KEY);
  }
}
