import { describe, expect, it } from 'vitest';
import {
  MiniMode,
  miniBounds,
  restoredBounds,
  streamWindowSpec,
  type Bounds,
  type WindowOps,
} from './window';

describe('mini mode', () => {
  it.each([
    [
      'keeps the right edge',
      { x: 500, y: 100, width: 1200, height: 800 },
      { x: 1340, y: 100, width: 360, height: 560 },
    ],
    [
      'not left of the screen',
      { x: -50, y: -20, width: 300, height: 400 },
      { x: 0, y: 0, width: 360, height: 560 },
    ],
  ])('%s', (_n, from, expected) => {
    expect(miniBounds(from)).toEqual(expected);
  });

  it('restores at least 960 x 600, or a default place', () => {
    expect(restoredBounds({ x: 5, y: 6, width: 700, height: 500 })).toEqual({
      x: 5,
      y: 6,
      width: 960,
      height: 600,
    });
    expect(restoredBounds(null)).toEqual({ x: 80, y: 60, width: 1280, height: 800 });
  });

  it('enters and leaves with the window maximised before', async () => {
    const calls: string[] = [];
    let bounds: Bounds = { x: 0, y: 0, width: 1920, height: 1040 };
    const win: WindowOps = {
      outerBounds: async () => bounds,
      isMaximized: async () => true,
      unmaximize: async () => void calls.push('unmaximize'),
      maximize: async () => void calls.push('maximize'),
      setMinSize: async (w, h) => void calls.push(`min ${w}x${h}`),
      setBounds: async (b) => void ((bounds = b), calls.push(`bounds ${b.x},${b.y} ${b.width}x${b.height}`)),
      setAlwaysOnTop: async (on) => void calls.push(`top ${on}`),
      setFocus: async () => void calls.push('focus'),
    };
    const mini = new MiniMode(win);
    await mini.enter();
    await mini.leave();
    expect(calls).toEqual([
      'unmaximize',
      'min 320x420',
      'bounds 1560,0 360x560',
      'top true',
      'top false',
      'min 960x600',
      'bounds 0,0 1920x1040',
      'maximize',
      'focus',
    ]);
  });

  it('names stream windows by time', () => {
    expect(streamWindowSpec('Match', 1_700_000_000_000)).toMatchObject({
      label: 'stream-loyw3v28',
      title: 'Corvin Tide — Match',
      width: 1024,
    });
  });
});
