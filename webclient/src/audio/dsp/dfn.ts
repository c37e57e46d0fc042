// The DeepFilterNet stage around the runtime's frame interface: ring buffers between render
// quanta and model frames, pass-through until ready, a pause gate that mutes the room between
// phrases, and overload detection so the page can fall back to RNNoise.

import { FloatFifo } from './fifo';

/** The runtime's documented interface (its WebAssembly build exports these four functions). */
export interface DfnRuntime {
  df_create(model: Uint8Array, attenLimDb: number): number;
  df_get_frame_length(state: number): number;
  df_process_frame(state: number, input: Float32Array): Float32Array;
  df_set_atten_lim(state: number, limDb: number): void;
}

export interface PauseGateOptions {
  extraDb: number;
  lookaheadFrames: number;
  hangoverFrames: number;
  releaseDbPerFrame: number;
  thresholdDb: number;
  maxSpeechAttenDb: number;
  minSpeechFrames: number;
}

export interface DfnOptions {
  attenLimDb: number;
  passThroughUntilReady: boolean;
  maxLoad: number;
  reportLoad: boolean;
  pauseGate: PauseGateOptions | null;
}

export type DfnMessage =
  | { type: 'ready' }
  | { type: 'error'; message: string }
  | { type: 'overload'; load: number }
  | { type: 'load'; load: number };

export const DFN_RATE = 48_000;
const RING = 4096;
const LOAD_WINDOW_FRAMES = 200;
const SILENCE_DB = -90;

function levelDb(x: Float32Array): number {
  let s = 0;
  for (let i = 0; i < x.length; i++) s += x[i]! * x[i]!;
  const rms = Math.sqrt(s / Math.max(1, x.length));
  return rms > 0 ? 20 * Math.log10(rms) : -200;
}

/** Options the chain passes for its two configurations (with or without the RNNoise gate). */
export function dfnOptionsFor(gatePlanned: boolean): DfnOptions {
  const limit = gatePlanned ? 45 : 40;
  return {
    attenLimDb: limit,
    passThroughUntilReady: true,
    maxLoad: 0.65,
    reportLoad: false,
    pauseGate: gatePlanned
      ? null
      : {
          extraDb: 80 - limit,
          lookaheadFrames: 2,
          hangoverFrames: 10,
          releaseDbPerFrame: 0.6,
          thresholdDb: 10,
          maxSpeechAttenDb: Math.min(15, limit - 5),
          minSpeechFrames: 2,
        },
  };
}

export class PauseGate {
  private floor: number | null = null;
  private readonly recentIn: number[] = [];
  private run = 0;
  private hold = 0;
  gainDb: number;
  private readonly delay: Float32Array[] = [];

  constructor(private readonly o: PauseGateOptions) {
    this.gainDb = -o.extraDb;
  }

  /** Gates one denoised frame in place (delayed by the look-ahead); `input` is the raw frame. */
  process(input: Float32Array, denoised: Float32Array): boolean {
    const o = this.o;
    const inDb = levelDb(input);
    const outDb = levelDb(denoised);
    this.recentIn.push(inDb);
    if (this.recentIn.length > 4) this.recentIn.shift();
    const silent = outDb <= SILENCE_DB;
    let speech = false;
    if (!silent) {
      if (this.floor === null) this.floor = outDb;
      const loudestIn = Math.max(...this.recentIn);
      speech = outDb > this.floor + o.thresholdDb && loudestIn - outDb <= o.maxSpeechAttenDb;
      this.floor = outDb < this.floor ? outDb : Math.min(outDb, this.floor + 0.1);
    }
    this.run = speech ? this.run + 1 : 0;
    let held: boolean;
    if (this.run >= o.minSpeechFrames) {
      this.hold = o.lookaheadFrames + o.hangoverFrames;
      held = true;
    } else if (this.hold > 0) {
      this.hold -= 1;
      held = true;
    } else {
      held = false;
    }
    const prev = this.gainDb;
    const next = held
      ? Math.min(0, prev + o.extraDb / Math.max(1, o.lookaheadFrames))
      : Math.max(-o.extraDb, prev - o.releaseDbPerFrame);
    this.gainDb = next;
    // Delay the audio by the look-ahead so the gate opens before the speech it saw coming.
    this.delay.push(Float32Array.from(denoised));
    const frame = this.delay.length > o.lookaheadFrames ? this.delay.shift()! : null;
    const n = denoised.length;
    for (let i = 0; i < n; i++) {
      const db = prev + ((next - prev) * (i + 1)) / n;
      denoised[i] = frame ? frame[i]! * 10 ** (db / 20) : 0;
    }
    return speech;
  }
}

