import { describe, expect, it } from 'vitest';
import { P } from '../perms/bits';
import { ANSWER_EDIT_MS } from './assistant';
import { INVALID_SIGNATURE_LOG } from './vet';
import { operationRules } from './operation';
import { TestNet, guild, keyOf, snapshotOf, type NodeOptions } from './testing/fixture';
import type { Operation } from './types';
import type { MeshMessage } from '../mesh/types';
import type { OperationRules } from './ports';

const ROOMS = { g1: ['c1', 'c2'], dm: ['dm'] };
const base = (extra: Partial<NodeOptions> = {}): NodeOptions => ({
  rooms: ROOMS,
  guilds: [guild('g1', ['c1', 'c2'], 'owner', ['v1'])],
  dms: [{ id: 'dm', member_ids: ['alice', 'bob', 'carol'] }],
  ...extra,
});

async function linked(names = ['alice', 'bob'], opts: Record<string, Partial<NodeOptions>> = {}) {
  const net = new TestNet();
  const nodes = [];
  for (const n of names) nodes.push(await net.add(n, base(opts[n])));
  for (let i = 0; i < names.length; i++)
    for (let j = i + 1; j < names.length; j++) net.link(names[i]!, names[j]!);
  await net.settle();
  return { net, nodes };
}

const msgId = (
  node: { view(ch: string): { entries: Array<{ kind: string; message?: { id: string } }> } },
  ch: string,
  i = 0,
) => node.view(ch).entries.filter((e) => e.kind === 'message')[i]!.message!.id;

/** A signed operation made as `author` on `device`, outside any engine. */
async function signedOp(fields: Partial<Operation> & { a: string; ch: string; ts: number }, device = 'dev1') {
  const o = `${fields.a}:${device}`;
  const s = fields.s ?? 1;
  const op: Operation = { id: `${o}#${s}`, o, s, k: 'msg', m: `m-${o}-${s}`, text: 'hi', ...fields };
  op.sig = await operationRules.sign(op, await keyOf(fields.a, device));
  return op;
}

describe('replication between linked engines', () => {
  it('posts, edits, reactions, pins, votes and deletes reach the other member', async () => {
    const { net, nodes } = await linked();
    const [a, b] = nodes as [NonNullable<(typeof nodes)[0]>, NonNullable<(typeof nodes)[0]>];
    await a.engine.send('c1', 'привет', { poll: { q: 'как дела?', opts: ['плохо', 'хорошо'] } });
    await b.engine.send('c1', 'второе');
    await net.settle();
    expect(b.texts('c1')).toEqual(['привет', 'второе']);
    expect(a.texts('c1')).toEqual(['привет', 'второе']);
    const first = msgId(a, 'c1', 0);
    await a.engine.edit('c1', first, 'привет!');
    await b.engine.react('c1', first, '👍');
    await a.engine.pin('c1', first, true);
    await b.engine.vote('c1', first, [1, 1, 0]);
    await net.settle();
    const seen = b.view('c1').entries[0]!;
    expect(seen.kind === 'message' && seen.message).toMatchObject({
      content: 'привет!',
      reactions: [{ emoji: '👍', count: 1, me: true }],
      pinned: true,
      poll: { voters: 1, counts: [0, 1] },
    });
    await b.engine.react('c1', first, '👍'); // toggles off
    await a.engine.remove('c1', msgId(a, 'c1', 1)).catch((e: Error) => e); // not the author: ignored by others
    await b.engine.remove('c1', msgId(b, 'c1', 1));
    await net.settle();
    expect(a.texts('c1')).toEqual(['привет!']);
    expect(a.view('c1').entries[0]).toMatchObject({ message: { reactions: [] } });
    expect(b!.store.getState().counters.droppedBad).toBe(0);
  });

  it('signs own operations, queues them for the mailbox and shows them delivered once a peer acks', async () => {
    const { net, nodes } = await linked();
    const [a] = nodes;
    await a!.engine.send('dm', 'hello');
    const op = a!.logs.channel('dm').ops()[0]!;
    expect(op.sig).toBeTypeOf('string');
    expect(await operationRules.verify(op, async () => (await keyOf('alice', 'alicedev')).publicKey)).toBe(
      'valid',
    );
    expect(a!.mailbox.ids('dm')).toEqual([op.id]);
    const id = msgId(a!, 'dm');
    expect(a!.view('dm').delivery[id]).toBe('pending');
    await net.settle();
    expect(net.framesOf('ack', 'bob', 'alice').at(-1)!.msg).toMatchObject({
      ch: 'dm',
      vec: { 'alice:alicedev': 1 },
    });
    expect(a!.view('dm').delivery[id]).toBe('delivered');
    expect(a!.kv.get('delivered')).toEqual({ dm: 1 });
  });

  it('sends only to reachable peers of the room who may view the channel', async () => {
    const net = new TestNet();
    const a = await net.add('alice', base());
    await net.add('bob', base());
    await net.add('carol', base({ rooms: { dm: ['dm'] } })); // not in the server
    await net.add('dave', base());
    a.snapshots.set('g1', snapshotOf({ alice: 0, bob: 0, carol: 0 })); // dave is no member
    net.link('alice', 'bob');
    net.link('alice', 'carol');
    await net.settle();
    await a.engine.send('c1', 'server');
    await a.engine.send('dm', 'direct');
    const opsTo = (to: string) => net.framesOf('ops', 'alice', to).map((f) => f.msg.ch);
    expect(opsTo('bob')).toEqual(['c1', 'dm']);
    expect(opsTo('carol')).toEqual(['dm']);
    expect(opsTo('dave')).toEqual([]); // not linked, and not a member either
  });

  it('derives a channel once per turn however many operations arrive', async () => {
    const net = new TestNet();
    const b = await net.add('bob', base());
    b.view('c1');
    const views: unknown[] = [];
    b.store.subscribe((s, prev) => s.channels.c1 !== prev.channels.c1 && views.push(s.channels.c1));
    const ops = await Promise.all(
      [1, 2, 3, 4, 5].map((s) => signedOp({ a: 'alice', ch: 'c1', ts: net.now(), s }, 'alicedev')),
    );
    await b.engine.ingest('c1', ops, 'alice', false);
    await net.settle();
    expect(views).toHaveLength(1);
    expect(b.texts('c1')).toHaveLength(5);
  });
});

