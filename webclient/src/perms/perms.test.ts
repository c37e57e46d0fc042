import { describe, expect, it } from 'vitest';
import { ALL_PERMISSIONS, P, presetOf, ROLE_PRESETS } from './bits';
import {
  canActOn,
  channelPermissions,
  colour,
  exempt,
  parseSnapshot,
  rank,
  voiceJoinRefusal,
} from './snapshot';
import { autoModerate, countMentions, isHidden, linkDomains, matchesPattern, prepareText } from './automod';
import { SnapshotCache } from './cache';
import { ApiError } from '../api/errors';
import { until } from '../core/until';

const NOW = Date.parse('2026-06-01T12:00:00Z');
const FUTURE = '2026-06-01T13:00:00Z';
const PAST = '2026-06-01T11:00:00Z';

const snap = parseSnapshot({
  owner_id: 'owner',
  roles: [
    {
      id: 'everyone',
      is_default: true,
      permissions: P.VIEW_CHANNEL | P.SEND_MESSAGES | P.CONNECT | P.SPEAK,
      position: 0,
    },
    {
      id: 'mod',
      is_default: false,
      permissions: P.MANAGE_MESSAGES | P.MODERATE_MEMBERS,
      color: 0x00ff00,
      position: 5,
    },
    { id: 'vip', is_default: false, permissions: 0, color: 0xff0000, position: 2 },
    { id: 'admin', is_default: false, permissions: P.ADMINISTRATOR, position: 9 },
    { id: 'quiet', is_default: false, permissions: 0, position: 1 },
  ],
  members: [
    { user_id: 'owner', role_ids: [] },
    { user_id: 'alice', role_ids: ['mod', 'vip'] },
    { user_id: 'bob', role_ids: ['vip', 'quiet'] },
    { user_id: 'carol', role_ids: [], timeout_until: FUTURE },
    { user_id: 'dave', role_ids: ['admin'], timeout_until: FUTURE },
    { user_id: 'erin', role_ids: [], timeout_until: PAST },
    { user_id: 'frank', role_ids: [] },
    { user_id: 42, role_ids: 'nope' },
    { role_ids: [] },
  ],
  overwrites: [
    { channel_id: 'secret', role_id: 'everyone', allow: 0, deny: P.VIEW_CHANNEL },
    { channel_id: 'secret', user_id: 'frank', allow: P.VIEW_CHANNEL, deny: 0 },
    { channel_id: 'news', role_id: 'vip', allow: P.SEND_MESSAGES, deny: 0 },
    { channel_id: 'news', role_id: 'quiet', allow: 0, deny: P.SEND_MESSAGES },
    { channel_id: 'news', role_id: 'everyone', allow: 0, deny: P.SEND_MESSAGES },
  ],
  channels: [{ id: 'news', slowmode_seconds: 10 }],
  automod: {
    enabled: true,
    exempt_role_ids: ['vip'],
    rules: {
      words: { enabled: true, actions: ['block'], since: 0, words: ['spam*', '*bad*', 'exact'] },
      links: { enabled: true, actions: ['delete'], since: 0, allow: ['good.ru'] },
    },
  },
  purges: [{ user_id: 'frank', since: '2026-06-01T11:00:00Z', until: '2026-06-01T11:30:00Z' }],
})!;

describe('snapshot shape', () => {
  it('keeps valid entries and leaves the rest out', () => {
    expect(snap.members.map((m) => m.user_id)).toEqual([
      'owner',
      'alice',
      'bob',
      'carol',
      'dave',
      'erin',
      'frank',
      '42',
    ]);
    expect(snap.members.at(-1)!.role_ids).toEqual([]);
    expect(parseSnapshot({ roles: [] })).toBeNull();
    expect(parseSnapshot('x')).toBeNull();
  });
});

