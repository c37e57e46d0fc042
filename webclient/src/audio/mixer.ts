// Soundpad mixer: the processed microphone and any playing sounds summed through the soft clipper
// into one outgoing track. While a sound plays the user counts as speaking.

import { buildClipChain } from './softClip';
import { playBuffer, replaceStreamSource } from './streamNodes';

export class SoundpadMixer {
  readonly context: AudioContext;
  private readonly bus: GainNode;
  private readonly dest: MediaStreamAudioDestinationNode;
  private micSource: MediaStreamAudioSourceNode | null = null;
  private readonly playing = new Set<AudioBufferSourceNode>();

  constructor(createContext: () => AudioContext = () => new AudioContext({ sampleRate: 48_000 })) {
    this.context = createContext();
    const { bus, output } = buildClipChain(this.context);
    this.bus = bus;
    this.dest = this.context.createMediaStreamDestination();
    output.connect(this.dest);
  }

  get track(): MediaStreamTrack | null {
    return this.dest.stream.getAudioTracks()[0] ?? null;
  }

  get isPlaying(): boolean {
    return this.playing.size > 0;
  }

  /** Feeds the processed microphone stream into the bus (replacing the previous one). */
  setMicrophone(stream: MediaStream | null): void {
    this.micSource = replaceStreamSource(this.context, this.micSource, stream, this.bus);
  }

  play(buffer: AudioBuffer, volume: number, onEnd?: () => void): void {
    if (this.context.state === 'suspended') void this.context.resume().catch(() => {});
    const src = playBuffer(this.context, buffer, volume, this.bus, () => {
      this.playing.delete(src);
      onEnd?.();
    });
    this.playing.add(src);
  }

  stopAll(): void {
    for (const s of [...this.playing]) {
      try {
        s.stop();
      } catch {
        // already ended
      }
    }
    this.playing.clear();
  }

  dispose(): void {
    this.stopAll();
    this.micSource?.disconnect();
    void this.context.close().catch(() => {});
  }
}
