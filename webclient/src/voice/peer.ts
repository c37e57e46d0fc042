// One peer connection with perfect negotiation. Signals of one peer are applied strictly one
// after another; makingOffer and applyingRemote keep our own offers from overlapping with them.

export type SignalKind = 'offer' | 'answer' | 'ice' | 'reset';

export interface PeerLinkDeps {
  polite: boolean;
  signal(kind: SignalKind, data: unknown): void;
  /** Opus tuning of every outgoing description */
  tuneSdp(sdp: string): string;
  now(): number;
  /** after a description was applied: the bit rates are due */
  onNegotiated?(): void;
  /** a remote offer could not be applied at all (e.g. a peer that restarted with a new session) */
  onOfferRejected?(offer: RTCSessionDescriptionInit, e: unknown): void;
  report?(what: string, e: unknown): void;
}

export const ANSWER_SETTLE_MS = 180;
export const OFFER_RESEND_AFTER_MS = 2500;
export const MAX_OFFER_RESENDS = 3;

export function parseDescription(data: unknown): RTCSessionDescriptionInit | null {
  if (!data || typeof data !== 'object') return null;
  const d = data as Record<string, unknown>;
  if ((d.type !== 'offer' && d.type !== 'answer') || typeof d.sdp !== 'string' || d.sdp.length > 200_000)
    return null;
  return { type: d.type, sdp: d.sdp };
}

export function parseCandidate(data: unknown): RTCIceCandidateInit | null {
  if (!data || typeof data !== 'object') return null;
  const d = data as Record<string, unknown>;
  if (typeof d.candidate !== 'string' || d.candidate.length > 2000) return null;
  const c: RTCIceCandidateInit = { candidate: d.candidate };
  if (typeof d.sdpMid === 'string' || d.sdpMid === null) c.sdpMid = d.sdpMid;
  if (typeof d.sdpMLineIndex === 'number' || d.sdpMLineIndex === null) c.sdpMLineIndex = d.sdpMLineIndex;
  if (typeof d.usernameFragment === 'string' || d.usernameFragment === null)
    c.usernameFragment = d.usernameFragment;
  return c;
}

export class PeerLink {
  readonly polite: boolean;
  makingOffer = false;
  ignoreOffer = false;
  applyingRemote = false;
  negotiationPending = false;
  readonly createdAt: number;
  offerAt = 0;
  lastAnswerAt = 0;
  offerResends = 0;
  resentSdp: string | null = null;
  /** candidates found while a local description is being set */
  private iceHold: RTCIceCandidate[] | null = null;
  private queue: Promise<void> = Promise.resolve();
  private readonly timers = new Set<ReturnType<typeof setTimeout>>();
  private closed = false;

  constructor(
    readonly pc: RTCPeerConnection,
    private readonly deps: PeerLinkDeps,
  ) {
    this.polite = deps.polite;
    this.createdAt = deps.now();
    pc.onnegotiationneeded = () => void this.negotiate();
    pc.onicecandidate = (ev) => {
      if (!ev.candidate) return;
      if (this.iceHold) this.iceHold.push(ev.candidate);
      else this.sendCandidate(ev.candidate);
    };
  }

  private sendCandidate(c: RTCIceCandidate): void {
    this.deps.signal('ice', typeof c.toJSON === 'function' ? c.toJSON() : c);
  }

  private later(ms: number, fn: () => void): void {
    const t = setTimeout(() => {
      this.timers.delete(t);
      if (!this.closed) fn();
    }, ms);
    this.timers.add(t);
  }

  /** The negotiation-needed handler (also used for offers we decide to make). */
  async negotiate(): Promise<void> {
    if (this.closed) return;
    const pc = this.pc;
    if (this.applyingRemote || this.makingOffer || pc.signalingState !== 'stable') {
      this.negotiationPending = true;
      return;
    }
    const since = this.deps.now() - this.lastAnswerAt;
    if (this.lastAnswerAt > 0 && since < ANSWER_SETTLE_MS) {
      this.later(ANSWER_SETTLE_MS - since, () => void this.negotiate());
      return;
    }
    this.negotiationPending = false;
    this.makingOffer = true;
    try {
      await this.setLocalAndSend();
    } catch (e) {
      this.deps.report?.('offer', e);
    } finally {
      this.makingOffer = false;
    }
  }

  private async setLocalAndSend(): Promise<void> {
    this.iceHold = [];
    let held: RTCIceCandidate[];
    try {
      await this.pc.setLocalDescription();
    } finally {
      held = this.iceHold ?? [];
      this.iceHold = null;
    }
    const desc = this.pc.localDescription;
    if (desc && (desc.type === 'offer' || desc.type === 'answer')) {
      this.deps.signal(desc.type, { type: desc.type, sdp: this.deps.tuneSdp(desc.sdp) });
      if (desc.type === 'offer') {
        this.offerAt = this.deps.now();
        this.offerResends = 0;
      } else {
        this.lastAnswerAt = this.deps.now();
      }
    }
    for (const c of held) this.sendCandidate(c);
  }