describe('vetting received operations', () => {
  it('drops a tampered operation, counts and logs it, and keeps the rest of the batch', async () => {
    const { net, nodes } = await linked();
    const [a, b] = nodes;
    net.unlink('alice', 'bob');
    for (const t of ['one', 'two', 'three']) await a!.engine.send('c1', t);
    net.tamper = (_f, _t, msg) => {
      if (msg.t === 'ops') (msg.ops as Operation[])[1]!.text = 'forged';
      return msg;
    };
    net.link('alice', 'bob');
    await net.settle();
    expect(b!.texts('c1')).toEqual(['one', 'three']);
    expect(b!.store.getState().counters.droppedBad).toBe(1);
    expect(b!.logLines).toContain(INVALID_SIGNATURE_LOG);
    net.tamper = null;
    b!.engine.peerUp('alice', 'direct'); // the next hello asks for the missing one again
    await net.settle();
    expect(b!.texts('c1')).toEqual(['one', 'two', 'three']);
  });

  it('checks the signatures of a frame as it arrives, while the frame before is still being checked', async () => {
    const asked: string[] = [];
    let release = () => {};
    const held = new Promise<void>((r) => (release = r));
    let prepared = 0;
    const rules: OperationRules = {
      ...operationRules,
      verify: async (op, keys) => {
        asked.push(op.text as string);
        await held;
        return operationRules.verify(op, keys);
      },
      prepare: () => void prepared++,
    };
    const net = new TestNet();
    await net.add('alice', base());
    const b = await net.add('bob', base({ rules }));
    b.engine.peerUp('alice', 'direct');
    expect(prepared).toBe(1);
    const one = await signedOp({ a: 'alice', ch: 'c1', ts: net.now(), s: 1, text: 'one' }, 'alicedev');
    const two = await signedOp({ a: 'alice', ch: 'c1', ts: net.now(), s: 2, text: 'two' }, 'alicedev');
    const forged = {
      ...(await signedOp({ a: 'alice', ch: 'c1', ts: net.now(), s: 3 }, 'alicedev')),
      text: 'x',
    };
    b.engine.handleMessage('alice', { t: 'ops', ch: 'c1', ops: [one] }, null);
    b.engine.handleMessage('alice', { t: 'ops', ch: 'c1', ops: [two, forged, two] }, null);
    await Promise.resolve();
    expect(asked).toEqual(['one', 'two', 'x']);
    release();
    await net.settle();
    expect(b.texts('c1')).toEqual(['one', 'two']);
    expect(b.store.getState().counters.droppedBad).toBe(1);
    // Each operation was checked once: the early verdicts were used, not asked for again.
    expect(asked).toHaveLength(3);
  });

  it('counts a frame of operations in one store change per counter', async () => {
    const net = new TestNet();
    await net.add('alice', base());
    const b = await net.add('bob', base({ unknownKeysOf: ['carol'] }));
    const ops = [
      ...(await Promise.all(
        [1, 2, 3].map((s) => signedOp({ a: 'alice', ch: 'c1', ts: net.now(), s }, 'alicedev')),
      )),
      { ...(await signedOp({ a: 'alice', ch: 'c1', ts: net.now(), s: 4 }, 'alicedev')), text: 'forged' },
      { ...(await signedOp({ a: 'alice', ch: 'c1', ts: net.now(), s: 5 }, 'alicedev')), text: 'forged' },
      ...(await Promise.all(
        [1, 2].map((s) => signedOp({ a: 'carol', ch: 'c1', ts: net.now(), s }, 'caroldev')),
      )),
    ];
    let changes = 0;
    b.store.subscribe((st, prev) => void (st.counters !== prev.counters && changes++));
    b.engine.handleMessage('alice', { t: 'ops', ch: 'c1', ops }, null);
    await net.settle();
    expect(b.store.getState().counters).toMatchObject({ verified: 3, droppedBad: 2, flagged: 2 });
    expect(changes).toBe(3);
  });

  it('ignores operation frames from a peer that does not share the channel', async () => {
    const net = new TestNet();
    const b = await net.add('bob', base());
    await net.add('mallory', base({ rooms: { other: ['x'] } }));
    const op = await signedOp({ a: 'mallory', ch: 'c1', ts: net.now() }, 'mallorydev');
    b.engine.handleMessage('mallory', { t: 'ops', ch: 'c1', ops: [op] }, null);
    await net.settle();
    expect(b.logs.channel('c1').size).toBe(0);
  });

  it.each([
    ['author without the send right', 'dropped', { k: 'msg', a: 'eve' }],
    ['delete by a viewer without the send right', 'kept', { k: 'del', a: 'eve' }],
    ['author who may not view', 'dropped', { k: 'del', a: 'blind' }],
    ['non-member', 'dropped', { k: 'msg', a: 'stranger' }],
    ['non-member older than ten minutes', 'kept', { k: 'msg', a: 'stranger', age: 11 * 60_000 }],
    ['member with rights', 'kept', { k: 'msg', a: 'bob' }],
  ])('access check: %s is %s', async (_name, outcome, c) => {
    const net = new TestNet();
    const a = await net.add('alice', base());
    a.snapshots.set(
      'g1',
      snapshotOf({ alice: 0, bob: 0, eve: 0, blind: 0 }, P.VIEW_CHANNEL | P.SEND_MESSAGES),
    );
    const snap = a.snapshots.get('g1')!;
    snap.overwrites.push(
      { channel_id: 'c1', user_id: 'eve', allow: 0, deny: P.SEND_MESSAGES },
      { channel_id: 'c1', user_id: 'blind', allow: 0, deny: P.VIEW_CHANNEL },
    );
    const op = await signedOp({ a: c.a, k: c.k, ch: 'c1', ts: net.now() - ('age' in c ? c.age : 0) });
    await a.engine.ingest('c1', [op], c.a, false);
    expect(a.logs.channel('c1').has(op.id)).toBe(outcome === 'kept');
    expect(a.store.getState().counters.droppedAccess ?? 0).toBe(outcome === 'kept' ? 0 : 1);
  });

  it('lets integrations post messages signed with the relay key and nothing else', async () => {
    const net = new TestNet();
    const a = await net.add('alice', base());
    net.relaySigner = await keyOf('relay-service', 'relay');
    const ts = net.now();
    const sign = async (op: Operation, signer = net.relaySigner!) => ({
      ...op,
      sig: await operationRules.sign(op, signer),
    });
    const plain = (k: string, s: number, device = 'relay'): Operation => ({
      id: `wh:1:${device}#${s}`,
      o: `wh:1:${device}`,
      s,
      ch: 'c1',
      a: 'wh:1',
      ts,
      k,
      m: `w${s}`,
      text: 'hook',
    });
    const good = await sign(plain('msg', 1));
    const edit = await sign(plain('edit', 2));
    const forged = await sign(plain('msg', 3), await keyOf('alice', 'alicedev'));
    const otherDevice = await sign(plain('msg', 1, 'laptop'));
    await a.engine.ingest('c1', [good, edit, forged, otherDevice], 'alice', false);
    expect(
      a.logs
        .channel('c1')
        .ops()
        .map((o) => o.id),
    ).toEqual([good.id]);
    expect(a.store.getState().counters).toMatchObject({ verified: 1, droppedAccess: 1, droppedBad: 2 });
  });

  it('keeps operations of unknown signers flagged and clears the flag once their keys arrive', async () => {
    const { net, nodes } = await linked(['alice', 'bob'], { bob: { unknownKeysOf: ['alice'] } });
    const [a, b] = nodes;
    await a!.engine.send('c1', 'who am I');
    await net.settle();
    expect(b!.logs.channel('c1').ops()[0]!.u).toBe(true);
    expect(b!.view('c1').entries[0]).toMatchObject({ message: { unverified: true } });
    expect(b!.store.getState().counters.flagged).toBe(1);
    b!.unknownKeys.clear();
    const hellos = net.framesOf('hello', 'bob').length;
    for (let i = 0; i < 5; i++) b!.engine.keysChanged(); // one per loaded snapshot
    await net.settle();
    expect(net.framesOf('hello', 'bob').length - hellos).toBe(1);
    expect(b!.logs.channel('c1').ops()[0]!.u).toBeUndefined();
    expect(b!.view('c1').entries[0]).toMatchObject({ message: { unverified: false } });
    expect(b!.store.getState().counters).toMatchObject({ flagged: 0, verified: 1 });
  });

  it('greets a peer again only after its running sync ends, so nothing is sent twice', async () => {
    const { net, nodes } = await linked();
    const [a, b] = nodes;
    for (let i = 0; i < 3; i++) await a!.engine.send('c1', `m${i}`);
    await net.settle();
    let heldEnd: MeshMessage | null = null;
    net.tamper = (_from, to, msg) => {
      if (to !== 'bob' || msg.t !== 'sync_end') return msg;
      heldEnd = msg;
      return null;
    };
    b!.engine.peerUp('alice', 'direct');
    await net.settle();
    const hellos = net.framesOf('hello', 'bob').length;
    b!.engine.keysChanged(); // keys loaded while alice is still answering
    await net.settle();
    expect(net.framesOf('hello', 'bob').length).toBe(hellos);
    net.tamper = null;
    b!.engine.handleMessage('alice', heldEnd!, null);
    await net.settle();
    expect(net.framesOf('hello', 'bob').length).toBe(hellos + 1);
    expect(b!.logs.channel('c1').size).toBe(3);
  });

  it('does not take a flag or local mark from the sender', async () => {
    const net = new TestNet();
    const a = await net.add('alice', base());
    const op = { ...(await signedOp({ a: 'bob', ch: 'c1', ts: net.now() }, 'bobdev')), u: true, local: true };
    await a.engine.ingest('c1', [op], 'bob', false);
    const kept = a.logs.channel('c1').get(op.id)!;
    expect([kept.u, kept.local]).toEqual([undefined, undefined]);
  });

  it('hands fresh server messages with the author’s earlier ones to auto-moderation reporting', async () => {
    const net = new TestNet();
    const a = await net.add('alice', base());
    const ops = await Promise.all(
      [1, 2].map((s) => signedOp({ a: 'bob', ch: 'c1', ts: net.now() + s, s, text: `t${s}` }, 'bobdev')),
    );
    await a.engine.ingest('c1', [ops[0]!], 'bob', false);
    const snap = snapshotOf({ alice: P.MODERATE_MEMBERS, bob: 0 });
    snap.automod = { enabled: true, exempt_role_ids: [], rules: {} };
    a.snapshots.set('g1', snap);
    await a.engine.ingest('c1', [ops[1]!], 'bob', false);
    const dm = await signedOp({ a: 'bob', ch: 'dm', ts: net.now() }, 'bobdev');
    await a.engine.ingest('dm', [dm], 'bob', false);
    expect(a.automod).toEqual([{ text: 't2', history: 1 }]);
  });
});

