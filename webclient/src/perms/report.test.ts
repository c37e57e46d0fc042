import { describe, expect, it } from 'vitest';
import { P } from './bits';
import { AutomodReporter, type IncomingMessage } from './report';
import { parseSnapshot } from './snapshot';

const NOW = 1_000_000_000;
const snap = parseSnapshot({
  owner_id: 'owner',
  roles: [
    { id: 'd', is_default: true, permissions: P.SEND_MESSAGES },
    { id: 'mod', permissions: P.MODERATE_MEMBERS, position: 3 },
  ],
  members: [
    { user_id: 'me', role_ids: ['mod'] },
    { user_id: 'u', role_ids: [] },
    { user_id: 'plain', role_ids: [] },
  ],
  automod: {
    enabled: true,
    rules: {
      illegal: { enabled: true, actions: ['block'], since: 0, words: ['forbidden'] },
      words: { enabled: true, actions: ['block'], since: 0, words: ['rude'] },
    },
  },
})!;

const msg = (over: Partial<IncomingMessage> = {}): IncomingMessage => ({
  opId: 'op1',
  messageId: 'm1',
  guildId: 'g',
  channelId: 'c',
  authorId: 'u',
  text: 'so rude',
  time: NOW - 1000,
  fromIntegration: false,
  ...over,
});

function rig(me = 'me') {
  const posts: Array<{ path: string; body: unknown }> = [];
  const r = new AutomodReporter({
    me: () => me,
    now: () => NOW,
    siteDomains: [],
    post: async (path, body) => void posts.push({ path, body }),
  });
  return { r, posts };
}

describe('auto-moderation reports', () => {
  it('reports a hit once, with text and id only for the illegal rule', () => {
    const { r, posts } = rig();
    expect(r.consider(snap, msg(), [])).toBe('words');
    expect(r.consider(snap, msg(), [])).toBeNull();
    expect(r.consider(snap, msg({ opId: 'op2', text: 'forbidden stuff' }), [])).toBe('illegal');
    expect(posts).toEqual([
      { path: '/api/v1/guilds/g/automod/trigger', body: { rule: 'words', channel_id: 'c', user_id: 'u' } },
      {
        path: '/api/v1/guilds/g/automod/trigger',
        body: { rule: 'illegal', channel_id: 'c', user_id: 'u', text: 'forbidden stuff', message_id: 'm1' },
      },
    ]);
  });

  it.each([
    ['old message', msg({ time: NOW - 60_000 })],
    ['own message', msg({ authorId: 'me' })],
    ['integration', msg({ fromIntegration: true })],
    ['exempt owner', msg({ authorId: 'owner' })],
    ['no hit', msg({ text: 'hello' })],
  ])('skips: %s', (_n, m) => {
    const { r, posts } = rig();
    expect(r.consider(snap, m, [])).toBeNull();
    expect(posts).toEqual([]);
  });

  it('only moderators report', () => {
    const { r } = rig('plain');
    expect(r.consider(snap, msg(), [])).toBeNull();
  });
});
