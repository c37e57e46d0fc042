// The RNNoise stage with its voice-activity gate, independent of the audio-worklet wrapper so
// that tests and the benchmark can drive it with any block sizes.

import { FloatFifo } from './fifo';
import { LinearResampler } from './resampler';

export const RNNOISE_FRAME = 480;
export const RNNOISE_RATE = 48_000;
export const GATE_OPEN = 0.6;
export const GATE_CLOSE = 0.45;
export const GATE_CLOSE_FRAMES = 8;
const OPEN_COEF = 0.85;
const CLOSE_COEF = 0.35;

/** One denoiser instance working in place on frames of samples scaled to 16-bit range. */
export interface FrameDenoiser {
  readonly frameSize: number;
  /** Denoises `frame` in place and returns the voice probability 0..1. */
  processFrame(frame: Float32Array): number;
  destroy(): void;
}

/** Gate hysteresis, one decision per frame. */
export class VoiceGate {
  open = false;
  private below = 0;
  gain = 0;

  /** Feeds one frame's probability (already maxed with the look-ahead frame); returns the new gain. */
  step(prob: number): number {
    if (!this.open) {
      if (prob >= GATE_OPEN) {
        this.open = true;
        this.below = 0;
      }
    } else if (prob < GATE_CLOSE) {
      this.below += 1;
      if (this.below >= GATE_CLOSE_FRAMES) {
        this.open = false;
        this.below = 0;
      }
    } else {
      this.below = 0;
    }
    const target = this.open ? 1 : 0;
    this.gain += (target - this.gain) * (this.open ? OPEN_COEF : CLOSE_COEF);
    return this.gain;
  }
}

export interface RnnoiseGateOptions {
  sampleRate: number;
  gate: boolean;
}

export class RnnoiseGateCore {
  private denoiser: FrameDenoiser | null = null;
  private readonly gateOn: boolean;
  private readonly resample: boolean;
  private readonly up: LinearResampler | null;
  private readonly down: LinearResampler | null;
  /** input at 48 kHz waiting to fill a frame */
  private readonly frame = new Float32Array(RNNOISE_FRAME);
  private fill = 0;
  /** processed 48 kHz samples (before resampling back) */
  private readonly processed = new FloatFifo(4 * RNNOISE_FRAME);
  /** samples at the context rate ready for output */
  private readonly out = new FloatFifo(4 * RNNOISE_FRAME);
  private seen = 0;
  private readonly lag: number;
  // gate look-ahead: the previous frame waits for the next one's probability
  private readonly held = new Float32Array(RNNOISE_FRAME);
  private heldProb = -1;
  private readonly gate = new VoiceGate();
  private readonly scratch = new Float32Array(RNNOISE_FRAME);
  private readonly sinkFrame = (v: number) => this.acceptSample(v);
  private readonly sinkOut = (v: number) => this.out.pushValue(v);
  lastProbability = 0;

  constructor(opts: RnnoiseGateOptions) {
    this.gateOn = opts.gate;
    this.resample = opts.sampleRate !== RNNOISE_RATE;
    this.up = this.resample ? new LinearResampler(opts.sampleRate, RNNOISE_RATE) : null;
    this.down = this.resample ? new LinearResampler(RNNOISE_RATE, opts.sampleRate) : null;
    // One frame at the context rate, plus a couple of samples so the interpolator never starves.
    this.lag = this.resample
      ? Math.ceil((RNNOISE_FRAME * opts.sampleRate) / RNNOISE_RATE) + 2
      : RNNOISE_FRAME;
  }

  /** Attaches the denoiser; an instance with another frame size is refused. */
  attach(denoiser: FrameDenoiser): void {
    if (denoiser.frameSize !== RNNOISE_FRAME) {
      denoiser.destroy();
      throw new Error(`unexpected RNNoise frame size ${denoiser.frameSize}`);
    }
    this.denoiser = denoiser;
  }

  get ready(): boolean {
    return this.denoiser !== null;
  }

  destroy(): void {
    this.denoiser?.destroy();
    this.denoiser = null;
  }

  /** Processes one quantum; `output.length` samples are written (input may be missing). */
  process(input: Float32Array | undefined, output: Float32Array): void {
    const n = output.length;
    if (!this.denoiser) {
      if (input) output.set(input.subarray(0, n));
      else output.fill(0);
      return;
    }
    const src = input ?? this.silence(n);
    if (this.up) {
      this.up.process(src, n, this.sinkFrame);
    } else {
      for (let i = 0; i < n; i++) this.acceptSample(src[i]!);
    }
    if (this.down) {
      const tmp = this.scratch;
      while (this.processed.length > 0) {
        const k = this.processed.pull(tmp, 0, tmp.length);
        this.down.process(tmp, k, this.sinkOut);
      }
    } else {
      while (this.processed.length > 0) {
        const k = this.processed.pull(this.scratch, 0, this.scratch.length);
        this.out.push(this.scratch, 0, k);
      }
    }
    for (let i = 0; i < n; i++) {
      this.seen += 1;
      if (this.seen <= this.lag) {
        output[i] = 0;
      } else if (this.out.length > 0) {
        this.out.pull(output, i, 1);
      } else {
        output[i] = 0;
      }
    }
  }

  private silenceBuf = new Float32Array(128);
  private silence(n: number): Float32Array {
    if (this.silenceBuf.length < n) this.silenceBuf = new Float32Array(n);
    return this.silenceBuf;
  }

  private acceptSample(v: number): void {
    this.frame[this.fill++] = v;
    if (this.fill === RNNOISE_FRAME) {
      this.fill = 0;
      this.runFrame();
    }
  }

  private runFrame(): void {
    const f = this.frame;
    for (let i = 0; i < RNNOISE_FRAME; i++) f[i] = f[i]! * 32768;
    const prob = this.denoiser!.processFrame(f);
    this.lastProbability = prob;
    for (let i = 0; i < RNNOISE_FRAME; i++) f[i] = f[i]! / 32768;
    if (!this.gateOn) {
      this.processed.push(f);
      return;
    }
    if (this.heldProb < 0) {
      // The first frame has no predecessor to release: it comes out as silence.
      this.processed.pushZeros(RNNOISE_FRAME);
    } else {
      const prev = this.gate.gain;
      const next = this.gate.step(Math.max(this.heldProb, prob));
      const h = this.held;
      for (let i = 0; i < RNNOISE_FRAME; i++) {
        const g = prev + ((next - prev) * (i + 1)) / RNNOISE_FRAME;
        this.processed.pushValue(h[i]! * g);
      }
    }
    this.held.set(f);
    this.heldProb = prob;
  }
}
