import { readFileSync } from 'node:fs';
import { describe, expect, it } from 'vitest';
import { RNNOISE_FRAME, RnnoiseGateCore, VoiceGate, type FrameDenoiser } from './rnnoiseGate';
import { createRnnoise } from './rnnoiseWasm';
import { noise, runBlocks, sine, voiced } from './testSignals';

/** Leaves the samples alone and reports scripted voice probabilities, one per frame. */
class ScriptedDenoiser implements FrameDenoiser {
  frameSize = RNNOISE_FRAME;
  frames: Float32Array[] = [];
  private i = 0;
  constructor(private readonly probs: number[] = []) {}
  processFrame(frame: Float32Array): number {
    this.frames.push(Float32Array.from(frame));
    return this.probs[this.i++] ?? 0;
  }
  destroy(): void {}
}

const ramp = (n: number) => Float32Array.from({ length: n }, (_, i) => ((i % 1000) + 1) / 2000);

describe('RNNoise gate framing', () => {
  it('passes input through until the instance is ready, and silence without input', () => {
    const core = new RnnoiseGateCore({ sampleRate: 48_000, gate: false });
    const out = new Float32Array(128);
    core.process(ramp(128), out);
    expect(out).toEqual(ramp(128));
    core.process(undefined, out);
    expect(out.every((v) => v === 0)).toBe(true);
  });

  it.each([128, 100, 480, 1000, 37])('lags exactly one frame with quanta of %i, scaling by 32768', (q) => {
    const core = new RnnoiseGateCore({ sampleRate: 48_000, gate: false });
    const d = new ScriptedDenoiser();
    core.attach(d);
    const input = ramp(4800);
    const out = runBlocks(input, q, (i, o) => core.process(i, o));
    for (let i = 0; i < RNNOISE_FRAME; i++) expect(out[i]).toBe(0);
    for (let i = RNNOISE_FRAME; i < input.length; i++)
      expect(out[i]).toBeCloseTo(input[i - RNNOISE_FRAME]!, 6);
    expect(d.frames[0]![9]).toBeCloseTo(input[9]! * 32768, 2);
  });

  it('refuses an instance with another frame size', () => {
    const core = new RnnoiseGateCore({ sampleRate: 48_000, gate: true });
    const d = new ScriptedDenoiser();
    d.frameSize = 512;
    expect(() => core.attach(d)).toThrow(/frame size/);
    expect(core.ready).toBe(false);
  });

  it('at 44100 Hz resamples to 48000 and back: one output per input, continuous after warm-up', () => {
    const rate = 44_100;
    const core = new RnnoiseGateCore({ sampleRate: rate, gate: false });
    const d = new ScriptedDenoiser();
    core.attach(d);
    const input = sine(440, rate, rate, 0.5);
    const out = runBlocks(input, 128, (i, o) => core.process(i, o));
    expect(out).toHaveLength(input.length);
    // find the constant delay by matching against the input
    const warm = 2000;
    let bestLag = -1;
    let bestErr = Infinity;
    for (let lag = 400; lag < 700; lag++) {
      let err = 0;
      for (let i = warm; i < warm + 400; i++) err += Math.abs(out[i]! - input[i - lag]!);
      if (err < bestErr) {
        bestErr = err;
        bestLag = lag;
      }
    }
    expect(bestLag).toBeGreaterThanOrEqual(441);
    expect(bestLag).toBeLessThan(460);
    let maxErr = 0;
    for (let i = warm; i < input.length; i++)
      maxErr = Math.max(maxErr, Math.abs(out[i]! - input[i - bestLag]!));
    // linear interpolation of a 440 Hz tone twice over: small error, no dropped or doubled samples
    expect(maxErr).toBeLessThan(0.02);
    // and 48 kHz frames were really produced: one second gives 100 frames
    expect(d.frames.length).toBeGreaterThanOrEqual(99);
  });
});

