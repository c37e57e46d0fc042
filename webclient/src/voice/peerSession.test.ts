import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { FakePeerConnection } from './fakePeerConnection';
import { PeerSession } from './peerSession';
import { NetworkWatch, WAKE_CHECK_MS, WAKE_GAP_MS } from './room/networkWatch';

beforeEach(() => vi.useFakeTimers());
afterEach(() => vi.useRealTimers());

const session = (current: () => boolean = () => true) =>
  new PeerSession('p1', new FakePeerConnection() as unknown as RTCPeerConnection, false, current);

describe('peer session timers', () => {
  it.each([
    ['runs while the session is the room’s', true, false, 1],
    ['skips once the room replaced the session', false, false, 0],
    ['skips once disposed', true, true, 0],
  ])('%s', (_n, current, dispose, runs) => {
    const s = session(() => current);
    const fn = vi.fn();
    s.after(100, fn);
    s.debounceBitrates(100, fn);
    if (dispose) s.dispose();
    vi.advanceTimersByTime(1000);
    expect(fn).toHaveBeenCalledTimes(runs * 2);
  });

  it('bit rates follow the last change only', () => {
    const s = session();
    const first = vi.fn();
    const last = vi.fn();
    s.debounceBitrates(400, first);
    vi.advanceTimersByTime(300);
    s.debounceBitrates(400, last);
    vi.advanceTimersByTime(400);
    expect([first.mock.calls.length, last.mock.calls.length]).toEqual([0, 1]);
  });

  it('dispose stops the watchdog and leaves no timer behind', () => {
    const s = session();
    const tick = vi.fn();
    s.startWatchdog(500, tick);
    vi.advanceTimersByTime(1000);
    s.dispose();
    vi.advanceTimersByTime(5000);
    expect(tick).toHaveBeenCalledTimes(2);
    expect(s.watchdogRunning).toBe(false);
    expect(vi.getTimerCount()).toBe(0);
  });
});

describe('network watch', () => {
  it.each([
    ['a steady clock is no change', 0, 0],
    ['a clock that jumped (sleep) is a change', WAKE_GAP_MS + 1, 1],
  ])('%s', (_n, jump, changes) => {
    let t = 0;
    const changed = vi.fn();
    const w = new NetworkWatch(changed, () => t);
    t += WAKE_CHECK_MS + jump;
    vi.advanceTimersByTime(WAKE_CHECK_MS);
    expect(changed).toHaveBeenCalledTimes(changes);
    w.dispose();
    expect(vi.getTimerCount()).toBe(0);
  });

  it('reports the browser coming back online until disposed', () => {
    const changed = vi.fn();
    const w = new NetworkWatch(changed, () => 0);
    window.dispatchEvent(new Event('online'));
    w.dispose();
    window.dispatchEvent(new Event('online'));
    expect(changed).toHaveBeenCalledTimes(1);
  });
});
