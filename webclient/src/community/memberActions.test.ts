// Which items a profile card or member menu offers: by relationship, by the calls available, and
// the moderation items by the access snapshot (rights and rank).
import { describe, expect, it } from 'vitest';
import { P } from '../perms/bits';
import { parseSnapshot, type AccessSnapshot } from '../perms/snapshot';
import { memberActions, type MemberContext } from './memberActions';

const snap = parseSnapshot({
  owner_id: 'owner',
  roles: [
    { id: 'everyone', is_default: true, permissions: P.VIEW_CHANNEL | P.SEND_MESSAGES, position: 0 },
    { id: 'mod', is_default: false, permissions: P.MODERATE_MEMBERS | P.KICK_MEMBERS, position: 5 },
    { id: 'admin', is_default: false, permissions: P.ADMINISTRATOR, position: 9 },
  ],
  members: [
    { user_id: 'owner', role_ids: [] },
    { user_id: 'mod', role_ids: ['mod'] },
    { user_id: 'admin', role_ids: ['admin'] },
    { user_id: 'plain', role_ids: [] },
    { user_id: 'mod2', role_ids: ['mod'] },
  ],
  overwrites: [],
  channels: [],
}) as AccessSnapshot;

const base: MemberContext = { me: 'plain', target: 'mod', canMention: false, canCall: false };
const moderation = (c: Partial<MemberContext>) =>
  memberActions({ ...base, snapshot: snap, ...c }).filter(
    (a) => a === 'timeout' || a === 'kick' || a === 'ban',
  );

describe('member actions', () => {
  it('follow the relationship, the call and the composer', () => {
    expect(memberActions(base)).toEqual(['message', 'volume', 'addFriend', 'block']);
    expect(memberActions({ ...base, canCall: true, canMention: true, relation: 'friend' })).toEqual([
      'message',
      'call',
      'mention',
      'volume',
      'removeFriend',
      'block',
    ]);
    expect(memberActions({ ...base, relation: 'incoming' })).toContain('acceptFriend');
    // A request already sent offers nothing more to do about friendship.
    expect(memberActions({ ...base, relation: 'outgoing' })).toEqual(['message', 'volume', 'block']);
    // A blocked user can neither be written to nor called.
    expect(memberActions({ ...base, canCall: true, relation: 'blocked' })).toEqual(['volume', 'unblock']);
    expect(memberActions({ ...base, target: 'plain', canMention: true })).toEqual(['mention']);
  });

  it.each([
    ['the owner on anyone', 'owner', 'admin', ['timeout', 'kick', 'ban']],
    ['a moderator on a plain member', 'mod', 'plain', ['timeout', 'kick']],
    ['a moderator on an equal', 'mod', 'mod2', []],
    ['a moderator on the owner', 'mod', 'owner', []],
    ['an administrator on a moderator', 'admin', 'mod', ['timeout', 'kick', 'ban']],
    ['a plain member on a plain member', 'plain', 'mod2', []],
  ] as const)('moderation: %s', (_name, me, target, want) => {
    expect(moderation({ me, target })).toEqual(want);
  });

  it('no snapshot, no moderation', () => {
    expect(moderation({ me: 'owner', target: 'plain', snapshot: undefined })).toEqual([]);
  });
});