describe('permissions', () => {
  const everyone = P.VIEW_CHANNEL | P.SEND_MESSAGES | P.CONNECT | P.SPEAK;
  it.each([
    ['owner has everything', 'owner', null, ALL_PERMISSIONS],
    ['non-member has nothing', 'stranger', null, 0],
    ['roles add up', 'alice', null, everyone | P.MANAGE_MESSAGES | P.MODERATE_MEMBERS],
    ['administrator role gives everything', 'dave', null, ALL_PERMISSIONS],
  ])('base: %s', (_n, user, ch, expected) => {
    expect(channelPermissions(snap, user, ch, NOW)).toBe(expected);
  });

  it.each([
    ['default role denies viewing', 'alice', 'secret', P.VIEW_CHANNEL, false],
    ['own overwrite allows viewing again', 'frank', 'secret', P.VIEW_CHANNEL, true],
    ['role overwrites are combined: allow wins over a sibling deny', 'bob', 'news', P.SEND_MESSAGES, true],
    ['default deny without a role allow', 'frank', 'news', P.SEND_MESSAGES, false],
    ['time-out removes sending', 'carol', null, P.SEND_MESSAGES, false],
    ['time-out removes connecting', 'carol', null, P.CONNECT, false],
    ['time-out keeps viewing', 'carol', null, P.VIEW_CHANNEL, true],
    ['administrator in time-out keeps everything', 'dave', 'news', P.SEND_MESSAGES | P.CONNECT, true],
    ['expired time-out does not apply', 'erin', null, P.SEND_MESSAGES, true],
  ])('channel: %s', (_n, user, ch, bit, expected) => {
    expect((channelPermissions(snap, user, ch, NOW) & bit) === bit).toBe(expected);
  });

  it('explains a refused voice join', () => {
    expect(voiceJoinRefusal(snap, 'carol', 'v', NOW)).toMatch(
      /^Вы в тайм-ауте до .*: голосовые каналы недоступны$/,
    );
    expect(voiceJoinRefusal(snap, 'stranger', 'v', NOW)).toBe('Нет права подключаться к этому каналу');
    expect(voiceJoinRefusal(snap, 'alice', 'v', NOW)).toBeNull();
  });

  it('ranks, acting on others and colours', () => {
    expect(rank(snap, 'stranger')).toBe(-1);
    expect(rank(snap, 'frank')).toBe(0);
    expect(rank(snap, 'alice')).toBe(5);
    expect(canActOn(snap, 'alice', 'bob')).toBe(true);
    expect(canActOn(snap, 'bob', 'alice')).toBe(false);
    expect(canActOn(snap, 'alice', 'alice')).toBe(false);
    expect(canActOn(snap, 'dave', 'owner')).toBe(false);
    expect(canActOn(snap, 'owner', 'dave')).toBe(true);
    expect(colour(snap, 'alice')).toBe(0x00ff00);
    expect(colour(snap, 'bob')).toBe(0xff0000);
    expect(colour(snap, 'frank')).toBeNull();
  });

  it('role presets', () => {
    expect(presetOf(P.ADMINISTRATOR | P.VIDEO)).toBe('admin');
    expect(presetOf(ROLE_PRESETS.moderator.bits)).toBe('moderator');
    expect(presetOf(0)).toBe('member');
    expect(presetOf(P.VIDEO)).toBe('custom');
  });

  it('exemption from auto-moderation', () => {
    expect(exempt(snap, 'owner')).toBe(true);
    expect(exempt(snap, 'dave')).toBe(true);
    expect(exempt(snap, 'bob')).toBe(true);
    expect(exempt(snap, 'frank')).toBe(false);
  });
});