describe('synchronisation', () => {
  it('gives a peer that comes up later the history in bounded batches, then sync_end', async () => {
    const net = new TestNet();
    const a = await net.add('alice', base());
    const b = await net.add('bob', base());
    const long = 'ж'.repeat(7000);
    for (let i = 0; i < 30; i++) await a.engine.send('c1', `${i} ${long}`);
    for (let i = 0; i < 250; i++) await a.engine.send('c2', `short ${i}`);
    a.logs.applyBase('c2', { 'old:dev': 4 });
    net.link('alice', 'bob');
    await net.settle();
    const batches = net.framesOf('ops', 'alice', 'bob');
    for (const f of batches) {
      expect(f.msg.sync).toBe(true);
      expect(JSON.stringify(f.msg.ops).length).toBeLessThanOrEqual(48_000);
      expect((f.msg.ops as unknown[]).length).toBeLessThanOrEqual(200);
    }
    const c1 = batches.filter((f) => f.msg.ch === 'c1');
    const c2 = batches.filter((f) => f.msg.ch === 'c2');
    expect(c1.length).toBeGreaterThanOrEqual(5);
    expect(c2.map((f) => (f.msg.ops as unknown[]).length)).toEqual([200, 50]);
    expect(c2.map((f) => f.msg.base)).toEqual([{ 'old:dev': 4 }, undefined]);
    expect(c1.every((f) => f.msg.base === undefined)).toBe(true);
    // back-pressure is awaited before every batch, and sync_end closes the exchange
    expect(net.drains.filter((d) => d.from === 'alice').length).toBe(batches.length);
    const fromA = net.frames.filter((f) => f.from === 'alice' && f.to === 'bob').map((f) => f.msg.t);
    expect(fromA.at(-1)).toBe('sync_end');
    expect(b.logs.channel('c1').size).toBe(30);
    expect(b.logs.channel('c2').size).toBe(250);
    expect(b.logs.channel('c2').base()).toEqual({ 'old:dev': 4 });
    // first synchronisation of empty channels is history: no unread, no notices
    expect(b.store.getState().unread).toEqual({});
    expect(b.notices).toEqual([]);
  });

  it('gives no history of a channel the peer may not view', async () => {
    const net = new TestNet();
    const a = await net.add('alice', base());
    const b = await net.add('bob', base());
    await a.engine.send('c1', 'open');
    await a.engine.send('c2', 'staff only');
    const snap = snapshotOf({ alice: 0, bob: 0 });
    snap.overwrites.push({ channel_id: 'c2', user_id: 'bob', allow: 0, deny: P.VIEW_CHANNEL });
    a.snapshots.set('g1', snap);
    net.link('alice', 'bob');
    await net.settle();
    expect(net.framesOf('ops', 'alice', 'bob').map((f) => f.msg.ch)).toEqual(['c1']);
    expect(b.logs.channel('c2').size).toBe(0);
  });

  it('counts live messages after the history as unread', async () => {
    const net = new TestNet();
    const a = await net.add('alice', base());
    const b = await net.add('bob', base());
    await a.engine.send('c1', 'old');
    net.link('alice', 'bob');
    await net.settle();
    await a.engine.send('c1', 'new <@bob>');
    await net.settle();
    expect(b.store.getState().unread).toEqual({ c1: { count: 1, mentions: 1 } });
    expect(b.notices.map((n) => [n.op.text, n.mention])).toEqual([['new <@bob>', true]]);
  });

  it('raises delivery marks from a hello and from acks, and keeps them across a restart', async () => {
    const net = new TestNet();
    const a = await net.add('alice', base());
    const b = await net.add('bob', base());
    await a.engine.send('c1', 'one');
    await a.engine.send('c1', 'two');
    // bob already holds alice's first operation (say through the mailbox)
    await b.engine.ingest('c1', [a.logs.channel('c1').ops()[0]!], 'alice', false);
    b.engine.peerUp('alice', 'direct');
    net.link('alice', 'bob');
    await net.settle();
    expect(a.engine.book.marks.delivered).toEqual({ c1: 2 });
    expect(a.kv.get('delivered')).toEqual({ c1: 2 });
    const again = await net.add('alice2', { ...base(), device: 'alicedev' });
    again.kv.set('delivered', a.kv.get('delivered'));
    await again.engine.start();
    expect(again.engine.book.marks.delivered).toEqual({ c1: 2 });
  });

  it('shows a channel as syncing until the peer ends its sync or 20 s pass', async () => {
    const net = new TestNet();
    const a = await net.add('alice', base());
    await net.add('bob', base());
    a.view('c1');
    net.tamper = (_f, _t, msg) => (msg.t === 'sync_end' ? null : msg);
    net.link('alice', 'bob');
    await net.settle();
    expect(a.store.getState().channels.c1!.syncing).toBe(true);
    net.clock.advance(19_999);
    await net.settle();
    expect(a.store.getState().channels.c1!.syncing).toBe(true);
    net.clock.advance(1);
    await net.settle();
    expect(a.store.getState().channels.c1!.syncing).toBe(false);
    net.tamper = null;
    a.engine.peerUp('bob', 'direct');
    await net.settle();
    expect(a.store.getState().channels.c1!.syncing).toBe(false);
  });

  it('leaves no sync time-out behind after disposal and takes nothing in afterwards', async () => {
    const net = new TestNet();
    const a = await net.add('alice', base());
    const b = await net.add('bob', base());
    net.tamper = () => null;
    net.link('alice', 'bob');
    await net.settle();
    expect(net.clock.pending).toBe(2);
    a.engine.dispose();
    b.engine.dispose();
    expect(net.clock.pending).toBe(0);
    const op = await signedOp({ a: 'alice', ch: 'c1', ts: net.now() }, 'alicedev');
    b.engine.handleMessage('alice', { t: 'ops', ch: 'c1', ops: [op] }, null);
    b.engine.peerUp('alice', 'direct');
    await net.settle();
    expect([b.logs.channel('c1').size, net.clock.pending]).toEqual([0, 0]);
  });

  it('holds own operations back until they are signed, then sends and mails them', async () => {
    const { net, nodes } = await linked(['alice', 'bob'], { alice: { signer: false } });
    const [a, b] = nodes;
    await a!.engine.send('c1', 'unsigned');
    b!.engine.peerUp('alice', 'direct'); // a hello now must not pull the unsigned one
    await net.settle();
    expect(b!.logs.channel('c1').size).toBe(0);
    expect(a!.mailbox.queued).toEqual([]);
    a!.signerOn = true;
    a!.engine.signerReady();
    await net.settle();
    expect(b!.texts('c1')).toEqual(['unsigned']);
    expect(a!.mailbox.ids('c1')).toHaveLength(1);
    expect(b!.store.getState().counters.droppedBad).toBe(0);
  });
});

