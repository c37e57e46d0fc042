import { describe, expect, it } from 'vitest';
import { P } from '../perms/bits';
import { parseSnapshot, type AccessSnapshot } from '../perms/snapshot';
import {
  capabilities,
  channelDrop,
  channelMove,
  checkIconData,
  checkInvite,
  checkName,
  mayEditRole,
  mayManageChannel,
  parseColour,
  roleDrop,
  rolesTopDown,
} from './manage';
import type { Channel } from './store';

const roles = [
  { id: 'everyone', is_default: true, permissions: P.VIEW_CHANNEL, position: 0 },
  { id: 'admin', is_default: false, permissions: P.ADMINISTRATOR, position: 4 },
  {
    id: 'mod',
    is_default: false,
    permissions: P.KICK_MEMBERS | P.MODERATE_MEMBERS | P.MANAGE_ROLES,
    position: 3,
  },
  { id: 'dj', is_default: false, permissions: 0, position: 2 },
  { id: 'fan', is_default: false, permissions: 0, position: 1 },
];

function snap(members: Record<string, string[]>, overwrites: unknown[] = []): AccessSnapshot {
  return parseSnapshot({
    owner_id: 'owner',
    roles,
    members: Object.entries({ owner: [], ...members }).map(([user_id, role_ids]) => ({ user_id, role_ids })),
    overwrites,
    channels: [],
  })!;
}

describe('what the access snapshot lets a user do on a server', () => {
  const s = snap({ plain: [], mod: ['mod'], admin: ['admin'] });
  const cases: Array<[string, AccessSnapshot | undefined, Record<string, boolean>]> = [
    [
      'owner',
      undefined,
      { settings: true, manageGuild: true, manageChannels: true, ban: true, deleteGuild: true, leave: false },
    ],
    [
      'admin',
      s,
      { settings: true, manageGuild: true, manageRoles: true, ban: true, deleteGuild: false, leave: true },
    ],
    [
      'mod',
      s,
      {
        settings: true,
        manageGuild: false,
        manageChannels: false,
        manageRoles: true,
        kick: true,
        moderate: true,
        ban: false,
      },
    ],
    [
      'plain',
      s,
      {
        settings: false,
        manageChannels: false,
        kick: false,
        listInvites: false,
        createInvite: true,
        leave: true,
      },
    ],
    // Until the snapshot arrives a non-owner is offered nothing beyond a member's actions.
    ['admin', undefined, { settings: false, manageGuild: false, createInvite: true, leave: true }],
  ];
  it.each(cases)('%s', (me, snapshot, expected) => {
    const c = capabilities(snapshot, me, 'owner');
    for (const [k, v] of Object.entries(expected)) expect(c[k as keyof typeof c], k).toBe(v);
  });

  it('follows a role being given and a role losing its rights', () => {
    expect(capabilities(snap({ anna: [] }), 'anna', 'owner').kick).toBe(false);
    expect(capabilities(snap({ anna: ['mod'] }), 'anna', 'owner').kick).toBe(true);
  });

  it('judges channel management per channel, overwrites included', () => {
    const withRight = snap({ anna: ['mod'] }, [
      { channel_id: 'c1', role_id: 'mod', allow: P.MANAGE_CHANNELS, deny: 0 },
    ]);
    expect(mayManageChannel(withRight, 'anna', 'owner', 'c1')).toBe(true);
    expect(mayManageChannel(withRight, 'anna', 'owner', 'c2')).toBe(false);
    expect(mayManageChannel(undefined, 'owner', 'owner', 'c2')).toBe(true);
    expect(mayManageChannel(undefined, 'anna', 'owner', 'c1')).toBe(false);
  });
});

const ch = (id: string, type: 'text' | 'voice', position: number): Channel => ({
  id,
  guild_id: 'g',
  name: id,
  type,
  position,
  is_private: false,
});

