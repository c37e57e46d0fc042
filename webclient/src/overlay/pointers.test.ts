import { describe, expect, it } from 'vitest';
import { FakeClock, FakePort, FakeWindows } from './fakes';
import { POINTER_PING } from './link';
import {
  FOLLOW_EVERY_MS,
  PointerOverlay,
  pointFraction,
  screenFor,
  type SharedSource,
  type SourceRect,
} from './pointers';

function setup(share: SharedSource | null) {
  const clock = new FakeClock();
  const port = new FakePort();
  const windows = new FakeWindows();
  let current = share;
  let rect: SourceRect | null = null;
  const shareListeners = new Set<() => void>();
  const asked: unknown[] = [];
  const overlay = new PointerOverlay({
    windows,
    port,
    clock,
    selfId: () => 'me',
    displayName: (id) => (id === 'u-anna' ? 'Анна' : id),
    share: () => current,
    onShareChanged: (l) => {
      shareListeners.add(l);
      return () => shareListeners.delete(l);
    },
    sourceRect: async (source) => {
      asked.push(source);
      return rect;
    },
    monitors: () => [
      { x: 0, y: 0, width: 1920, height: 1080 },
      { x: 1920, y: 0, width: 2560, height: 1440 },
    ],
    report: () => undefined,
  });
  const settle = async () => {
    for (let i = 0; i < 20; i++) await Promise.resolve();
  };
  return {
    clock,
    port,
    windows,
    overlay,
    asked,
    settle,
    setRect: (r: SourceRect | null) => (rect = r),
    setShare: (s: SharedSource | null) => {
      current = s;
      shareListeners.forEach((l) => l());
    },
  };
}

const nativeWindow: SharedSource = { kind: 'window', source: { kind: 'window', id: 'w7' }, trackSize: null };

describe('pointer overlay', () => {
  it('opens over the shared window on the first ping, follows its rectangle and closes when sharing stops', async () => {
    const t = setup(nativeWindow);
    t.setRect({ x: 10, y: 20, width: 640, height: 480, hidden: false });
    await t.overlay.ping('u-anna', 'me', 0.25, 0.5);
    expect(t.windows.calls).toEqual([
      'create pointers',
      'position pointers 10,20',
      'size pointers 640x480',
      'show pointers',
    ]);
    expect(t.asked).toEqual([{ kind: 'window', id: 'w7' }]);
    expect(t.port.emitted).toEqual([[POINTER_PING, { name: 'Анна', x: 0.25, y: 0.5, id: 'u-anna' }]]);

    // An unchanged rectangle leaves the window alone; a moved one moves it; a hidden one hides it.
    t.clock.advance(FOLLOW_EVERY_MS);
    await t.settle();
    expect(t.windows.calls).toHaveLength(4);
    t.setRect({ x: 30, y: 20, width: 640, height: 480, hidden: false });
    t.clock.advance(FOLLOW_EVERY_MS);
    await t.settle();
    expect(t.windows.calls.slice(4)).toEqual([
      'position pointers 30,20',
      'size pointers 640x480',
      'show pointers',
    ]);
    t.setRect({ x: 30, y: 20, width: 640, height: 480, hidden: true });
    t.clock.advance(FOLLOW_EVERY_MS);
    await t.settle();
    expect(t.windows.calls.at(-1)).toBe('hide pointers');

    // A second ping reuses the window.
    await t.overlay.ping('u-anna', 'me', 0.1, 0.1);
    expect(t.windows.calls.filter((c) => c.startsWith('create'))).toHaveLength(1);

    t.setShare(null);
    expect(t.windows.calls.at(-1)).toBe('close pointers');
    const calls = t.windows.calls.length;
    t.clock.advance(FOLLOW_EVERY_MS * 3);
    await t.settle();
    expect(t.windows.calls).toHaveLength(calls);
  });

  it('ignores pings for someone else, without a share, or on a window the host does not know', async () => {
    const cases: [SharedSource | null, string][] = [
      [nativeWindow, 'u-boris'],
      [null, 'me'],
      [{ kind: 'window', source: null, trackSize: null }, 'me'],
    ];
    for (const [share, to] of cases) {
      const t = setup(share);
      await t.overlay.ping('u-anna', to, 0.5, 0.5);
      expect(t.windows.calls).toEqual([]);
      expect(t.port.emitted).toEqual([]);
    }
  });

  it('covers a screen the host has no rectangle for with the monitor of the track size', async () => {
    const t = setup({ kind: 'screen', source: null, trackSize: { width: 2560, height: 1440 } });
    await t.overlay.ping('u-anna', 'me', 0.5, 0.5);
    expect(t.windows.calls.slice(1, 3)).toEqual(['position pointers 1920,0', 'size pointers 2560x1440']);
  });

  it('a share that stops while the window is being created leaves no window behind', async () => {
    const t = setup(nativeWindow);
    const pending = t.overlay.ping('u-anna', 'me', 0.5, 0.5);
    t.setShare(null);
    await pending;
    await t.settle();
    expect(t.windows.live.size).toBe(0);
    expect(t.port.emitted).toEqual([]);
  });
});

describe('screenFor', () => {
  it('picks the monitor of the track size, else the first listed', () => {
    const a = { x: 0, y: 0, width: 1920, height: 1080 };
    const b = { x: 1920, y: 0, width: 1280, height: 720 };
    expect(screenFor([a, b], { width: 1280, height: 720 })).toBe(b);
    expect(screenFor([a, b], { width: 800, height: 600 })).toBe(a);
    expect(screenFor([a, b], null)).toBe(a);
    expect(screenFor([], null)).toBeNull();
  });
});

describe('pointFraction', () => {
  it('maps a click into the letterboxed picture and refuses the bars', () => {
    // A 16:9 picture in a square box: bars above and below.
    const box = { left: 100, top: 0, width: 160, height: 160 };
    const media = { width: 1600, height: 900 };
    expect(pointFraction(180, 80, box, media)).toEqual({ x: 0.5, y: 0.5 });
    expect(pointFraction(100, 35, box, media)).toEqual({ x: 0, y: 0 });
    expect(pointFraction(180, 10, box, media)).toBeNull();
    expect(pointFraction(180, 80, box, { width: 0, height: 0 })).toBeNull();
  });
});
