// Unread counts and the mention marker on channels, servers and conversations.
import { useMessaging } from '../../ui/services';
import { useStore } from 'zustand';

/** Unread messages and mentions summed over channels. */
export function useUnread(channels: readonly string[]): { count: number; mentions: number } {
  const { store } = useMessaging();
  const count = useStore(store, (s) => channels.reduce((n, c) => n + (s.unread[c]?.count ?? 0), 0));
  const mentions = useStore(store, (s) => channels.reduce((n, c) => n + (s.unread[c]?.mentions ?? 0), 0));
  return { count, mentions };
}

export function UnreadBadge({ channels }: { channels: readonly string[] }) {
  const { count, mentions } = useUnread(channels);
  if (count <= 0 && mentions <= 0) return null;
  const label = mentions > 0 ? `${count} непрочитанных, упоминаний: ${mentions}` : `${count} непрочитанных`;
  return (
    <span
      className={`unread-badge${mentions > 0 ? ' mention' : ''}`}
      data-testid="unread-badge"
      data-count={count}
      data-mentions={mentions}
      aria-label={label}
      title={label}
    >
      {mentions > 0 ? '@' : ''}
      {count > 99 ? '99+' : count > 0 ? count : ''}
    </span>
  );
}
