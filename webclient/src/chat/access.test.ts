import { describe, expect, it } from 'vitest';
import { createCommunityStore } from '../community/store';
import { P } from '../perms/bits';
import type { AccessSnapshot } from '../perms/snapshot';
import { accessFrom } from './access';
import { guild, snapshotOf } from './testing/fixture';
import type { Operation } from './types';

function setup() {
  const community = createCommunityStore();
  const g = guild('g', ['open', 'secret']);
  g.channels[1]!.is_private = true;
  community.getState().setGuilds([g]);
  community.getState().setDms([{ id: 'dm', type: 'dm', name: 'dm', member_ids: ['a', 'b'] }]);
  const snapshots = new Map<string, AccessSnapshot>();
  const access = accessFrom({
    snapshots,
    community,
    siteDomains: [],
    now: () => Date.parse('2030-01-01T00:00:00Z'),
  });
  return { access, snapshots };
}

describe('access for the engine', () => {
  it.each([
    ['a member of a conversation', 'a', 'dm', P.VIEW_CHANNEL | P.SEND_MESSAGES | P.PIN_MESSAGES, true],
    ['an outsider of a conversation', 'x', 'dm', 0, false],
    ['anyone in a server without a snapshot', 'x', 'open', null, true],
    ['anyone in a private channel without a snapshot', 'x', 'secret', null, false],
    ['a channel nobody knows', 'x', 'nowhere', null, true],
  ])('%s', (_name, user, channel, perms, view) => {
    const { access } = setup();
    expect(access.permissions(user, channel)).toBe(perms);
    expect(access.mayView(user, channel)).toBe(view);
  });

  it('evaluates a server’s snapshot once it is known', () => {
    const { access, snapshots } = setup();
    const snap = snapshotOf({ mod: P.MANAGE_MESSAGES }, P.VIEW_CHANNEL);
    snap.overwrites.push({ channel_id: 'secret', role_id: 'everyone', allow: 0, deny: P.VIEW_CHANNEL });
    snap.channels.push({ id: 'open', slowmode_seconds: 30 });
    snapshots.set('g', snap);
    expect(access.permissions('mod', 'open')).toBe(P.VIEW_CHANNEL | P.MANAGE_MESSAGES);
    expect(access.mayView('mod', 'secret')).toBe(false);
    expect(access.permissions('stranger', 'open')).toBe(0);
    expect(access.slowmodeSeconds('open')).toBe(30);
    expect([access.guildOf('open'), access.guildOf('dm')]).toEqual(['g', null]);
  });

  it('hides a purged author’s messages from the purge window', () => {
    const { access, snapshots } = setup();
    const snap = snapshotOf({ spam: 0 });
    snap.purges.push({ user_id: 'spam', since: '2029-12-31T23:00:00Z', until: '2029-12-31T23:30:00Z' });
    snapshots.set('g', snap);
    const op = (ts: string) => ({ a: 'spam', ts: Date.parse(ts), text: 'x' }) as Operation;
    expect(access.hidden('open', op('2029-12-31T23:10:00Z'), [])).toBe(true);
    expect(access.hidden('open', op('2029-12-31T23:40:00Z'), [])).toBe(false);
    expect(access.hidden('dm', op('2029-12-31T23:10:00Z'), [])).toBe(false);
  });
});
