import { describe, expect, it } from 'vitest';
import { ApiError } from '../api/errors';
import { P } from '../perms/bits';
import type { AccessSnapshot, Overwrite } from '../perms/snapshot';
import {
  bitState,
  channelOverwrites,
  ChannelPermissionsModel,
  isPrivate,
  mayEditChannelPermissions,
  withBit,
} from './channelAccess';

// The owner, a moderator "mo" holding MANAGE_ROLES through "mods" (position 2), "crew" below and
// "chiefs" above the moderator; "ann" has "crew".
function snapshot(overwrites: Overwrite[] = []): AccessSnapshot {
  return {
    owner_id: 'own',
    roles: [
      {
        id: 'all',
        is_default: true,
        permissions: P.VIEW_CHANNEL | P.SEND_MESSAGES,
        color: null,
        position: 0,
      },
      { id: 'crew', is_default: false, permissions: 0, color: null, position: 1 },
      {
        id: 'mods',
        is_default: false,
        permissions: P.MANAGE_ROLES | P.CONNECT | P.VIEW_CHANNEL,
        color: null,
        position: 2,
      },
      { id: 'chiefs', is_default: false, permissions: P.ADMINISTRATOR, color: null, position: 3 },
    ],
    members: [
      { user_id: 'own', role_ids: [], timeout_until: null, keys: [] },
      { user_id: 'mo', role_ids: ['mods'], timeout_until: null, keys: [] },
      { user_id: 'ann', role_ids: ['crew'], timeout_until: null, keys: [] },
      { user_id: 'boss', role_ids: ['chiefs'], timeout_until: null, keys: [] },
    ],
    overwrites,
    channels: [{ id: 'c', slowmode_seconds: 0 }],
    automod: null,
    purges: [],
  };
}

type Call = [string, ...unknown[]];

function model(
  opts: { me?: string; type?: 'text' | 'voice'; overwrites?: Overwrite[]; refuse?: boolean } = {},
) {
  const calls: Call[] = [];
  const answer = () =>
    opts.refuse ? Promise.reject(new ApiError(403, {}, 'Недостаточно прав')) : Promise.resolve({});
  const api = {
    putOverwrite: (ch: string, target: string, kind: string, allow: number, deny: number) => {
      calls.push(['put', ch, target, kind, allow, deny]);
      return answer();
    },
    deleteOverwrite: (ch: string, target: string) => {
      calls.push(['delete', ch, target]);
      return answer();
    },
  };
  const m = new ChannelPermissionsModel({
    api,
    channel: { id: 'c', type: opts.type ?? 'text' },
    me: opts.me ?? 'own',
    snap: snapshot(opts.overwrites ?? []),
  });
  return { m, calls };
}

const ow = (target: Partial<Overwrite>, allow = 0, deny = 0): Overwrite => ({
  channel_id: 'c',
  ...target,
  allow,
  deny,
});

