import { describe, expect, it } from 'vitest';
import { P } from '../perms/bits';
import { parseSnapshot } from '../perms/snapshot';
import { deriveChannel, HIDE_HISTORY, isoTime, snapshotContext } from './derive';
import type { DeriveContext } from './ports';
import type { ChannelEntry, Operation } from './types';

const CH = 'c1';
const MEMBER = P.VIEW_CHANNEL | P.SEND_MESSAGES;
const PERMS: Record<string, number | null> = {
  mod: MEMBER | P.MANAGE_MESSAGES,
  pinner: MEMBER | P.PIN_MESSAGES,
  admin: MEMBER | P.MANAGE_CHANNELS,
  stranger: null,
};

const seqs = new Map<string, number>();
/** An operation from `<author>:d` (or the given origin), numbered per origin. */
function op(a: string, k: string, m: string, ts: number, extra: Partial<Operation> = {}): Operation {
  const o = extra.o ?? `${a}:d`;
  const s = (seqs.get(o) ?? 0) + 1;
  seqs.set(o, s);
  return { id: `${o}#${s}`, o, s, ch: CH, a, ts, k, m, ...extra };
}
const msg = (a: string, m: string, ts: number, extra: Partial<Operation> = {}) =>
  op(a, 'msg', m, ts, { text: `${m} text`, ...extra });

function ctx(over: Partial<DeriveContext> = {}): DeriveContext {
  return {
    me: 'me',
    channel: CH,
    permissions: (u) => (u in PERMS ? PERMS[u]! : MEMBER),
    slowmodeSeconds: 0,
    hidden: () => false,
    ...over,
  };
}
const derive = (ops: Operation[], over?: Partial<DeriveContext>) => deriveChannel(ops, ctx(over));
const shown = (entries: ChannelEntry[]) =>
  entries.map((e) => (e.kind === 'message' ? e.message.id : `pin:${e.message_id}`));

describe('messages', () => {
  it('first post per message id wins, ordered by creation time then id, input order irrelevant', () => {
    const ops = [
      msg('bob', 'b', 20),
      msg('alice', 'a2', 10),
      msg('alice', 'a1', 10),
      msg('mallory', 'a1', 30, { text: 'hijack' }),
    ];
    for (const list of [ops, [...ops].reverse()]) {
      const d = derive(list);
      expect(shown(d.entries)).toEqual(['a1', 'a2', 'b']);
      expect(d.byId.a1!.content).toBe('a1 text');
    }
  });

  it('maps the operation onto the message fields', () => {
    const m = derive([
      msg('wh:hook', 'w', Date.UTC(2026, 0, 2), {
        nm: 'Hook',
        av: 'av.png',
        reply: 'x',
        u: true,
        fwd: { a: 'b', n: 'c', ts: 1 },
      }),
    ]).byId.w!;
    expect(m).toMatchObject({
      channel_id: CH,
      author_id: 'wh:hook',
      created_at: '2026-01-02T00:00:00.000Z',
      edited_at: null,
      is_webhook: true,
      author_name: 'Hook',
      author_avatar: 'av.png',
      reply_to_id: 'x',
      origin: 'wh:hook:d',
      seq: 1,
      unverified: true,
      forwarded: { a: 'b', n: 'c', ts: 1 },
    });
  });

  it('leaves out operations dated beyond what a clock can show instead of failing the whole channel', () => {
    const d = derive([
      msg('bob', 'ok', 1),
      msg('eve', 'far', 1e20),
      msg('eve', 'before', -1e20),
      op('eve', 'edit', 'ok', 1e20, { text: 'x' }),
      msg('bob', 'edge', 8.64e15),
    ]);
    expect(shown(d.entries)).toEqual(['ok', 'edge']);
    expect(d.byId.ok!.edited_at).toBeNull();
    expect(d.byId.edge!.created_at).toBe(new Date(8.64e15).toISOString());
  });

  it('survives malformed fields from peers', () => {
    const d = derive([
      msg('bob', 'x', 1, {
        text: 5 as never,
        att: 'no' as never,
        tags: ['a', 1, 'b'] as never,
        poll: { q: 1 } as never,
      }),
      op('bob', 'react', 'x', 2, { emoji: 7 as never }),
      op('bob', 'vote', 'x', 3, { opt: 'all' as never }),
      op('bob', 'edit', 'x', 4, { text: null as never }),
      op('bob', 'shout', 'x', 5),
    ]);
    expect(d.byId.x).toMatchObject({
      content: '',
      attachments: [],
      tags: ['a', 'b'],
      poll: null,
      reactions: [],
    });
  });
});

