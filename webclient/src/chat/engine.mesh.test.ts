// The engine over the real message mesh (fake peer connections, one fake gateway).
import { describe, expect, it } from 'vitest';
import { FakeRtcNetwork, settle } from '../mesh/fakeRtc';
import { createMesh } from '../mesh/mesh';
import type { Mesh } from '../mesh/types';
import type { ChatEngine } from './engine';
import { TestNet, guild, keyOf } from './testing/fixture';

function meshWorld() {
  const rtc = new FakeRtcNetwork();
  const meshes = new Map<string, Mesh>();
  const net: TestNet = new TestNet((user: string, engine: () => ChatEngine) => {
    const mesh = createMesh({
      me: user,
      send: (t, d) => {
        const o = d as Record<string, unknown>;
        const to = typeof o.to === 'string' ? meshes.get(o.to) : undefined;
        if (t === 'RTC_SIGNAL')
          queueMicrotask(() =>
            to?.handleDispatch('RTC_SIGNAL', {
              channel_id: o.channel_id,
              from: user,
              kind: o.kind,
              data: o.data,
            }),
          );
        if (t === 'RTC_RELAY')
          queueMicrotask(() =>
            to?.handleDispatch('RTC_RELAYED', { channel_id: o.channel_id, from: user, data: o.data }),
          );
      },
      onMessage: (peer, msg, via) => engine().handleMessage(peer, msg, via),
      onPeerUp: (peer, kind) => engine().peerUp(peer, kind),
      onPeerDown: (peer) => engine().peerDown(peer),
      onChange: () => undefined,
      onFileChannel: () => undefined,
      serverOk: () => true,
      device: () => `${user}dev`,
      signer: () => null,
      keyFor: async (peer, dev) => (await keyOf(peer, dev)).publicKey,
      iceConfig: () => ({ iceServers: [] }),
      log: () => undefined,
      now: net.now,
      timers: net.clock,
      createPeerConnection: rtc.factory(user),
      random: () => 0.5,
    });
    meshes.set(user, mesh);
    return mesh;
  });
  const join = async (room: string, users: string[]) => {
    for (const u of users) meshes.get(u)!.joinRoom(room);
    for (const u of users) meshes.get(u)!.handleDispatch('RTC_PEERS', { channel_id: room, peers: users });
    await settle();
  };
  /** Lets the meshes and engines run until `done()` holds (bounded in real time). */
  const until = async (done: () => boolean) => {
    const start = Date.now();
    while (!done()) {
      if (Date.now() - start > 20_000) throw new Error('condition not reached');
      net.clock.advance(100);
      await settle(2);
      await Promise.all([...net.nodes.values()].map((n) => n.engine.idle()));
    }
  };
  return { net, join, until };
}

describe('the engine over the message mesh', () => {
  it('gives a member who joins later the history, then carries new messages live both ways', async () => {
    const { net, join, until } = meshWorld();
    const opts = { rooms: { g1: ['c1'] }, guilds: [guild('g1', ['c1'])] };
    const a = await net.add('alice', opts);
    const b = await net.add('bob', opts);
    for (let i = 0; i < 3; i++) await a.engine.send('c1', `before ${i}`);
    await join('g1', ['alice', 'bob']);
    await until(() => b.logs.channel('c1').size === 3);
    expect(b.store.getState().unread).toEqual({});
    expect(b.texts('c1')).toEqual(['before 0', 'before 1', 'before 2']);
    await a.engine.send('c1', 'live');
    await b.engine.send('c1', 'reply');
    await until(() => a.logs.channel('c1').size === 5 && b.logs.channel('c1').size === 5);
    expect(a.texts('c1')).toEqual(b.texts('c1'));
    // bob's acknowledgement comes back over the mesh
    await until(() => a.view('c1').delivery['alice-m4'] === 'delivered');
  });
});
