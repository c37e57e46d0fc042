import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { FakePeerConnection, FakeSender } from '../fakePeerConnection';
import type { PeerLink } from '../peer';
import { PeerSession } from '../peerSession';
import { RELAY_BASE_HOLD_MS } from '../relayManager';
import type { StatsCounters, StatsSample } from '../stats';
import { CONNECT_TIMEOUT_MS, DISCONNECT_WINDOW_MS, PeerHealth } from './peerHealth';

beforeEach(() => vi.useFakeTimers());
afterEach(() => vi.useRealTimers());

function pair(opts: { polite?: boolean; relayOnly?: boolean; relayKnown?: boolean } = {}) {
  const pc = new FakePeerConnection();
  const p = new PeerSession('a', pc as unknown as RTCPeerConnection, opts.relayOnly ?? false);
  const link = {
    polite: opts.polite ?? false,
    restartIce: vi.fn(),
    resendOffer: vi.fn(() => true),
    reattachTracks: vi.fn(async () => {}),
    close: vi.fn(),
  };
  p.link = link as unknown as PeerLink;
  const relayed: boolean[] = [];
  let refreshing: Promise<void> = Promise.resolve();
  const deps = {
    iceConfig: (relayOnly: boolean): RTCConfiguration => ({
      iceTransportPolicy: relayOnly && (opts.relayKnown ?? true) ? 'relay' : 'all',
    }),
    refreshRelays: vi.fn(() => refreshing),
    sendRelay: (_p: PeerSession, on: boolean) => relayed.push(on),
    reset: vi.fn(),
    giveUp: vi.fn(),
    peers: () => [p],
    now: () => Date.now(),
    report: () => {},
  };
  const health = new PeerHealth(deps);
  const seen = () => ({
    relayed,
    policy: pc.config.iceTransportPolicy ?? null,
    restarts: link.restartIce.mock.calls.length,
  });
  return {
    p,
    pc,
    link,
    deps,
    health,
    seen,
    holdRefresh: () => {
      let release = () => {};
      refreshing = new Promise((r) => (release = r));
      return () => release();
    },
  };
}

const sample = (o: Partial<StatsSample> = {}): StatsSample => ({
  rttMs: 40,
  path: 'direct',
  jitterMs: null,
  lossPct: 0,
  remoteFractionLost: null,
  e2eMs: 0,
  counters: {} as StatsCounters,
  outBytesGrew: true,
  ...o,
});

describe('peer health: a connection that does not come up', () => {
  it.each([
    [
      'the impolite side moves onto the relay',
      false,
      false,
      { relayed: [true], policy: 'relay', restarts: 1 },
    ],
    ['the polite side leaves it to the other side', true, false, { relayed: [], policy: null, restarts: 0 }],
    [
      'a relay-only one takes fresh relays and restarts',
      false,
      true,
      { relayed: [], policy: 'relay', restarts: 1 },
    ],
  ])('%s', async (_n, polite, relayOnly, expected) => {
    const { health, seen, deps, p } = pair({ polite, relayOnly });
    health.watch(p);
    await vi.advanceTimersByTimeAsync(CONNECT_TIMEOUT_MS - 1);
    expect(seen().restarts).toBe(0);
    await vi.advanceTimersByTimeAsync(1);
    expect(seen()).toEqual(expected);
    expect(deps.refreshRelays).toHaveBeenCalledTimes(expected.restarts);
  });

  it('a connection that connected in time is left alone', async () => {
    const { health, seen, p, pc } = pair();
    health.watch(p);
    pc.connectionState = 'connected';
    health.connected(p);
    await vi.advanceTimersByTimeAsync(CONNECT_TIMEOUT_MS * 2);
    expect(seen()).toEqual({ relayed: [], policy: null, restarts: 0 });
  });

  it.each([
    ['ICE never started: the pair starts over', 'new', 1, []],
    ['ICE is checking: the pair moves onto the relay', 'checking', 0, [true]],
  ] as const)('watchdog, stable without connecting for 2 s — %s', async (_n, ice, resets, relayed) => {
    const { health, seen, deps, p, pc } = pair();
    pc.remoteDescription = { type: 'answer', sdp: 'x' };
    pc.iceConnectionState = ice;
    health.watch(p);
    await vi.advanceTimersByTimeAsync(3999);
    expect([deps.reset.mock.calls.length, seen().relayed]).toEqual([0, []]);
    await vi.advanceTimersByTimeAsync(1);
    expect([deps.reset.mock.calls.length, seen().relayed]).toEqual([resets, relayed]);
    expect(p.watchdogRunning).toBe(false);
  });

  it('watchdog: the polite side re-sends its offer every 8 checks', async () => {
    const { health, link, p } = pair({ polite: true });
    health.watch(p);
    await vi.advanceTimersByTimeAsync(2000 + 7 * 500 - 1);
    expect(link.resendOffer).not.toHaveBeenCalled();
    await vi.advanceTimersByTimeAsync(1 + 8 * 500);
    expect(link.resendOffer).toHaveBeenCalledTimes(2);
  });

  it('a pair dropped while the relay list was being fetched is not touched', async () => {
    const { health, seen, p, holdRefresh } = pair();
    const release = holdRefresh();
    health.watch(p);
    await vi.advanceTimersByTimeAsync(CONNECT_TIMEOUT_MS);
    expect(seen().relayed).toEqual([true]);
    p.dispose();
    release();
    await vi.advanceTimersByTimeAsync(0);
    expect(seen()).toEqual({ relayed: [true], policy: null, restarts: 0 });
  });
});