describe('unread and notifications', () => {
  it('counts only what arrives in channels other than the open one, and notifies fresh ones', async () => {
    const { net, nodes } = await linked();
    const [a, b] = nodes;
    b!.engine.open('c2');
    net.clock.advance(1000);
    await a!.engine.send('c2', 'seen while open');
    await a!.engine.send('c1', 'elsewhere');
    await net.settle();
    expect(b!.store.getState().unread).toEqual({ c1: { count: 1, mentions: 0 } });
    expect(b!.notices.map((n) => n.channel)).toEqual(['c1']);
    expect(b!.read.get('c2')).toBe(net.now());
    const close = b!.engine.open('c1');
    expect(b!.store.getState().unread).toEqual({});
    expect(b!.read.get('c1')).toBeGreaterThanOrEqual(a!.logs.channel('c1').ops()[0]!.ts);
    close();
    net.clock.advance(1000);
    await a!.engine.send('c1', 'after leaving');
    await net.settle();
    expect(b!.store.getState().unread).toEqual({ c1: { count: 1, mentions: 0 } });
  });

  it('does not notify for messages older than two minutes, but counts them', async () => {
    const net = new TestNet();
    const b = await net.add('bob', base());
    const old = await signedOp({ a: 'alice', ch: 'dm', ts: net.now() - 3 * 60_000 }, 'alicedev');
    await b.engine.ingest('dm', [old], 'alice', false);
    const hist = await signedOp({ a: 'alice', ch: 'dm', ts: net.now(), s: 2 }, 'alicedev');
    await b.engine.ingest('dm', [hist], 'alice', true);
    expect(b.store.getState().unread).toEqual({ dm: { count: 1, mentions: 0 } });
    expect(b.notices).toEqual([]);
  });
});

