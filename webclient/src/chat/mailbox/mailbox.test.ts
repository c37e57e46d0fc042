import 'fake-indexeddb/auto';
import { beforeEach, describe, expect, it } from 'vitest';
import { FakeClock } from '../../core/fakeClock';
import { openP2pDatabase } from '../../mesh/database';
import type { ChannelLogPort, DeliveryMarks, MailboxSink } from '../ports';
import type { Operation } from '../types';
import type { ChannelRoom } from './audience';
import { boxStorageKey } from './boxKeys';
import { historyAskedKey } from './history';
import { createMailbox, type Mailbox } from './mailbox';
import { fixedLog, makeDevice, MailService, opOf, type Device } from './testKit';

interface Client {
  mailbox: Mailbox;
  device: Device;
  logs: Map<string, ChannelLogPort>;
  ingested: Array<{ ch: string; ids: string[]; history: boolean }>;
  marks: DeliveryMarks;
  api: ReturnType<MailService['apiFor']>;
}

let service: MailService;
let clock: FakeClock;
const rooms = new Map<string, ChannelRoom>([['dm', { kind: 'dm', members: ['alice', 'bob'] }]]);

beforeEach(() => {
  service = new MailService();
  clock = new FakeClock();
});

/** A signed-in device whose signing key is registered; its box key is made by the mailbox itself. */
async function client(
  user: string,
  device: string,
  registered: Promise<void> = Promise.resolve(),
): Promise<Client> {
  const d = await makeDevice(user, device);
  // the mailbox makes and keeps its own box key: start from empty storage
  d.storage.removeItem(boxStorageKey(user, device));
  d.db = await openP2pDatabase(`${user}-${device}-${Math.random()}`);
  service.add(d);
  const logs = new Map<string, ChannelLogPort>();
  const ingested: Client['ingested'] = [];
  const marks: DeliveryMarks = { delivered: {}, mailQueued: {}, failed: {} };
  const sink: MailboxSink = {
    knowsChannel: (ch) => rooms.has(ch),
    async ingest(ch, ops: Operation[], _from, history) {
      ingested.push({ ch, ids: ops.map((op) => op.id), history });
    },
  };
  const api = service.apiFor(user);
  const mailbox = createMailbox({
    api,
    db: d.db,
    storage: d.storage,
    clock,
    now: () => clock.now,
    me: user,
    device,
    signer: d.signer,
    signingKeyRegistered: registered,
    keys: service.keys,
    roomOf: (ch) => rooms.get(ch) ?? null,
    logs: (ch) => logs.get(ch),
    channels: () => logs.keys(),
    marks,
    sink,
    log: () => undefined,
  });
  return { mailbox, device: d, logs, ingested, marks, api };
}

describe('mailbox of a device', () => {
  it('brings a new device the history of an older one and keeps both in step', async () => {
    const old = await client('alice', 'a1');
    const older = Array.from({ length: 5 }, (_, i) => opOf(old.device, 'dm', i + 1));
    old.logs.set('dm', fixedLog('dm', older));
    old.marks.delivered.dm = 5;
    const bob = await client('bob', 'b1');
    await old.mailbox.start();
    await bob.mailbox.start();
    expect([...service.boxes.keys()].sort()).toEqual(['alice:a1', 'bob:b1']);

    const fresh = await client('alice', 'a2');
    await fresh.mailbox.start();
    expect(fresh.device.storage.getItem(historyAskedKey('alice', 'a2'))).not.toBeNull();
    await old.mailbox.fetch();
    await fresh.mailbox.fetch();
    expect(fresh.ingested).toEqual([{ ch: 'dm', ids: older.map((op) => op.id), history: true }]);

    const next = opOf(fresh.device, 'dm', 1);
    fresh.mailbox.enqueue('dm', [next]);
    clock.advance(2500);
    await fresh.mailbox.idle();
    await Promise.all([old.mailbox.fetch(), bob.mailbox.fetch()]);
    expect(old.ingested).toEqual([{ ch: 'dm', ids: [next.id], history: false }]);
    expect(bob.ingested).toEqual([{ ch: 'dm', ids: [next.id], history: false }]);
    expect(fresh.marks.mailQueued.dm).toBe(1);
    expect(service.items).toHaveLength(0);
  });

  it('publishes its box key once, and not while the signing key is not registered', async () => {
    const failed = Promise.reject(new Error('409 twice'));
    failed.catch(() => undefined);
    const refused = await client('alice', 'a1', failed);
    await refused.mailbox.start();
    expect(refused.api.calls.filter((c) => c.method === 'PUT')).toEqual([]);
    // the mailbox is still read
    expect(refused.api.calls.some((c) => c.method === 'GET' && c.path.startsWith('/api/v1/mailbox?'))).toBe(
      true,
    );

    const c = await client('alice', 'a2');
    await c.mailbox.start();
    await c.mailbox.start();
    expect(c.api.calls.filter((call) => call.method === 'PUT').map((call) => call.path)).toEqual([
      '/api/v1/users/me/keys/a2/box',
    ]);
  });

  it('stops fetching and sending when disposed', async () => {
    const c = await client('alice', 'a1');
    await c.mailbox.start();
    c.mailbox.enqueue('dm', [opOf(c.device, 'dm', 1)]);
    c.mailbox.dispose();
    expect(clock.pending).toBe(0);
    clock.advance(60_000);
    await c.mailbox.idle();
    expect(service.items).toHaveLength(0);
  });
});