describe('edits and deletes', () => {
  it('takes the latest edit by the author only', () => {
    const d = derive([
      msg('alice', 'm', 1),
      op('alice', 'edit', 'm', 5, { text: 'second' }),
      op('alice', 'edit', 'm', 3, { text: 'first' }),
      op('bob', 'edit', 'm', 9, { text: 'by bob' }),
      // a forged edit: claims to be alice but is unverified and comes from another device
      op('alice', 'edit', 'm', 10, { text: 'forged', o: 'alice:other', u: true }),
    ]);
    expect(d.byId.m!.content).toBe('second');
    expect(d.byId.m!.edited_at).toBe(new Date(5).toISOString());
  });

  it('believes an unverified edit from the device that posted the message', () => {
    const d = derive([
      msg('alice', 'm', 1, { u: true }),
      op('alice', 'edit', 'm', 2, { text: 'fixed', u: true }),
    ]);
    expect(d.byId.m!.content).toBe('fixed');
  });

  it.each([
    ['the author', 'alice', {}, true],
    ['a verified moderator', 'mod', {}, true],
    ['an unverified moderator', 'mod', { u: true }, false],
    ['a member', 'bob', {}, false],
    ['someone whose permissions are unknown', 'stranger', {}, true],
  ])('delete by %s removes the message: %s', (_name, who, extra, removed) => {
    const d = derive([msg('alice', 'm', 1), msg('alice', 'keep', 2), op(who, 'del', 'm', 3, extra)]);
    expect(shown(d.entries)).toEqual(removed ? ['keep'] : ['m', 'keep']);
    expect('m' in d.byId).toBe(!removed);
  });
});

describe('reactions', () => {
  it('keeps the latest per user and emoji; on equal times the later processed wins', () => {
    const d = derive([
      msg('alice', 'm', 1),
      op('bob', 'react', 'm', 5, { emoji: '👍', o: 'bob:z' }),
      op('bob', 'react', 'm', 5, { emoji: '👍', add: false, o: 'bob:a' }), // id sorts first: processed first
      op('me', 'react', 'm', 6, { emoji: '👍' }),
      op('carol', 'react', 'm', 7, { emoji: '🎉' }),
      op('carol', 'react', 'm', 8, { emoji: '🎉', add: false }),
      op('dave', 'react', 'm', 9, { emoji: '🔥', u: true }),
    ]);
    expect(d.byId.m!.reactions).toEqual([{ emoji: '👍', count: 2, me: true }]);
  });
});

describe('polls', () => {
  const poll = (multi: boolean) => msg('alice', 'p', 1, { poll: { q: 'Q', opts: ['a', 'b', 'c'], multi } });

  it('counts one option per voter unless the poll allows several', () => {
    const votes = () => [
      op('bob', 'vote', 'p', 2, { opt: [1, 2] }),
      op('me', 'vote', 'p', 3, { opt: [0, 0, 9] }),
      op('carol', 'vote', 'p', 4, { opt: [] }),
    ];
    expect(derive([poll(false), ...votes()]).byId.p!.poll).toEqual({
      q: 'Q',
      opts: ['a', 'b', 'c'],
      multi: false,
      counts: [1, 1, 0],
      voters: 2,
      mine: [0],
    });
    expect(derive([poll(true), ...votes()]).byId.p!.poll).toMatchObject({
      counts: [1, 1, 1],
      voters: 2,
      mine: [0],
    });
  });

  it('takes the latest vote per voter, ties by larger id; ignores integrations, unverified votes and non-polls', () => {
    const d = derive([
      poll(false),
      msg('alice', 'plain', 1),
      op('bob', 'vote', 'p', 5, { opt: [0] }),
      op('bob', 'vote', 'p', 2, { opt: [2] }),
      op('carol', 'vote', 'p', 5, { opt: [1], o: 'carol:b' }),
      op('carol', 'vote', 'p', 5, { opt: [2], o: 'carol:a' }),
      op('wh:x', 'vote', 'p', 6, { opt: [2] }),
      op('dave', 'vote', 'p', 6, { opt: [2], u: true }),
      op('bob', 'vote', 'plain', 6, { opt: [0] }),
    ]);
    expect(d.byId.p!.poll).toMatchObject({ counts: [1, 1, 0], voters: 2, mine: [] });
    expect(d.byId.plain!.poll).toBeNull();
  });
});