export class DfnCore {
  private runtime: DfnRuntime | null = null;
  private state = 0;
  private frameLen = 0;
  private readonly inRing = new FloatFifo(RING);
  private readonly outRing = new FloatFifo(RING);
  private frameIn = new Float32Array(0);
  private readonly gate: PauseGate | null;
  private failed = false;
  private disposed = false;
  private windowFrames = 0;
  private windowMs = 0;
  private overWindows = 0;
  private overloadSent = false;

  constructor(
    private readonly opts: DfnOptions,
    private readonly sampleRate: number,
    private readonly post: (m: DfnMessage) => void,
    private readonly clock: () => number = () => Date.now(),
  ) {
    this.gate = opts.pauseGate ? new PauseGate(opts.pauseGate) : null;
  }

  /** Creates the model state; reports "ready" or "error". */
  start(runtime: DfnRuntime, model: Uint8Array): void {
    try {
      if (this.sampleRate !== DFN_RATE)
        throw new Error(`DeepFilterNet needs 48000 Hz, got ${this.sampleRate}`);
      const state = runtime.df_create(model, this.opts.attenLimDb);
      const len = runtime.df_get_frame_length(state);
      if (!Number.isInteger(len) || len <= 0 || len > RING / 2) throw new Error(`bad frame length ${len}`);
      this.runtime = runtime;
      this.state = state;
      this.frameLen = len;
      this.frameIn = new Float32Array(len);
      this.outRing.pushZeros(len);
      this.post({ type: 'ready' });
    } catch (e) {
      this.fail(e);
    }
  }

  setAttenLimit(db: number): void {
    if (this.runtime) this.runtime.df_set_atten_lim(this.state, db);
  }

  dispose(): void {
    this.disposed = true;
    this.runtime = null;
  }

  get isDisposed(): boolean {
    return this.disposed;
  }

  private fail(e: unknown): void {
    this.failed = true;
    this.runtime = null;
    this.post({ type: 'error', message: e instanceof Error ? e.message : String(e) });
  }

  process(input: Float32Array | undefined, output: Float32Array): void {
    const n = output.length;
    if (!this.runtime || this.failed || this.disposed) {
      if (input && (this.opts.passThroughUntilReady || this.failed)) output.set(input.subarray(0, n));
      else output.fill(0);
      return;
    }
    if (input) this.inRing.push(input, 0, n);
    else this.inRing.pushZeros(n);
    const len = this.frameLen;
    while (this.inRing.length >= len && this.runtime) {
      this.inRing.pull(this.frameIn, 0, len);
      const t0 = this.clock();
      let out: Float32Array;
      try {
        out = this.runtime.df_process_frame(this.state, this.frameIn);
        if (!(out instanceof Float32Array) || out.length !== len) throw new Error('bad frame from the model');
      } catch (e) {
        this.fail(e);
        if (input) output.set(input.subarray(0, n));
        else output.fill(0);
        return;
      }
      if (this.gate) {
        out = out === this.frameIn ? Float32Array.from(out) : out;
        this.gate.process(this.frameIn, out);
      }
      this.outRing.push(out);
      this.account(this.clock() - t0);
    }
    const got = this.outRing.pull(output, 0, n);
    if (got < n) output.fill(0, got);
  }

  private account(ms: number): void {
    this.windowMs += ms;
    this.windowFrames += 1;
    if (this.windowFrames < LOAD_WINDOW_FRAMES) return;
    const realMs = (LOAD_WINDOW_FRAMES * this.frameLen * 1000) / DFN_RATE;
    const load = this.windowMs / realMs;
    this.windowFrames = 0;
    this.windowMs = 0;
    if (this.opts.reportLoad) this.post({ type: 'load', load });
    this.overWindows = load > this.opts.maxLoad ? this.overWindows + 1 : 0;
    if (this.overWindows >= 2 && !this.overloadSent) {
      this.overloadSent = true;
      this.post({ type: 'overload', load });
    }
  }
}
