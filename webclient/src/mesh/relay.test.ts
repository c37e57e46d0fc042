import { describe, expect, it } from 'vitest';
import { generateSigningKey, signerFrom, type Signer } from '../core/ed25519';
import { GatewayRelay, MAX_PENDING, PENDING_TTL_MS, REJECTED_KX } from './relay';
import type { MeshMessage } from './types';

interface Side {
  id: string;
  relay: GatewayRelay;
  /** Frames this side handed to the gateway. */
  out: Record<string, unknown>[];
  got: MeshMessage[];
  logs: string[];
  signer: Signer;
}

/** Two relays whose frames are held until the test passes them on. */
async function relayPair(
  opts: { publish?: boolean; onChange?: (side: Side) => void; signDelayMs?: number } = {},
) {
  const clock = { now: 0 };
  const keys = new Map<string, Uint8Array>();
  const sides = new Map<string, Side>();
  const offline = new Set<string>();
  for (const id of ['a', 'b']) {
    const key = signerFrom(await generateSigningKey(false))!;
    const delay = opts.signDelayMs ?? 0;
    const signer: Signer = delay
      ? { ...key, sign: async (b) => (await new Promise((r) => setTimeout(r, delay)), key.sign(b)) }
      : key;
    if (opts.publish !== false) keys.set(`${id}/d${id}`, signer.publicKey);
    const side: Side = { id, out: [], got: [], logs: [], signer, relay: null as unknown as GatewayRelay };
    side.relay = new GatewayRelay({
      me: id,
      now: () => clock.now,
      device: () => `d${id}`,
      signer: () => signer,
      keyFor: async (peer, dev) => keys.get(`${peer}/${dev}`) ?? null,
      sendFrame: (_peer, frame) => {
        if (offline.has(id)) throw new Error('Gateway offline');
        side.out.push(frame as Record<string, unknown>);
      },
      deliver: (_peer, m) => side.got.push(m),
      onChange: () => opts.onChange?.(side),
      log: (t) => side.logs.push(t),
    });
    sides.set(id, side);
  }
  const a = sides.get('a')!;
  const b = sides.get('b')!;
  const other = (s: Side) => (s === a ? b : a);
  /** Passes every frame held at `from` to the other side, in order. */
  async function pass(from: Side, frames = from.out.splice(0)): Promise<void> {
    for (const f of frames) await other(from).relay.receive(from.id, f);
  }
  async function exchange(): Promise<void> {
    await a.relay.ensure('b');
    await pass(a);
    await pass(b);
  }
  return { a, b, clock, keys, offline, pass, exchange };
}