describe('RNNoise voice gate', () => {
  it('opens at 0.6, stays open through 7 quiet frames and closes on the 8th', () => {
    const g = new VoiceGate();
    const seq = [0.59, 0.6, 0.1, 0.1, 0.1, 0.1, 0.1, 0.1, 0.1, 0.1];
    const open = seq.map((p) => (g.step(p), g.open));
    expect(open).toEqual([false, true, true, true, true, true, true, true, true, false]);
  });

  it('a frame at 0.45 resets the count of quiet frames', () => {
    const g = new VoiceGate();
    g.step(0.9);
    for (let i = 0; i < 7; i++) g.step(0.44);
    g.step(0.45);
    for (let i = 0; i < 7; i++) g.step(0.2);
    expect(g.open).toBe(true);
    g.step(0.2);
    expect(g.open).toBe(false);
  });

  it('moves the gain with 0.85 towards open and 0.35 towards closed', () => {
    const g = new VoiceGate();
    expect(g.step(0.9)).toBeCloseTo(0.85, 9);
    expect(g.step(0.9)).toBeCloseTo(0.9775, 9);
    for (let i = 0; i < 7; i++) g.step(0);
    expect(g.step(0)).toBeCloseTo(0.9775 * 0.65 * 0.65 ** 0 * 1, 1); // closes on the 8th frame
  });

  it('uses one frame of look-ahead, silences the first frame and ramps across the frame', () => {
    const core = new RnnoiseGateCore({ sampleRate: 48_000, gate: true });
    // frame 0 quiet, frame 1 speech: frame 0 is already let through by the look-ahead
    core.attach(new ScriptedDenoiser([0, 0.9, 0.9, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0]));
    const input = new Float32Array(RNNOISE_FRAME * 12).fill(0.5);
    const out = runBlocks(input, 128, (i, o) => core.process(i, o));
    const frame = (k: number) => out.subarray((k + 1) * RNNOISE_FRAME, (k + 2) * RNNOISE_FRAME);
    // output frame k (after the framing lag) holds the gated input frame k-1; output frame 0 is silent
    expect(frame(0).every((v) => v === 0)).toBe(true);
    const f1 = frame(1); // input frame 0, decision max(0, 0.9): opens, gain 0 -> 0.85
    expect(f1[0]).toBeCloseTo((0.5 * 0.85) / RNNOISE_FRAME, 6);
    expect(f1[RNNOISE_FRAME - 1]).toBeCloseTo(0.5 * 0.85, 6);
    expect(f1[239]).toBeCloseTo(0.5 * 0.85 * 0.5, 6);
  });
});

describe('RNNoise WebAssembly build', () => {
  const bytes = readFileSync('node_modules/@jitsi/rnnoise-wasm/dist/rnnoise.wasm');

  it('instantiates synchronously from bytes and separates a voiced signal from noise', () => {
    const rnn = createRnnoise(bytes);
    expect(rnn.frameSize).toBe(480);
    const core = new RnnoiseGateCore({ sampleRate: 48_000, gate: false });
    core.attach(rnn);
    const probs: number[] = [];
    const feed = (sig: Float32Array) =>
      runBlocks(sig, 128, (i, o) => {
        core.process(i, o);
        probs.push(core.lastProbability);
      });
    const outNoise = feed(noise(48_000, 0.05));
    const noiseProb = Math.max(...probs.slice(-50));
    probs.length = 0;
    feed(voiced(48_000, 48_000, 0.3));
    const voicedProb = probs.slice(-50).reduce((a, b) => a + b, 0) / 50;
    expect(outNoise.every(Number.isFinite)).toBe(true);
    expect(noiseProb).toBeLessThan(0.5);
    expect(noiseProb).toBeGreaterThanOrEqual(0);
    expect(voicedProb).toBeGreaterThan(noiseProb);
    // white noise is suppressed strongly
    let inE = 0;
    let outE = 0;
    const n = noise(48_000, 0.05);
    for (let i = 24_000; i < 48_000; i++) {
      inE += n[i - 480]! ** 2;
      outE += outNoise[i]! ** 2;
    }
    expect(outE).toBeLessThan(inE * 0.5);
    core.destroy();
  });

  it('rejects bytes that are not the expected build', () => {
    expect(() => createRnnoise(new Uint8Array([0, 97, 115, 109, 1, 0, 0, 0]))).toThrow();
  });
});
