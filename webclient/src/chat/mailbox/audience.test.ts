import { describe, expect, it } from 'vitest';
import { P } from '../../perms/bits';
import type { AccessSnapshot } from '../../perms/snapshot';
import { audience, type ChannelRoom } from './audience';
import { packBoxes } from './packing';
import { opOf } from './testKit';

const users = (n: number) => Array.from({ length: n }, (_, i) => `u${i}`);

function snapshot(members: string[], hiddenFrom: string[] = []): AccessSnapshot {
  return {
    owner_id: 'owner',
    roles: [
      {
        id: 'everyone',
        is_default: true,
        permissions: P.VIEW_CHANNEL | P.SEND_MESSAGES,
        color: null,
        position: 0,
      },
    ],
    members: members.map((user_id) => ({ user_id, role_ids: [], timeout_until: null, keys: [] })),
    overwrites: hiddenFrom.map((user_id) => ({ channel_id: 'c', user_id, allow: 0, deny: P.VIEW_CHANNEL })),
    channels: [{ id: 'c', slowmode_seconds: 0 }],
    automod: null,
    purges: [],
  };
}

const server = (
  members: string[],
  extra: Partial<Extract<ChannelRoom, { kind: 'server' }>> = {},
): ChannelRoom => ({
  kind: 'server',
  members,
  isPrivate: false,
  snapshot: null,
  ...extra,
});

describe('mailbox audience', () => {
  it.each<[string, ChannelRoom | null, number]>([
    ['a direct conversation of one', { kind: 'dm', members: ['u0'] }, 1],
    ['a direct conversation of 30', { kind: 'dm', members: users(30) }, 30],
    ['a server channel of 20', server(users(20)), 20],
    ['a server channel of 2', server(users(2)), 2],
    ['a server channel of 21', server(users(21)), 0],
    ['a server channel of 1', server(users(1)), 0],
    ['a private channel without a snapshot', server(users(5), { isPrivate: true }), 0],
    ['21 members of whom one may not view', server(users(21), { snapshot: snapshot(users(21), ['u3']) }), 20],
    [
      'a private channel with a snapshot',
      server(users(3), { isPrivate: true, snapshot: snapshot(users(3)) }),
      3,
    ],
    ['an unknown channel', null, 0],
  ])('%s: %s recipients', (_, room, count) => {
    expect(audience(room, 'c', 0)).toHaveLength(count);
  });

  it('leaves out members who may not view the channel and counts the owner', () => {
    const snap = snapshot(['u1', 'u2', 'u3'], ['u2']);
    expect(audience(server(['owner', 'u1', 'u2']), 'c', 0).sort()).toEqual(['owner', 'u1', 'u2']);
    expect(audience(server(['owner'], { snapshot: snap }), 'c', 0).sort()).toEqual(['owner', 'u1', 'u3']);
  });
});

describe('packing into boxes', () => {
  const me = { user: 'u', device: 'd' };
  /** An operation whose JSON is exactly `len` characters long. */
  function sized(s: number, len: number) {
    const op = opOf(me, 'c', s, { text: '' });
    return { ...op, text: 'x'.repeat(len - JSON.stringify(op).length) };
  }
  const empty = JSON.stringify({ v: 1, ch: 'c', ops: [] }).length;

  it.each([
    ['two that fill a box exactly', [20_000, 40_000 - empty - 20_000 - 1], [2], 0],
    ['two one character over', [20_000, 40_000 - empty - 20_000], [1, 1], 0],
    ['one that fills a box alone', [40_000 - empty], [1], 0],
    ['one a character too large', [40_000 - empty + 1, 100], [1], 1],
    ['many small ones', Array(1000).fill(200), [198, 198, 198, 198, 198, 10], 0],
  ])('%s', (_, lengths, perBox, skipped) => {
    const ops = lengths.map((len, i) => sized(i + 1, len));
    const packed = packBoxes('c', ops);
    expect(packed.boxes.map((b) => b.ops.length)).toEqual(perBox);
    expect(packed.skipped).toHaveLength(skipped);
    for (const box of packed.boxes) expect(JSON.stringify(box).length).toBeLessThanOrEqual(40_000);
    expect(
      [...packed.boxes.flatMap((b) => b.ops), ...packed.skipped].map((op) => op.s).sort((a, b) => a - b),
    ).toEqual(ops.map((op) => op.s));
  });

  it('counts the history mark in the size', () => {
    const op = sized(1, 40_000 - empty);
    expect(packBoxes('c', [op]).boxes).toHaveLength(1);
    expect(packBoxes('c', [op], { h: 1 }).skipped).toEqual([op]);
  });
});
