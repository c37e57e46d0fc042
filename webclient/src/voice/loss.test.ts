import { describe, expect, it } from 'vitest';
import { isLossyNetwork, lossBucket, lossNeedsReapply, LossyWindow, smoothLoss } from './loss';

const wired = { phoneApp: false };

describe('loss smoothing', () => {
  it.each([
    // previous, measured, remote fraction, smoothed
    [0, 0, null, 0],
    [0, 10, null, 5],
    [5, 10, null, 7.5],
    [7.5, 0, 0.2, 13.8],
    [4, 2, 0.01, 3],
    [3.33, 0, null, 1.7],
    [0, Number.NaN, null, 0],
  ])('prev %f measured %f remote %s -> %f', (prev, measured, remote, expected) => {
    expect(smoothLoss(prev, measured, remote)).toBe(expected);
  });

  it.each([
    [0, 3.9, false],
    [3.9, 4, true],
    [4, 4.9, false],
    [4.9, 5, true],
    [5, 9.9, false],
    [9.9, 10, true],
    [12, 30, false],
    [10, 3, true],
  ])('re-apply %f -> %f: %s', (a, b, expected) => {
    expect(lossNeedsReapply(a, b)).toBe(expected);
  });

  it('buckets', () => {
    expect([0, 3.9, 4, 9.9, 10].map(lossBucket)).toEqual([0, 0, 1, 1, 2]);
  });
});

describe('lossy mode', () => {
  it.each([
    [{ phoneApp: true }, true],
    [{ phoneApp: false, type: 'cellular' }, true],
    [{ phoneApp: false, type: 'wifi', effectiveType: '4g' }, false],
    [{ phoneApp: false, effectiveType: '3g' }, true],
    [{ phoneApp: false, effectiveType: 'slow-2g' }, true],
    [{ phoneApp: false }, false],
  ])('network %o -> %s', (net, lossy) => {
    expect(isLossyNetwork(net)).toBe(lossy);
  });

  it('holds 60 s after a smoothed loss of 3 % and reports only the entry', () => {
    const w = new LossyWindow();
    expect(w.note(2.9, 0, wired)).toBe(false);
    expect(w.active(0, wired)).toBe(false);
    expect(w.note(3, 1000, wired)).toBe(true);
    expect(w.active(60_999, wired)).toBe(true);
    expect(w.note(4, 30_000, wired)).toBe(false); // already on: no second renegotiation
    expect(w.active(89_999, wired)).toBe(true);
    expect(w.active(90_000, wired)).toBe(false);
    expect(w.note(3, 100_000, wired)).toBe(true);
  });

  it('a lossy network does not count as an entry', () => {
    const w = new LossyWindow();
    expect(w.note(5, 0, { phoneApp: true })).toBe(false);
  });
});
