import { describe, expect, it } from 'vitest';
import { DspNsCore, NS_DELAY } from './dspNs';
import { add, energy, noise, runBlocks, sine, voiced } from './testSignals';

const RATE = 48_000;

describe('classic suppressor', () => {
  it('documents a delay of 384 + 768 samples', () => {
    expect(NS_DELAY).toBe(1152);
  });

  it.each([
    ['tone', sine(700, RATE, RATE, 0.4)],
    ['noise', noise(RATE, 0.2)],
    ['voiced + noise', add(voiced(RATE, RATE), noise(RATE, 0.05))],
  ])('strength 0 passes %s unchanged with the documented delay', (_name, input) => {
    const core = new DspNsCore(RATE, 0);
    const out = runBlocks(input, 128, (i, o) => core.process(i, o));
    for (let i = 0; i < NS_DELAY; i++) expect(Math.abs(out[i]!)).toBeLessThan(1e-9);
    let maxErr = 0;
    for (let i = NS_DELAY; i < input.length; i++)
      maxErr = Math.max(maxErr, Math.abs(out[i]! - input[i - NS_DELAY]!));
    expect(maxErr).toBeLessThan(1e-5);
  });

  it('attenuates steady noise', () => {
    const input = noise(2 * RATE, 0.05);
    const core = new DspNsCore(RATE, 0.7);
    const out = runBlocks(input, 128, (i, o) => core.process(i, o));
    const from = RATE; // after the estimate settled
    const ratio = energy(out, from + NS_DELAY) / energy(input, from, input.length - NS_DELAY);
    expect(ratio).toBeLessThan(0.1);
  });

  it('keeps the energy of a voiced signal over a noise floor', () => {
    const n = 3 * RATE;
    const bg = noise(n, 0.02, 777);
    const speech = voiced(RATE, n, 0.3);
    // one second of noise alone to learn the floor, then speech over it
    const input = Float32Array.from(bg, (v, i) => v + (i >= RATE ? speech[i]! : 0));
    const core = new DspNsCore(RATE, 0.7);
    const out = runBlocks(input, 128, (i, o) => core.process(i, o));
    const from = RATE + RATE / 2;
    const outE = energy(out, from + NS_DELAY, n);
    const speechE = energy(speech, from, n - NS_DELAY);
    expect(outE / speechE).toBeGreaterThan(0.8);
    expect(outE / speechE).toBeLessThan(1.2);
    expect(core.lastFlags.voiced).toBe(true);
  });

  it('changing the strength takes effect on the running stream', () => {
    const input = noise(RATE, 0.05);
    const core = new DspNsCore(RATE, 0);
    const out = runBlocks(input, 128, (i, o) => {
      core.process(i, o);
      core.strength = 1;
    });
    expect(energy(out, RATE / 2)).toBeLessThan(energy(input, RATE / 2 - NS_DELAY, RATE - NS_DELAY) * 0.1);
  });
});
