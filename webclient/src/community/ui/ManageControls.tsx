// The management entry points of the channel sidebar: the server menu, the "create channel"
// buttons, and channel drag, context menu and keyboard menu. All follow the access snapshot.
import {
  useEffect,
  useRef,
  useState,
  type DragEvent,
  type KeyboardEvent,
  type MouseEvent as ReactMouseEvent,
} from 'react';
import { apiErrorText } from '../../api/errors';
import { useChat, useServices } from '../../ui/hooks';
import { mayEditChannelPermissions } from '../channelAccess';
import { channelDrop, mayManageChannel } from '../manage';
import { openManage, type ManageDialog } from '../manageDialogs';
import type { Channel, Guild } from '../store';
import { useManageApi } from './manageHooks';
import { useCapabilities, useSnapshot } from './useAccess';

export function ChannelControls({
  guildId,
  type,
  title,
}: {
  guildId: string;
  type: 'text' | 'voice';
  title: string;
}) {
  const caps = useCapabilities(guildId);
  return (
    <div className="channel-group">
      <h3>{title}</h3>
      {caps.manageChannels && (
        <button
          type="button"
          className="link"
          aria-label={type === 'text' ? 'Создать текстовый канал' : 'Создать голосовой канал'}
          title={type === 'text' ? 'Создать текстовый канал' : 'Создать голосовой канал'}
          data-testid={`create-${type}-channel`}
          onClick={() => openManage({ kind: 'create-channel', guildId, type })}
        >
          +
        </button>
      )}
    </div>
  );
}

/**
 * Props that make a channel button draggable onto another of its kind and open the channel menu on
 * right click or the keyboard's menu key (Shift+F10), for users who may manage that channel or its
 * permissions (only the former may drag it).
 */
export function useChannelDrag(guild: Guild | undefined) {
  const api = useManageApi();
  const { chat } = useServices();
  const snap = useSnapshot(guild?.id);
  const me = useChat((s) => s.me);
  const dragged = useRef<string | null>(null);
  return (c: Channel) => {
    if (!guild) return {};
    const manage = mayManageChannel(snap, me, guild.owner_id, c.id);
    if (!manage && !mayEditChannelPermissions(snap, me, guild.owner_id, c.id)) return {};
    const menu = (x: number, y: number) =>
      openManage({ kind: 'channel-menu', guildId: guild.id, channelId: c.id, x, y });
    const opener = {
      onContextMenu: (e: ReactMouseEvent) => {
        e.preventDefault();
        menu(e.clientX, e.clientY);
      },
      onKeyDown: (e: KeyboardEvent<HTMLElement>) => {
        if (e.key !== 'ContextMenu' && !(e.shiftKey && e.key === 'F10')) return;
        e.preventDefault();
        const r = e.currentTarget.getBoundingClientRect();
        menu(r.left + 16, r.bottom);
      },
    };
    if (!manage) return opener;
    return {
      ...opener,
      draggable: true,
      onDragStart: () => {
        dragged.current = c.id;
      },
      onDragOver: (e: DragEvent) => e.preventDefault(),
      onDrop: (e: DragEvent) => {
        e.preventDefault();
        const from = dragged.current;
        dragged.current = null;
        if (!from) return;
        void api
          .moveChannels(channelDrop(guild.channels, from, c.id))
          .catch((err: unknown) => chat.getState().notify(apiErrorText(err), 'error'));
      },
    };
  };
}

/** The server's menu in the channel sidebar's header: only what the user may do is listed. */
export function ServerMenu({ guildId }: { guildId: string }) {
  const caps = useCapabilities(guildId);
  const [open, setOpen] = useState(false);
  const ref = useRef<HTMLDivElement>(null);
  useEffect(() => {
    if (!open) return;
    const away = (e: MouseEvent) => ref.current && !ref.current.contains(e.target as Node) && setOpen(false);
    document.addEventListener('mousedown', away);
    return () => document.removeEventListener('mousedown', away);
  }, [open]);
  const pick = (d: ManageDialog) => {
    setOpen(false);
    openManage(d);
  };
  const items: Array<[string, ManageDialog, boolean?]> = [];
  if (caps.settings) items.push(['Настройки сервера', { kind: 'settings', guildId }]);
  if (caps.manageChannels) items.push(['Создать канал', { kind: 'create-channel', guildId, type: 'text' }]);
  if (caps.leave) items.push(['Покинуть сервер', { kind: 'leave', guildId }, true]);
  if (caps.deleteGuild) items.push(['Удалить сервер', { kind: 'delete-guild', guildId }, true]);
  if (!items.length) return null;
  return (
    <div className="server-menu" ref={ref}>
      <button
        type="button"
        className="btn small secondary"
        aria-haspopup="menu"
        aria-expanded={open}
        aria-label="Меню сервера"
        title="Меню сервера"
        data-testid="server-menu"
        onClick={() => setOpen(!open)}
        onKeyDown={(e) => e.key === 'Escape' && setOpen(false)}
      >
        ⚙
      </button>
      {open && (
        <div
          className="status-menu"
          role="menu"
          aria-label="Меню сервера"
          onKeyDown={(e) => e.key === 'Escape' && setOpen(false)}
        >
          {items.map(([label, d, danger]) => (
            <button
              key={label}
              type="button"
              role="menuitem"
              className={danger ? 'danger' : undefined}
              onClick={() => pick(d)}
            >
              {label}
            </button>
          ))}
        </div>
      )}
    </div>
  );
}
