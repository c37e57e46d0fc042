import { describe, expect, it } from 'vitest';
import { P } from '../perms/bits';
import type { AccessSnapshot } from '../perms/snapshot';
import { TOO_MANY_MESSAGE } from './roles';
import {
  CHANNEL_GONE,
  deniedText,
  joinRefusal,
  NO_CONNECT,
  ROOM_UNAVAILABLE,
  voiceEffects,
  type GuardInput,
  type RoomView,
} from './serverRules';

const NOW = Date.parse('2026-03-01T12:00:00Z');
const LATER = '2026-03-01T13:00:00Z';
const EARLIER = '2026-03-01T11:00:00Z';

const snap: AccessSnapshot = {
  owner_id: 'owner',
  roles: [
    { id: 'everyone', is_default: true, permissions: P.VIEW_CHANNEL | P.CONNECT, color: 0, position: 0 },
  ],
  members: [
    { user_id: 'me', role_ids: [], timeout_until: null, keys: [] },
    { user_id: 'muted', role_ids: [], timeout_until: LATER, keys: [] },
    { user_id: 'served', role_ids: [], timeout_until: EARLIER, keys: [] },
    { user_id: 'shut', role_ids: [], timeout_until: null, keys: [] },
  ],
  overwrites: [{ channel_id: 'v', user_id: 'shut', allow: 0, deny: P.CONNECT }],
  channels: [],
  automod: null,
  purges: [],
};

describe('voice join guard', () => {
  const crowd = (n: number) => Array.from({ length: n }, (_, i) => `u${i}`);
  const base: GuardInput = { roomId: 'v', me: 'me', guildId: 'g', snapshot: snap, occupants: [], now: NOW };
  it.each<[string, Partial<GuardInput>, string | RegExp | null]>([
    ['a member with CONNECT joins', {}, null],
    [
      'a time-out refuses with its end',
      { me: 'muted' },
      /^Вы в тайм-ауте до .+: голосовые каналы недоступны$/,
    ],
    ['an ended time-out does not', { me: 'served' }, null],
    ['a channel overwrite without CONNECT refuses', { me: 'shut' }, NO_CONNECT],
    ['twelve others leave a seat', { occupants: crowd(12) }, null],
    ['thirteen others fill the room', { occupants: crowd(13) }, TOO_MANY_MESSAGE],
    ['the user counted among the occupants takes no seat twice', { occupants: [...crowd(12), 'me'] }, null],
    ['without a snapshot the service decides', { snapshot: undefined, me: 'shut' }, null],
    ["a direct call is the service's to check", { roomId: 'call:dm', guildId: null, me: 'shut' }, null],
  ])('%s', (_n, patch, expected) => {
    const got = joinRefusal({ ...base, ...patch });
    if (expected instanceof RegExp) expect(got).toMatch(expected);
    else expect(got).toBe(expected);
  });
});

describe('RTC_JOIN_DENIED texts', () => {
  it.each<[Record<string, unknown>, string | RegExp]>([
    [{ code: 'timed_out', timeout_until: LATER }, /^Вы в тайм-ауте до /],
    [{ code: 'timed_out', timeout_until: 'garbage' }, NO_CONNECT],
    [{ code: 'no_connect' }, NO_CONNECT],
    [{ code: 'full' }, TOO_MANY_MESSAGE],
    [{ code: 'not_member' }, ROOM_UNAVAILABLE],
    [{ reason: 'no code at all' }, ROOM_UNAVAILABLE],
  ])('%j', (d, expected) => {
    if (expected instanceof RegExp) expect(deniedText(d)).toMatch(expected);
    else expect(deniedText(d)).toBe(expected);
  });
});