describe('channel overwrite rows', () => {
  it.each([
    [{ allow: P.SEND_MESSAGES, deny: 0 }, 'allow'],
    [{ allow: 0, deny: P.SEND_MESSAGES }, 'deny'],
    [{ allow: P.VIEW_CHANNEL, deny: P.VIEW_CHANNEL }, 'inherit'],
  ] as const)('%o reads SEND_MESSAGES as %s', (bits, state) => {
    expect(bitState(bits, P.SEND_MESSAGES)).toBe(state);
  });

  it('moves a bit between allow, deny and inherit without touching the others', () => {
    const start = { allow: P.VIEW_CHANNEL | P.SEND_MESSAGES, deny: P.SPEAK };
    expect(withBit(start, P.SEND_MESSAGES, 'deny')).toEqual({
      allow: P.VIEW_CHANNEL,
      deny: P.SPEAK | P.SEND_MESSAGES,
    });
    expect(withBit(start, P.SPEAK, 'inherit')).toEqual({ allow: start.allow, deny: 0 });
    expect(withBit(start, P.SPEAK, 'allow')).toEqual({ allow: start.allow | P.SPEAK, deny: 0 });
  });

  it('lists the default role first, roles from the highest, then members, and only this channel', () => {
    const snap = snapshot([
      ow({ user_id: 'ann' }),
      ow({ role_id: 'crew' }),
      { ...ow({ role_id: 'mods' }), channel_id: 'other' },
      ow({ role_id: 'mods' }),
      ow({ role_id: 'all' }, 0, P.SEND_MESSAGES),
    ]);
    expect(channelOverwrites(snap, 'c').map((r) => r.target)).toEqual(['all', 'mods', 'crew', 'ann']);
    // Denying something else to everyone does not make the channel private.
    expect(isPrivate(snap, 'c')).toBe(false);
    expect(isPrivate(snapshot([ow({ role_id: 'all' }, 0, P.VIEW_CHANNEL)]), 'c')).toBe(true);
    // A member's own denial of the view is not privacy either.
    expect(isPrivate(snapshot([ow({ user_id: 'ann' }, 0, P.VIEW_CHANNEL)]), 'c')).toBe(false);
  });

  it('offers the editor to whoever holds MANAGE_ROLES in that channel', () => {
    const snap = snapshot([ow({ role_id: 'mods' }, 0, P.MANAGE_ROLES)]);
    expect(mayEditChannelPermissions(snapshot(), 'mo', 'own', 'c')).toBe(true);
    expect(mayEditChannelPermissions(snap, 'mo', 'own', 'c')).toBe(false);
    expect(mayEditChannelPermissions(snap, 'ann', 'own', 'c')).toBe(false);
    expect(mayEditChannelPermissions(undefined, 'own', 'own', 'c')).toBe(true);
    expect(mayEditChannelPermissions(undefined, 'mo', 'own', 'c')).toBe(false);
  });
});