describe('auto-moderation', () => {
  it.each([
    ['*bad*', 'this is abadword', true],
    ['spam*', 'spammer here', true],
    ['spam*', 'antispam', false],
    ['*spam', 'antispam!', true],
    ['exact', 'an exact match', true],
    ['exact', 'inexact', false],
    ['exact', 'exact_ly', false],
    ['ёлка', 'ЕЛКА стоит', true],
    ['  Word ', 'a word.', true],
    ['*', 'anything', false],
  ])('pattern %j on %j', (pattern, text, expected) => {
    expect(matchesPattern(pattern, prepareText(text))).toBe(expected);
  });

  it.each([
    ['see https://evil.com/x', ['evil.com']],
    ['www.Site.org:8080/path', ['site.org']],
    ['go to shop.good.ru now', ['shop.good.ru']],
    ['пиши на сайт.рф', ['сайт.рф']],
    ['file.txt and mail a@b.com', []],
    ['nothing here', []],
  ])('links in %j', (text, domains) => {
    expect(linkDomains(text)).toEqual(domains);
  });

  it('counts distinct mentions', () => {
    expect(countMentions('<@1> <@!1> <@2> @bob @Bob @x hi@mail')).toBe(3);
  });

  const automod = snap.automod!;
  const base = { time: NOW, history: [], siteDomains: ['tide.example'] };
  it.each([
    ['word hit', 'what a spammy day', 'words'],
    ['allowed domain', 'look https://good.ru/a', null],
    ['sub-domain of allowed', 'look https://cdn.good.ru/a', null],
    ['own site', 'https://www.tide.example/invite/x', null],
    ['other domain', 'look https://evil-site.io', 'links'],
    ['emoji token is blanked', 'hi <:exact:123e4567-e89b-12d3-a456-426614174000>', null],
  ])('%s', (_n, text, expected) => {
    expect(autoModerate(automod, { ...base, text })).toBe(expected);
  });

  it('honours the action filter and the since time', () => {
    expect(autoModerate(automod, { ...base, text: 'https://x.io', action: 'block' })).toBeNull();
    expect(autoModerate(automod, { ...base, text: 'https://x.io', action: 'delete' })).toBe('links');
    const later = { ...automod, rules: { words: { ...automod.rules.words!, since: NOW + 1 } } };
    expect(autoModerate(later, { ...base, text: 'exact' })).toBeNull();
    expect(autoModerate({ ...automod, enabled: false }, { ...base, text: 'exact' })).toBeNull();
  });

  it('detects spam by rate and by duplicates', () => {
    const am = {
      enabled: true,
      exempt_role_ids: [],
      rules: {
        spam: {
          enabled: true,
          actions: ['block'],
          since: 0,
          per_seconds: 10,
          max_messages: 3,
          duplicates: true,
        },
      },
    };
    const h = (ago: number, text = 'x') => ({ time: NOW - ago, text });
    expect(autoModerate(am, { ...base, text: 'a', history: [h(1000), h(2000)] })).toBeNull();
    expect(autoModerate(am, { ...base, text: 'a', history: [h(1000), h(2000), h(3000)] })).toBe('spam');
    expect(autoModerate(am, { ...base, text: 'a', history: [h(1000), h(2000), h(30_000)] })).toBeNull();
    expect(
      autoModerate(am, { ...base, text: 'Hello', history: [h(20_000, 'hello'), h(50_000, 'HELLO')] }),
    ).toBe('spam');
    expect(
      autoModerate(am, { ...base, text: 'Hello', history: [h(20_000, 'hello'), h(70_000, 'hello')] }),
    ).toBeNull();
  });

  it('hides purged and blocked messages', () => {
    expect(isHidden(snap, 'frank', 'fine', Date.parse('2026-06-01T11:30:04Z'), [], [])).toBe(true);
    expect(isHidden(snap, 'frank', 'fine', Date.parse('2026-06-01T11:30:06Z'), [], [])).toBe(false);
    expect(isHidden(snap, 'frank', 'exact', NOW, [], [])).toBe(true);
    expect(isHidden(snap, 'bob', 'exact', NOW, [], [])).toBe(false);
  });
});

describe('snapshot cache', () => {
  it('debounces refreshes, drops on 404 and applies time-outs at once', async () => {
    const timers: Array<() => void> = [];
    let calls = 0;
    let answer: unknown = { owner_id: 'o', members: [{ user_id: 'u', role_ids: [] }] };
    const cache = new SnapshotCache({
      get: async () => {
        calls++;
        if (answer instanceof Error) throw answer;
        return answer;
      },
      setTimeout: (fn) => timers.push(fn),
      clearTimeout: () => timers.pop(),
    });
    cache.onGatewayEvent('GUILD_MEMBER_ADD', { guild_id: 'g', user_id: 'u' });
    cache.onGatewayEvent('GUILD_ACCESS_UPDATE', { guild_id: 'g' });
    expect(timers).toHaveLength(1);
    timers.pop()!();
    await until(() => cache.get('g') !== undefined, { what: 'the snapshot' });
    expect(calls).toBe(1);
    expect(cache.get('g')?.owner_id).toBe('o');
    cache.onGatewayEvent('GUILD_MEMBER_TIMEOUT', { guild_id: 'g', user_id: 'u', timeout_until: FUTURE });
    expect(cache.get('g')!.members[0]!.timeout_until).toBe(FUTURE);
    answer = new ApiError(500, null, 'HTTP 500');
    await cache.load('g');
    expect(cache.get('g')).toBeDefined();
    answer = new ApiError(404, null, 'HTTP 404');
    await cache.load('g');
    expect(cache.get('g')).toBeUndefined();
  });
});
