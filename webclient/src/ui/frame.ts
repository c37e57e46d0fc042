// Pure pieces of the application frame: how good the voice connection is, and the user's status.
import type { PeerPath, PeerStats } from '../voice/store';
import type { Presence } from '../community/store';

export type VoiceQuality = 'good' | 'fair' | 'poor';

/**
 * The worst link of the room decides: a failed path, a round trip above 300 ms or loss above 5 %
 * is poor; above 150 ms or 2 % is fair. Null while no peer has reported anything.
 */
export function voiceQuality(
  stats: Record<string, PeerStats>,
  paths: Record<string, PeerPath>,
): VoiceQuality | null {
  let worst: VoiceQuality | null = null;
  const rank = { good: 0, fair: 1, poor: 2 } as const;
  const see = (q: VoiceQuality) => {
    if (worst === null || rank[q] > rank[worst]) worst = q;
  };
  for (const p of Object.values(paths)) if (p === 'failed') see('poor');
  for (const s of Object.values(stats)) {
    const rtt = s.rttMs ?? 0;
    if (rtt > 300 || s.lossPct > 5) see('poor');
    else if (rtt > 150 || s.lossPct > 2) see('fair');
    else see('good');
  }
  return worst;
}

export const QUALITY_TEXT: Record<VoiceQuality, string> = {
  good: 'Связь хорошая',
  fair: 'Связь средняя',
  poor: 'Связь плохая',
};

/** The statuses the user can pick; "offline" is not one of them. */
export const STATUS_CHOICES: ReadonlyArray<[Exclude<Presence, 'offline'>, string]> = [
  ['online', 'В сети'],
  ['idle', 'Не активен'],
  ['dnd', 'Не беспокоить'],
];