describe('own actions', () => {
  it('keeps "!corvin" questions and the streamed answer on this device', async () => {
    let stream: (t: string) => void = () => {};
    let finish: (answer: string) => void = () => {};
    const ask = ({ onText }: { onText: (t: string) => void }) =>
      new Promise<string>((resolve) => {
        stream = onText;
        finish = resolve;
      });
    const { net, nodes } = await linked(['alice', 'bob'], { alice: { ask } });
    const [a, b] = nodes;
    await a!.engine.send('c1', 'before');
    const asked = a!.engine.send('c1', '!corvin как дела?');
    await net.settle();
    const edits = () =>
      a!.logs
        .channel('c1')
        .ops()
        .filter((o) => o.k === 'edit');
    stream('Хо');
    stream('Хорошо');
    stream('Хорошо, а');
    expect(edits().map((o) => o.text)).toEqual(['Хо']);
    net.clock.advance(ANSWER_EDIT_MS);
    expect(edits().map((o) => o.text)).toEqual(['Хо', 'Хорошо, а']);
    finish('Хорошо, а у тебя?');
    await asked;
    await net.settle();
    expect(a!.texts('c1')).toEqual(['before', '!corvin как дела?', 'Хорошо, а у тебя?']);
    const local = a!.logs
      .channel('c1')
      .ops()
      .filter((o) => o.text !== 'before');
    expect(local.every((o) => o.local && o.o === 'local:alice:alicedev' && !o.sig)).toBe(true);
    expect(local.filter((o) => o.k === 'msg').map((o) => o.a)).toEqual(['alice', 'corvin']);
    expect(b!.texts('c1')).toEqual(['before']);
    expect(a!.mailbox.queued).toHaveLength(1);
    b!.engine.peerUp('alice', 'direct');
    await net.settle();
    expect(b!.logs.channel('c1').size).toBe(1);
  });

  it('shows why the assistant did not answer', async () => {
    const ask = async () => {
      throw new Error('Corvin прервал ответ');
    };
    const { nodes } = await linked(['alice'], { alice: { ask } });
    await nodes[0]!.engine.send('dm', '!corvin?');
    expect(nodes[0]!.texts('dm')[1]).toBe('Corvin не ответил: Corvin прервал ответ');
  });

  it('retry sends the newest 50 undelivered own operations to peers and the mailbox at once', async () => {
    const { net, nodes } = await linked();
    const [a, b] = nodes;
    net.unlink('alice', 'bob');
    for (let i = 0; i < 60; i++) await a!.engine.send('c1', `m${i}`);
    a!.engine.book.markFailed('c1', [60]);
    a!.mailbox.queued.length = 0;
    net.link('alice', 'bob');
    net.tamper = () => null; // the hello exchange gets lost
    await net.settle();
    net.tamper = null;
    await a!.engine.retry('c1');
    const sent = net.framesOf('ops', 'alice', 'bob').at(-1)!.msg.ops as Operation[];
    expect(sent.map((o) => o.s)).toEqual(Array.from({ length: 50 }, (_, i) => i + 11));
    expect(a!.mailbox.queued.map((q) => q.ops.length)).toEqual([50]);
    expect(a!.mailbox.flushes).toBe(1);
    expect(a!.engine.book.marks.failed).toEqual({});
    await net.settle();
    expect(b!.logs.channel('c1').size).toBe(50);
  });

  it('reports deleting and pinning someone else’s server message to the moderation log', async () => {
    const { net, nodes } = await linked();
    const [a, b] = nodes;
    await b!.engine.send('c1', 'theirs');
    await b!.engine.send('dm', 'theirs too');
    net.clock.advance(1);
    await a!.engine.send('c1', 'mine');
    await net.settle();
    a!.snapshots.set('g1', snapshotOf({ alice: P.MANAGE_MESSAGES | P.PIN_MESSAGES, bob: 0 }));
    await a!.engine.pin('c1', msgId(a!, 'c1', 0), true);
    await a!.engine.remove('c1', msgId(a!, 'c1', 0));
    await a!.engine.remove('c1', msgId(a!, 'c1', 0)); // own message now first: not reported
    await a!.engine.remove('dm', msgId(a!, 'dm', 0)); // a conversation has no moderation log
    expect(a!.moderation).toEqual([
      { guild: 'g1', channel: 'c1', action: 'pin', messageId: 'bob-m1', authorId: 'bob' },
      { guild: 'g1', channel: 'c1', action: 'delete', messageId: 'bob-m1', authorId: 'bob' },
    ]);
  });

  it('uploads attachments before posting, with progress, and posts nothing when the upload fails', async () => {
    const { net, nodes } = await linked();
    const [a, b] = nodes;
    const att = await a!.engine.attach(new File(['x'], 'pic.png', { type: 'image/png' }));
    await a!.engine.send('c1', 'see', { attachments: [att] });
    await net.settle();
    expect(a!.uploadLog).toEqual([{ status: '', fraction: 0 }, { status: 'Отправка…', fraction: 0.5 }, null]);
    expect(b!.view('c1').entries[0]).toMatchObject({
      message: { attachments: [{ relay: { id: 'f'.repeat(32) } }] },
    });
    a!.files.failUpload = new Error('HTTP 413');
    await expect(a!.engine.send('c1', 'too big', { attachments: [att] })).rejects.toThrow('HTTP 413');
    expect(a!.logs.channel('c1').size).toBe(1);
    expect(Object.values(a!.store.getState().uploads)).toEqual([{ status: 'HTTP 413', fraction: 0 }]);
  });

  it('keeps at most ten distinct vote options, cuts long texts and refuses a malformed poll', async () => {
    const { nodes } = await linked(['alice']);
    const a = nodes[0]!;
    await a.engine.send('c1', 'x'.repeat(9000), { poll: { q: ' q ', opts: ['a', 'b'], multi: true } });
    const m = msgId(a, 'c1');
    await a.engine.vote('c1', m, [0, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, -1, 1.5]);
    const [msg, vote] = a.logs.channel('c1').ops();
    expect(msg!.text).toHaveLength(8000);
    expect(msg!.poll).toEqual({ q: 'q', opts: ['a', 'b'], multi: true });
    expect(vote!.opt).toEqual([0, 1, 2, 3, 4, 5, 6, 7, 8, 9]);
    await expect(a.engine.send('c1', 'poll', { poll: { q: 'q', opts: ['a', ' '] } })).rejects.toThrow(
      'Each poll option',
    );
    expect(a.logs.channel('c1').size).toBe(2);
  });

  it('refuses to edit a message that is not the user’s own', async () => {
    const { net, nodes } = await linked();
    const [a, b] = nodes;
    await b!.engine.send('c1', 'bob says');
    await net.settle();
    await expect(a!.engine.edit('c1', msgId(a!, 'c1'), 'alice says')).rejects.toThrow('Сообщение не найдено');
    await expect(a!.engine.react('c1', 'nope', '👍')).rejects.toThrow('Сообщение не найдено');
  });
});