describe('channel reorder', () => {
  // Sorted by position: t1 v1 t2 v2 t3
  const list = [
    ch('t2', 'text', 2),
    ch('v1', 'voice', 1),
    ch('t1', 'text', 0),
    ch('v2', 'voice', 3),
    ch('t3', 'text', 4),
  ];

  it('moves a channel past channels of the other kind and renumbers only what changed', () => {
    expect(channelMove(list, 't3', -1)).toEqual([
      { id: 't3', position: 2 },
      { id: 't2', position: 3 },
      { id: 'v2', position: 4 },
    ]);
    expect(channelMove(list, 'v1', 1)).toEqual([
      { id: 't2', position: 1 },
      { id: 'v2', position: 2 },
      { id: 'v1', position: 3 },
    ]);
  });

  it('sends nothing at either end, for an unknown channel, or across kinds', () => {
    expect(channelMove(list, 't1', -1)).toEqual([]);
    expect(channelMove(list, 'v2', 1)).toEqual([]);
    expect(channelMove(list, 'nope', 1)).toEqual([]);
    expect(channelDrop(list, 't1', 'v2')).toEqual([]);
  });

  it('drops a channel onto another of its kind, taking its place', () => {
    const out = channelDrop(list, 't1', 't3');
    const order = [...list]
      .map((c) => ({ ...c, position: out.find((p) => p.id === c.id)?.position ?? c.position }))
      .sort((a, b) => a.position - b.position)
      .map((c) => c.id);
    expect(order).toEqual(['v1', 't2', 'v2', 't3', 't1']);
  });

  it('renumbers channels whose positions collide', () => {
    const tied = [ch('a', 'text', 0), ch('b', 'text', 0), ch('c', 'text', 0)];
    const out = channelMove(tied, 'c', -1);
    const pos = new Map(out.map((p) => [p.id, p.position]));
    expect([pos.get('a') ?? 0, pos.get('c'), pos.get('b')]).toEqual([0, 1, 2]);
  });
});

describe('role reorder', () => {
  it('lists roles highest first with the default role last', () => {
    expect(rolesTopDown(roles).map((r) => r.id)).toEqual(['admin', 'mod', 'dj', 'fan', 'everyone']);
  });

  it('the owner drags a role to the top: positions n..1 from the top, only changes sent', () => {
    const out = roleDrop(roles, 'fan', 'admin', snap({}), 'owner');
    expect(out).toEqual({
      ok: true,
      patches: [
        { id: 'fan', position: 4 },
        { id: 'admin', position: 3 },
        { id: 'mod', position: 2 },
        { id: 'dj', position: 1 },
      ],
    });
  });

  it('a moderator may reorder roles below its own, but not lift one to or above it', () => {
    const s = snap({ anna: ['mod'] });
    expect(roleDrop(roles, 'fan', 'dj', s, 'anna')).toEqual({
      ok: true,
      patches: [
        { id: 'fan', position: 2 },
        { id: 'dj', position: 1 },
      ],
    });
    expect(roleDrop(roles, 'fan', 'mod', s, 'anna').ok).toBe(false);
    expect(roleDrop(roles, 'admin', 'fan', s, 'anna').ok).toBe(false);
    expect(mayEditRole(roles[3]!, s, 'anna')).toBe(true);
    expect(mayEditRole(roles[2]!, s, 'anna')).toBe(false);
    expect(mayEditRole(roles[0]!, s, 'anna')).toBe(true);
  });
});

describe('form checks', () => {
  it.each([
    ['  общий  ', 'общий'],
    ['', null],
    ['   ', null],
    ['x'.repeat(100), 'x'.repeat(100)],
    ['x'.repeat(101), null],
  ])('name %j', (raw, want) => {
    const r = checkName(raw, 'empty');
    expect(r.ok ? r.value : null).toBe(want);
  });

  it.each([
    ['#22d3ee', 0x22d3ee],
    ['FF0000', 0xff0000],
    ['#fff', null],
    ['#gggggg', null],
    ['', null],
  ])('colour %j', (raw, want) => {
    const r = parseColour(raw);
    expect(r.ok ? r.value : null).toBe(want);
  });

  it('invites take only the offered lifetimes and use limits', () => {
    expect(checkInvite(0, 0)).toEqual({ ok: true, value: { expires_in: 0, max_uses: 0 } });
    expect(checkInvite(86400, 10)).toEqual({ ok: true, value: { expires_in: 86400, max_uses: 10 } });
    expect(checkInvite(-1, 0).ok).toBe(false);
    expect(checkInvite(86400, 7).ok).toBe(false);
  });

  it.each([
    ['data:image/png;base64,iVBORw0KGgo=', true],
    ['data:image/svg+xml;base64,PHN2Zz4=', false],
    ['javascript:alert(1)', false],
    [`data:image/png;base64,${'A'.repeat(300_000)}`, false],
  ])('icon %#', (url, ok) => {
    expect(checkIconData(url) === null).toBe(ok);
  });
});
