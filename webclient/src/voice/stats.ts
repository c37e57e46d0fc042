// Interpretation of one statistics poll of a peer connection.

export interface StatsCounters {
  jitterDelay: number;
  emitted: number;
  lost: number;
  received: number;
  outBytes: number;
}

export interface StatsSample {
  rttMs: number | null;
  path: 'direct' | 'turn' | null;
  jitterMs: number | null;
  lossPct: number;
  remoteFractionLost: number | null;
  e2eMs: number;
  counters: StatsCounters;
  outBytesGrew: boolean;
}

type Stat = Record<string, unknown> & { id: string; type: string };

const num = (v: unknown): number | null => (typeof v === 'number' && Number.isFinite(v) ? v : null);

function selectedPair(stats: Map<string, Stat>): Stat | null {
  for (const s of stats.values()) {
    if (s.type === 'transport' && typeof s.selectedCandidatePairId === 'string') {
      const pair = stats.get(s.selectedCandidatePairId);
      if (pair) return pair;
    }
  }
  for (const s of stats.values()) {
    if (s.type === 'candidate-pair' && s.nominated === true && s.state === 'succeeded') return s;
  }
  return null;
}

/** Reads a stats report (any iterable of stats objects, e.g. RTCStatsReport.values()). */
export function interpretStats(
  report: Iterable<Stat>,
  previous: StatsCounters | null,
  ptimeMs: number,
): StatsSample {
  const stats = new Map<string, Stat>();
  for (const s of report) stats.set(s.id, s);
  let rttMs: number | null = null;
  let path: 'direct' | 'turn' | null = null;
  const pair = selectedPair(stats);
  if (pair) {
    const rtt = num(pair.currentRoundTripTime);
    if (rtt !== null) rttMs = Math.round(rtt * 1000);
    const local = stats.get(String(pair.localCandidateId));
    const remote = stats.get(String(pair.remoteCandidateId));
    if (local || remote)
      path = local?.candidateType === 'relay' || remote?.candidateType === 'relay' ? 'turn' : 'direct';
  }
  const counters: StatsCounters = { jitterDelay: 0, emitted: 0, lost: 0, received: 0, outBytes: 0 };
  let remoteFractionLost: number | null = null;
  for (const s of stats.values()) {
    if (s.kind !== 'audio') continue;
    if (s.type === 'inbound-rtp') {
      counters.jitterDelay += num(s.jitterBufferDelay) ?? 0;
      counters.emitted += num(s.jitterBufferEmittedCount) ?? 0;
      counters.lost += Math.max(0, num(s.packetsLost) ?? 0);
      counters.received += num(s.packetsReceived) ?? 0;
    } else if (s.type === 'outbound-rtp') {
      counters.outBytes += num(s.bytesSent) ?? 0;
    } else if (s.type === 'remote-inbound-rtp') {
      const f = num(s.fractionLost);
      if (f !== null) remoteFractionLost = Math.max(remoteFractionLost ?? 0, f);
    }
  }
  let jitterMs: number | null = null;
  let lossPct = 0;
  if (previous) {
    const dEmitted = counters.emitted - previous.emitted;
    if (dEmitted > 0) jitterMs = ((counters.jitterDelay - previous.jitterDelay) / dEmitted) * 1000;
    const dLost = Math.max(0, counters.lost - previous.lost);
    const dRecv = Math.max(0, counters.received - previous.received);
    if (dLost + dRecv > 0) lossPct = Math.round((dLost / (dLost + dRecv)) * 1000) / 10;
  }
  const e2eMs = Math.round((rttMs ?? 0) / 2 + (jitterMs ?? 20) + ptimeMs + 20);
  const outBytesGrew = previous === null || counters.outBytes > previous.outBytes;
  return { rttMs, path, jitterMs, lossPct, remoteFractionLost, e2eMs, counters, outBytesGrew };
}

/**
 * A sender whose audio byte count stops growing on a healthy, connected connection is stuck:
 * 2 polls re-attach the tracks, 4 polls reset the connection.
 */
export class StuckSender {
  private polls = 0;

  poll(healthy: boolean, grew: boolean): 'none' | 'reattach' | 'reset' {
    if (!healthy || grew) {
      this.polls = 0;
      return 'none';
    }
    this.polls += 1;
    if (this.polls >= 4) {
      this.polls = 0;
      return 'reset';
    }
    return this.polls === 2 ? 'reattach' : 'none';
  }
}
