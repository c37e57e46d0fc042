import { describe, expect, it } from 'vitest';
import { createChatStore } from './store';

describe('chat store', () => {
  it('adds unread counts per channel and clears them when read', () => {
    const s = createChatStore();
    s.getState().addUnread('c1', 2, 0);
    s.getState().addUnread('c1', 1, 1);
    s.getState().addUnread('c2', 0, 0);
    expect(s.getState().unread).toEqual({ c1: { count: 3, mentions: 1 } });
    s.getState().markRead('c1');
    expect(s.getState().unread).toEqual({});
  });

  it('bumps top-level and mailbox counters, sets and clears keyed entries, and resets', () => {
    const s = createChatStore();
    s.getState().bumpCounter('flagged');
    s.getState().bumpCounter('mail.received', 3);
    expect([
      s.getState().counters.flagged,
      s.getState().counters.mail.received,
      s.getState().counters.mail.sent,
    ]).toEqual([1, 3, 0]);
    s.getState().setFile('h', { fraction: 0.5 });
    s.getState().setPeer('anna', 'relay');
    s.getState().setUpload('n1', { status: 'Повторяем отправку…', fraction: 0.2 });
    s.getState().setFile('h', null);
    expect([s.getState().files, s.getState().peers, Object.keys(s.getState().uploads)]).toEqual([
      {},
      { anna: 'relay' },
      ['n1'],
    ]);
    s.getState().reset();
    expect([s.getState().counters.mail.received, s.getState().peers, s.getState().uploads]).toEqual([
      0,
      {},
      {},
    ]);
  });
});
