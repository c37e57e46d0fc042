import { beforeAll, beforeEach, describe, expect, it } from 'vitest';
import { FakeClock } from '../../core/fakeClock';
import { memoryDatabase, type P2pDatabase } from '../../mesh/database';
import type { ChannelLogPort, DeliveryMarks } from '../ports';
import type { Operation } from '../types';
import type { ChannelRoom } from './audience';
import { BoxDirectory } from './boxKeys';
import { loadDeliveryMarks, MailboxSender, type MailCounter } from './sender';
import { fixedLog, makeDevice, MailService, opOf, type Device } from './testKit';

let a1: Device;
let a2: Device;
let b1: Device;
let b2: Device;
let c1: Device;

beforeAll(async () => {
  [a1, a2, b1, b2, c1] = await Promise.all([
    makeDevice('alice', 'a1'),
    makeDevice('alice', 'a2'),
    makeDevice('bob', 'b1'),
    makeDevice('bob', 'b2'),
    makeDevice('carol', 'c1'),
  ]);
});

interface Rig {
  service: MailService;
  clock: FakeClock;
  db: P2pDatabase;
  marks: DeliveryMarks;
  sender: MailboxSender;
  api: ReturnType<MailService['apiFor']>;
  directoryDown: boolean;
  rooms: Map<string, ChannelRoom>;
  logs: Map<string, ChannelLogPort>;
  counted: Partial<Record<MailCounter, number>>;
  changed: string[];
  logged: string[];
}

let rig: Rig;

beforeEach(async () => {
  const service = new MailService();
  for (const d of [a1, a2, b1, b2, c1]) await service.addWithBoxKey(d);
  const clock = new FakeClock();
  const db = memoryDatabase();
  const api = service.apiFor('alice');
  const rooms = new Map<string, ChannelRoom>([
    ['dm', { kind: 'dm', members: ['alice', 'bob'] }],
    ['small', { kind: 'server', members: ['alice', 'bob', 'carol'], isPrivate: false, snapshot: null }],
  ]);
  const logs = new Map<string, ChannelLogPort>();
  const marks: DeliveryMarks = { delivered: {}, mailQueued: {}, failed: {} };
  const counted: Rig['counted'] = {};
  const changed: string[] = [];
  const logged: string[] = [];
  const now = () => clock.now;
  const directory = new BoxDirectory({ api, keys: service.keys, now });
  const sender = new MailboxSender({
    api,
    db,
    clock,
    now,
    me: 'alice',
    device: 'a1',
    directory: {
      devices: (users) =>
        rig.directoryDown ? Promise.reject(new Error('offline')) : directory.devices(users),
    },
    roomOf: (ch) => rooms.get(ch) ?? null,
    logs: (ch) => logs.get(ch),
    channels: () => logs.keys(),
    marks,
    onMarks: (ch) => changed.push(ch),
    count: (name, by) => (counted[name] = (counted[name] ?? 0) + by),
    log: (t) => logged.push(t),
  });
  rig = {
    service,
    clock,
    db,
    marks,
    sender,
    api,
    directoryDown: false,
    rooms,
    logs,
    counted,
    changed,
    logged,
  };
});

const seqs = (payloads: { ops: Operation[] }[]) => payloads.flatMap((p) => p.ops.map((op) => op.s));

async function flushDue(): Promise<void> {
  rig.clock.advance(2500);
  await rig.sender.idle();
}

