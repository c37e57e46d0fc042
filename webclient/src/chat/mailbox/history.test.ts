import { beforeAll, beforeEach, describe, expect, it } from 'vitest';
import { memoryStore } from '../../core/storage';
import type { ChannelLogPort } from '../ports';
import type { ChannelRoom } from './audience';
import { BoxDirectory } from './boxKeys';
import { historyAskedKey, MailboxHistory } from './history';
import { fixedLog, makeDevice, MailService, opOf, type Device } from './testKit';

let own: Device[];

beforeAll(async () => {
  own = await Promise.all(Array.from({ length: 10 }, (_, i) => makeDevice('alice', `a${i + 1}`)));
});

let service: MailService;
let logs: Map<string, ChannelLogPort>;
let rooms: Set<string>;
let storage: ReturnType<typeof memoryStore>;
let sent: number;

function history(): MailboxHistory {
  const api = service.apiFor('alice');
  return new MailboxHistory({
    api,
    storage,
    me: 'alice',
    device: 'a1',
    directory: new BoxDirectory({ api, keys: service.keys, now: () => 0 }),
    roomOf: (ch) => (rooms.has(ch) ? ({ kind: 'dm', members: ['alice'] } satisfies ChannelRoom) : null),
    logs: (ch) => logs.get(ch),
    channels: () => logs.keys(),
    count: (name, by) => {
      if (name === 'histSent') sent += by;
    },
  });
}

beforeEach(() => {
  service = new MailService();
  logs = new Map();
  rooms = new Set();
  storage = memoryStore();
  sent = 0;
});

describe('asking for history', () => {
  it('asks at most three other own devices, once', async () => {
    for (const d of own.slice(0, 5)) await service.addWithBoxKey(d);
    const h = history();
    await h.askOnce();
    const asked = own.slice(1, 5).filter((d) => service.waiting(d).length > 0);
    expect(asked).toHaveLength(3);
    for (const d of asked) {
      const [request] = await service.opened(d);
      expect(request).toMatchObject({
        v: 1,
        ch: '__hist_req',
        ops: [],
        req: 'a1',
        from: 'alice',
        channel_id: 'self',
      });
    }
    expect(storage.getItem(historyAskedKey('alice', 'a1'))).not.toBeNull();
    await history().askOnce();
    expect(service.items).toHaveLength(3);
  });

  it('asks again on the next start when the request could not be posted', async () => {
    for (const d of own.slice(0, 2)) await service.addWithBoxKey(d);
    service.refuse = () => true;
    await expect(history().askOnce()).rejects.toThrow();
    expect(storage.getItem(historyAskedKey('alice', 'a1'))).toBeNull();
    service.refuse = () => false;
    await history().askOnce();
    expect(service.waiting(own[1]!)).toHaveLength(1);
  });
});

describe('answering a history request', () => {
  const me = { user: 'alice', device: 'a1' };

  it('sends the newest operations of known channels, newest channel first, marked as history', async () => {
    const busy = Array.from({ length: 350 }, (_, i) => opOf(me, 'busy', i + 1, { ts: 10_000 + i }));
    const quiet = [
      opOf(me, 'quiet', 1, { ts: 500 }),
      opOf(me, 'quiet', 2, { ts: 600, text: 'x'.repeat(30_000) }),
      opOf(me, 'quiet', 3, { ts: 700, o: 'local:alice:a1', id: 'local:alice:a1#3', local: true }),
      opOf({ user: 'bob', device: 'b1' }, 'quiet', 1, { ts: 800 }),
    ];
    logs.set('quiet', fixedLog('quiet', quiet));
    logs.set('busy', fixedLog('busy', busy));
    logs.set('stranger', fixedLog('stranger', [opOf(me, 'stranger', 1)]));
    logs.set('empty', fixedLog('empty', []));
    rooms = new Set(['quiet', 'busy', 'empty']);
    for (const d of own.slice(0, 2)) await service.addWithBoxKey(d);
    await history().answer('a2');
    const boxes = await service.opened(own[1]!);
    expect(boxes.every((b) => b.h === 1 && b.from === 'alice' && b.channel_id === 'self')).toBe(true);
    expect([...new Set(boxes.map((b) => b.ch))]).toEqual(['busy', 'quiet']);
    const ids = (ch: string) => boxes.filter((b) => b.ch === ch).flatMap((b) => b.ops.map((op) => op.id));
    expect(ids('busy')).toEqual(busy.slice(50).map((op) => op.id));
    expect(ids('quiet')).toEqual(['alice:a1#1', 'bob:b1#1']);
    expect(sent).toBe(boxes.length);
  });

  it('keeps an answer within 240 boxes', async () => {
    for (let c = 0; c < 250; c++)
      logs.set(`c${c}`, fixedLog(`c${c}`, [opOf(me, `c${c}`, 1, { text: 'x'.repeat(25_000) })]));
    rooms = new Set(logs.keys());
    expect(history().historyBoxes()).toHaveLength(240);
  });

  it('answers only own devices the directory vouches for, and at most eight of them', async () => {
    logs.set('dm', fixedLog('dm', [opOf(me, 'dm', 1)]));
    rooms = new Set(['dm']);
    for (const d of own) await service.addWithBoxKey(d);
    const h = history();
    await h.answer('nobody');
    await h.answer('a1');
    expect(service.items).toHaveLength(0);
    for (const d of own.slice(1)) await h.answer(d.device);
    await h.answer('a2');
    const answered = own.filter((d) => service.waiting(d).length > 0).map((d) => d.device);
    expect(answered).toEqual(['a2', 'a3', 'a4', 'a5', 'a6', 'a7', 'a8', 'a9']);
    expect(service.waiting(own[1]!)).toHaveLength(1);
  });
});
