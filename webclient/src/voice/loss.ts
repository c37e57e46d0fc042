// Loss smoothing and the lossy-mode window.

import type { NetworkInfo } from './ports';

export const LOSSY_HOLD_MS = 60_000;
export const LOSSY_ENTRY_PCT = 3;

/** Half-and-half smoothing of the larger of the locally measured loss and the remote report. */
export function smoothLoss(
  previous: number,
  measuredPct: number,
  remoteFractionLost?: number | null,
): number {
  const remote =
    remoteFractionLost != null && Number.isFinite(remoteFractionLost) ? remoteFractionLost * 100 : 0;
  const loss = Math.max(Number.isFinite(measuredPct) ? measuredPct : 0, remote);
  return Math.round((previous * 0.5 + loss * 0.5) * 10) / 10;
}

export function lossBucket(pct: number): 0 | 1 | 2 {
  return pct >= 10 ? 2 : pct >= 4 ? 1 : 0;
}

/** Whether the bit rates must be applied again after the smoothed loss moved from a to b. */
export function lossNeedsReapply(a: number, b: number): boolean {
  return lossBucket(a) !== lossBucket(b) || a >= 5 !== b >= 5;
}

export function isLossyNetwork(net: NetworkInfo): boolean {
  if (net.phoneApp) return true;
  if (net.type === 'cellular') return true;
  return net.effectiveType === 'slow-2g' || net.effectiveType === '2g' || net.effectiveType === '3g';
}

/** The time-limited part of lossy mode: any peer's smoothed loss of 3 % holds it for 60 s. */
export class LossyWindow {
  private until = 0;

  /** Records a peer's smoothed loss; true when this poll turned lossy mode on. */
  note(smoothedPct: number, now: number, net: NetworkInfo): boolean {
    if (smoothedPct < LOSSY_ENTRY_PCT) return false;
    const before = this.active(now, net);
    this.until = now + LOSSY_HOLD_MS;
    return !before;
  }

  active(now: number, net: NetworkInfo): boolean {
    return isLossyNetwork(net) || now < this.until;
  }

  reset(): void {
    this.until = 0;
  }
}
