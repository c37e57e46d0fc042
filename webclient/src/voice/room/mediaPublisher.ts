// What this user sends into the room: the voice (the microphone, or the soundpad mixer once a sound
// played), the published screen and camera, and the bit rates each connection's senders get for the
// room's size and that connection's loss. The publisher lasts one room; dispose() drops the mixer and
// what was published.
import { SoundpadMixer } from '../../audio/mixer';
import { cameraParams, voiceKbps, type EncodingParams } from '../bitrate';
import type { PeerSession } from '../peerSession';

export type MediaKind = 'screen' | 'camera';

/** The microphone as far as sending goes. */
export interface VoiceSource {
  readonly track: MediaStreamTrack | null;
  readonly stream: MediaStream | null;
}

export interface MediaPublisherDeps {
  microphone(): VoiceSource | null;
  peers(): Iterable<PeerSession>;
  /** the number of other participants, which the bit rates follow */
  others(): number;
  createMixer?: () => SoundpadMixer;
  serverVoiceKbps?: () => number | null;
  /** screen sender parameters for the room size and loss (the share presets live elsewhere) */
  screenEncoding?: (others: number, lossPct: number) => EncodingParams | null;
  report(what: string, e: unknown): void;
}

export const BITRATE_DEBOUNCE_MS = 400;

export class MediaPublisher {
  readonly #d: MediaPublisherDeps;
  #mixer: SoundpadMixer | null = null;
  readonly #published: Record<MediaKind, { tracks: MediaStreamTrack[]; stream: MediaStream } | null> = {
    screen: null,
    camera: null,
  };

  constructor(deps: MediaPublisherDeps) {
    this.#d = deps;
  }

  get mixerPlaying(): boolean {
    return this.#mixer?.isPlaying ?? false;
  }

  /** The ids of the published screen and camera streams, as told to every peer. */
  mediaIds(): { screen: string | null; camera: string | null } {
    return {
      screen: this.#published.screen?.stream.id ?? null,
      camera: this.#published.camera?.stream.id ?? null,
    };
  }

  #outgoingTrack(): MediaStreamTrack | null {
    return this.#mixer?.track ?? this.#d.microphone()?.track ?? null;
  }

  #outgoingStream(): MediaStream | null {
    const t = this.#outgoingTrack();
    if (!t) return null;
    return this.#mixer ? new MediaStream([t]) : (this.#d.microphone()?.stream ?? null);
  }

  /** Adds the voice and everything published to a new connection; false when there is no voice. */
  attach(p: PeerSession): boolean {
    const track = this.#outgoingTrack();
    const stream = this.#outgoingStream();
    if (track) p.voiceSender = stream ? p.pc.addTrack(track, stream) : p.pc.addTrack(track);
    for (const kind of ['screen', 'camera'] as const) {
      const pub = this.#published[kind];
      if (!pub) continue;
      const senders = pub.tracks.map((t) => p.pc.addTrack(t, pub.stream));
      if (kind === 'screen') p.screenSenders = senders;
      else p.cameraSenders = senders;
    }
    return track !== null;
  }

  /** The microphone's track changed: the mixer takes it, or else every connection sends it. */
  microphoneChanged(track: MediaStreamTrack | null, stream: MediaStream | null): void {
    if (this.#mixer) {
      this.#mixer.setMicrophone(stream);
    } else {
      for (const p of this.#d.peers()) this.#replaceVoice(p, track);
    }
  }

  #replaceVoice(p: PeerSession, track: MediaStreamTrack | null): void {
    if (p.voiceSender) {
      void p.voiceSender.replaceTrack(track).catch((e: unknown) => this.#d.report('replaceTrack', e));
    } else if (track) {
      const stream = this.#outgoingStream();
      p.voiceSender = stream ? p.pc.addTrack(track, stream) : p.pc.addTrack(track);
    }
  }

  /** Plays a soundpad sound into the call (creating the mixer on first use). */
  playSound(buffer: AudioBuffer, volume: number): void {
    if (!this.#mixer) {
      this.#mixer = (this.#d.createMixer ?? (() => new SoundpadMixer()))();
      this.#mixer.setMicrophone(this.#d.microphone()?.stream ?? null);
      const t = this.#mixer.track;
      for (const p of this.#d.peers()) this.#replaceVoice(p, t);
    }
    this.#mixer.play(buffer, volume);
  }

  stopSounds(): void {
    this.#mixer?.stopAll();
  }

  /** Publishes a screen or camera on every connection (and on connections made later); null stops it. */
  publish(kind: MediaKind, stream: MediaStream | null): void {
    this.#published[kind] = stream ? { tracks: stream.getTracks(), stream } : null;
    for (const p of this.#d.peers()) {
      const old = kind === 'screen' ? p.screenSenders : p.cameraSenders;
      for (const sender of old) {
        try {
          p.pc.removeTrack(sender);
        } catch (e) {
          this.#d.report('removeTrack', e);
        }
      }
      const senders = stream ? stream.getTracks().map((t) => p.pc.addTrack(t, stream)) : [];
      if (kind === 'screen') p.screenSenders = senders;
      else p.cameraSenders = senders;
      this.scheduleBitrates(p);
    }
  }

  /** Bit rates depend on the room size: re-apply them on every connection. */
  roomSizeChanged(): void {
    for (const p of this.#d.peers()) this.scheduleBitrates(p);
  }

  /** Applies the bit rates once the connection is stable, after the last of several quick changes. */
  scheduleBitrates(p: PeerSession): void {
    p.debounceBitrates(BITRATE_DEBOUNCE_MS, () => {
      if (p.pc.signalingState !== 'stable') {
        this.scheduleBitrates(p);
        return;
      }
      void this.#applyBitrates(p);
    });
  }

  async #applyBitrates(p: PeerSession): Promise<void> {
    const n = this.#d.others();
    const voice: EncodingParams = {
      maxBitrate: voiceKbps(n, p.loss, this.#d.serverVoiceKbps?.() ?? null) * 1000,
    };
    const jobs: [RTCRtpSender, EncodingParams][] = [];
    if (p.voiceSender) jobs.push([p.voiceSender, voice]);
    for (const s of p.cameraSenders) if (s.track?.kind === 'video') jobs.push([s, cameraParams(n, p.loss)]);
    const screen = this.#d.screenEncoding?.(n, p.loss) ?? null;
    if (screen) for (const s of p.screenSenders) if (s.track?.kind === 'video') jobs.push([s, screen]);
    for (const [sender, params] of jobs) {
      try {
        const cur = sender.getParameters();
        const enc = cur.encodings?.[0];
        if (!enc) continue;
        enc.maxBitrate = params.maxBitrate;
        if (params.maxFramerate !== undefined) enc.maxFramerate = params.maxFramerate;
        if (params.scaleResolutionDownBy !== undefined)
          enc.scaleResolutionDownBy = params.scaleResolutionDownBy;
        if (params.degradationPreference) {
          (cur as RTCRtpSendParameters & { degradationPreference?: string }).degradationPreference =
            params.degradationPreference;
        }
        await sender.setParameters(cur);
      } catch {
        // retried with the next change
      }
    }
  }

  dispose(): void {
    this.#published.screen = null;
    this.#published.camera = null;
    this.#mixer?.dispose();
    this.#mixer = null;
  }
}
