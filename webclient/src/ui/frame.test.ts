import { describe, expect, it } from 'vitest';
import type { PeerStats } from '../voice/store';
import { voiceQuality } from './frame';

const st = (rttMs: number | null, lossPct = 0): PeerStats => ({
  rttMs,
  jitterMs: null,
  path: 'direct',
  lossPct,
  e2eMs: 0,
});

describe('voice quality', () => {
  it.each([
    ['nobody reported yet', {}, {}, null],
    ['a quick link', { a: st(40) }, {}, 'good'],
    ['no round trip yet counts as quick', { a: st(null) }, {}, 'good'],
    ['a slow link', { a: st(200) }, {}, 'fair'],
    ['some loss', { a: st(40, 3) }, {}, 'fair'],
    ['the worst peer decides', { a: st(40), b: st(400) }, {}, 'poor'],
    ['heavy loss', { a: st(40, 8) }, {}, 'poor'],
    ['a failed path', { a: st(40) }, { b: 'failed' as const }, 'poor'],
  ])('%s', (_name, stats, paths, want) => {
    expect(voiceQuality(stats, paths)).toBe(want);
  });
});
