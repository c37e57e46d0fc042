// The microphone test of the voice settings: a capture of its own through the same chain the call
// uses, a live level meter on the processed voice, and, on request, that voice played back so the
// user hears what the others would hear. It runs while the settings page is open and follows the
// settings as they change.

import { systemClock, ViewModel, type Clock } from '../core/viewModel';
import { isPermissionError } from './capture';
import type { MicSettings } from './microphone';

/** The part of the microphone session the test needs. */
export interface TestMicrophone {
  start(s: MicSettings): Promise<void>;
  apply(s: MicSettings, force?: boolean): Promise<void>;
  readonly stream: MediaStream | null;
  release(): void;
  onTrackChanged: ((track: MediaStreamTrack | null, stream: MediaStream | null) => void) | null;
}

/** Reads the RMS level (0..1) of a stream. */
export interface LevelSource {
  read(): number;
  dispose(): void;
}

export interface Player {
  dispose(): void;
}

export type MicTestSettings = MicSettings & { audioOutputId: string };

export interface MicTestDeps {
  createMic(): TestMicrophone;
  settings(): MicTestSettings;
  meter(stream: MediaStream): LevelSource;
  player(stream: MediaStream, outputId: string): Player;
  report?: (what: string, e: unknown) => void;
}

export interface MicTestSnapshot {
  state: 'idle' | 'starting' | 'running' | 'error';
  /** RMS of the processed voice, 0..1 */
  level: number;
  playing: boolean;
  error: string | null;
}

export const METER_EVERY_MS = 50;
export const MIC_TEST_DENIED = 'Нет доступа к микрофону. Разрешите его в настройках браузера.';
const METER_FLOOR_DB = -60;

/** Where a level sits on the meter: -60 dB at the left end, full scale at the right. */
export function meterFraction(rms: number): number {
  if (!(rms > 0)) return 0;
  const db = 20 * Math.log10(rms);
  return Math.min(1, Math.max(0, (db - METER_FLOOR_DB) / -METER_FLOOR_DB));
}

export class MicTestModel extends ViewModel<MicTestSnapshot> {
  #mic: TestMicrophone | null = null;
  #meter: LevelSource | null = null;
  #player: Player | null = null;
  #applying: Promise<void> | null = null;
  #again = false;

  constructor(
    private readonly deps: MicTestDeps,
    clock: Clock = systemClock,
  ) {
    super({ state: 'idle', level: 0, playing: false, error: null }, clock);
  }

  async start(): Promise<void> {
    if (this.#mic || this.disposed) return;
    const mic = this.deps.createMic();
    this.#mic = mic;
    this.update({ state: 'starting', error: null });
    try {
      await mic.start(this.deps.settings());
    } catch (e) {
      mic.release();
      if (this.#mic !== mic) return;
      this.#mic = null;
      const msg = isPermissionError(e) ? MIC_TEST_DENIED : e instanceof Error ? e.message : String(e);
      this.update({ state: 'error', error: msg, level: 0 });
      return;
    }
    if (this.#mic !== mic || this.disposed) {
      mic.release();
      return;
    }
    mic.onTrackChanged = (_t, stream) => this.#attach(stream);
    this.#attach(mic.stream);
    this.update({ state: 'running' });
    this.#poll();
  }

  /** A rebuilt chain hands out a new stream: the meter and the playback follow it. */
  #attach(stream: MediaStream | null): void {
    this.#meter?.dispose();
    this.#meter = null;
    if (stream) {
      try {
        this.#meter = this.deps.meter(stream);
      } catch (e) {
        this.deps.report?.('level meter', e);
      }
    }
    if (this.snapshot.playing) this.#startPlayer();
  }

  #poll(): void {
    this.after(METER_EVERY_MS, () => {
      if (!this.#mic) return;
      this.update({ level: this.#meter?.read() ?? 0 });
      this.#poll();
    });
  }

  #startPlayer(): void {
    this.#player?.dispose();
    this.#player = null;
    const stream = this.#mic?.stream;
    if (!stream) return;
    try {
      this.#player = this.deps.player(stream, this.deps.settings().audioOutputId);
    } catch (e) {
      this.deps.report?.('mic test playback', e);
    }
  }

  /** Hear the processed voice (on) or stop hearing it (off). */
  setPlayback(on: boolean): void {
    if (this.disposed) return;
    if (!on) {
      this.#player?.dispose();
      this.#player = null;
      this.update({ playing: false });
      return;
    }
    this.update({ playing: true });
    this.#startPlayer();
  }

  /**
   * The settings changed: the chain follows (only the gain node when nothing else changed). Changes
   * that arrive while one is applied are folded into one more pass.
   */
  settingsChanged(): void {
    const mic = this.#mic;
    if (!mic || this.snapshot.state !== 'running') return;
    if (this.#applying) {
      this.#again = true;
      return;
    }
    this.#applying = mic
      .apply(this.deps.settings())
      .catch((e: unknown) => {
        this.update({ error: e instanceof Error ? e.message : String(e) });
      })
      .finally(() => {
        this.#applying = null;
        if (this.#again && this.#mic === mic) {
          this.#again = false;
          this.settingsChanged();
        }
      });
    // An output device change only moves the playback.
    if (this.snapshot.playing) this.#startPlayer();
  }

  override dispose(): void {
    this.#player?.dispose();
    this.#player = null;
    this.#meter?.dispose();
    this.#meter = null;
    this.#mic?.release();
    this.#mic = null;
    super.dispose();
  }
}

// ---- browser adapters ----

/** RMS of the processed stream through an analyser in an audio context of its own. */
export function browserMeter(stream: MediaStream): LevelSource {
  const ctx = new AudioContext();
  const analyser = ctx.createAnalyser();
  analyser.fftSize = 1024;
  ctx.createMediaStreamSource(stream).connect(analyser);
  const buf = new Float32Array(analyser.fftSize);
  return {
    read() {
      analyser.getFloatTimeDomainData(buf);
      let sum = 0;
      for (let i = 0; i < buf.length; i++) sum += buf[i]! * buf[i]!;
      return Math.sqrt(sum / buf.length);
    },
    dispose() {
      void ctx.close().catch(() => {});
    },
  };
}

/** Plays a stream on the chosen output ("" = the system default). */
export function browserPlayer(stream: MediaStream, outputId: string): Player {
  const el = new Audio();
  el.autoplay = true;
  el.srcObject = stream;
  const sink = (el as HTMLAudioElement & { setSinkId?: (id: string) => Promise<void> }).setSinkId;
  if (outputId && sink) void sink.call(el, outputId).catch(() => {});
  void el.play().catch(() => {});
  return {
    dispose() {
      el.pause();
      el.srcObject = null;
    },
  };
}
