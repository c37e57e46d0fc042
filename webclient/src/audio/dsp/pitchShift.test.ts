import { describe, expect, it } from 'vitest';
import { PitchShiftCore } from './pitchShift';
import { runBlocks, sine } from './testSignals';

/** Strongest frequency by a Goertzel scan, 5 Hz steps. */
function dominant(x: Float32Array, rate: number, lo: number, hi: number): number {
  let best = 0;
  let bestF = 0;
  for (let f = lo; f <= hi; f += 5) {
    const w = (2 * Math.PI * f) / rate;
    const c = 2 * Math.cos(w);
    let s1 = 0;
    let s2 = 0;
    for (const v of x) {
      const s0 = v + c * s1 - s2;
      s2 = s1;
      s1 = s0;
    }
    const p = s1 * s1 + s2 * s2 - c * s1 * s2;
    if (p > best) {
      best = p;
      bestF = f;
    }
  }
  return bestF;
}

describe('pitch shifter', () => {
  it('uses grains of 40 ms, at least 256 samples', () => {
    expect(new PitchShiftCore(48_000).grain).toBe(1920);
    expect(new PitchShiftCore(44_100).grain).toBe(1764);
    expect(new PitchShiftCore(3000).grain).toBe(256);
  });

  it.each([
    ['deep', 2 ** (-5 / 12)],
    ['high', 2 ** (6 / 12)],
    ['alien', 2 ** (3 / 12)],
    ['unity', 1],
  ])('%s: shifts a 400 Hz tone by the ratio', (_name, ratio) => {
    const rate = 48_000;
    const core = new PitchShiftCore(rate, ratio);
    const out = runBlocks(sine(400, rate, rate), 128, (i, o) => core.process(i, o));
    const f = dominant(out.subarray(rate / 4), rate, 150, 900);
    expect(Math.abs(f - 400 * ratio)).toBeLessThanOrEqual(6);
  });

  it('the deep effect ratio is 0.7491535', () => {
    expect(2 ** (-5 / 12)).toBeCloseTo(0.7491535, 7);
  });

  it('clamps the ratio to 0.5..2', () => {
    expect([0.1, 3, Number.NaN, 1.2].map(PitchShiftCore.clampRatio)).toEqual([0.5, 2, 1, 1.2]);
  });
});
