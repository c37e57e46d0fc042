// One peer's link: its peer connection, the ordered "ct" channel and perfect negotiation. Signals
// of the peer are applied one after another through the link's chain. What the channel carries and
// when the link is dialled, kept alive or given up is the mesh's business.
import { parseCandidate, parseDescription } from '../voice/peer';

export type SignalKind = 'offer' | 'answer' | 'ice';

export interface LinkDeps {
  /** The user's id is larger than the peer's. */
  polite: boolean;
  now(): number;
  signal(kind: SignalKind, data: unknown): void;
  /** An offer this connection cannot take (the peer started a new session). */
  onOfferRejected?(offer: RTCSessionDescriptionInit): void;
  report?(what: string, e: unknown): void;
}

export class Link {
  readonly polite: boolean;
  makingOffer = false;
  ignoreOffer = false;
  readonly startedAt: number;
  path: 'direct' | 'turn' = 'direct';
  channel: RTCDataChannel | null = null;
  /** When the "ct" channel opened; null until it has. */
  openedAt: number | null = null;
  /** Last time anything arrived on the channel. */
  rxAt = 0;
  /** The peer answered a heartbeat at least once. */
  hb = false;
  /** Failed or closed: the link is over and only kept for its record. */
  dead = false;
  /** The 16 s open limit was already counted as a failure. */
  openTimeoutCounted = false;
  /** Built with the relay-only configuration. */
  relayOnly: boolean;
  #chain: Promise<void> = Promise.resolve();

  constructor(
    readonly pc: RTCPeerConnection,
    relayOnly: boolean,
    private readonly deps: LinkDeps,
  ) {
    this.polite = deps.polite;
    this.relayOnly = relayOnly;
    this.startedAt = deps.now();
    pc.onnegotiationneeded = () => void this.#offer();
    pc.onicecandidate = (ev) => {
      if (!ev.candidate) return;
      const c = ev.candidate;
      this.deps.signal('ice', typeof c.toJSON === 'function' ? c.toJSON() : c);
    };
  }

  get open(): boolean {
    return !this.dead && this.channel?.readyState === 'open';
  }

  async #offer(): Promise<void> {
    if (this.dead) return;
    try {
      this.makingOffer = true;
      await this.pc.setLocalDescription();
      const desc = this.pc.localDescription;
      if (desc && !this.dead) this.deps.signal(desc.type === 'answer' ? 'answer' : 'offer', toInit(desc));
    } catch (e) {
      this.deps.report?.('offer', e);
    } finally {
      this.makingOffer = false;
    }
  }

  /** Queues an incoming signal behind the ones before it. */
  handle(kind: string, data: unknown): Promise<void> {
    this.#chain = this.#chain
      .then(() => (kind === 'ice' ? this.#candidate(data) : this.#description(data)))
      .catch((e: unknown) => this.deps.report?.(kind, e));
    return this.#chain;
  }

  async #description(data: unknown): Promise<void> {
    const desc = parseDescription(data);
    if (!desc || this.dead) return;
    const pc = this.pc;
    const collision = desc.type === 'offer' && (this.makingOffer || pc.signalingState !== 'stable');
    this.ignoreOffer = !this.polite && collision;
    if (this.ignoreOffer) {
      // Our offer wins; the peer may have lost it in the glare, so it goes out again.
      const local = pc.localDescription;
      if (local?.type === 'offer') this.deps.signal('offer', toInit(local));
      return;
    }
    if (desc.type === 'answer' && pc.signalingState !== 'have-local-offer') return;
    if (desc.type === 'offer' && pc.signalingState === 'have-local-offer')
      await pc.setLocalDescription({ type: 'rollback' });
    try {
      await pc.setRemoteDescription(desc);
    } catch (e) {
      if (desc.type !== 'offer' || !this.deps.onOfferRejected) throw e;
      this.deps.onOfferRejected(desc);
      return;
    }
    if (desc.type === 'offer') {
      await pc.setLocalDescription();
      const answer = pc.localDescription;
      if (answer && !this.dead) this.deps.signal('answer', toInit(answer));
    }
  }

  async #candidate(data: unknown): Promise<void> {
    const c = parseCandidate(data);
    if (!c || this.dead) return;
    try {
      await this.pc.addIceCandidate(c);
    } catch {
      // candidates of an ignored offer or an older session do not matter
    }
  }

  restartIce(): void {
    try {
      this.pc.restartIce();
    } catch (e) {
      this.deps.report?.('restartIce', e);
    }
  }

  close(): void {
    if (this.dead) return;
    this.dead = true;
    const pc = this.pc;
    pc.onnegotiationneeded = null;
    pc.onicecandidate = null;
    pc.ondatachannel = null;
    pc.onconnectionstatechange = null;
    const ch = this.channel;
    if (ch) {
      ch.onopen = null;
      ch.onclose = null;
      ch.onmessage = null;
      try {
        ch.close();
      } catch {
        // closing anyway
      }
    }
    try {
      pc.close();
    } catch {
      // already closed
    }
  }
}

const toInit = (d: RTCSessionDescriptionInit | RTCSessionDescription): RTCSessionDescriptionInit => ({
  type: d.type,
  sdp: d.sdp,
});
