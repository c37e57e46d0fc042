import { describe, expect, it } from 'vitest';
import { FakeClock } from '../core/fakeClock';
import { createCommunityStore } from '../community/store';
import { fadeInfoNotices } from './noticeTimers';

describe('notice fading', () => {
  it('lets information go after its time and keeps errors until dismissed', () => {
    const store = createCommunityStore();
    const clock = new FakeClock();
    const stop = fadeInfoNotices(store, clock, 5000);
    store.getState().notify('Вы вступили на сервер «A»');
    clock.advance(2000);
    store.getState().notify('Приглашение не найдено', 'error');
    store.getState().notify('Код скопирован');
    clock.advance(3000);
    expect(store.getState().notices.map((n) => n.text)).toEqual(['Приглашение не найдено', 'Код скопирован']);
    clock.advance(60_000);
    expect(store.getState().notices.map((n) => n.text)).toEqual(['Приглашение не найдено']);
    stop();
    expect(clock.pending).toBe(0);
  });

  it('forgets the timer of a notice the user closed and stops with its owner', () => {
    const store = createCommunityStore();
    const clock = new FakeClock();
    const stop = fadeInfoNotices(store, clock, 5000);
    store.getState().notify('один');
    store.getState().dismiss(store.getState().notices[0]!.id);
    expect(clock.pending).toBe(0);
    store.getState().notify('два');
    stop();
    clock.advance(10_000);
    expect(store.getState().notices.map((n) => n.text)).toEqual(['два']);
  });
});