describe('side effects of gateway events on the own room', () => {
  const inRoom: RoomView = { me: 'me', room: 'v', roomGuild: 'g', now: NOW };
  const vs = (
    user: string,
    channel: string | null,
    prev: string | null,
    extra: Record<string, unknown> = {},
  ) => ({
    user_id: user,
    channel_id: channel,
    prev_channel_id: prev,
    guild_id: 'g',
    ...extra,
  });
  it.each<[string, string, Record<string, unknown>, RoomView, unknown[]]>([
    [
      'a refusal of our room leaves it with the reason',
      'RTC_JOIN_DENIED',
      { channel_id: 'v', code: 'no_connect' },
      inRoom,
      [{ kind: 'leave', notice: NO_CONNECT }],
    ],
    [
      'a refusal of another room is not ours',
      'RTC_JOIN_DENIED',
      { channel_id: 'w', code: 'full' },
      inRoom,
      [],
    ],
    ['our server deleted', 'GUILD_DELETE', { guild_id: 'g' }, inRoom, [{ kind: 'leave', notice: null }]],
    ['another server deleted', 'GUILD_DELETE', { guild_id: 'h' }, inRoom, []],
    [
      'we were removed from the server',
      'GUILD_MEMBER_REMOVE',
      { guild_id: 'g', user_id: 'me', kind: 'kick' },
      inRoom,
      [{ kind: 'leave', notice: null }],
    ],
    ['someone else was removed', 'GUILD_MEMBER_REMOVE', { guild_id: 'g', user_id: 'bob' }, inRoom, []],
    [
      'our channel deleted',
      'CHANNEL_DELETE',
      { guild_id: 'g', channel_id: 'v' },
      inRoom,
      [{ kind: 'leave', notice: CHANNEL_GONE, everywhere: true }],
    ],
    ['another channel deleted', 'CHANNEL_DELETE', { guild_id: 'g', channel_id: 'w' }, inRoom, []],
    [
      'we were timed out',
      'GUILD_MEMBER_TIMEOUT',
      { guild_id: 'g', user_id: 'me', timeout_until: LATER },
      inRoom,
      [{ kind: 'leave', notice: expect.stringMatching(/^Вы в тайм-ауте до /) as unknown }],
    ],
    [
      'our time-out lifted',
      'GUILD_MEMBER_TIMEOUT',
      { guild_id: 'g', user_id: 'me', timeout_until: null },
      inRoom,
      [],
    ],
    [
      "a call is no server's room",
      'GUILD_DELETE',
      { guild_id: 'g' },
      { ...inRoom, room: 'call:dm', roomGuild: null },
      [],
    ],
    [
      'nothing happens outside a room',
      'CHANNEL_DELETE',
      { channel_id: 'v' },
      { ...inRoom, room: null, roomGuild: null },
      [],
    ],
    [
      'the server mutes and deafens us',
      'VOICE_STATE',
      vs('me', 'v', 'v', { server_muted: true, server_deafened: true }),
      inRoom,
      [
        { kind: 'serverMute', on: true },
        { kind: 'serverDeafen', on: true },
      ],
    ],
    [
      'and lifts it',
      'VOICE_STATE',
      vs('me', 'v', 'v'),
      inRoom,
      [
        { kind: 'serverMute', on: false },
        { kind: 'serverDeafen', on: false },
      ],
    ],
    [
      'the service dropped us from our room',
      'VOICE_STATE',
      vs('me', null, 'v'),
      inRoom,
      [{ kind: 'rejoinCheck', room: 'v' }],
    ],
    [
      'our voice in another window elsewhere is not ours here',
      'VOICE_STATE',
      vs('me', 'w', null, { server_muted: true }),
      inRoom,
      [],
    ],
    [
      'someone enters our room',
      'VOICE_STATE',
      vs('bob', 'v', null),
      inRoom,
      [{ kind: 'sound', sound: 'join' }],
    ],
    [
      'someone moves in from another room',
      'VOICE_STATE',
      vs('bob', 'v', 'w'),
      inRoom,
      [{ kind: 'sound', sound: 'join' }],
    ],
    [
      'someone in our room only updates flags',
      'VOICE_STATE',
      vs('bob', 'v', 'v', { muted: true }),
      inRoom,
      [],
    ],
    [
      'someone leaves our room',
      'VOICE_STATE',
      vs('bob', null, 'v'),
      inRoom,
      [{ kind: 'sound', sound: 'leave' }],
    ],
    ['comings and goings elsewhere are silent', 'VOICE_STATE', vs('bob', 'w', null), inRoom, []],
    [
      'calls sound from their own state',
      'VOICE_STATE',
      vs('bob', 'call:dm', null),
      { ...inRoom, room: 'call:dm', roomGuild: null },
      [],
    ],
  ])('%s', (_n, t, d, view, expected) => {
    expect(voiceEffects(t, d, view)).toEqual(expected);
  });
});
