// A small in-memory stand-in for RTCPeerConnection with the signalling-state machine of the real
// one (stable / have-local-offer / have-remote-offer, implicit descriptions, rollback), used by the
// negotiation tests. Descriptions become "connected" once both sides are stable with each other's
// latest descriptions.

let counter = 0;

const tick = () => new Promise<void>((r) => setTimeout(r, 1));

export class FakeSender {
  constructor(public track: MediaStreamTrack | null) {}
  replaced: (MediaStreamTrack | null)[] = [];
  /** what setParameters last stored; getParameters hands out a copy, as a real sender does */
  params: RTCRtpSendParameters = { encodings: [{}] } as unknown as RTCRtpSendParameters;
  getParameters(): RTCRtpSendParameters {
    return structuredClone(this.params);
  }
  async setParameters(p: RTCRtpSendParameters): Promise<void> {
    this.params = p;
  }
  async replaceTrack(t: MediaStreamTrack | null): Promise<void> {
    this.replaced.push(t);
    this.track = t;
  }
}

export class FakePeerConnection {
  readonly id = ++counter;
  signalingState: RTCSignalingState = 'stable';
  connectionState: RTCPeerConnectionState = 'new';
  iceConnectionState: RTCIceConnectionState = 'new';
  localDescription: RTCSessionDescriptionInit | null = null;
  remoteDescription: RTCSessionDescriptionInit | null = null;
  onnegotiationneeded: (() => void) | null = null;
  onicecandidate: ((ev: { candidate: { candidate: string; toJSON(): unknown } | null }) => void) | null =
    null;
  readonly senders: FakeSender[] = [];
  readonly candidates: RTCIceCandidateInit[] = [];
  readonly log: string[] = [];
  closed = false;
  restarts = 0;
  ondatachannel: ((ev: { channel: unknown }) => void) | null = null;
  ontrack: ((ev: unknown) => void) | null = null;
  onconnectionstatechange: (() => void) | null = null;
  readonly channels: {
    label: string;
    ordered?: boolean;
    readyState: string;
    sent: string[];
    send(d: string): void;
    close(): void;
  }[] = [];
  readonly transceivers: { kind: string; direction?: string }[] = [];
  statsReport: Map<string, unknown> = new Map();
  private version = 0;
  private needed = false;

  constructor(public config: RTCConfiguration = {}) {}

  addTrack(track: MediaStreamTrack, ..._streams: unknown[]): FakeSender {
    const s = new FakeSender(track);
    this.senders.push(s);
    this.markNeeded();
    return s;
  }

  createDataChannel(label: string, opts: { ordered?: boolean } = {}) {
    const ch = {
      label,
      ordered: opts.ordered,
      readyState: 'connecting',
      sent: [] as string[],
      send(d: string) {
        this.sent.push(d);
      },
      close() {
        this.readyState = 'closed';
      },
    };
    this.channels.push(ch);
    this.markNeeded();
    return ch;
  }

  addTransceiver(kind: string, init: { direction?: string } = {}) {
    this.transceivers.push({ kind, direction: init.direction });
    this.markNeeded();
    return {};
  }

  async getStats(): Promise<Map<string, unknown>> {
    return this.statsReport;
  }

  /** Test helper: moves the connection state and tells the listener. */
  setState(state: RTCPeerConnectionState): void {
    this.connectionState = state;
    this.onconnectionstatechange?.();
  }

  removeTrack(sender: FakeSender): void {
    const i = this.senders.indexOf(sender);
    if (i >= 0) this.senders.splice(i, 1);
    this.markNeeded();
  }

  getSenders(): FakeSender[] {
    return this.senders;
  }

  restartIce(): void {
    this.restarts += 1;
    this.markNeeded();
  }

  setConfiguration(c: RTCConfiguration): void {
    this.config = c;
  }

  markNeeded(): void {
    this.needed = true;
    setTimeout(() => this.fireNeeded(), 0);
  }

  private fireNeeded(): void {
    if (this.needed && this.signalingState === 'stable' && !this.closed) {
      this.needed = false;
      this.onnegotiationneeded?.();
    }
  }

  async setLocalDescription(desc?: { type: 'rollback' | 'offer' | 'answer' }): Promise<void> {
    await tick();
    if (this.closed) throw new Error('closed');
    if (desc?.type === 'rollback') {
      if (this.signalingState !== 'have-local-offer')
        throw new Error('InvalidStateError: nothing to roll back');
      this.log.push('rollback');
      this.signalingState = 'stable';
      this.localDescription = null;
      this.needed = true; // the rolled-back changes still need negotiating
      return;
    }
    // a host candidate is found while the description is being applied
    this.onicecandidate?.({
      candidate: {
        candidate: `candidate:${this.id}`,
        toJSON: () => ({ candidate: `candidate:${this.id}`, sdpMid: '0', sdpMLineIndex: 0 }),
      },
    });
    await tick();
    if (this.signalingState === 'stable') {
      this.localDescription = { type: 'offer', sdp: `offer ${this.id}.${++this.version}\r\n` };
      this.signalingState = 'have-local-offer';
      this.log.push('offer');
    } else if (this.signalingState === 'have-remote-offer') {
      this.localDescription = { type: 'answer', sdp: `answer ${this.id}.${++this.version}\r\n` };
      this.signalingState = 'stable';
      this.log.push('answer');
      this.connectionState = 'connected';
      setTimeout(() => this.fireNeeded(), 0);
    } else {
      throw new Error('InvalidStateError');
    }
  }

  /** sdp texts this connection refuses, like a real one refuses a changed DTLS fingerprint */
  refuse = new Set<string>();

  async setRemoteDescription(desc: RTCSessionDescriptionInit): Promise<void> {
    await tick();
    if (this.closed) throw new Error('closed');
    if (desc.sdp && this.refuse.has(desc.sdp)) throw new Error('InvalidAccessError: fingerprint changed');
    if (desc.type === 'offer') {
      if (this.signalingState !== 'stable')
        throw new Error('InvalidStateError: offer in ' + this.signalingState);
      this.remoteDescription = desc;
      this.signalingState = 'have-remote-offer';
    } else if (desc.type === 'answer') {
      if (this.signalingState !== 'have-local-offer')
        throw new Error('InvalidStateError: answer in ' + this.signalingState);
      this.remoteDescription = desc;
      this.signalingState = 'stable';
      this.connectionState = 'connected';
      setTimeout(() => this.fireNeeded(), 0);
    }
  }

  async addIceCandidate(c: RTCIceCandidateInit): Promise<void> {
    if (!this.remoteDescription) throw new Error('InvalidStateError: no remote description');
    this.candidates.push(c);
  }

  close(): void {
    this.closed = true;
    this.signalingState = 'closed';
    this.connectionState = 'closed';
  }
}
