import { describe, expect, it } from 'vitest';
import {
  buildRoster,
  initials,
  qualityLines,
  qualityOf,
  type MemberVoiceFlags,
  type RoomView,
} from './roster';
import type { PeerStats } from './store';

const room = (over: Partial<RoomView> = {}): RoomView => ({
  peers: {},
  paths: {},
  speaking: {},
  selfSpeaking: false,
  stats: {},
  localMutes: {},
  muted: false,
  deafened: false,
  serverMuted: false,
  ...over,
});

const flags = (channel_id: string, over: Partial<MemberVoiceFlags> = {}): MemberVoiceFlags => ({
  channel_id,
  muted: false,
  deafened: false,
  server_muted: false,
  ...over,
});

const stats = (rttMs: number | null, lossPct: number): PeerStats => ({
  rttMs,
  lossPct,
  jitterMs: null,
  path: 'direct',
  e2eMs: 0,
});

const names: Record<string, string> = { me: 'Я', a: 'Вера', b: 'Антон', c: 'Борис', x: 'Чужой' };
const nameOf = (id: string) => names[id] ?? id;

describe('voice room roster', () => {
  it('joins the mesh view with the gateway flags of the members of this room only', () => {
    const list = buildRoster({
      selfId: 'me',
      roomId: 'v1',
      room: room({
        peers: { a: 'connected', b: 'connecting' },
        paths: { a: 'turn' },
        speaking: { a: true },
        selfSpeaking: true,
        muted: true,
        localMutes: { b: true },
      }),
      states: {
        me: flags('v1', { server_muted: true }),
        a: flags('v1', { muted: true, deafened: true }),
        b: flags('v1', { server_muted: true, server_deafened: true }),
        // announced in the room before its connection exists
        c: flags('v1'),
        // another room of the server
        x: flags('v2', { muted: true }),
      },
      nameOf,
    });
    expect(list.map((e) => e.id)).toEqual(['me', 'b', 'c', 'a']); // self first, then by name
    const by = Object.fromEntries(list.map((e) => [e.id, e]));
    expect(by.me).toMatchObject({
      self: true,
      speaking: true,
      muted: true,
      serverMuted: true,
      quality: null,
    });
    expect(by.a).toMatchObject({
      name: 'Вера',
      speaking: true,
      muted: true,
      deafened: true,
      conn: 'connected',
    });
    expect(by.a!.quality).toMatchObject({ path: 'turn' });
    expect(by.b).toMatchObject({ serverMuted: true, serverDeafened: true, localMute: true, muted: false });
    expect(by.c).toMatchObject({ conn: null, quality: null, speaking: false });
  });

  it('does not show a stale state of another room as this room flags', () => {
    const [, peer] = buildRoster({
      selfId: 'me',
      roomId: 'v1',
      room: room({ peers: { x: 'connected' } }),
      states: { x: flags('v2', { muted: true, server_muted: true }) },
      nameOf,
    });
    expect(peer).toMatchObject({ id: 'x', muted: false, serverMuted: false });
  });

  it.each([
    ['no data', undefined, undefined, null],
    ['failed path', 'failed', undefined, 'poor'],
    ['no round trip yet', 'direct', stats(null, 0), 'unknown'],
    ['clean', 'direct', stats(40, 0.5), 'good'],
    ['some loss', 'direct', stats(40, 3), 'fair'],
    ['slow', 'turn', stats(200, 0), 'fair'],
    ['lossy', 'direct', stats(30, 8), 'poor'],
    ['very slow', 'turn', stats(450, 0), 'poor'],
  ] as const)('quality: %s', (_name, path, st, level) => {
    const q = qualityOf(path, st);
    expect(q?.level ?? null).toBe(level);
  });

  it('the hover card names the path, the round trip and the loss', () => {
    expect(qualityLines(qualityOf('turn', stats(41.6, 1.25))!)).toEqual([
      'Хорошая связь',
      'через TURN',
      '42 мс',
      'потери 1.3 %',
    ]);
    expect(qualityLines(qualityOf('failed', undefined)!)).toEqual(['Плохая связь', 'нет связи']);
  });

  it.each([
    ['Вера Павлова', 'ВП'],
    ['anton', 'AN'],
    ['  ', '?'],
    ['😀x', '😀X'],
  ])('initials of %j', (name, want) => {
    expect(initials(name)).toBe(want);
  });
});
