// Linked in-memory peer connections and data channels for the mesh tests. Two connections find each
// other through their descriptions (every description names the connection that made it); once both
// sides are stable with each other's descriptions they are "connected" and their data channels open
// and carry text in order. Everything happens on microtasks, so a test settles with `settle()`.

let nextId = 0;

const later = (fn: () => void) => queueMicrotask(fn);

/** Lets every pending microtask and promise chain run to the end (several event-loop turns). */
export async function settle(turns = 30): Promise<void> {
  for (let i = 0; i < turns; i++) await new Promise<void>((r) => setTimeout(r, 0));
}

type Listener = (ev: unknown) => void;

export class FakeChannel {
  readyState: RTCDataChannelState = 'connecting';
  bufferedAmount = 0;
  bufferedAmountLowThreshold = 0;
  onopen: ((ev: unknown) => void) | null = null;
  onclose: ((ev: unknown) => void) | null = null;
  onmessage: ((ev: { data: unknown }) => void) | null = null;
  onerror: ((ev: unknown) => void) | null = null;
  peer: FakeChannel | null = null;
  readonly sent: unknown[] = [];
  readonly #listeners = new Map<string, Set<Listener>>();

  constructor(
    readonly label: string,
    readonly ordered: boolean,
    readonly owner: FakeRtcConnection,
  ) {}

  addEventListener(type: string, fn: Listener): void {
    const set = this.#listeners.get(type) ?? new Set();
    set.add(fn);
    this.#listeners.set(type, set);
  }

  removeEventListener(type: string, fn: Listener): void {
    this.#listeners.get(type)?.delete(fn);
  }

  /** Test helper: the buffer drains to `amount`, telling listeners when it crosses the low mark. */
  setBuffered(amount: number): void {
    const wasAbove = this.bufferedAmount > this.bufferedAmountLowThreshold;
    this.bufferedAmount = amount;
    if (wasAbove && amount <= this.bufferedAmountLowThreshold) this.#fire('bufferedamountlow', {});
  }

  send(data: unknown): void {
    if (this.readyState !== 'open') throw new Error('InvalidStateError: channel not open');
    this.sent.push(data);
    const peer = this.peer;
    if (!peer || this.owner.network.isSilenced(this.owner)) return;
    later(() => {
      if (peer.readyState === 'open') peer.#fire('message', { data });
    });
  }

