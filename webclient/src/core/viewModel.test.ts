import { describe, expect, it } from 'vitest';
import { FakeClock } from './fakeClock';
import { Countdown } from './viewModel';

describe('countdown', () => {
  it.each([
    ['counts down a second a tick and stops at zero', 3, 5_000, 0, 0],
    ['part of the way', 60, 2_500, 58, 1],
    ['nothing to count', 0, 1_000, 0, 0],
    ['a negative start is zero', -4, 0, 0, 0],
  ])('%s', (_n, seconds, ms, left, pending) => {
    const clock = new FakeClock();
    const c = new Countdown(seconds, clock);
    clock.advance(ms);
    expect(c.snapshot.left).toBe(left);
    expect(clock.pending).toBe(pending);
  });

  it('restart replaces the running count instead of adding a second ticker', () => {
    const clock = new FakeClock();
    const c = new Countdown(10, clock);
    clock.advance(4_000);
    c.restart(60);
    expect(clock.pending).toBe(1);
    clock.advance(1_000);
    expect(c.snapshot.left).toBe(59);
  });

  it('dispose stops the timer and the notifications', () => {
    const clock = new FakeClock();
    const c = new Countdown(10, clock);
    let seen = 0;
    c.subscribe(() => seen++);
    clock.advance(1_000);
    c.dispose();
    clock.advance(5_000);
    expect([seen, c.snapshot.left, clock.pending]).toEqual([1, 9, 0]);
  });
});