describe('channel permissions editor', () => {
  it.each([
    ['private, nothing set yet', [], true, ['put', 'c', 'all', 'role', 0, P.VIEW_CHANNEL]],
    [
      'private, keeping what the default role had',
      [ow({ role_id: 'all' }, P.SEND_MESSAGES, 0)],
      true,
      ['put', 'c', 'all', 'role', P.SEND_MESSAGES, P.VIEW_CHANNEL],
    ],
    ['public, nothing else left', [ow({ role_id: 'all' }, 0, P.VIEW_CHANNEL)], false, ['delete', 'c', 'all']],
    [
      'public, another denial kept',
      [ow({ role_id: 'all' }, 0, P.VIEW_CHANNEL | P.SEND_MESSAGES)],
      false,
      ['put', 'c', 'all', 'role', 0, P.SEND_MESSAGES],
    ],
  ] as const)('makes the channel %s', async (_name, overwrites, on, call) => {
    const { m, calls } = model({ overwrites: [...overwrites] });
    expect(await m.setPrivate(on)).toBe(true);
    expect(calls).toEqual([call]);
  });

  it('shows the privacy asked for at once, and goes back to the snapshot’s when refused', async () => {
    const { m } = model();
    const pending = m.setPrivate(true);
    expect(m.snapshot.private).toBe(true);
    await pending;
    // The snapshot announcing the change has not arrived yet: the switch stays where the user put it.
    m.setSnapshot(snapshot());
    expect(m.snapshot.private).toBe(true);
    m.setSnapshot(snapshot([ow({ role_id: 'all' }, 0, P.VIEW_CHANNEL)]));
    // Once agreed, the snapshot rules again: another moderator making it public shows.
    m.setSnapshot(snapshot());
    expect(m.snapshot.private).toBe(false);

    const refused = model({ refuse: true });
    expect(await refused.m.setPrivate(true)).toBe(false);
    expect(refused.m.snapshot.private).toBe(false);
    expect(refused.m.snapshot.error).toBe('Недостаточно прав');
  });

  it('admits a role added to a private channel, and only adds one to a public channel', async () => {
    const priv = model({ type: 'voice', overwrites: [ow({ role_id: 'all' }, 0, P.VIEW_CHANNEL)] });
    await priv.m.add('role', 'crew');
    expect(priv.calls).toEqual([['put', 'c', 'crew', 'role', P.VIEW_CHANNEL | P.CONNECT, 0]]);
    expect(priv.m.snapshot.selected).toBe('crew');
    const pub = model();
    await pub.m.add('member', 'ann');
    expect(pub.calls).toEqual([['put', 'c', 'ann', 'member', 0, 0]]);
  });

  it('keeps bit changes as a draft until saved, across snapshot updates', async () => {
    const { m, calls } = model({ overwrites: [ow({ role_id: 'crew' }, P.VIEW_CHANNEL, 0)] });
    m.setBit('crew', P.SEND_MESSAGES, 'deny');
    expect(calls).toEqual([]);
    expect(m.snapshot.rows[0]).toMatchObject({ target: 'crew', dirty: true, deny: P.SEND_MESSAGES });
    // Another moderator's change elsewhere arrives: the draft stays.
    m.setSnapshot(snapshot([ow({ role_id: 'crew' }, P.VIEW_CHANNEL, 0), ow({ user_id: 'ann' })]));
    expect(m.snapshot.rows.find((r) => r.target === 'crew')?.dirty).toBe(true);
    await m.save('crew');
    expect(calls).toEqual([['put', 'c', 'crew', 'role', P.VIEW_CHANNEL, P.SEND_MESSAGES]]);
    expect(m.snapshot.saved).toBe(true);
    expect(m.snapshot.rows.find((r) => r.target === 'crew')?.dirty).toBe(false);
  });

  it('keeps the draft and shows the refusal when the service says no', async () => {
    const { m } = model({ overwrites: [ow({ role_id: 'crew' })], refuse: true });
    m.setBit('crew', P.VIEW_CHANNEL, 'allow');
    expect(await m.save('crew')).toBe(false);
    expect(m.snapshot.error).toBe('Недостаточно прав');
    expect(m.snapshot.rows[0]).toMatchObject({ dirty: true, allow: P.VIEW_CHANNEL });
    expect(m.snapshot.busy).toBe(false);
  });

  it('offers a moderator only roles below, members it may act on, and the bits it holds', () => {
    const { m } = model({
      me: 'mo',
      overwrites: [ow({ role_id: 'chiefs' }), ow({ role_id: 'crew' })],
    });
    const s = m.snapshot;
    expect(s.rows.map((r) => [r.target, r.editable])).toEqual([
      ['chiefs', false],
      ['crew', true],
    ]);
    expect(s.addableRoles).toEqual(['all']);
    expect(s.addableMembers).toEqual(['mo', 'ann']);
    // A role above and a bit the moderator lacks stay as they are.
    m.setBit('chiefs', P.VIEW_CHANNEL, 'deny');
    m.setBit('crew', P.MANAGE_MESSAGES, 'allow');
    expect(m.snapshot.rows.every((r) => !r.dirty)).toBe(true);
    m.setBit('crew', P.CONNECT, 'allow');
    expect(m.snapshot.rows.find((r) => r.target === 'crew')).toMatchObject({ dirty: true, allow: P.CONNECT });
  });

  it('forgets a removed target and its draft', async () => {
    const { m, calls } = model({ overwrites: [ow({ user_id: 'ann' })] });
    m.select('ann');
    m.setBit('ann', P.SEND_MESSAGES, 'deny');
    await m.remove('ann');
    expect(calls).toEqual([['delete', 'c', 'ann']]);
    expect(m.snapshot.selected).toBeNull();
    m.setSnapshot(snapshot([ow({ user_id: 'ann' })]));
    expect(m.snapshot.rows[0]?.dirty).toBe(false);
  });
});
