// Playback of each peer's voice: a hidden audio element, and for volumes above 1 a gain node in a
// shared playback context (the element itself muted). With echo cancellation on, the amplified
// path goes through a loop-back pair of local peer connections into a hidden element, so the
// echo canceller hears it; if that does not start within 3 s, the gain node plays directly.

export interface PlaybackDecision {
  elementMuted: boolean;
  elementVolume: number;
  gain: number | null;
}

export function playbackDecision(
  volume: number | undefined,
  deafened: boolean,
  locallyMuted: boolean,
): PlaybackDecision {
  const v = volume === undefined || !Number.isFinite(volume) ? 1 : Math.min(2, Math.max(0, volume));
  if (deafened || locallyMuted || v <= 0)
    return { elementMuted: true, elementVolume: Math.min(1, v), gain: null };
  if (v <= 1) return { elementMuted: false, elementVolume: v, gain: null };
  return { elementMuted: true, elementVolume: 1, gain: v };
}

type SinkElement = HTMLAudioElement & { setSinkId?: (id: string) => Promise<void> };
type SinkContext = AudioContext & { setSinkId?: (id: string) => Promise<void> };

interface PeerAudio {
  element: SinkElement;
  stream: MediaStream;
  source: MediaStreamAudioSourceNode | null;
  gain: GainNode | null;
}

export class Playback {
  private readonly peers = new Map<string, PeerAudio>();
  private ctx: SinkContext | null = null;
  private loopDest: MediaStreamAudioDestinationNode | null = null;
  private loop: { a: RTCPeerConnection; b: RTCPeerConnection; el: SinkElement } | null = null;
  private loopStarted = false;
  private loopFallbackTimer: ReturnType<typeof setTimeout> | null = null;
  private outputId = '';
  echoCancellation = true;

  constructor(private readonly container: () => HTMLElement | null = () => document.body) {}

  private context(): SinkContext {
    if (!this.ctx || this.ctx.state === 'closed') {
      this.ctx = new AudioContext() as SinkContext;
      if (this.outputId && this.ctx.setSinkId) void this.ctx.setSinkId(this.outputId).catch(() => {});
    }
    return this.ctx;
  }

  /** The peer's voice stream arrived (or changed). */
  attach(peerId: string, stream: MediaStream): void {
    const existing = this.peers.get(peerId);
    if (existing && existing.stream === stream) return;
    this.detach(peerId);
    const el = document.createElement('audio') as SinkElement;
    el.autoplay = true;
    el.hidden = true;
    el.dataset.ctCall = '1';
    el.srcObject = stream;
    this.container()?.appendChild(el);
    if (this.outputId && el.setSinkId) void el.setSinkId(this.outputId).catch(() => {});
    void el.play?.()?.catch?.(() => {});
    this.peers.set(peerId, { element: el, stream, source: null, gain: null });
  }

  detach(peerId: string): void {
    const p = this.peers.get(peerId);
    if (!p) return;
    p.source?.disconnect();
    p.gain?.disconnect();
    p.element.srcObject = null;
    p.element.remove();
    this.peers.delete(peerId);
  }

  /** Applies volume, local mute, deafen and output device to every peer. */
  apply(
    volumes: Record<string, number>,
    localMutes: Record<string, boolean>,
    deafened: boolean,
    outputId: string,
  ): void {
    const outputChanged = outputId !== this.outputId;
    this.outputId = outputId;
    for (const [id, p] of this.peers) {
      const d = playbackDecision(volumes[id], deafened, localMutes[id] === true);
      p.element.muted = d.elementMuted;
      p.element.volume = d.elementVolume;
      if (outputChanged && p.element.setSinkId) void p.element.setSinkId(outputId).catch(() => {});
      if (d.gain !== null) {
        if (!p.gain) {
          const ctx = this.context();
          p.source = ctx.createMediaStreamSource(p.stream);
          p.gain = ctx.createGain();
          p.source.connect(p.gain);
          this.route(p.gain);
        }
        p.gain.gain.value = d.gain;
      } else if (p.gain) {
        p.source?.disconnect();
        p.gain.disconnect();
        p.source = null;
        p.gain = null;
      }
    }
    if (outputChanged) {
      if (this.ctx?.setSinkId) void this.ctx.setSinkId(outputId).catch(() => {});
      if (this.loop?.el.setSinkId) void this.loop.el.setSinkId(outputId).catch(() => {});
    }
  }

  private route(gain: GainNode): void {
    const ctx = this.context();
    if (!this.echoCancellation || typeof RTCPeerConnection === 'undefined') {
      gain.connect(ctx.destination);
      return;
    }
    if (!this.loopDest) {
      this.loopDest = ctx.createMediaStreamDestination();
      void this.startLoop(this.loopDest.stream);
    }
    gain.connect(this.loopDest);
    if (!this.loopStarted && !this.loopFallbackTimer) {
      this.loopFallbackTimer = setTimeout(() => {
        this.loopFallbackTimer = null;
        if (this.loopStarted) return;
        // the loop-back did not come up: play the amplified voices directly
        for (const p of this.peers.values()) {
          if (!p.gain) continue;
          p.gain.disconnect();
          p.gain.connect(ctx.destination);
        }
        this.echoCancellation = false;
      }, 3000);
    }
  }

  private async startLoop(stream: MediaStream): Promise<void> {
    try {
      const a = new RTCPeerConnection();
      const b = new RTCPeerConnection();
      const el = document.createElement('audio') as SinkElement;
      el.autoplay = true;
      el.hidden = true;
      el.dataset.ctCall = '1';
      this.container()?.appendChild(el);
      if (this.outputId && el.setSinkId) void el.setSinkId(this.outputId).catch(() => {});
      this.loop = { a, b, el };
      a.onicecandidate = (e) => e.candidate && void b.addIceCandidate(e.candidate).catch(() => {});
      b.onicecandidate = (e) => e.candidate && void a.addIceCandidate(e.candidate).catch(() => {});
      b.ontrack = (e) => {
        el.srcObject = e.streams[0] ?? new MediaStream([e.track]);
        void el.play().then(
          () => (this.loopStarted = true),
          () => {},
        );
      };
      for (const t of stream.getAudioTracks()) a.addTrack(t, stream);
      await a.setLocalDescription();
      await b.setRemoteDescription(a.localDescription!);
      await b.setLocalDescription();
      await a.setRemoteDescription(b.localDescription!);
    } catch {
      // the timer connects the gain nodes directly
    }
  }

  disposeAll(): void {
    for (const id of [...this.peers.keys()]) this.detach(id);
    if (this.loopFallbackTimer) clearTimeout(this.loopFallbackTimer);
    this.loopFallbackTimer = null;
    if (this.loop) {
      this.loop.a.close();
      this.loop.b.close();
      this.loop.el.remove();
      this.loop = null;
    }
    this.loopStarted = false;
    this.loopDest = null;
    if (this.ctx && this.ctx.state !== 'closed') void this.ctx.close().catch(() => {});
    this.ctx = null;
  }
}
