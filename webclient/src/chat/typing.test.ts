import { describe, expect, it } from 'vitest';
import { createCommunityStore } from '../community/store';
import { FakeClock } from '../core/fakeClock';
import { TYPING_KEEP_MS, TypingBoard, TypingThrottle, clearTyping, recordTyping } from './typing';

describe('typing notices', () => {
  it('keeps recent typers per channel and drops stale ones', () => {
    const store = createCommunityStore();
    recordTyping(store, 'c', 'a', 1000);
    recordTyping(store, 'd', 'b', 1000);
    recordTyping(store, 'c', 'b', 1000 + TYPING_KEEP_MS);
    expect(store.getState().typing).toEqual({ c: { b: 1000 + TYPING_KEEP_MS }, d: { b: 1000 } });
    clearTyping(store, 'c', 'b');
    expect(store.getState().typing.c).toEqual({});
  });

  it('shows a typer until the notice lapses, longer when it comes again', () => {
    const store = createCommunityStore();
    const clock = new FakeClock();
    const board = new TypingBoard(store, clock, () => clock.now);
    board.typing('c', 'a');
    clock.advance(TYPING_KEEP_MS - 1);
    board.typing('c', 'a');
    board.typing('c', 'b');
    clock.advance(TYPING_KEEP_MS - 1);
    expect(Object.keys(store.getState().typing.c!)).toEqual(['a', 'b']);
    board.stopped('c', 'b');
    clock.advance(1);
    expect(store.getState().typing.c).toEqual({});
    expect(clock.pending).toBe(0);
  });

  it('lets the own notice out again after 3 s or after posting', () => {
    let now = 0;
    const t = new TypingThrottle(() => now);
    expect([t.due('c'), t.due('c'), t.due('d')]).toEqual([true, false, true]);
    now = 2999;
    expect(t.due('c')).toBe(false);
    t.reset('c');
    expect(t.due('c')).toBe(true);
    now = 5999;
    expect(t.due('c')).toBe(true);
  });
});
