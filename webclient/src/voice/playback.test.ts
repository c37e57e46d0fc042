import { describe, expect, it } from 'vitest';
import { playbackDecision } from './playback';

describe('playback volume', () => {
  it.each([
    // volume, deafened, local mute, decision
    [undefined, false, false, { elementMuted: false, elementVolume: 1, gain: null }],
    [0.5, false, false, { elementMuted: false, elementVolume: 0.5, gain: null }],
    [1, false, false, { elementMuted: false, elementVolume: 1, gain: null }],
    [1.5, false, false, { elementMuted: true, elementVolume: 1, gain: 1.5 }],
    [5, false, false, { elementMuted: true, elementVolume: 1, gain: 2 }],
    [0, false, false, { elementMuted: true, elementVolume: 0, gain: null }],
    [-1, false, false, { elementMuted: true, elementVolume: 0, gain: null }],
    [1.5, true, false, { elementMuted: true, elementVolume: 1, gain: null }],
    [0.7, false, true, { elementMuted: true, elementVolume: 0.7, gain: null }],
    [Number.NaN, false, false, { elementMuted: false, elementVolume: 1, gain: null }],
  ])('volume %s deafened %s muted %s', (v, deaf, muted, d) => {
    expect(playbackDecision(v, deaf, muted)).toEqual(d);
  });
});
