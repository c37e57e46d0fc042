// How the voice room obeys the server. Two pure pieces: the join guard that refuses a join before
// anything starts (from the access snapshot and the voice states the client knows), and the side
// effects of the gateway's events on the user's own room (refusals, server mute and deafen, the
// server, the channel or the membership going, others coming and going, being dropped).
import { voiceJoinRefusal, type AccessSnapshot } from '../perms/snapshot';
import { MAX_OTHERS, TOO_MANY_MESSAGE } from './roles';

export const REJOIN_AFTER_MS = 1500;
export const CHANNEL_GONE = 'Голосовой канал удалён';
export const ROOM_UNAVAILABLE = 'Этот голосовой канал недоступен';
export const NO_CONNECT = 'Нет права подключаться к этому каналу';

export const timeoutText = (until: string | number, locale = 'ru-RU') =>
  `Вы в тайм-ауте до ${new Date(until).toLocaleString(locale)}: голосовые каналы недоступны`;

export interface GuardInput {
  roomId: string;
  me: string | null;
  /** The server of the channel, null for a direct call or an unknown channel. */
  guildId: string | null;
  snapshot: AccessSnapshot | undefined;
  /** Users whose voice state places them in the room now. */
  occupants: string[];
  now: number;
  locale?: string;
}

/** Why the join may not go ahead (shown as the notice), or null. */
export function joinRefusal(g: GuardInput): string | null {
  if (!g.me || g.guildId === null) return null;
  if (g.snapshot) {
    const refusal = voiceJoinRefusal(g.snapshot, g.me, g.roomId, g.now, g.locale);
    if (refusal) return refusal;
  }
  const others = g.occupants.filter((u) => u !== g.me).length;
  return others >= MAX_OTHERS + 1 ? TOO_MANY_MESSAGE : null;
}

/** The service's answer to a join it refused ("RTC_JOIN_DENIED"), as the user reads it. */
export function deniedText(d: Record<string, unknown>, locale = 'ru-RU'): string {
  switch (d.code) {
    case 'timed_out':
      return typeof d.timeout_until === 'string' && !Number.isNaN(Date.parse(d.timeout_until))
        ? timeoutText(d.timeout_until, locale)
        : NO_CONNECT;
    case 'no_connect':
      return NO_CONNECT;
    case 'full':
      return TOO_MANY_MESSAGE;
    default:
      return ROOM_UNAVAILABLE;
  }
}

export interface RoomView {
  me: string | null;
  /** The room the mesh is in or joining, null outside. */
  room: string | null;
  /** The server that room belongs to (null for a call or outside). */
  roomGuild: string | null;
  now: number;
  locale?: string;
}

export type VoiceEffect =
  /** Leave the room; the notice (if any) tells why. `everywhere`: the room's own view goes away
   *  with it, so the reason must show wherever the user is. */
  | { kind: 'leave'; notice: string | null; everywhere?: true }
  | { kind: 'serverMute'; on: boolean }
  | { kind: 'serverDeafen'; on: boolean }
  | { kind: 'sound'; sound: 'join' | 'leave' }
  /** The service dropped us: check again after REJOIN_AFTER_MS and join again if still so. */
  | { kind: 'rejoinCheck'; room: string };

const id = (v: unknown): string | null => (typeof v === 'string' && v ? v : null);

export function voiceEffects(t: string, d: Record<string, unknown>, v: RoomView): VoiceEffect[] {
  const { me, room, roomGuild } = v;
  if (!me || !room) return [];
  const guild = id(d.guild_id) ?? id(d.id);
  switch (t) {
    case 'RTC_JOIN_DENIED':
      return id(d.channel_id) === room ? [{ kind: 'leave', notice: deniedText(d, v.locale) }] : [];
    case 'GUILD_DELETE':
      // The server's own notice says it went.
      return roomGuild !== null && guild === roomGuild ? [{ kind: 'leave', notice: null }] : [];
    case 'GUILD_MEMBER_REMOVE':
      return roomGuild !== null && id(d.guild_id) === roomGuild && id(d.user_id) === me
        ? [{ kind: 'leave', notice: null }]
        : [];
    case 'CHANNEL_DELETE':
      return (id(d.channel_id) ?? id(d.id)) === room
        ? [{ kind: 'leave', notice: CHANNEL_GONE, everywhere: true }]
        : [];
    case 'GUILD_MEMBER_TIMEOUT': {
      const until = typeof d.timeout_until === 'string' ? Date.parse(d.timeout_until) : NaN;
      if (roomGuild === null || id(d.guild_id) !== roomGuild || id(d.user_id) !== me) return [];
      return until > v.now ? [{ kind: 'leave', notice: timeoutText(until, v.locale) }] : [];
    }
    case 'VOICE_STATE': {
      const user = id(d.user_id);
      const channel = id(d.channel_id);
      const prev = id(d.prev_channel_id);
      if (!user) return [];
      if (user === me) {
        const fx: VoiceEffect[] = [];
        if (channel === room) {
          fx.push({ kind: 'serverMute', on: d.server_muted === true });
          fx.push({ kind: 'serverDeafen', on: d.server_deafened === true });
        } else if (channel === null && prev === room) {
          fx.push({ kind: 'rejoinCheck', room });
        }
        return fx;
      }
      // Calls sound their comings and goings from the call's own state.
      if (room.startsWith('call:')) return [];
      if (channel === room && prev !== room) return [{ kind: 'sound', sound: 'join' }];
      if (channel !== room && prev === room) return [{ kind: 'sound', sound: 'leave' }];
      return [];
    }
    default:
      return [];
  }
}
