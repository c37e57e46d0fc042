import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

import { FakeBridge } from '../hotkeys/fakes';
import { activityLine, DETECT_INTERVAL_MS, GameDetection, visibilityOf } from './gameDetection';
import { FULLSCREEN_LABEL, GameQuietMode, quietFromProbe, suppressedByQuietMode } from './quietMode';
import { useGameStore } from './store';

beforeEach(() => {
  vi.useFakeTimers();
  useGameStore.setState({ game: null, gameSince: null, quietActive: false, quietLabel: null });
});
afterEach(() => {
  vi.useRealTimers();
});

describe('game detection', () => {
  function detector(answers: unknown[]) {
    const bridge = new FakeBridge();
    let i = 0;
    bridge.on('detect_game', () => {
      const a = answers[Math.min(i++, answers.length - 1)];
      if (a instanceof Error) throw a;
      return a;
    });
    const posts: [string | null, number | null][] = [];
    const d = new GameDetection({
      bridge,
      postActivity: async (game, since) => {
        posts.push([game, since]);
      },
      now: () => Date.now(),
    });
    return { d, bridge, posts };
  }

  it('posts changes, re-posts an unchanged game every 90 s, and treats failures as no game', async () => {
    vi.setSystemTime(0);
    const { d, posts, bridge } = detector([
      null,
      'Dota 2',
      'Dota 2',
      'Dota 2',
      'Dota 2',
      'Dota 2',
      new Error('x'),
    ]);
    d.start('all');
    await vi.advanceTimersByTimeAsync(0);
    expect(posts).toEqual([]); // nothing runs, nothing changed
    await vi.advanceTimersByTimeAsync(DETECT_INTERVAL_MS); // 30 s: the game starts
    expect(posts).toEqual([['Dota 2', 30_000]]);
    expect(useGameStore.getState().game).toBe('Dota 2');
    await vi.advanceTimersByTimeAsync(3 * DETECT_INTERVAL_MS); // 120 s: 90 s since the post
    expect(posts).toEqual([
      ['Dota 2', 30_000],
      ['Dota 2', 30_000],
    ]);
    await vi.advanceTimersByTimeAsync(2 * DETECT_INTERVAL_MS); // 180 s: the host call fails
    expect(posts.at(-1)).toEqual([null, null]);
    expect(useGameStore.getState().game).toBeNull();
    d.stop();
    const calls = bridge.calls.length;
    await vi.advanceTimersByTimeAsync(5 * DETECT_INTERVAL_MS);
    expect(bridge.calls.length).toBe(calls);
  });

  it('hiding stops polling, clears the activity once, and drops an answer still on its way', async () => {
    vi.setSystemTime(0);
    const bridge = new FakeBridge();
    let answer: (v: unknown) => void = () => undefined;
    let calls = 0;
    bridge.on('detect_game', () => {
      calls++;
      return calls === 1 ? 'Dota 2' : new Promise((r) => (answer = r));
    });
    const posts: [string | null, number | null][] = [];
    const d = new GameDetection({ bridge, postActivity: async (g, s) => void posts.push([g, s]) });
    d.start('all');
    await vi.advanceTimersByTimeAsync(0);
    expect(posts).toEqual([['Dota 2', 0]]);
    await vi.advanceTimersByTimeAsync(DETECT_INTERVAL_MS); // a second ask, not answered yet
    expect(calls).toBe(2);
    await d.hide();
    expect(posts.at(-1)).toEqual([null, null]);
    expect(useGameStore.getState().game).toBeNull();
    answer('Quake'); // the late answer belongs to the stopped run
    await vi.advanceTimersByTimeAsync(5 * DETECT_INTERVAL_MS);
    expect(calls).toBe(2);
    expect(posts).toEqual([
      ['Dota 2', 0],
      [null, null],
    ]);
    // Shown again: detection starts afresh and posts the running game as new.
    bridge.on('detect_game', () => 'Dota 2');
    d.start('all');
    await vi.advanceTimersByTimeAsync(0);
    expect(posts.at(-1)).toEqual(['Dota 2', Date.now()]);
    expect(posts).toHaveLength(3);
    d.stop();
  });

  it('reads the visibility from the user object', () => {
    expect(visibilityOf({ activity_visibility: 'none' })).toBe('none');
    expect(visibilityOf({ activity_visibility: 'all' })).toBe('all');
    expect(visibilityOf({})).toBe('all');
    expect(visibilityOf(null)).toBe('all');
    expect(visibilityOf({ activity_visibility: 'friends' })).toBe('all');
  });

  it('does not ask when activity is hidden', async () => {
    const { d, bridge } = detector(['Dota 2']);
    d.start('none');
    await vi.advanceTimersByTimeAsync(3 * DETECT_INTERVAL_MS);
    expect(bridge.calls).toEqual([]);
    expect(activityLine('Dota 2')).toBe('🎮 Играет в Dota 2');
  });
});

describe('game quiet mode', () => {
  it.each([
    [{ game: 'Counter-Strike 2', fullscreen: false }, true, 'Counter-Strike 2'],
    [{ game: 'Counter-Strike 2', fullscreen: true }, true, 'Counter-Strike 2'],
    [{ game: null, fullscreen: true }, true, FULLSCREEN_LABEL],
    [{ game: null, fullscreen: false }, false, null],
  ])('%o', (probe, active, label) => {
    expect(quietFromProbe(probe)).toEqual({ active, label });
  });

  it.each([
    ['direct_message', false],
    ['mention', false],
    ['message', true],
    ['ambient', true],
  ] as const)('%s suppressed while quiet: %s', (kind, suppressed) => {
    expect(suppressedByQuietMode(kind, true)).toBe(suppressed);
    expect(suppressedByQuietMode(kind, false)).toBe(false);
  });

  it('probes at once and every 5 s; off clears at once; failures count as nothing', async () => {
    const bridge = new FakeBridge();
    const answers: unknown[] = [
      { game: null, fullscreen: true },
      new Error('gone'),
      { game: 'Rust', fullscreen: false },
    ];
    bridge.on('quiet_probe', () => {
      const a = answers.shift() ?? { game: null, fullscreen: false };
      if (a instanceof Error) throw a;
      return a;
    });
    const q = new GameQuietMode(bridge);
    q.setEnabled(true);
    await vi.advanceTimersByTimeAsync(0);
    expect(useGameStore.getState()).toMatchObject({ quietActive: true, quietLabel: FULLSCREEN_LABEL });
    await vi.advanceTimersByTimeAsync(5_000);
    expect(useGameStore.getState()).toMatchObject({ quietActive: false, quietLabel: null });
    await vi.advanceTimersByTimeAsync(5_000);
    expect(useGameStore.getState()).toMatchObject({ quietActive: true, quietLabel: 'Rust' });
    q.setEnabled(false);
    expect(useGameStore.getState()).toMatchObject({ quietActive: false, quietLabel: null });
    const calls = bridge.calls.length;
    await vi.advanceTimersByTimeAsync(20_000);
    expect(bridge.calls.length).toBe(calls);
  });

  it('an answer arriving after switching off is dropped', async () => {
    const bridge = new FakeBridge();
    let release: (v: unknown) => void = () => undefined;
    bridge.on('quiet_probe', () => new Promise((r) => (release = r)));
    const q = new GameQuietMode(bridge);
    q.setEnabled(true);
    q.setEnabled(false);
    release({ game: 'Rust', fullscreen: false });
    await vi.advanceTimersByTimeAsync(0);
    expect(useGameStore.getState().quietActive).toBe(false);
  });
});