describe('pins', () => {
  it('lets pinners pin, lists newest pin first, and leaves a notice where it happened', () => {
    const d = derive([
      msg('alice', 'a', 10),
      msg('alice', 'b', 20),
      msg('alice', 'c', 40),
      op('pinner', 'pin', 'b', 30),
      op('mod', 'pin', 'a', 50),
      op('bob', 'pin', 'c', 60), // no right to pin
      op('pinner', 'pin', 'c', 70, { u: true }), // unverified
    ]);
    expect(shown(d.entries)).toEqual(['a', 'b', 'pin:b', 'c', 'pin:a']);
    expect(d.pins.map((m) => m.id)).toEqual(['a', 'b']);
    expect(d.byId.b!.pinned).toBe(true);
    expect(d.byId.c!.pinned).toBeUndefined();
    expect(d.entries[2]).toEqual({
      kind: 'pin-notice',
      id: 'pinner:d#1',
      by: 'pinner',
      message_id: 'b',
      at: 30,
    });
  });

  it('the latest pin operation decides; a deleted message leaves no notice', () => {
    const d = derive([
      msg('alice', 'a', 10),
      msg('alice', 'gone', 11),
      op('pinner', 'pin', 'a', 20),
      op('pinner', 'pin', 'a', 30, { add: false }),
      op('pinner', 'pin', 'gone', 20),
      op('alice', 'del', 'gone', 40),
    ]);
    expect(d.pins).toEqual([]);
    expect(shown(d.entries)).toEqual(['a', 'pin:a']);
  });
});

describe('threads', () => {
  it('shows replies only in their thread and counts them on the root', () => {
    const d = derive([
      msg('alice', 'root', 10, { tn: 'Plans' }),
      msg('bob', 'r2', 30, { th: 'root' }),
      msg('carol', 'r1', 20, { th: 'root' }),
      msg('bob', 'r3', 40, { th: 'root' }),
      op('bob', 'del', 'r3', 50),
      msg('alice', 'after', 35),
    ]);
    expect(shown(d.entries)).toEqual(['root', 'after']);
    expect(d.threads.root!.map((m) => m.id)).toEqual(['r1', 'r2']);
    expect(d.byId.root).toMatchObject({ thread_name: 'Plans', thread_count: 2, thread_last_at: 30 });
    expect(d.byId.r1!.thread_id).toBe('root');
  });
});

describe('slow mode', () => {
  it('ignores posts closer than the interval to the previous counted one unless exempt', () => {
    const ops = [
      msg('bob', 'b1', 0),
      msg('bob', 'b2', 5_000),
      msg('bob', 'b3', 12_000), // counted: 12 s after b1
      msg('bob', 'b4', 21_000), // 9 s after b3
      msg('mod', 'm1', 0),
      msg('mod', 'm2', 1_000),
      msg('admin', 'x1', 0),
      msg('admin', 'x2', 1_000),
      msg('bot:b', 'i1', 0),
      msg('bot:b', 'i2', 1_000),
      msg('me', 'l1', 0, { o: 'local:me:d', local: true }),
      msg('me', 'l2', 1_000, { o: 'local:me:d', local: true }),
    ];
    const ids = Object.keys(derive(ops, { slowmodeSeconds: 10 }).byId).sort();
    expect(ids).toEqual(['b1', 'b3', 'i1', 'i2', 'l1', 'l2', 'm1', 'm2', 'x1', 'x2']);
    expect(Object.keys(derive(ops).byId)).toHaveLength(ops.length);
  });
});