  close(): void {
    if (this.readyState === 'closed') return;
    this.readyState = 'closed';
    later(() => this.#fire('close', {}));
    this.peer?.close();
  }

  /** Opens both ends (called by the connection once it is connected). */
  open(): void {
    if (this.readyState !== 'connecting') return;
    this.readyState = 'open';
    later(() => this.#fire('open', {}));
  }

  #fire(type: string, ev: unknown): void {
    const prop = (this as unknown as Record<string, unknown>)[`on${type}`];
    if (typeof prop === 'function') (prop as Listener).call(this, ev);
    for (const fn of this.#listeners.get(type) ?? []) fn(ev);
  }
}

interface Desc {
  type: 'offer' | 'answer';
  sdp: string;
}

const ownerOf = (sdp: string): number => Number(/^fake (\d+)/.exec(sdp)?.[1] ?? -1);

export class FakeRtcConnection {
  readonly id = ++nextId;
  signalingState: RTCSignalingState = 'stable';
  connectionState: RTCPeerConnectionState = 'new';
  localDescription: Desc | null = null;
  remoteDescription: Desc | null = null;
  onnegotiationneeded: (() => void) | null = null;
  onicecandidate: ((ev: { candidate: { toJSON(): RTCIceCandidateInit } | null }) => void) | null = null;
  ondatachannel: ((ev: { channel: FakeChannel }) => void) | null = null;
  onconnectionstatechange: (() => void) | null = null;
  readonly channels: FakeChannel[] = [];
  readonly candidates: RTCIceCandidateInit[] = [];
  restarts = 0;
  /** What getStats reports as the selected path. */
  path: 'direct' | 'turn' = 'direct';
  rtt = 0.02;
  #version = 0;
  #needed = false;
  #transportUp = false;

  constructor(
    readonly network: FakeRtcNetwork,
    public config: RTCConfiguration,
    readonly owner: string,
  ) {}

  get closed(): boolean {
    return this.signalingState === 'closed';
  }

  createDataChannel(label: string, init: RTCDataChannelInit = {}): FakeChannel {
    const ch = new FakeChannel(label, init.ordered ?? true, this);
    this.channels.push(ch);
    if (this.#transportUp) this.#mirror(ch);
    else this.#markNeeded();
    return ch;
  }

  restartIce(): void {
    this.restarts += 1;
    this.#markNeeded();
  }

  setConfiguration(config: RTCConfiguration): void {
    this.config = config;
  }

  /** Test helper: moves the connection state and tells the listener. */
  setState(state: RTCPeerConnectionState): void {
    this.connectionState = state;
    this.onconnectionstatechange?.();
  }

  async getStats(): Promise<Map<string, Record<string, unknown>>> {
    const kind = this.path === 'turn' ? 'relay' : 'host';
    return new Map<string, Record<string, unknown>>([
      ['t', { id: 't', type: 'transport', selectedCandidatePairId: 'p' }],
      [
        'p',
        {
          id: 'p',
          type: 'candidate-pair',
          localCandidateId: 'l',
          remoteCandidateId: 'r',
          currentRoundTripTime: this.rtt,
        },
      ],
      ['l', { id: 'l', type: 'local-candidate', candidateType: kind }],
      ['r', { id: 'r', type: 'remote-candidate', candidateType: 'host' }],
    ]);
  }

  async setLocalDescription(desc?: { type: 'rollback' }): Promise<void> {
    await Promise.resolve();
    if (this.closed) throw new Error('InvalidStateError: closed');
    if (desc?.type === 'rollback') {
      if (this.signalingState !== 'have-local-offer') throw new Error('InvalidStateError: no offer');
      this.signalingState = 'stable';
      this.localDescription = null;
      this.#needed = true;
      return;
    }
    const candidate = `candidate:${this.id} 1 udp 1 10.0.0.${this.id % 250} 9 typ host`;
    this.onicecandidate?.({ candidate: { toJSON: () => ({ candidate, sdpMid: '0', sdpMLineIndex: 0 }) } });
    if (this.signalingState === 'stable') {
      this.localDescription = { type: 'offer', sdp: `fake ${this.id} ${++this.#version}` };
      this.signalingState = 'have-local-offer';
    } else if (this.signalingState === 'have-remote-offer') {
      this.localDescription = { type: 'answer', sdp: `fake ${this.id} ${++this.#version}` };
      this.signalingState = 'stable';
      this.#settled();
    } else {
      throw new Error(`InvalidStateError: ${this.signalingState}`);
    }
  }

  async setRemoteDescription(desc: RTCSessionDescriptionInit): Promise<void> {
    await Promise.resolve();
    if (this.closed) throw new Error('InvalidStateError: closed');
    if (desc.type === 'offer') {
      // like a real connection, one session's connection does not take another session's offer
      if (this.remoteDescription && ownerOf(this.remoteDescription.sdp) !== ownerOf(desc.sdp ?? ''))
        throw new Error('InvalidAccessError: fingerprint changed');
      if (this.signalingState !== 'stable')
        throw new Error(`InvalidStateError: offer in ${this.signalingState}`);
      this.remoteDescription = { type: 'offer', sdp: desc.sdp ?? '' };
      this.signalingState = 'have-remote-offer';
    } else if (desc.type === 'answer') {
      if (this.signalingState !== 'have-local-offer')
        throw new Error(`InvalidStateError: answer in ${this.signalingState}`);
      this.remoteDescription = { type: 'answer', sdp: desc.sdp ?? '' };
      this.signalingState = 'stable';
      this.#settled();
    }
  }

  async addIceCandidate(c: RTCIceCandidateInit): Promise<void> {
    if (!this.remoteDescription) throw new Error('InvalidStateError: no remote description');
    this.candidates.push(c);
  }

  close(): void {
    if (this.closed) return;
    this.signalingState = 'closed';
    this.connectionState = 'closed';
    for (const ch of this.channels) ch.close();
    for (const ch of this.incoming) ch.close();
  }

  /** Channels the other side opened towards this connection. */
  readonly incoming: FakeChannel[] = [];

  /** The open or opening channel with this label, whichever side created it. */
  channel(label: string): FakeChannel | null {
    return (
      [...this.channels, ...this.incoming].find((c) => c.label === label && c.readyState !== 'closed') ?? null
    );
  }

  /** The connection at the other end, once descriptions were exchanged. */
  get remote(): FakeRtcConnection | null {
    const id = this.remoteDescription ? ownerOf(this.remoteDescription.sdp) : -1;
    return this.network.byId(id);
  }

  #markNeeded(): void {
    this.#needed = true;
    later(() => this.#fireNeeded());
  }

  #fireNeeded(): void {
    if (this.#needed && this.signalingState === 'stable' && !this.closed) {
      this.#needed = false;
      this.onnegotiationneeded?.();
    }
  }

  #settled(): void {
    later(() => this.#fireNeeded());
    const remote = this.remote;
    if (!remote || remote.closed || remote.signalingState !== 'stable' || remote.remote !== this) return;
    for (const side of [this, remote]) {
      side.#transportUp = true;
      if (side.connectionState !== 'connected') {
        side.connectionState = 'connected';
        later(() => side.onconnectionstatechange?.());
      }
    }
    for (const side of [this, remote]) for (const ch of side.channels) side.#mirror(ch);
  }

  #mirror(ch: FakeChannel): void {
    const remote = this.remote;
    if (ch.peer || ch.readyState !== 'connecting' || !remote || remote.closed) return;
    const twin = new FakeChannel(ch.label, ch.ordered, remote);
    twin.peer = ch;
    ch.peer = twin;
    remote.incoming.push(twin);
    later(() => {
      remote.ondatachannel?.({ channel: twin });
      twin.open();
      ch.open();
    });
  }
}

/** Every fake connection of a test; lets a test silence one side. */
export class FakeRtcNetwork {
  readonly connections: FakeRtcConnection[] = [];
  readonly #silenced = new Set<FakeRtcConnection | string>();

  factory(owner: string): (config: RTCConfiguration) => RTCPeerConnection {
    return (config) => {
      const pc = new FakeRtcConnection(this, config, owner);
      this.connections.push(pc);
      return pc as unknown as RTCPeerConnection;
    };
  }

  byId(id: number): FakeRtcConnection | null {
    return this.connections.find((c) => c.id === id) ?? null;
  }

  of(owner: string): FakeRtcConnection[] {
    return this.connections.filter((c) => c.owner === owner);
  }

  /** Messages sent from this connection are lost from now on. */
  silence(pc: FakeRtcConnection | string): void {
    this.#silenced.add(pc);
  }

  /** Whether the connection, or every connection of its owner, was silenced. */
  isSilenced(pc: FakeRtcConnection): boolean {
    return this.#silenced.has(pc) || this.#silenced.has(pc.owner);
  }
}
