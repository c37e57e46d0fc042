// The access snapshot of a server as a live value: screens re-render when it is reloaded, so what
// they offer follows permission changes without reopening them.
import { useMemo, useRef, useSyncExternalStore } from 'react';
import type { AccessSnapshot } from '../../perms/snapshot';
import { useChat, useServices } from '../../ui/hooks';
import { capabilities, type Capabilities } from '../manage';

export function useSnapshot(guildId: string | null | undefined): AccessSnapshot | undefined {
  const { snapshots } = useServices();
  return useSyncExternalStore(
    (fn) => snapshots.subscribe(fn),
    () => (guildId ? snapshots.get(guildId) : undefined),
  );
}

export function useCapabilities(guildId: string | null | undefined): Capabilities {
  const snap = useSnapshot(guildId);
  const me = useChat((s) => s.me);
  const owner = useChat((s) => (guildId ? (s.guilds[guildId]?.owner_id ?? '') : ''));
  return useMemo(() => capabilities(snap, me, owner), [snap, me, owner]);
}

/** The snapshot with the time it arrived, for judging time-outs as of the latest news. */
export function useSnapshotAt(guildId: string | null | undefined): { snap?: AccessSnapshot; at: number } {
  const { snapshots } = useServices();
  const cache = useRef<{ snap?: AccessSnapshot; at: number }>({ at: 0 });
  return useSyncExternalStore(
    (fn) => snapshots.subscribe(fn),
    () => {
      const snap = guildId ? snapshots.get(guildId) : undefined;
      if (snap !== cache.current.snap) cache.current = { snap, at: Date.now() };
      return cache.current;
    },
  );
}
