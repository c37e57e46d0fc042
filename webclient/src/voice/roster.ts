// Who is in the voice room as the room screen shows it: the mesh's own view of each connection
// (speaking, path, statistics) joined with what the gateway announces about each member (their own
// mute and deafen, and the server's), so that everybody in the room sees the same flags.

import type { PeerPath, PeerStats, VoiceState } from './store';

/** One member's voice flags as the gateway's voice state carries them. */
export interface MemberVoiceFlags {
  channel_id: string;
  muted: boolean;
  deafened: boolean;
  server_muted: boolean;
  server_deafened?: boolean;
}

export type QualityLevel = 'good' | 'fair' | 'poor' | 'unknown';

export interface PeerQuality {
  level: QualityLevel;
  path: PeerPath | null;
  rttMs: number | null;
  lossPct: number | null;
}

export interface RosterEntry {
  id: string;
  name: string;
  self: boolean;
  speaking: boolean;
  muted: boolean;
  deafened: boolean;
  serverMuted: boolean;
  serverDeafened: boolean;
  /** muted for this user only */
  localMute: boolean;
  /** the connection's state word; null for the user and for members not yet connected */
  conn: RTCPeerConnectionState | null;
  quality: PeerQuality | null;
}

export type RoomView = Pick<
  VoiceState,
  | 'peers'
  | 'paths'
  | 'speaking'
  | 'selfSpeaking'
  | 'stats'
  | 'localMutes'
  | 'muted'
  | 'deafened'
  | 'serverMuted'
>;

export interface RosterInput {
  selfId: string;
  roomId: string;
  room: RoomView;
  /** the gateway's voice states by user id (any room) */
  states: Record<string, MemberVoiceFlags>;
  nameOf: (userId: string) => string;
}

// The same limits the relay manager calls a bad poll, so "poor" here is what pushes a pair to relay.
const POOR_LOSS = 8;
const POOR_RTT = 450;
const FAIR_LOSS = 3;
const FAIR_RTT = 200;

export function qualityOf(path: PeerPath | undefined, stats: PeerStats | undefined): PeerQuality | null {
  if (!path && !stats) return null;
  const rttMs = stats?.rttMs ?? null;
  const lossPct = stats ? stats.lossPct : null;
  let level: QualityLevel = 'unknown';
  if (path === 'failed') level = 'poor';
  else if (stats) {
    const rtt = rttMs ?? 0;
    if (stats.lossPct >= POOR_LOSS || rtt >= POOR_RTT) level = 'poor';
    else if (stats.lossPct >= FAIR_LOSS || rtt >= FAIR_RTT) level = 'fair';
    else if (rttMs !== null) level = 'good';
  }
  return { level, path: path ?? stats?.path ?? null, rttMs, lossPct };
}

const PATH_TEXT: Record<PeerPath, string> = { direct: 'напрямую', turn: 'через TURN', failed: 'нет связи' };
const LEVEL_TEXT: Record<QualityLevel, string> = {
  good: 'Хорошая связь',
  fair: 'Средняя связь',
  poor: 'Плохая связь',
  unknown: 'Связь проверяется',
};

/** The lines of the hover card: quality, path, round trip, loss. */
export function qualityLines(q: PeerQuality): string[] {
  const lines = [LEVEL_TEXT[q.level]];
  if (q.path) lines.push(PATH_TEXT[q.path]);
  if (q.rttMs !== null) lines.push(`${Math.round(q.rttMs)} мс`);
  if (q.lossPct !== null) lines.push(`потери ${q.lossPct.toFixed(1)} %`);
  return lines;
}

export function buildRoster(input: RosterInput): RosterEntry[] {
  const { selfId, roomId, room, states, nameOf } = input;
  const ids = new Set<string>([...Object.keys(room.peers), ...Object.keys(room.paths)]);
  for (const [id, v] of Object.entries(states)) if (v.channel_id === roomId) ids.add(id);
  ids.delete(selfId);
  const selfState = states[selfId];
  const self: RosterEntry = {
    id: selfId,
    name: nameOf(selfId),
    self: true,
    speaking: room.selfSpeaking,
    muted: room.muted,
    deafened: room.deafened,
    serverMuted: room.serverMuted || selfState?.server_muted === true,
    serverDeafened: selfState?.server_deafened === true,
    localMute: false,
    conn: null,
    quality: null,
  };
  const others = [...ids].map((id): RosterEntry => {
    // A voice state for another room is stale for this screen: the member is on the way out.
    const v = states[id]?.channel_id === roomId ? states[id] : undefined;
    return {
      id,
      name: nameOf(id),
      self: false,
      speaking: room.speaking[id] === true,
      muted: v?.muted === true,
      deafened: v?.deafened === true,
      serverMuted: v?.server_muted === true,
      serverDeafened: v?.server_deafened === true,
      localMute: room.localMutes[id] === true,
      conn: room.peers[id] ?? null,
      quality: qualityOf(room.paths[id], room.stats[id]),
    };
  });
  others.sort((a, b) => a.name.localeCompare(b.name) || a.id.localeCompare(b.id));
  return [self, ...others];
}

/** Up to two letters for an avatar without a picture. */
export function initials(name: string): string {
  const words = name.trim().split(/\s+/).filter(Boolean);
  const letters = words.length > 1 ? [words[0]![0], words[1]![0]] : [...(words[0] ?? '')].slice(0, 2);
  return letters.join('').toUpperCase() || '?';
}
