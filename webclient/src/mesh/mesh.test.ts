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

/** Two peers whose signalling never gets through, so no link of theirs ever opens. */
async function cutPair() {
  const w = new World();
  await w.add('a');
  await w.add('b');
  w.cut.add('a|b');
  await w.join('room', ['a', 'b']);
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

  it('starts a new connection when a restarted peer offers a new session', async () => {
    const w = await pair();
    w.net.silence('a'); // the old page is gone without a word
    const a2 = await w.add('a', 'a2');
    await w.join('room', ['a', 'b']);
    const fresh = w.net.of('b').find((pc) => !pc.closed && pc.remote?.owner === 'a2');
    expect(fresh?.connectionState).toBe('connected');
    expect(a2.mesh.sendTo('b', { t: 'ops', n: 2 })).toBe(true);
    await settle();
    expect(w.node('b').messages).toEqual([{ peer: 'a', message: { t: 'ops', n: 2 }, via: null }]);
  });

  it('settles offers made by both sides at once', async () => {
    const w = await pair();
    const pcA = w.pcOf('a', 'b')!;
    const pcB = w.pcOf('b', 'a')!;
    w.node('a').mesh.networkChanged();
    w.node('b').mesh.networkChanged();
    await settle();
    expect([pcA.restarts, pcB.restarts]).toEqual([1, 1]);
    expect([pcA.signalingState, pcB.signalingState]).toEqual(['stable', 'stable']);
    expect(w.node('a').mesh.sendTo('b', { t: 'ops' })).toBe(true);
    await settle();
    expect(w.node('b').messages).toEqual([{ peer: 'a', message: { t: 'ops' }, via: null }]);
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

  it('treats a peer whose messages came through a neighbour as reached through it at once', async () => {
    const w = new World();
    for (const id of ['a', 'b', 'c']) await w.add(id);
    w.cut.add('a|c');
    await w.join('room', ['a', 'b', 'c']);
    const c = w.node('c');
    expect(c.mesh.peerInfo('a')?.kind).toBe('connecting'); // a's own dial might still come through
    w.pcOf('b', 'c')!
      .channel('ct')!
      .send(JSON.stringify({ t: 'relayed', from: 'a', data: { t: 'hello' } }));
    await settle();
    expect(c.messages).toEqual([{ peer: 'a', message: { t: 'hello' }, via: 'b' }]);
    expect(c.mesh.peerInfo('a')).toMatchObject({ kind: 'relay', route: 'b' });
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

describe('links that do not come up', () => {
  it('backs off between dials and goes relay-only after two failures', async () => {
    const w = await cutPair();
    for (let t = 0; t < 30_000; t += 2000) {
      for (const pc of w.net.of('a'))
        if (!pc.closed && pc.connectionState !== 'failed') pc.setState('failed');
      await w.advance(2000);
    }
    expect(w.node('a').dials).toEqual([
      { at: 0, relayOnly: false },
      { at: 4000, relayOnly: false },
      { at: 12_000, relayOnly: true },
      { at: 26_000, relayOnly: true },
    ]);
    expect(w.node('b').dials).toEqual([]);
  });

  it('counts a connection the browser refuses as a failed dial and still links the others', async () => {
    const w = new World();
    for (const id of ['a', 'b', 'c']) await w.add(id);
    w.refusals.set('a', 1); // the first of a's dials, to b, is refused
    await w.join('g', ['a', 'b', 'c']);
    expect(w.node('a').logs.some((l) => l.startsWith('mesh: no connection for b'))).toBe(true);
    expect(w.node('a').mesh.peerInfo('c')?.kind).toBe('direct');
    expect(w.node('a').mesh.peerInfo('b')?.kind).not.toBe('direct');
    await w.advance(4000);
    expect(w.node('a').dials.filter((d) => d.at > 0)).toEqual([{ at: 4000, relayOnly: false }]);
    expect(w.node('a').mesh.peerInfo('b')?.kind).toBe('direct');
  });

  it('counts a channel that has not opened within 16 s as a failure and dials again', async () => {
    const w = await cutPair();
    await w.advance(36_000);
    expect(w.node('a').dials).toEqual([
      { at: 0, relayOnly: false },
      { at: 18_000, relayOnly: false },
      { at: 36_000, relayOnly: true },
    ]);
  });

  it('lets the impolite side restart ICE after 2500 ms disconnected', async () => {
    const w = await pair();
    const pcA = w.pcOf('a', 'b')!;
    const pcB = w.pcOf('b', 'a')!;
    pcA.setState('disconnected');
    pcB.setState('disconnected');
    w.clock.advance(2499);
    expect([pcA.restarts, pcB.restarts]).toEqual([0, 0]);
    w.clock.advance(1);
    expect([pcA.restarts, pcB.restarts]).toEqual([1, 0]);
  });

  it('tries all paths again 90 s after a relay-only link settled on a relay server', async () => {
    const w = await cutPair();
    await w.advance(34_000);
    w.cut.clear(); // the relay-only dial at 36 s gets through
    await w.advance(2000);
    const pc = w.pcOf('a', 'b')!;
    expect(pc.config.iceTransportPolicy).toBe('relay');
    pc.path = 'turn';
    await w.advance(88_000);
    expect([pc.config.iceTransportPolicy, pc.restarts]).toEqual(['relay', 0]);
    await w.advance(4000);
    expect([pc.config.iceTransportPolicy, pc.restarts]).toEqual(['all', 1]);
  });
});

describe('recovery', () => {
  it('redials a link that is not open within 3 s of a network change, with failures forgotten', async () => {
    const w = await cutPair();
    await w.advance(36_000); // two open timeouts: the third dial is relay-only
    expect(w.node('a').dials.at(-1)).toEqual({ at: 36_000, relayOnly: true });
    w.node('a').mesh.networkChanged();
    w.clock.advance(1500); // the redial is spread over 0-3 s; the rig's random picks the middle
    expect(w.node('a').dials.at(-1)).toEqual({ at: 37_500, relayOnly: false });
  });

  it('re-joins every room and redials peers without an open channel on resync', async () => {
    const w = await cutPair();
    await w.join('dm', ['a', 'b']);
    w.cut.clear();
    w.node('a').mesh.resync();
    await settle();
    const joins = w
      .node('a')
      .gateway.filter((g) => g.t === 'RTC_JOIN')
      .map((g) => g.d.channel_id);
    expect(joins).toEqual(['room', 'dm', 'room', 'dm']);
    expect(w.node('a').mesh.directPeers()).toEqual(['b']);
  });

  it('reports a link over a relay server as "turn" with its round-trip time', async () => {
    const w = await pair();
    expect(w.node('a').mesh.peerInfo('b')).toEqual({
      id: 'b',
      kind: 'direct',
      rtt: 20,
      rooms: ['room'],
      route: null,
    });
    w.pcOf('a', 'b')!.path = 'turn';
    await w.advance(6000);
    expect(w.node('a').mesh.peerInfo('b')?.kind).toBe('turn');
    expect(w.node('a').events).toEqual(['up b direct', 'up b turn']);
  });
});

describe('the encrypted gateway relay in the mesh', () => {
  async function unlinked() {
    const w = await cutPair();
    await w.advance(8000);
    return w;
  }

  it('reaches a peer without any link through the server and delivers with via = server', async () => {
    const w = await unlinked();
    await w.until(() => w.node('a').mesh.peerInfo('b')?.kind === 'server');
    expect(w.node('a').events).toContain('up b server');
    expect(w.node('a').mesh.sendTo('b', { t: 'ops', n: 1 })).toBe(true);
    expect(w.node('a').mesh.sendTo('b', { t: 'vspeak', on: true })).toBe(false);
    await w.node('a').mesh.drain('b');
    await w.until(() => w.node('b').messages.length > 0);
    expect(w.node('b').messages).toEqual([{ peer: 'a', message: { t: 'ops', n: 1 }, via: 'server' }]);
    const frames = w.node('a').gateway.filter((g) => g.t === 'RTC_RELAY');
    expect(frames.every((f) => f.d.channel_id === 'room' && f.d.to === 'b')).toBe(true);
  });

  it('does not send through the gateway while it is offline', async () => {
    const w = await unlinked();
    await w.until(() => w.node('a').mesh.peerInfo('b')?.kind === 'server');
    w.offline.add('a');
    expect(w.node('a').mesh.sendTo('b', { t: 'ops' })).toBe(false);
  });
});

describe('rooms and channels', () => {
  it('drops a peer that left every shared room and keeps one still sharing a room', async () => {
    const w = await pair();
    await w.join('dm', ['a', 'b']);
    const a = w.node('a');
    a.mesh.handleDispatch('RTC_PEER_LEFT', { channel_id: 'room', user_id: 'b' });
    expect(a.mesh.peerRooms('b')).toEqual(['dm']);
    expect(a.mesh.directPeers()).toEqual(['b']);
    a.mesh.leaveRoom('dm');
    expect(a.gateway.at(-1)).toEqual({ t: 'RTC_LEAVE', d: { channel_id: 'dm' } });
    expect(a.mesh.knownPeers()).toEqual([]);
    expect(a.mesh.peerInfo('b')).toBeNull();
    expect(a.events.at(-1)).toBe('down b');
    expect(w.pcOf('a', 'b')).toBeNull();
  });

  it('ignores events of rooms it is not in', async () => {
    const w = await pair();
    expect(w.node('a').mesh.handleDispatch('RTC_PEERS', { channel_id: 'other', peers: ['c'] })).toBe(false);
    expect(w.node('a').mesh.knownPeers()).toEqual(['b']);
  });

  it('hands "f:" channels to the file handler and closes other unknown channels', async () => {
    const w = await pair();
    const ch = w.node('a').mesh.openFileChannel('b', 'r1');
    expect(ch?.label).toBe('f:r1');
    w.pcOf('a', 'b')!.createDataChannel('stray');
    await settle();
    expect(w.node('b').events).toContain('file a f:r1');
    expect(w.pcOf('b', 'a')!.incoming.find((c) => c.label === 'stray')?.readyState).toBe('closed');
    expect(w.node('a').mesh.openFileChannel('zed', 'r2')).toBeNull();
  });

  it('waits on back-pressure until the buffer drains to a quarter or 3 s pass', async () => {
    const w = await pair();
    const ct = w.pcOf('a', 'b')!.channel('ct')!;
    ct.bufferedAmount = 1_000_000;
    let drained = false;
    void w
      .node('a')
      .mesh.drain('b')
      .then(() => (drained = true));
    ct.setBuffered(300_000);
    await settle(2);
    expect(drained).toBe(false);
    ct.setBuffered(200_000);
    await settle(2);
    expect(drained).toBe(true);

    ct.bufferedAmount = 2_000_000;
    let timedOut = false;
    void w
      .node('a')
      .mesh.drain('b')
      .then(() => (timedOut = true));
    w.clock.advance(2999);
    await settle(2);
    expect(timedOut).toBe(false);
    w.clock.advance(1);
    await settle(2);
    expect(timedOut).toBe(true);
  });

  it('leaves every room and closes its links on dispose', async () => {
    const w = await pair();
    await w.join('dm', ['a', 'b']);
    const pc = w.pcOf('a', 'b')!;
    w.node('a').mesh.dispose();
    expect(w.node('a').gateway.slice(-2)).toEqual([
      { t: 'RTC_LEAVE', d: { channel_id: 'room' } },
      { t: 'RTC_LEAVE', d: { channel_id: 'dm' } },
    ]);
    expect(pc.closed).toBe(true);
    expect(w.node('a').mesh.sendTo('b', { t: 'ops' })).toBe(false);
  });

  it('leaves no timer behind once disposed', async () => {
    const w = await cutPair();
    w.node('a').mesh.networkChanged(); // a redial waits
    w.net.of('a').forEach((pc) => pc.setState('disconnected')); // and an ICE restart waits
    w.node('a').mesh.dispose();
    w.node('b').mesh.dispose();
    expect(w.clock.pending).toBe(0);
  });
});
