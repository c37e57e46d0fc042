import { describe, expect, it } from 'vitest';
import { createCommunityStore } from '../community/store';
import { TYPING_KEEP_MS, TypingThrottle, clearTyping, recordTyping } from './typing';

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
