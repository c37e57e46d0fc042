import { describe, expect, it } from 'vitest';
import { buildOverlayState, overlayHint, overlayPosition, type OverlayCorner } from './state';

describe('overlay state', () => {
  it('puts the user first, then speakers, then names in Russian order, with fallbacks', () => {
    const state = buildOverlayState({
      selfId: 'me',
      channelName: null,
      memberIds: ['u-yakov', 'me', 'u-boris', 'abcdefghijkl', 'u-anna', 'u-boris'],
      speaking: { 'u-yakov': true },
      muted: { me: true },
      deafened: {},
      names: { me: 'Я', 'u-yakov': 'Яков', 'u-boris': 'Борис', 'u-anna': 'Анна' },
      corner: 'top-left',
      now: 5,
    });
    expect(state.channelName).toBe('Звонок');
    expect(state.members.map((m) => m.name)).toEqual(['Я', 'Яков', 'Анна', 'Борис', 'abcdefgh']);
    expect(state.members[0]).toMatchObject({ self: true, muted: true });
    expect(state.ts).toBe(5);
    expect(state.hint).toBeUndefined();
  });

  it('places the overlay by corner and keeps it inside the monitor', () => {
    const monitor = { x: 1920, y: 0, width: 1280, height: 720 };
    const cases: [OverlayCorner, { x: number; y: number }][] = [
      ['top-left', { x: 1936, y: 16 }],
      ['top-right', { x: 1920 + 1280 - 216 - 16, y: 16 }],
      ['middle-left', { x: 1936, y: 190 }],
      ['bottom-left', { x: 1936, y: 720 - 64 - 340 }],
    ];
    for (const [corner, at] of cases) expect(overlayPosition(monitor, corner)).toEqual(at);
    // A monitor shorter than the overlay: its top edge still holds it.
    expect(overlayPosition({ x: 0, y: 0, width: 800, height: 300 }, 'bottom-left')).toEqual({ x: 16, y: 0 });
  });

  it('words the hint for inside and outside a voice channel', () => {
    expect(overlayHint(true, 'Shift+F10')).toBe('Оверлей Corvin Tide · Shift+F10 — скрыть');
    expect(overlayHint(false, 'Shift+F10')).toBe(
      'Оверлей Corvin Tide включён · зайдите в голосовой канал · Shift+F10 — скрыть',
    );
  });
});