  /** Queues an incoming signal behind the ones before it. */
  handle(kind: 'offer' | 'answer' | 'ice', data: unknown): Promise<void> {
    this.queue = this.queue
      .then(() => (kind === 'ice' ? this.onCandidate(data) : this.onDescription(data)))
      .catch((e: unknown) => this.deps.report?.(kind, e));
    return this.queue;
  }

  private async onDescription(data: unknown): Promise<void> {
    if (this.closed) return;
    const desc = parseDescription(data);
    if (!desc) return;
    const pc = this.pc;
    const collision = desc.type === 'offer' && (this.makingOffer || pc.signalingState !== 'stable');
    this.ignoreOffer = !this.polite && collision;
    if (this.ignoreOffer) {
      // Our offer wins the glare; if it has waited long, the peer may have lost it: send it again.
      const local = pc.localDescription;
      if (
        local?.type === 'offer' &&
        this.offerAt > 0 &&
        this.deps.now() - this.offerAt > OFFER_RESEND_AFTER_MS &&
        this.resentSdp !== local.sdp
      ) {
        this.resentSdp = local.sdp;
        this.deps.signal('offer', { type: 'offer', sdp: this.deps.tuneSdp(local.sdp) });
      }
      return;
    }
    if (desc.type === 'answer' && pc.signalingState !== 'have-local-offer') return;
    this.applyingRemote = true;
    let rolledBack = false;
    try {
      if (desc.type === 'offer' && pc.signalingState === 'have-local-offer') {
        await pc.setLocalDescription({ type: 'rollback' });
        rolledBack = true;
      }
      try {
        await pc.setRemoteDescription(desc);
      } catch (e) {
        if (desc.type === 'offer' && this.deps.onOfferRejected) {
          this.deps.onOfferRejected(desc, e);
          return;
        }
        throw e;
      }
      if (desc.type === 'offer') {
        await this.setLocalAndSend();
        if (rolledBack) await this.reattachTracks();
      } else {
        this.lastAnswerAt = this.deps.now();
        this.offerResends = 0;
      }
    } finally {
      this.applyingRemote = false;
    }
    this.deps.onNegotiated?.();
    if (this.negotiationPending && pc.signalingState === 'stable') {
      this.negotiationPending = false;
      this.later(ANSWER_SETTLE_MS, () => void this.negotiate());
    }
  }

  private async onCandidate(data: unknown): Promise<void> {
    if (this.closed) return;
    const c = parseCandidate(data);
    if (!c) return;
    try {
      await this.pc.addIceCandidate(c);
    } catch (e) {
      if (!this.ignoreOffer) this.deps.report?.('ice', e);
    }
  }

  /** Replaces every live outgoing track by nothing and back, so media flows again. */
  async reattachTracks(): Promise<void> {
    for (const sender of this.pc.getSenders()) {
      const track = sender.track;
      if (!track || track.readyState !== 'live') continue;
      try {
        await sender.replaceTrack(null);
        await sender.replaceTrack(track);
      } catch (e) {
        this.deps.report?.('reattach', e);
      }
    }
  }

  /** Re-sends our unanswered offer (at most three times). */
  resendOffer(): boolean {
    const local = this.pc.localDescription;
    if (this.pc.signalingState !== 'have-local-offer' || local?.type !== 'offer') return false;
    if (this.offerResends >= MAX_OFFER_RESENDS) return false;
    this.offerResends += 1;
    this.deps.signal('offer', { type: 'offer', sdp: this.deps.tuneSdp(local.sdp) });
    return true;
  }

  restartIce(): void {
    try {
      this.pc.restartIce();
    } catch (e) {
      this.deps.report?.('restartIce', e);
    }
  }

  /** After the peer (re)joined: re-send a pending offer, unstick an old one, or restart ICE. */
  async renegotiate(): Promise<void> {
    const pc = this.pc;
    if (pc.signalingState === 'have-local-offer') {
      if (this.deps.now() - this.offerAt <= OFFER_RESEND_AFTER_MS && this.resendOffer()) return;
      try {
        await pc.setLocalDescription({ type: 'rollback' });
      } catch (e) {
        this.deps.report?.('rollback', e);
      }
      this.restartIce();
      void this.negotiate();
      return;
    }
    if (pc.connectionState !== 'connected') this.restartIce();
  }

  close(): void {
    if (this.closed) return;
    this.closed = true;
    for (const t of this.timers) clearTimeout(t);
    this.timers.clear();
    const pc = this.pc;
    pc.onnegotiationneeded = null;
    pc.onicecandidate = null;
    try {
      pc.close();
    } catch {
      // already closed
    }
  }

  get isClosed(): boolean {
    return this.closed;
  }
}
