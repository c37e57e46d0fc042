// Display names for the chat: the server's member list, the conversations' members, the user's own.
import { useCallback } from 'react';
import type { DirectChannel } from '../../community/store';
import { useChat, useSession } from '../../ui/hooks';

export type NameOf = (userId: string, given?: string | null) => string;

export function useNameOf(guildId: string | null): NameOf {
  const members = useChat((s) => (guildId ? s.members[guildId] : undefined));
  const dms = useChat((s) => s.dms);
  const me = useChat((s) => s.me);
  const myName = useSession((s) => s.user?.display_name || s.user?.username || '');
  return useCallback(
    (id, given) => {
      if (id === me && myName) return myName;
      const m = members?.find((x) => x.user_id === id);
      if (m) return m.display_name;
      for (const d of dms) if (d.names?.[id]) return d.names[id];
      return given || id;
    },
    [members, dms, me, myName],
  );
}

/** A conversation's title: its own name, else the other members' names. */
export function dmTitle(d: DirectChannel, me: string | null, nameOf: NameOf): string {
  if (d.name) return d.name;
  const others = d.member_ids.filter((id) => id !== me);
  return others.map((id) => nameOf(id)).join(', ') || 'Беседа';
}