describe('typing, speaking and file messages', () => {
  it('tells viewers of the channel about typing at most every 3 s and records peers typing', async () => {
    const { net, nodes } = await linked(['alice', 'bob', 'carol'], { carol: { rooms: { dm: ['dm'] } } });
    const [a, b] = nodes;
    a!.engine.typing('c1');
    a!.engine.typing('c1');
    await net.settle();
    expect(net.framesOf('typing', 'alice').map((f) => f.to)).toEqual(['bob']);
    expect(b!.community.getState().typing).toEqual({ c1: { alice: net.now() } });
    net.clock.advance(3000);
    a!.engine.typing('c1');
    await net.settle();
    expect(net.framesOf('typing', 'alice')).toHaveLength(2);
    await a!.engine.send('c1', 'done typing');
    await net.settle();
    expect(b!.community.getState().typing.c1).toEqual({});
  });

  it('relays speaking in a voice room to the members of its server and call, nowhere else', async () => {
    const { net, nodes } = await linked(['alice', 'bob', 'carol'], { carol: { rooms: { dm: ['dm'] } } });
    const [a, b, c] = nodes;
    a!.engine.relaySpeaking('v1', true);
    a!.engine.relaySpeaking('call:dm', false);
    a!.engine.relaySpeaking('c1', true); // a text channel has no voice
    await net.settle();
    expect(b!.speaking).toEqual([
      { peer: 'alice', channel: 'v1', speaking: true },
      { peer: 'alice', channel: 'call:dm', speaking: false },
    ]);
    expect(c!.speaking).toEqual([{ peer: 'alice', channel: 'call:dm', speaking: false }]);
  });

  it('hands speaking relays and file requests to their owners, only for shared rooms', async () => {
    const { net, nodes } = await linked();
    const b = nodes[1]!;
    b.engine.handleMessage('alice', { t: 'vspeak', ch: 'v1', s: true }, null);
    b.engine.handleMessage('alice', { t: 'vspeak', ch: 'c1', s: true }, null);
    b.engine.handleMessage('alice', { t: 'vspeak', ch: 'elsewhere', s: true }, null);
    b.engine.handleMessage('alice', { t: 'typing', ch: 'elsewhere' }, null);
    b.engine.handleMessage('alice', { t: 'file_req', hash: 'h', rid: 'r' }, 'server');
    await net.settle();
    expect(b.speaking).toEqual([{ peer: 'alice', channel: 'v1', speaking: true }]);
    expect(b.files.messages).toEqual([{ peer: 'alice', t: 'file_req' }]);
    expect(b.community.getState().typing).toEqual({});
  });
});