describe('encrypted gateway relay', () => {
  it('agrees on a key through signed exchanges and carries a message', async () => {
    const { a, b, exchange, pass } = await relayPair();
    await exchange();
    expect(a.relay.hasKey('b')).toBe(true);
    expect(b.relay.hasKey('a')).toBe(true);
    expect(a.relay.send('b', { t: 'ops', n: 1 })).toBe(true);
    await a.relay.idle('b');
    expect(a.out).toHaveLength(1);
    expect(JSON.stringify(a.out[0])).not.toContain('ops'); // the service sees only ciphertext
    await pass(a);
    expect(b.got).toEqual([{ t: 'ops', n: 1 }]);
  });

  it('answers a key exchange before anything sealed with the new key leaves', async () => {
    // As in the mesh: the side that gets a key at once tells the peer hello through the relay.
    const { a, b, pass } = await relayPair({
      signDelayMs: 5,
      onChange: (side) => {
        if (side.id === 'b' && side.relay.hasKey('a')) side.relay.send('a', { t: 'hello' });
      },
    });
    await a.relay.ensure('b');
    await pass(a);
    await b.relay.idle('a');
    expect(b.out.map((f) => (f.kx ? 'kx' : 'data'))).toEqual(['kx', 'data']);
    await pass(b);
    expect(a.got).toEqual([{ t: 'hello' }]);
  });

  it('sends 50,000 characters as 3 parts and joins parts arriving 2, 0, 1 into one message', async () => {
    const { a, b, exchange, pass } = await relayPair();
    await exchange();
    const big = { t: 'ops', pad: 'y'.repeat(50_000 - 20) };
    expect(JSON.stringify(big).length).toBe(50_000);
    a.relay.send('b', big);
    await a.relay.idle('b');
    expect(a.out.map((f) => [f.i, f.n])).toEqual([
      [0, 3],
      [1, 3],
      [2, 3],
    ]);
    const [p0, p1, p2] = a.out.splice(0);
    await pass(a, [p2!, p0!]);
    expect(b.got).toEqual([]);
    await pass(a, [p0!, p1!]); // a duplicate of part 0 changes nothing
    expect(b.got).toEqual([big]);
  });

  it.each([
    ['a device the peer never published', (k: Map<string, Uint8Array>) => k.delete('a/da')],
    [
      'a published key that did not sign it',
      (k: Map<string, Uint8Array>) => k.set('a/da', new Uint8Array(32).fill(7)),
    ],
  ])('rejects a key exchange signed by %s', async (_name, tamper) => {
    const { a, b, keys, pass } = await relayPair();
    tamper(keys);
    await a.relay.ensure('b');
    await pass(a);
    expect(b.logs).toContain(REJECTED_KX);
    expect(b.relay.hasKey('a')).toBe(false);
    expect(b.out).toHaveLength(0);
  });

  it('forgets the key when a frame does not decrypt', async () => {
    const { a, b, exchange } = await relayPair();
    await exchange();
    a.relay.send('b', { t: 'ops' });
    await a.relay.idle('b');
    const frame = a.out.splice(0)[0]!;
    await b.relay.receive('a', {
      ...frame,
      ct: String(frame.ct).replace(/^./, (c) => (c === 'A' ? 'B' : 'A')),
    });
    expect(b.got).toEqual([]);
    expect(b.relay.hasKey('a')).toBe(false);
  });

  it('does not accept its own frame reflected back as if from the peer', async () => {
    const { a, exchange } = await relayPair();
    await exchange();
    a.relay.send('b', { t: 'ops' });
    await a.relay.idle('b');
    await a.relay.receive('b', a.out.splice(0)[0]);
    expect(a.got).toEqual([]);
  });

  it('refuses messages over 2,000,000 characters and ignores transport types', async () => {
    const { a, b, exchange, pass } = await relayPair();
    await exchange();
    expect(a.relay.send('b', { t: 'ops', pad: 'z'.repeat(2_000_000) })).toBe(false);
    a.relay.send('b', { t: 'relay', to: 'c', data: { t: 'ops' } });
    a.relay.send('b', { t: 'mesh', direct: [] });
    a.relay.send('b', { t: 'typing' });
    await a.relay.idle('b');
    await pass(a);
    expect(b.got).toEqual([{ t: 'typing' }]);
  });

  it('aborts a message when the gateway goes offline and sends the next one whole', async () => {
    const { a, b, exchange, offline, pass } = await relayPair();
    await exchange();
    offline.add('a');
    a.relay.send('b', { t: 'ops', pad: 'q'.repeat(30_000) });
    await a.relay.idle('b');
    expect(a.out).toHaveLength(0);
    expect(a.logs.some((l) => l.includes('gateway offline'))).toBe(true);
    offline.delete('a');
    a.relay.send('b', { t: 'ops', n: 2 });
    await a.relay.idle('b');
    await pass(a);
    expect(b.got).toEqual([{ t: 'ops', n: 2 }]);
  });

  it('keeps at most 64 partial messages and drops a partial after 60 s', async () => {
    const { a, b, clock, exchange, pass } = await relayPair();
    await exchange();
    for (let k = 0; k <= MAX_PENDING; k++) a.relay.send('b', { t: 'ops', k, pad: 'p'.repeat(30_000) });
    await a.relay.idle('b');
    const frames = a.out.splice(0);
    await pass(
      a,
      frames.filter((f) => f.i === 0),
    );
    await pass(
      a,
      frames.filter((f) => f.i === 1),
    );
    expect(b.got.map((m) => m.k)).toEqual([...Array(MAX_PENDING).keys()]);

    b.got.length = 0;
    a.relay.send('b', { t: 'ops', late: true, pad: 'p'.repeat(30_000) });
    await a.relay.idle('b');
    const [first, second] = a.out.splice(0);
    await pass(a, [first!]);
    clock.now += PENDING_TTL_MS + 1;
    await pass(a, [second!]);
    expect(b.got).toEqual([]);
  });
});
