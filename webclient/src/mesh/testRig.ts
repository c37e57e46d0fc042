// A small world of meshes for the tests: one fake gateway that routes signals and relay frames
// between them, linked fake peer connections, published device keys and a fake clock.
import { generateSigningKey, signerFrom, type Signer } from '../core/ed25519';
import { FakeClock } from '../core/fakeClock';
import { until } from '../core/until';
import { FakeRtcNetwork, settle } from './fakeRtc';
import { createMesh } from './mesh';
import type { Mesh, MeshMessage, Reachability, Via } from './types';

export interface Node {
  id: string;
  mesh: Mesh;
  messages: { peer: string; message: MeshMessage; via: Via }[];
  events: string[];
  logs: string[];
  gateway: { t: string; d: Record<string, unknown> }[];
  signer: Signer;
  device: string;
  /** Every peer connection the node built: when, and whether relay-only. */
  dials: { at: number; relayOnly: boolean }[];
}

export class World {
  readonly clock = new FakeClock();
  /** Time that passes while the machine sleeps: no timer runs for it. */
  slept = 0;
  readonly net = new FakeRtcNetwork();
  readonly nodes = new Map<string, Node>();
  readonly published = new Map<string, Uint8Array>();
  /** Pairs "a|b" whose signalling is lost, so they never link directly. */
  readonly cut = new Set<string>();
  readonly offline = new Set<string>();
  /** Node id -> how many more peer connections its browser refuses to create. */
  readonly refusals = new Map<string, number>();

  constructor() {
    this.clock.now = 1_000_000;
  }

  now = (): number => this.clock.now + this.slept;

  node(id: string): Node {
    const n = this.nodes.get(id);
    if (!n) throw new Error(`no node ${id}`);
    return n;
  }

  /** Adds a node; `session` names its connections (a restarted page gets a new one). */
  async add(id: string, session = id): Promise<Node> {
    const signer = signerFrom(await generateSigningKey(false))!;
    const device = `dev${id}`;
    this.published.set(`${id}/${device}`, signer.publicKey);
    const node: Node = {
      id,
      messages: [],
      events: [],
      logs: [],
      gateway: [],
      signer,
      device,
      dials: [],
      mesh: null as unknown as Mesh,
    };
    node.mesh = createMesh({
      me: id,
      send: (t, d) => this.#send(node, t, d as Record<string, unknown>),
      onMessage: (peer, message, via) => node.messages.push({ peer, message, via }),
      onPeerUp: (peer, kind: Reachability) => node.events.push(`up ${peer} ${kind}`),
      onPeerDown: (peer) => node.events.push(`down ${peer}`),
      onChange: () => undefined,
      onFileChannel: (peer, ch) => node.events.push(`file ${peer} ${ch.label}`),
      serverOk: () => !this.offline.has(id),
      device: () => device,
      signer: () => signer,
      keyFor: async (peer, dev) => this.published.get(`${peer}/${dev}`) ?? null,
      iceConfig: (relayOnly) => {
        node.dials.push({ at: this.now() - 1_000_000, relayOnly });
        return { iceServers: [], iceTransportPolicy: relayOnly ? 'relay' : 'all' };
      },
      log: (text) => node.logs.push(text),
      now: this.now,
      timers: this.clock,
      createPeerConnection: (config) => {
        const left = this.refusals.get(id) ?? 0;
        if (left > 0) {
          this.refusals.set(id, left - 1);
          throw new DOMException('Cannot create so many PeerConnections', 'UnknownError');
        }
        return this.net.factory(session)(config);
      },
      random: () => 0.5,
    });
    this.nodes.set(id, node);
    return node;
  }

  isCut(a: string, b: string): boolean {
    return this.cut.has(`${a}|${b}`) || this.cut.has(`${b}|${a}`);
  }

  #send(from: Node, t: string, d: Record<string, unknown>): void {
    if (this.offline.has(from.id)) throw new Error('Gateway offline');
    from.gateway.push({ t, d });
    const to = typeof d.to === 'string' ? this.nodes.get(d.to) : undefined;
    if (!to) return;
    if (t === 'RTC_SIGNAL' && !this.isCut(from.id, to.id)) {
      const { channel_id, kind, data } = d;
      queueMicrotask(() => to.mesh.handleDispatch('RTC_SIGNAL', { channel_id, from: from.id, kind, data }));
    }
    if (t === 'RTC_RELAY') {
      const { channel_id, data } = d;
      queueMicrotask(() => to.mesh.handleDispatch('RTC_RELAYED', { channel_id, from: from.id, data }));
    }
  }

  /** Everyone listed joins the room and is told the others are there. */
  async join(room: string, ids: string[]): Promise<void> {
    for (const id of ids) this.node(id).mesh.joinRoom(room);
    for (const id of ids) this.node(id).mesh.handleDispatch('RTC_PEERS', { channel_id: room, peers: ids });
    await settle();
  }

  /** Runs the clock forward in ticks, letting the fake network settle after each. */
  async advance(ms: number, step = 2000): Promise<void> {
    for (let left = ms; left > 0; left -= step) {
      this.clock.advance(Math.min(step, left));
      await settle();
    }
  }

  /**
   * Lets the page run until `done()` holds: for work that finishes on the platform's crypto threads
   * rather than on microtasks. Fails after `limitMs` of real time.
   */
  until(done: () => boolean, limitMs = 20_000): Promise<void> {
    return until(done, { timeoutMs: limitMs });
  }

  /** The live peer connection a node holds towards a peer. */
  pcOf(id: string, peer: string) {
    return this.net.of(id).find((pc) => !pc.closed && pc.remote?.owner === peer) ?? null;
  }
}
