import { describe, expect, it } from 'vitest';
import { levelFromBytes, isSpeaking } from './speaking';
import { interpretStats, StuckSender } from './stats';

const report = (over: {
  relay?: boolean;
  viaTransport?: boolean;
  delay?: number;
  emitted?: number;
  lost?: number;
  recv?: number;
  sent?: number;
  fl?: number;
}) => [
  ...(over.viaTransport === false ? [] : [{ id: 'T', type: 'transport', selectedCandidatePairId: 'P' }]),
  {
    id: 'P',
    type: 'candidate-pair',
    nominated: true,
    state: 'succeeded',
    currentRoundTripTime: 0.08,
    localCandidateId: 'L',
    remoteCandidateId: 'R',
  },
  {
    id: 'X',
    type: 'candidate-pair',
    nominated: false,
    state: 'failed',
    currentRoundTripTime: 9,
    localCandidateId: 'L',
    remoteCandidateId: 'R',
  },
  { id: 'L', type: 'local-candidate', candidateType: over.relay ? 'relay' : 'host' },
  { id: 'R', type: 'remote-candidate', candidateType: 'srflx' },
  {
    id: 'I',
    type: 'inbound-rtp',
    kind: 'audio',
    jitterBufferDelay: over.delay ?? 0,
    jitterBufferEmittedCount: over.emitted ?? 0,
    packetsLost: over.lost ?? 0,
    packetsReceived: over.recv ?? 0,
  },
  { id: 'O', type: 'outbound-rtp', kind: 'audio', bytesSent: over.sent ?? 0 },
  { id: 'RI', type: 'remote-inbound-rtp', kind: 'audio', fractionLost: over.fl ?? 0 },
  { id: 'V', type: 'inbound-rtp', kind: 'video', packetsLost: 1000, packetsReceived: 1 },
];

describe('statistics poll', () => {
  it('reads path, round trip, jitter, loss and the end-to-end estimate over the interval', () => {
    const first = interpretStats(
      report({ delay: 10, emitted: 48_000, lost: 5, recv: 95, sent: 1000 }),
      null,
      10,
    );
    expect(first).toMatchObject({
      rttMs: 80,
      path: 'direct',
      jitterMs: null,
      lossPct: 0,
      e2eMs: 40 + 20 + 10 + 20,
    });
    const second = interpretStats(
      report({ relay: true, delay: 10 + 960, emitted: 96_000, lost: 8, recv: 192, sent: 1500, fl: 0.05 }),
      first.counters,
      20,
    );
    expect(second.path).toBe('turn');
    expect(second.jitterMs).toBeCloseTo(20, 6);
    expect(second.lossPct).toBe(3); // 3 lost of 100 in the interval
    expect(second.remoteFractionLost).toBe(0.05);
    expect(second.e2eMs).toBe(40 + 20 + 20 + 20);
    expect(second.outBytesGrew).toBe(true);
  });

  it('falls back to the nominated succeeded pair without a transport entry', () => {
    const s = interpretStats(report({ viaTransport: false, relay: true }), null, 10);
    expect(s).toMatchObject({ rttMs: 80, path: 'turn' });
  });

  it('stuck sender: re-attach after 2 flat polls, reset after 4', () => {
    const s = new StuckSender();
    const seq = [
      [true, false],
      [true, false],
      [true, false],
      [true, false],
      [true, false],
      [true, true],
      [false, false],
      [true, false],
    ] as const;
    expect(seq.map(([healthy, grew]) => s.poll(healthy, grew))).toEqual([
      'none',
      'reattach',
      'none',
      'reset',
      'none',
      'none',
      'none',
      'none',
    ]);
  });
});

describe('speaking detection', () => {
  it.each([
    [new Uint8Array(512).fill(128), 0],
    [new Uint8Array(512).fill(192), 0.5],
    [Uint8Array.from({ length: 512 }, (_, i) => (i % 2 ? 133 : 123)), 5 / 128],
  ])('level', (bytes, level) => {
    expect(levelFromBytes(bytes)).toBeCloseTo(level, 9);
  });

  it.each([
    [0.05, false, false, true],
    [0.04, false, false, false],
    [0, false, true, true],
    [0.5, true, true, false],
  ])('level %f muted %s mixer %s -> %s', (level, muted, mixer, speaking) => {
    expect(isSpeaking(level, muted, mixer)).toBe(speaking);
  });

  it.each([
    [0.02, 0.01, true],
    [0.02, 0.03, false],
    [0.05, 0.1, false],
  ])('level %f against the user threshold %f -> %s', (level, threshold, speaking) => {
    expect(isSpeaking(level, false, false, threshold)).toBe(speaking);
  });
});
