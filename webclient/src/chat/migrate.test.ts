import { describe, expect, it } from 'vitest';
import { memoryStore } from '../core/storage';
import { memoryDatabase } from '../mesh/database';
import { deriveChannel } from './derive';
import { LogStore } from './log';
import {
  legacyChannels,
  legacyOperations,
  logStoreTarget,
  migrateHistory,
  type MigrationTarget,
} from './migrate';
import { acceptable } from './operation';
import type { Operation } from './types';

const CH = 'c1';
const att = (url: string) => ({
  id: 'h',
  hash: 'h',
  filename: 'f.png',
  content_type: 'image/png',
  size_bytes: 3,
  url,
});
const OLD_MESSAGES = [
  {
    id: 'm1',
    author_id: 'bob',
    content: 'x'.repeat(9000),
    created_at: '2025-01-01T10:00:00.000Z',
    edited_at: '2025-01-01T10:05:00.000Z',
    attachments: [att('p2p:h'), att('https://elsewhere/f.png'), 'junk'],
    reactions: [{ emoji: '👍', users: ['me', 'carol', 'carol'] }, { emoji: 5 }],
  },
  {
    id: 'm2',
    author_id: 'me',
    content: 'answer',
    created_at: 1_735_725_700_000,
    reply_to_id: 'm1',
    reactions: [
      { emoji: '❤️', count: 3, me: true },
      { emoji: '😂', count: 2, me: false },
    ],
  },
  { id: 'm1', author_id: 'eve', content: 'duplicate id', created_at: 1 },
  { author_id: 'bob', content: 'no id', created_at: 1 },
  { id: 'm3', author_id: 'bob', content: 'bad time', created_at: 'yesterday' },
  null,
  'text',
];

function storage(messages: unknown = OLD_MESSAGES, pins: unknown = ['m2', 'missing', 7]) {
  return memoryStore({
    [`ct-p2p-msgs:${CH}`]: JSON.stringify(messages),
    [`ct-p2p-pins:${CH}`]: JSON.stringify(pins),
    'ct-other': 'kept',
  });
}

describe('legacy history', () => {
  it('becomes acceptable operations that derive to the old view', () => {
    const ops = legacyOperations(OLD_MESSAGES, ['m2', 'missing', 7], {
      channel: CH,
      deviceId: 'dev9',
      me: 'me',
      firstSeq: 4,
    });
    expect(ops.map((o) => `${o.id} ${o.k} ${o.m} ${o.a}`)).toEqual([
      'legacy:dev9#4 msg m1 bob',
      'legacy:dev9#5 edit m1 bob',
      'legacy:dev9#6 react m1 me',
      'legacy:dev9#7 react m1 carol',
      'legacy:dev9#8 msg m2 me',
      'legacy:dev9#9 react m2 me',
      'legacy:dev9#10 pin m2 me',
    ]);
    expect(ops.every((o) => acceptable(o, CH))).toBe(true);
    const view = deriveChannel(ops, {
      me: 'me',
      channel: CH,
      permissions: () => null,
      slowmodeSeconds: 0,
      hidden: () => false,
    });
    expect(view.byId.m1).toMatchObject({
      content: 'x'.repeat(8000),
      edited_at: '2025-01-01T10:05:00.000Z',
      attachments: [att('p2p:h')],
      reactions: [{ emoji: '👍', count: 2, me: true }],
    });
    expect(view.byId.m2).toMatchObject({
      reply_to_id: 'm1',
      pinned: true,
      reactions: [{ emoji: '❤️', count: 1, me: true }],
    });
  });

  it('stores the operations, then removes the old keys', async () => {
    const store = await LogStore.open(memoryDatabase());
    store.add(CH, [
      { id: 'legacy:dev9#1', o: 'legacy:dev9', s: 1, ch: CH, a: 'x', ts: 1, k: 'msg', m: 'old' },
    ]);
    const kv = storage();
    const made = await migrateHistory(
      kv,
      legacyChannels(kv.data.keys()),
      { deviceId: 'dev9', me: 'me' },
      logStoreTarget(store, true),
    );
    expect(made).toBe(7);
    expect(store.channel(CH).maxSeq('legacy:dev9')).toBe(8);
    expect([...kv.data.keys()]).toEqual(['ct-other']);
  });

  it('keeps the old keys when the operations could not be stored durably', async () => {
    const failing: MigrationTarget = { maxSeq: () => 0, store: async () => false };
    const kv = storage();
    expect(await migrateHistory(kv, [CH], { deviceId: 'd', me: 'me' }, failing)).toBe(0);
    expect(kv.data.size).toBe(3);
    const memoryOnly = await LogStore.open(memoryDatabase());
    await migrateHistory(kv, [CH], { deviceId: 'd', me: 'me' }, logStoreTarget(memoryOnly, false));
    expect(kv.data.size).toBe(3);
  });

  it.each([
    ['not JSON', '{oops', '['],
    ['not lists', '{"a":1}', '"m1"'],
  ])('drops unreadable old keys (%s) without failing', async (_name, messages, pins) => {
    const kv = memoryStore({ [`ct-p2p-msgs:${CH}`]: messages, [`ct-p2p-pins:${CH}`]: pins });
    const stored: Operation[] = [];
    const target: MigrationTarget = {
      maxSeq: () => 0,
      store: async (_c, ops) => (stored.push(...ops), true),
    };
    expect(await migrateHistory(kv, [CH], { deviceId: 'd', me: 'me' }, target)).toBe(0);
    expect(stored).toEqual([]);
    expect(kv.data.size).toBe(0);
  });

  it('finds the channels from the key names', () => {
    expect(
      legacyChannels(['ct-p2p-msgs:a', 'ct-p2p-pins:a', 'ct-p2p-pins:b', 'ct-p2p-msgs:', 'x']).sort(),
    ).toEqual(['a', 'b']);
  });
});
