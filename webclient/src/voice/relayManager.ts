// Moves a pair between the direct path and a relay server. The impolite side of each pair runs
// this; the polite side follows the "relay" messages it is sent.

export type RelayReason = 'slow' | 'degraded' | 'disconnected';

export const RELAY_BASE_HOLD_MS = 45_000;
export const RELAY_MAX_HOLD_MS = 8 * 60_000;
export const RELAY_BOUNCE_WINDOW_MS = 120_000;
export const RELAY_ONLY_RETRY_MS = 90_000;
export const RELAY_ONLY_MAX_RETRIES = 3;

export interface PairRecord {
  /** the manager put this pair on relay */
  onRelay: boolean;
  reason: RelayReason | null;
  relayPeriodStart: number;
  /** consecutive bad polls on the direct path */
  badStreak: number;
  /** how often the pair fell back to relay within the bounce window after returning to direct */
  bounces: number;
  /** when the pair last came back to direct (0 = never) */
  returnedAt: number;
  /** relay-only configuration not made by the manager (re-calls, user setting): retry bookkeeping */
  relayOnlySince: number | null;
  relayOnlyRetries: number;
}

export interface PollInput {
  now: number;
  lossPct: number;
  rttMs: number;
  path: 'direct' | 'turn';
  /** a forced degradation window is active (testing aid of the connection screen) */
  forcedBad?: boolean;
  /** the pair carries screen or camera media */
  carriesMedia: boolean;
  carriesScreen: boolean;
  /** the connection is configured relay-only */
  relayOnly: boolean;
  relayKnown: boolean;
}

export type RelayAction =
  { kind: 'none' } | { kind: 'to-relay'; reason: RelayReason } | { kind: 'to-direct' };

export function isBadPoll(p: Pick<PollInput, 'lossPct' | 'rttMs' | 'forcedBad'>): boolean {
  return p.forcedBad === true || p.lossPct >= 8 || p.rttMs >= 450;
}

export function holdOffMs(bounces: number): number {
  return Math.min(RELAY_MAX_HOLD_MS, RELAY_BASE_HOLD_MS * 2 ** bounces);
}

export class RelayManager {
  private readonly pairs = new Map<string, PairRecord>();

  record(peer: string): PairRecord {
    let r = this.pairs.get(peer);
    if (!r) {
      r = {
        onRelay: false,
        reason: null,
        relayPeriodStart: 0,
        badStreak: 0,
        bounces: 0,
        returnedAt: 0,
        relayOnlySince: null,
        relayOnlyRetries: 0,
      };
      this.pairs.set(peer, r);
    }
    return r;
  }

  forget(peer: string): void {
    this.pairs.delete(peer);
  }

  clear(): void {
    this.pairs.clear();
  }

  canSwitchToRelay(p: Pick<PollInput, 'carriesMedia' | 'relayOnly' | 'relayKnown'>): boolean {
    return !p.carriesMedia && !p.relayOnly && p.relayKnown;
  }

  /** Records a switch to relay made for `reason` (by a poll, the watchdog or a disconnect). */
  noteSwitchToRelay(peer: string, reason: RelayReason, now: number): void {
    const r = this.record(peer);
    if (r.returnedAt > 0 && now - r.returnedAt < RELAY_BOUNCE_WINDOW_MS) r.bounces += 1;
    r.onRelay = true;
    r.reason = reason;
    r.relayPeriodStart = now;
    r.badStreak = 0;
  }

  /** Evaluates one statistics poll of an impolite pair. */
  poll(peer: string, p: PollInput): RelayAction {
    const r = this.record(peer);
    const bad = isBadPoll(p);
    if (r.onRelay) {
      if (bad) {
        r.relayPeriodStart = p.now;
        return { kind: 'none' };
      }
      if (p.now - r.relayPeriodStart >= holdOffMs(r.bounces)) {
        r.onRelay = false;
        r.reason = null;
        r.returnedAt = p.now;
        r.badStreak = 0;
        return { kind: 'to-direct' };
      }
      return { kind: 'none' };
    }
    if (r.returnedAt > 0 && p.now - r.returnedAt >= RELAY_BOUNCE_WINDOW_MS) r.bounces = 0;
    if (p.path !== 'direct') {
      r.badStreak = 0;
      return { kind: 'none' };
    }
    r.badStreak = bad ? r.badStreak + 1 : 0;
    if (r.badStreak >= 2 && this.canSwitchToRelay(p)) {
      this.noteSwitchToRelay(peer, 'degraded', p.now);
      return { kind: 'to-relay', reason: 'degraded' };
    }
    return { kind: 'none' };
  }

  /**
   * A pair that landed on a relay through a relay-only configuration (not through the manager)
   * tries the direct path again after 90 s × (attempts + 1), at most three times.
   */
  relayOnlyRetryDue(
    peer: string,
    p: Pick<PollInput, 'now' | 'path' | 'relayOnly' | 'carriesScreen'>,
  ): boolean {
    const r = this.record(peer);
    if (r.onRelay || !p.relayOnly || p.path !== 'turn' || p.carriesScreen) {
      if (!p.relayOnly) r.relayOnlySince = null;
      return false;
    }
    if (r.relayOnlySince === null) {
      r.relayOnlySince = p.now;
      return false;
    }
    if (r.relayOnlyRetries >= RELAY_ONLY_MAX_RETRIES) return false;
    if (p.now - r.relayOnlySince < RELAY_ONLY_RETRY_MS * (r.relayOnlyRetries + 1)) return false;
    r.relayOnlyRetries += 1;
    r.relayOnlySince = null;
    return true;
  }
}
