// Information notices leave by themselves; an error stays until the user dismisses it, so that a
// failure is never missed while the user looks elsewhere.
import type { StoreApi } from 'zustand/vanilla';
import type { Clock } from '../core/viewModel';
import type { Notice } from '../community/store';

/** How long an information notice stays; its fade-out (styles.css) ends at the same moment. */
export const INFO_NOTICE_MS = 5000;

interface NoticeState {
  notices: Notice[];
  dismiss(id: number): void;
}

/** Dismisses every information notice INFO_NOTICE_MS after it appears; returns the stop function. */
export function fadeInfoNotices(store: StoreApi<NoticeState>, clock: Clock, ms = INFO_NOTICE_MS): () => void {
  const timers = new Map<number, unknown>();
  const follow = (notices: Notice[]) => {
    const live = new Set(notices.map((n) => n.id));
    for (const [id, handle] of timers)
      if (!live.has(id)) {
        clock.clearTimeout(handle);
        timers.delete(id);
      }
    for (const n of notices)
      if (n.kind === 'info' && !timers.has(n.id))
        timers.set(
          n.id,
          clock.setTimeout(() => {
            timers.delete(n.id);
            store.getState().dismiss(n.id);
          }, ms),
        );
  };
  follow(store.getState().notices);
  const unsubscribe = store.subscribe((s) => follow(s.notices));
  return () => {
    unsubscribe();
    timers.forEach((h) => clock.clearTimeout(h));
    timers.clear();
  };
}
