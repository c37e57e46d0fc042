// Whether this user speaks: the microphone's level, polled while in a room, gated by mute and
// push-to-talk; a soundpad sound playing into the call counts as speaking.
import { isSpeaking, levelFromBytes, SPEAK_FFT_SIZE, SPEAK_POLL_MS } from '../speaking';

export interface SpeakingDeps {
  createContext?: () => AudioContext;
  /** Microphone open: not muted, and push-to-talk (when on) held. */
  open(): boolean;
  mixerPlaying(): boolean;
  /** the level above which the user counts as speaking (the user's voice-activity setting) */
  threshold?(): number;
  changed(speaking: boolean): void;
  report(what: string, e: unknown): void;
}

export class SpeakingDetector {
  readonly #timer: ReturnType<typeof setInterval>;
  #ctx: AudioContext | null = null;

  constructor(stream: MediaStream | null | undefined, deps: SpeakingDeps) {
    let analyser: AnalyserNode | null = null;
    let bytes: Uint8Array<ArrayBuffer> | null = null;
    if (stream && stream.getAudioTracks().length > 0) {
      try {
        const ctx = (deps.createContext ?? (() => new AudioContext()))();
        this.#ctx = ctx;
        analyser = ctx.createAnalyser();
        analyser.fftSize = SPEAK_FFT_SIZE;
        ctx.createMediaStreamSource(stream).connect(analyser);
        bytes = new Uint8Array(analyser.fftSize);
      } catch (e) {
        deps.report('speaking detection', e);
      }
    }
    this.#timer = setInterval(() => {
      let level = 0;
      if (analyser && bytes) {
        analyser.getByteTimeDomainData(bytes);
        level = levelFromBytes(bytes);
      }
      deps.changed(isSpeaking(level, !deps.open(), deps.mixerPlaying(), deps.threshold?.()));
    }, SPEAK_POLL_MS);
  }

  dispose(): void {
    clearInterval(this.#timer);
    if (this.#ctx && this.#ctx.state !== 'closed') void this.#ctx.close().catch(() => {});
    this.#ctx = null;
  }
}