describe('mailbox sender', () => {
  it('flushes 2.5 s after the first queued operation, to every device but this one', async () => {
    rig.marks.delivered.dm = 1;
    rig.sender.enqueue('dm', [opOf(a1, 'dm', 1), opOf(a1, 'dm', 2)]);
    rig.clock.advance(1000);
    rig.sender.enqueue('dm', [opOf(a1, 'dm', 3)]);
    rig.clock.advance(1499);
    await rig.sender.idle();
    expect(rig.service.items).toHaveLength(0);
    await flushDue();
    // own other device: everything; the other member's devices: only what no peer acknowledged
    expect(seqs(await rig.service.opened(a2))).toEqual([1, 2, 3]);
    expect(seqs(await rig.service.opened(b1))).toEqual([2, 3]);
    expect(seqs(await rig.service.opened(b2))).toEqual([2, 3]);
    expect(rig.service.waiting(a1)).toHaveLength(0);
    expect(rig.service.waiting(c1)).toHaveLength(0);
    expect(rig.service.waiting(a2)[0]!.channel_id).toBe('self');
    expect(rig.service.waiting(b1)[0]!.channel_id).toBe('dm');
    expect(rig.counted).toEqual({ selfSent: 1, sent: 2 });
    expect(rig.marks.mailQueued.dm).toBe(3);
    expect(await rig.db.getKv('mailQueued')).toEqual({ dm: 3 });
    expect(await loadDeliveryMarks(rig.db)).toMatchObject({ mailQueued: { dm: 3 } });
  });

  it('queues only signed operations of this device', async () => {
    rig.sender.enqueue('dm', [
      opOf(a1, 'dm', 1, { sig: undefined }),
      opOf(a2, 'dm', 2),
      opOf(a1, 'dm', 3, { local: true }),
      opOf(a1, 'other', 4),
      opOf(a1, 'dm', 5),
    ]);
    expect(rig.sender.queued).toBe(1);
  });

  it('mails nothing for a server channel of 21 members, and a direct conversation of any size', async () => {
    const many = Array.from({ length: 21 }, (_, i) => `u${i}`);
    rig.rooms.set('big', {
      kind: 'server',
      members: ['alice', 'bob', ...many.slice(2)],
      isPrivate: false,
      snapshot: null,
    });
    rig.rooms.set('bigdm', { kind: 'dm', members: ['alice', 'bob', ...many.slice(2)] });
    rig.sender.enqueue('big', [opOf(a1, 'big', 1)]);
    rig.sender.enqueue('bigdm', [opOf(a1, 'bigdm', 1)]);
    await flushDue();
    expect(new Set(rig.service.items.map((i) => i.channel_id))).toEqual(new Set(['self', 'bigdm']));
    expect((await rig.service.opened(a2)).map((p) => p.ch)).toEqual(['bigdm']);
  });

  it('posts items in groups of 60', async () => {
    // One operation per box: 70 boxes to each of three devices.
    const ops = Array.from({ length: 70 }, (_, i) => opOf(a1, 'dm', i + 1, { text: 'x'.repeat(20_500) }));
    rig.sender.enqueue('dm', ops);
    await flushDue();
    expect(rig.service.waiting(a2)).toHaveLength(70);
    expect(rig.service.waiting(b1)).toHaveLength(70);
    const posts = rig.api.calls
      .filter((c) => c.method === 'POST')
      .map((c) => c.body as { channel_id: string; items: unknown[] });
    expect(posts.map((p) => [p.channel_id, p.items.length])).toEqual([
      ['self', 60],
      ['self', 10],
      ['dm', 60],
      ['dm', 60],
      ['dm', 20],
    ]);
  });

  it('keeps a failed channel queued and marked failed; the next flush clears the marks and raises mailQueued', async () => {
    let refused = 0;
    rig.service.refuse = (b) => b.channel_id === 'dm' && refused++ === 0;
    rig.sender.enqueue('dm', [opOf(a1, 'dm', 1), opOf(a1, 'dm', 2)]);
    rig.sender.enqueue('small', [opOf(a1, 'small', 1)]);
    await flushDue();
    expect(rig.marks.failed.dm).toEqual(new Set([1, 2]));
    expect(rig.marks.mailQueued.dm).toBeUndefined();
    expect(rig.changed).toContain('dm');
    expect(rig.sender.queued).toBe(2);
    // the failure waits for the next flush instead of retrying on its own
    expect(rig.clock.pending).toBe(0);
    expect(seqs(await rig.service.opened(c1))).toEqual([1]);

    rig.sender.enqueue('dm', [opOf(a1, 'dm', 3)]);
    await flushDue();
    expect(seqs((await rig.service.opened(b1)).filter((p) => p.ch === 'dm'))).toEqual([1, 2, 3]);
    expect(rig.marks.failed.dm).toBeUndefined();
    expect(rig.marks.mailQueued.dm).toBe(3);
    expect(rig.sender.queued).toBe(0);
  });

  it('marks failed when the directory cannot be read', async () => {
    rig.sender.enqueue('dm', [opOf(a1, 'dm', 1)]);
    rig.directoryDown = true;
    await flushDue();
    expect(rig.marks.failed.dm).toEqual(new Set([1]));
    expect(rig.sender.queued).toBe(1);
  });

  it('leaves out and reports an operation too large for a box, and mails the rest', async () => {
    rig.sender.enqueue('dm', [opOf(a1, 'dm', 1), opOf(a1, 'dm', 2, { text: 'x'.repeat(40_000) })]);
    await flushDue();
    expect(seqs(await rig.service.opened(b1))).toEqual([1]);
    expect(rig.marks.failed.dm).toEqual(new Set([2]));
    expect(rig.marks.mailQueued.dm).toBe(1);
    expect(rig.logged.join('\n')).toContain('alice:a1#2');
  });

  it('does not raise mailQueued when only own devices got the operations', async () => {
    rig.marks.delivered.dm = 5;
    rig.sender.enqueue('dm', [opOf(a1, 'dm', 4), opOf(a1, 'dm', 5)]);
    await flushDue();
    expect(seqs(await rig.service.opened(a2))).toEqual([4, 5]);
    expect(rig.service.waiting(b1)).toHaveLength(0);
    expect(rig.marks.mailQueued.dm).toBeUndefined();
  });

  it('after READY queues again what neither a peer nor the mailbox took', async () => {
    const dmOps = Array.from({ length: 80 }, (_, i) => opOf(a1, 'dm', i + 1));
    const smallOps = Array.from({ length: 80 }, (_, i) => opOf(a1, 'small', i + 1));
    const foreign = [opOf(b1, 'small', 1), opOf(a1, 'small', 81, { sig: undefined })];
    const many = Array.from({ length: 21 }, (_, i) => `u${i}`);
    rig.rooms.set('big', { kind: 'server', members: many, isPrivate: false, snapshot: null });
    rig.logs.set('dm', fixedLog('dm', dmOps));
    rig.logs.set('small', fixedLog('small', [...smallOps, ...foreign]));
    rig.logs.set('big', fixedLog('big', [opOf(a1, 'big', 1)]));
    rig.logs.set('gone', fixedLog('gone', [opOf(a1, 'gone', 1)]));
    rig.marks.delivered.dm = 5;
    rig.marks.mailQueued.dm = 10;
    rig.marks.mailQueued.small = 2;
    rig.sender.requeueAfterReady();
    expect(rig.sender.queued).toBe(70 + 50);
    await flushDue();
    expect(seqs(await rig.service.opened(b1)).sort((a, b) => a - b)).toEqual(
      [...Array.from({ length: 70 }, (_, i) => i + 11), ...Array.from({ length: 50 }, (_, i) => i + 31)].sort(
        (a, b) => a - b,
      ),
    );
    expect(seqs(await rig.service.opened(c1))).toEqual(Array.from({ length: 50 }, (_, i) => i + 31));
  });

  it('stops its timer and forgets the queue when disposed', async () => {
    rig.sender.enqueue('dm', [opOf(a1, 'dm', 1)]);
    rig.sender.dispose();
    expect(rig.clock.pending).toBe(0);
    await flushDue();
    expect(rig.service.items).toHaveLength(0);
  });
});
