import { describe, expect, it } from 'vitest';
import { holdOffMs, RelayManager, type PollInput } from './relayManager';

const base: Omit<PollInput, 'now'> = {
  lossPct: 0,
  rttMs: 40,
  path: 'direct',
  carriesMedia: false,
  carriesScreen: false,
  relayOnly: false,
  relayKnown: true,
};
const good = (now: number, over: Partial<PollInput> = {}): PollInput => ({ ...base, now, ...over });
const bad = (now: number, over: Partial<PollInput> = {}): PollInput => ({
  ...base,
  now,
  lossPct: 9,
  ...over,
});

describe('relay manager', () => {
  it.each([
    ['loss 8 %', { lossPct: 8 }],
    ['rtt 450 ms', { rttMs: 450 }],
    ['forced degradation', { forcedBad: true }],
  ])('two bad polls on direct (%s) switch to relay', (_n, over) => {
    const m = new RelayManager();
    expect(m.poll('p', good(0, over))).toEqual({ kind: 'none' });
    expect(m.poll('p', good(2000, over))).toEqual({ kind: 'to-relay', reason: 'degraded' });
  });

  it('a good poll in between resets the streak', () => {
    const m = new RelayManager();
    m.poll('p', bad(0));
    m.poll('p', good(2000));
    expect(m.poll('p', bad(4000)).kind).toBe('none');
    expect(m.poll('p', bad(6000)).kind).toBe('to-relay');
  });

  it.each([
    ['screen or camera media', { carriesMedia: true }],
    ['already relay-only', { relayOnly: true }],
    ['no relay known', { relayKnown: false }],
  ])('does not switch with %s', (_n, over) => {
    const m = new RelayManager();
    m.poll('p', bad(0, over));
    expect(m.poll('p', bad(2000, over)).kind).toBe('none');
  });

  it('returns to direct after the hold-off; bad polls restart the period', () => {
    const m = new RelayManager();
    m.noteSwitchToRelay('p', 'slow', 0);
    expect(m.poll('p', good(44_000, { path: 'turn' })).kind).toBe('none');
    expect(m.poll('p', bad(44_500, { path: 'turn' })).kind).toBe('none');
    expect(m.poll('p', good(89_000, { path: 'turn' })).kind).toBe('none');
    expect(m.poll('p', good(89_500, { path: 'turn' })).kind).toBe('to-direct');
  });

  it('doubles the hold-off for each fall-back within 120 s of returning, and forgets after 120 s direct', () => {
    const m = new RelayManager();
    let t = 0;
    const cycle = (expectedHold: number, directFor: number) => {
      // two bad polls on direct
      m.poll('p', bad(t));
      t += 2000;
      expect(m.poll('p', bad(t)).kind).toBe('to-relay');
      const start = t;
      t = start + expectedHold - 1;
      expect(m.poll('p', good(t, { path: 'turn' })).kind).toBe('none');
      t = start + expectedHold;
      expect(m.poll('p', good(t, { path: 'turn' })).kind).toBe('to-direct');
      t += directFor;
    };
    cycle(45_000, 10_000); // first fall-back
    cycle(90_000, 10_000); // second, 12 s after returning
    cycle(180_000, 130_000); // third: doubled again; then 130 s on direct
    m.poll('p', good(t)); // a poll after 120 s of direct clears the count
    t += 2000;
    cycle(45_000, 0);
  });

  it('caps the hold-off at 8 minutes', () => {
    expect([0, 1, 2, 3, 4, 5, 9].map(holdOffMs)).toEqual([
      45_000, 90_000, 180_000, 360_000, 480_000, 480_000, 480_000,
    ]);
  });

  it('retries direct from a relay-only configuration after 90 s × (attempts + 1), three times', () => {
    const m = new RelayManager();
    const p = (now: number) => ({ now, path: 'turn' as const, relayOnly: true, carriesScreen: false });
    expect(m.relayOnlyRetryDue('p', p(0))).toBe(false);
    expect(m.relayOnlyRetryDue('p', p(89_999))).toBe(false);
    expect(m.relayOnlyRetryDue('p', p(90_000))).toBe(true);
    expect(m.relayOnlyRetryDue('p', p(100_000))).toBe(false); // a new period starts
    expect(m.relayOnlyRetryDue('p', p(279_999))).toBe(false);
    expect(m.relayOnlyRetryDue('p', p(280_000))).toBe(true);
    m.relayOnlyRetryDue('p', p(300_000));
    expect(m.relayOnlyRetryDue('p', p(570_000))).toBe(true);
    m.relayOnlyRetryDue('p', p(600_000));
    expect(m.relayOnlyRetryDue('p', p(10_000_000))).toBe(false);
  });

  it('does not retry a relay-only pair that carries a screen', () => {
    const m = new RelayManager();
    const p = (now: number) => ({ now, path: 'turn' as const, relayOnly: true, carriesScreen: true });
    m.relayOnlyRetryDue('p', p(0));
    expect(m.relayOnlyRetryDue('p', p(200_000))).toBe(false);
  });
});