describe('peer health: a dropped connection', () => {
  it.each([
    // name, polite, relay known, earlier drops, gap before the last drop, wait, expected
    [
      'impolite, relay known: onto the relay',
      false,
      true,
      0,
      0,
      300,
      { relayed: [true], policy: 'relay', restarts: 1 },
    ],
    ['impolite, no relay: ICE restart', false, false, 0, 0, 1000, { relayed: [], policy: null, restarts: 1 }],
    ['polite: ICE restart', true, true, 0, 0, 3000, { relayed: [], policy: null, restarts: 1 }],
    [
      'polite, third drop in a minute: relay-only',
      true,
      true,
      2,
      0,
      3000,
      { relayed: [], policy: 'relay', restarts: 1 },
    ],
    [
      'polite, earlier drops over a minute ago: ICE restart',
      true,
      true,
      2,
      DISCONNECT_WINDOW_MS,
      3000,
      { relayed: [], policy: null, restarts: 1 },
    ],
  ])('%s', async (_n, polite, relayKnown, earlier, gap, wait, expected) => {
    const { health, seen, p, pc } = pair({ polite, relayKnown });
    pc.connectionState = 'connected'; // earlier drops recovered before their wait ended
    for (let i = 0; i < earlier; i++) {
      health.disconnected(p);
      await vi.advanceTimersByTimeAsync(wait);
    }
    await vi.advanceTimersByTimeAsync(gap);
    expect(seen().restarts).toBe(0);
    pc.connectionState = 'disconnected';
    health.disconnected(p);
    await vi.advanceTimersByTimeAsync(wait - 1);
    expect(seen().restarts).toBe(0);
    await vi.advanceTimersByTimeAsync(1);
    expect(seen()).toEqual(expected);
  });
});

describe('peer health: a failed connection', () => {
  it('is restarted on the relay twice, then given up; connecting again restores the restarts', async () => {
    const { health, seen, deps, p, pc } = pair();
    pc.connectionState = 'failed';
    health.failed(p);
    health.failed(p);
    expect([seen().policy, seen().restarts, deps.giveUp.mock.calls.length]).toEqual(['relay', 2, 0]);
    health.failed(p);
    expect([seen().restarts, deps.giveUp.mock.calls.length]).toEqual([2, 1]);

    health.connected(p);
    health.failed(p);
    expect([seen().restarts, deps.giveUp.mock.calls.length]).toEqual([3, 1]);
    await vi.advanceTimersByTimeAsync(CONNECT_TIMEOUT_MS);
    expect(deps.giveUp).toHaveBeenCalledTimes(4); // still failed 8 s after each restart
  });
});

describe('peer health: statistics', () => {
  it('a sender that stops sending is re-attached, then the pair starts over', () => {
    const { health, link, deps, p, pc } = pair();
    pc.connectionState = 'connected';
    p.voiceSender = new FakeSender({
      kind: 'audio',
      readyState: 'live',
      enabled: true,
    } as unknown as MediaStreamTrack) as unknown as RTCRtpSender;
    const stalled = sample({ outBytesGrew: false, lossPct: 50 });
    for (let i = 0; i < 4; i++) health.checkStats(p, stalled, Date.now());
    expect([link.reattachTracks.mock.calls.length, deps.reset.mock.calls.length]).toEqual([1, 1]);
  });

  it.each([
    ['the impolite side decides', false, [true, false]],
    ['the polite side only follows', true, []],
  ])(
    'a degraded direct path moves onto the relay and back after the hold — %s',
    async (_n, polite, relayed) => {
      const { health, seen, p } = pair({ polite });
      const poll = (s: StatsSample) => health.checkStats(p, s, Date.now());
      poll(sample({ lossPct: 20 }));
      poll(sample({ lossPct: 20 }));
      await vi.advanceTimersByTimeAsync(RELAY_BASE_HOLD_MS);
      poll(sample({ path: 'turn' }));
      expect(seen().relayed).toEqual(relayed);
      if (!polite) expect([seen().policy, p.relayOnly, seen().restarts]).toEqual(['all', false, 2]);
    },
  );

  it('dispose forgets which pairs moved onto the relay', async () => {
    const { health, seen, p } = pair();
    health.checkStats(p, sample({ lossPct: 20 }), Date.now());
    health.checkStats(p, sample({ lossPct: 20 }), Date.now());
    await vi.advanceTimersByTimeAsync(0);
    health.dispose();
    await vi.advanceTimersByTimeAsync(RELAY_BASE_HOLD_MS);
    health.checkStats(p, sample({ path: 'turn' }), Date.now());
    expect(seen().relayed).toEqual([true]);
  });
});

describe('peer health: relay following and network changes', () => {
  it.each([
    ['the polite side follows without restarting', true, 'relay'],
    ['the impolite side ignores it', false, null],
  ])('%s', (_n, polite, policy) => {
    const { health, seen, p } = pair({ polite });
    health.followRelay(p, true);
    expect([seen().policy, seen().restarts]).toEqual([policy, 0]);
  });

  it('a network change gives every connection its configuration again and restarts ICE', () => {
    const { health, seen, pc } = pair({ relayOnly: true });
    health.restartAll();
    expect([seen().restarts, pc.config.iceTransportPolicy]).toEqual([1, 'relay']);
  });
});
