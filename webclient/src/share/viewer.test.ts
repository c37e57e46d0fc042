import { describe, expect, it } from 'vitest';
import { classifyStreams, keepStage, previewSize, shareVolume } from './viewer';

const stream = (id: string, state = 'live') => ({ id, getVideoTracks: () => [{ readyState: state }] });

describe('remote streams', () => {
  const a = stream('A');
  const b = stream('B');
  const dead = stream('C', 'ended');
  it.each([
    ['declared screen and camera', [a, b], { screen: 'B', camera: 'A' }, 'B', 'A'],
    ['declared screen not arrived yet', [a], { screen: 'B', camera: 'A' }, null, 'A'],
    ['declared nothing', [a, b], { screen: null, camera: null }, null, null],
    ['ended track is no screen', [dead], { screen: 'C', camera: null }, null, null],
    ['no declaration yet: a live video is the screen', [dead, a], undefined, 'A', null],
  ] as const)('%s', (_n, list, declared, screen, camera) => {
    const got = classifyStreams(list, declared);
    expect(got.screen?.id ?? null).toBe(screen);
    expect(got.camera?.id ?? null).toBe(camera);
  });
});

describe('stage', () => {
  it.each([
    [true, false, null, 0, true],
    [false, true, 1000, 20_999, true],
    [false, true, 1000, 21_000, false],
    [false, false, 1000, 1001, false],
    [false, true, null, 99_999, true],
  ])('present %s declared %s missing since %s at %s keeps %s', (present, declared, since, now, want) => {
    expect(keepStage(present, declared, since, now)).toBe(want);
  });
});

describe('share sound and preview', () => {
  it.each([
    [false, false, undefined, 1],
    [false, false, 1.7, 1],
    [false, false, 0.4, 0.4],
    [true, false, 1, 0],
    [false, true, 1, 0],
    [false, false, Number.NaN, 1],
  ])('deafened %s muted %s volume %s plays at %s', (deaf, muted, vol, want) => {
    expect(shareVolume(deaf, muted, vol)).toBe(want);
  });

  it.each([
    [1920, 1080, 1280, 1280, 720],
    [1920, 1080, 320, 320, 180],
    [800, 600, 1280, 800, 600],
    [0, 600, 1280, 0, 0],
  ])('%ix%i within %i is %ix%i', (w, h, max, ow, oh) => {
    expect(previewSize(w, h, max)).toEqual({ width: ow, height: oh });
  });
});
