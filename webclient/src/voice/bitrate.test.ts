import { describe, expect, it } from 'vitest';
import { cameraParams, screenParams, voiceKbps } from './bitrate';

describe('voice bit rate', () => {
  it.each([
    // others, loss, server, kbps
    [0, 0, null, 128],
    [3, 0, null, 128],
    [4, 0, null, 96],
    [6, 0, null, 96],
    [7, 0, null, 32],
    [8, 0, null, 32],
    [9, 0, null, 24],
    [12, 0, null, 24],
    [9, 0, 64, 64],
    [2, 0, 64, 128],
    [2, 3.9, null, 128],
    [2, 4, null, 24],
    [2, 9.9, 200, 24],
    [2, 10, null, 16],
    [2, 12, null, 16],
    [12, 12, null, 16],
  ])('n=%i loss=%f server=%s -> %i', (n, loss, server, kbps) => {
    expect(voiceKbps(n, loss, server)).toBe(kbps);
  });
});

describe('camera parameters', () => {
  it.each([
    // others, loss, bps, scale, fps
    [1, 0, 800_000, 1, 30],
    [2, 0, 500_000, 1.5, 30],
    [3, 0, 500_000, 1.5, 30],
    [4, 0, 300_000, 2, 24],
    [1, 5, 480_000, 1.5, 30],
    [1, 12, 280_000, 2, 30],
    [4, 12, 105_000, 2, 24],
    [2, 7, 300_000, 1.5, 30],
  ])('n=%i loss=%f', (n, loss, bps, scale, fps) => {
    const p = cameraParams(n, loss);
    expect(p).toEqual({
      maxBitrate: bps,
      scaleResolutionDownBy: scale,
      maxFramerate: fps,
      degradationPreference: 'balanced',
    });
  });
});

describe('screen parameters', () => {
  it.each([
    // kbps, fps, preset h, captured h, loss, bps, scale
    [4000, 30, 1080, 1080, 0, 4_000_000, 1],
    [4000, 30, 720, 1080, 0, 4_000_000, 1.5],
    [4000, 60, 720, 1440, 6, 2_400_000, 2],
    [4000, 30, 1080, 720, 11, 1_400_000, 1],
    [3000, 30, 720, 1000, 0, 3_000_000, 1.39],
  ])('%i kbps %i/%i loss %f', (kbps, fps, ph, ch, loss, bps, scale) => {
    expect(screenParams(kbps, fps, ph, ch, loss)).toEqual({
      maxBitrate: bps,
      maxFramerate: fps,
      scaleResolutionDownBy: scale,
      degradationPreference: 'maintain-resolution',
    });
  });
});