describe('hidden messages', () => {
  it("leaves out what the rules hide, judged against the author's last messages", () => {
    const ops: Operation[] = [];
    for (let i = 0; i < HIDE_HISTORY + 5; i++) ops.push(msg('bob', `b${i}`, i));
    ops.push(msg('carol', 'c', 1000), msg('bob', 'spam', 1001, { text: 'bad' }));
    ops.push(msg('wh:h', 'w', 1002, { text: 'bad' }), msg('me', 'l', 1003, { text: 'bad', local: true }));
    let earlierOfSpam: readonly Operation[] = [];
    const d = derive(ops, {
      hidden: (o, earlier) => {
        if (o.m === 'spam') earlierOfSpam = earlier;
        return o.text === 'bad';
      },
    });
    expect(d.byId.spam).toBeUndefined();
    expect(
      derive([...ops, msg('carol', 'spam', 2000)], { hidden: (o) => o.text === 'bad' }).byId.spam,
    ).toBeUndefined();
    expect(d.byId.w).toBeDefined();
    expect(d.byId.l).toBeDefined();
    expect(earlierOfSpam).toHaveLength(HIDE_HISTORY);
    expect(earlierOfSpam.every((o) => o.a === 'bob')).toBe(true);
    expect(earlierOfSpam[HIDE_HISTORY - 1]!.m).toBe(`b${HIDE_HISTORY + 4}`);
  });
});

describe('a server channel from its access snapshot', () => {
  const T = Date.parse('2026-06-01T12:00:00Z');
  const snap = parseSnapshot({
    owner_id: 'owner',
    roles: [
      { id: 'everyone', is_default: true, permissions: MEMBER, position: 0 },
      { id: 'mods', is_default: false, permissions: P.MANAGE_MESSAGES, position: 1 },
    ],
    members: [
      { user_id: 'bob', role_ids: [] },
      { user_id: 'carol', role_ids: [] },
      { user_id: 'purged', role_ids: [] },
      { user_id: 'mod', role_ids: ['mods'] },
    ],
    overwrites: [],
    channels: [{ id: CH, slowmode_seconds: 30 }],
    automod: {
      enabled: true,
      exempt_role_ids: [],
      rules: { words: { enabled: true, actions: ['block'], since: 0, words: ['*forbidden*'] } },
    },
    purges: [{ user_id: 'purged', since: '2026-06-01T11:00:00Z', until: '2026-06-01T11:30:00Z' }],
  })!;
  const ops = [
    msg('bob', 'fine', T - 3_600_000),
    msg('carol', 'blocked', T - 3_500_000, { text: 'this is forbidden' }),
    msg('purged', 'inside', T - 3_000_000),
    msg('purged', 'after', T - 1_000_000),
    msg('bob', 'too-soon', T - 3_590_000),
    msg('mod', 'm1', T - 10_000),
    msg('mod', 'm2', T - 9_000),
    op('mod', 'del', 'fine', T),
  ];

  it('applies slow mode, purges, auto-moderation and moderator rights', () => {
    const d = deriveChannel(ops, snapshotContext(snap, { me: 'me', channel: CH, now: T, siteDomains: [] }));
    expect(shown(d.entries)).toEqual(['after', 'm1', 'm2']);
  });

  it('restricts nothing without a snapshot', () => {
    const d = deriveChannel(ops, snapshotContext(null, { me: 'me', channel: CH, now: T, siteDomains: [] }));
    expect(shown(d.entries)).toEqual(['too-soon', 'blocked', 'inside', 'after', 'm1', 'm2']);
  });
});

describe('ISO times', () => {
  it('match what Date writes, across leap days, centuries and the range ends', () => {
    const times = [
      0, 1, 951_782_400_000, 951_868_799_999, 4_107_542_400_000, 1_709_164_800_123, 253_402_300_799_999,
      253_402_300_800_000, -1, -62_198_755_200_000, 1.5, 8.64e15, -8.64e15,
    ];
    // and a spread of ordinary ones
    for (let t = 0; t < 253_402_300_799_999; t += 777_777_777_777) times.push(t);
    for (const t of times) expect([t, isoTime(t)]).toEqual([t, new Date(t).toISOString()]);
  });
});
