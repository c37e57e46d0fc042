import { describe, expect, it } from 'vitest';
import { settle } from './fakeRtc';
import { HEARTBEAT, HEARTBEAT_ANSWER } from './mesh';
import { World } from './testRig';

async function pair(a = 'a', b = 'b') {
  const w = new World();
  await w.add(a);
  await w.add(b);
  await w.join('room', [a, b]);
  return w;
}

const signalsFrom = (w: World, id: string, kind: string) =>
  w.node(id).gateway.filter((g) => g.t === 'RTC_SIGNAL' && g.d.kind === kind);

describe('dialling', () => {
  it('lets only the smaller id dial; the other answers and both see a direct link', async () => {
    const w = await pair('b', 'a'); // created in the "wrong" order on purpose
    expect(signalsFrom(w, 'a', 'offer').length).toBeGreaterThan(0);
    expect(signalsFrom(w, 'b', 'offer')).toHaveLength(0);
    expect(signalsFrom(w, 'b', 'answer').length).toBeGreaterThan(0);
    expect(w.node('a').mesh.directPeers()).toEqual(['b']);
    expect(w.node('b').mesh.directPeers()).toEqual(['a']);
    expect(w.node('a').events).toContain('up b direct');
    expect(w.node('b').events).toContain('up a direct');
    const pcA = w.pcOf('a', 'b')!;
    const ct = pcA.channel('ct')!;
    expect(ct.ordered).toBe(true);
    expect(ct.sent[0]).toBe(HEARTBEAT);
    expect(ct.peer!.sent).toContain(HEARTBEAT_ANSWER);
    expect(ct.sent).toContain(JSON.stringify({ t: 'mesh', direct: ['b'] }));
  });

  it('delivers messages over the own channel with via = null', async () => {
    const w = await pair();
    expect(w.node('b').mesh.sendTo('a', { t: 'ops', n: 1 })).toBe(true);
    await settle();
    expect(w.node('a').messages).toEqual([{ peer: 'b', message: { t: 'ops', n: 1 }, via: null }]);
  });
});

/** a - b - c where a and c cannot reach each other directly. */
async function line() {
  const w = new World();
  for (const id of ['a', 'b', 'c']) await w.add(id);
  w.cut.add('a|c');
  await w.join('room', ['a', 'b', 'c']);
  // a's own dial to c never opens; after 8 s it counts as not directly reachable
  await w.advance(8000);
  return w;
}

describe('relaying through a neighbour', () => {
  it('forwards relay frames and the receiver learns the neighbour as its route', async () => {
    const w = await line();
    const a = w.node('a');
    const c = w.node('c');
    expect(a.mesh.peerInfo('c')).toMatchObject({ kind: 'relay', route: 'b' });
    expect(a.events).toContain('up c relay');
    expect(a.mesh.sendTo('c', { t: 'ops', n: 1 })).toBe(true);
    await settle();
    expect(c.messages).toEqual([{ peer: 'a', message: { t: 'ops', n: 1 }, via: 'b' }]);
    // c now answers through the route it learned
    expect(c.mesh.peerInfo('a')).toMatchObject({ kind: 'relay', route: 'b' });
    expect(c.mesh.sendTo('a', { t: 'ack', n: 1 })).toBe(true);
    await settle();
    expect(a.messages).toEqual([{ peer: 'c', message: { t: 'ack', n: 1 }, via: 'b' }]);
  });

  it.each([
    [200_000, true],
    [200_001, false],
  ])('forwards a relayed text of %i characters: %s', async (size, forwarded) => {
    const w = await line();
    const envelope = (pad: string) => JSON.stringify({ t: 'relayed', from: 'a', data: { t: 'ops', pad } });
    const pad = 'x'.repeat(size - envelope('').length);
    expect(envelope(pad).length).toBe(size);
    const toB = w.pcOf('a', 'b')!.channel('ct')!;
    toB.send(JSON.stringify({ t: 'relay', to: 'c', data: { t: 'ops', pad } }));
    await settle();
    expect(w.node('c').messages.length).toBe(forwarded ? 1 : 0);
  });

  it('does not forward for a sender or a target outside the shared rooms', async () => {
    const w = await line();
    const toB = w.pcOf('a', 'b')!.channel('ct')!;
    w.node('b').mesh.handleDispatch('RTC_PEER_LEFT', { channel_id: 'room', user_id: 'c' });
    toB.send(JSON.stringify({ t: 'relay', to: 'c', data: { t: 'ops' } }));
    await settle();
    expect(w.node('c').messages).toHaveLength(0);
  });

  it('ignores relayed frames that claim to come from the user or from a stranger', async () => {
    const w = await pair();
    const toA = w.pcOf('b', 'a')!.channel('ct')!;
    toA.send(JSON.stringify({ t: 'relayed', from: 'a', data: { t: 'ops' } }));
    toA.send(JSON.stringify({ t: 'relayed', from: 'zed', data: { t: 'ops' } }));
    await settle();
    expect(w.node('a').messages).toHaveLength(0);
  });
});

describe('heartbeats and sleep', () => {
  it('after 20 s of sleep restarts ICE on open links instead of declaring them dead', async () => {
    const w = await pair();
    await w.advance(4000); // heartbeats answered: the link counts as answering
    const pc = w.pcOf('a', 'b')!;
    w.net.silence(w.pcOf('b', 'a')!); // from now on nothing arrives from b
    const before = pc.restarts;
    w.slept += 20_000;
    await w.advance(2000);
    expect(pc.restarts).toBeGreaterThan(before);
    expect(w.node('a').mesh.directPeers()).toEqual(['b']);
    expect(w.node('a').logs.filter((l) => l.includes('silent'))).toEqual([]);
    // the next regular tick sees the silence, gives the link up and dials again at once
    await w.advance(2000);
    expect(pc.closed).toBe(true);
    expect(w.pcOf('a', 'b')).not.toBe(pc);
    expect(w.node('a').mesh.directPeers()).toEqual(['b']);
    expect(w.node('a').logs.some((l) => /^mesh: link to b silent \d+ ms -> re-dial$/.test(l))).toBe(true);
  });

  it('keeps a silent link to a peer that never answered a heartbeat', async () => {
    const w = new World();
    await w.add('a');
    await w.add('b');
    w.net.silence('b'); // b's answers never arrive
    await w.join('room', ['a', 'b']);
    expect(w.node('a').mesh.directPeers()).toEqual(['b']);
    await w.advance(12_000);
    expect(w.node('a').mesh.directPeers()).toEqual(['b']);
    expect(w.node('a').logs.filter((l) => l.includes('silent'))).toEqual([]);
  });
});
