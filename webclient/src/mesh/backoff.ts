// Timing rules of dialling and of moving a relay-only link back to all paths.

export const DIAL_BACKOFF_BASE_MS = 3000;
export const DIAL_BACKOFF_MAX_MS = 30_000;
export const RELAY_UPGRADE_STEP_MS = 90_000;
export const RELAY_UPGRADE_MAX_TRIES = 3;

/** Wait before the next dial after `failures` failed attempts (0 and 1 both wait the base). */
export function dialBackoffMs(failures: number): number {
  const n = Math.max(1, failures);
  return Math.min(DIAL_BACKOFF_MAX_MS, DIAL_BACKOFF_BASE_MS * 2 ** (n - 1));
}

/** When a relay-only link that runs over a relay server tries all paths again; null when done trying. */
export function relayUpgradeDueMs(tries: number): number | null {
  return tries >= RELAY_UPGRADE_MAX_TRIES ? null : RELAY_UPGRADE_STEP_MS * (tries + 1);
}
