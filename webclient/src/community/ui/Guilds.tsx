// The community screens of the main window: the server list, the channel sidebar, the member list.
import { useMemo, useState, type ReactNode } from 'react';
import { apiErrorText } from '../../api/errors';
import { UnreadBadge } from '../../chat/ui/badges';
import { openDirect } from '../../chat/ui/directs';
import { useNameOf } from '../../chat/ui/names';
import { ChannelVoiceMembers } from '../../voice/ui/ChannelVoiceMembers';
import type { Channel, Guild, GuildMember } from '../store';
import { colour } from '../../perms/snapshot';
import { useChat, useServices, useSettings } from '../../ui/hooks';
import { activityLine } from '../../native/games/gameDetection';
import { UserPanel } from '../../ui/UserPanel';
import { VoiceBar } from '../../ui/VoiceBar';
import { openMemberPopup } from '../memberPopup';
import { ChannelControls, ServerMenu, useChannelDrag } from './ManageControls';

const initials = (name: string) =>
  name
    .split(/\s+/)
    .filter(Boolean)
    .slice(0, 2)
    .map((w) => w[0]!.toUpperCase())
    .join('') || '?';

function ServerButton({ g, current }: { g: Guild; current: boolean }) {
  const { chat } = useServices();
  const text = useMemo(() => g.channels.filter((c) => c.type === 'text').map((c) => c.id), [g.channels]);
  return (
    <button
      className="server-btn"
      aria-current={current}
      title={g.name}
      onClick={() => chat.getState().selectGuild(g.id)}
    >
      {/* The name is the button's name; the initials only stand in for an icon. */}
      {g.icon_url ? (
        <img src={g.icon_url} alt="" width={48} height={48} />
      ) : (
        <span aria-hidden="true">{initials(g.name)}</span>
      )}
      <span className="sr-only" data-i18n-skip="">
        {g.name}
      </span>
      <UnreadBadge channels={text} />
    </button>
  );
}

function HomeButton() {
  const { chat } = useServices();
  const home = useChat((s) => s.home);
  const dms = useChat((s) => s.dms);
  const ids = useMemo(() => dms.map((d) => d.id), [dms]);
  return (
    <button
      className="server-btn home"
      data-testid="home-button"
      aria-current={home}
      aria-label="Личные сообщения"
      title="Личные сообщения"
      onClick={() => chat.getState().openHome()}
    >
      ✉
      <UnreadBadge channels={ids} />
    </button>
  );
}

export function ServerList({ onCreate }: { onCreate: () => void }) {
  const guilds = useChat((s) => s.guilds);
  const order = useChat((s) => s.guildOrder);
  const selected = useChat((s) => (s.home ? null : s.selectedGuildId));
  const folders = useSettings((s) => s.guildFolders);
  const [collapsed, setCollapsed] = useState<Record<string, boolean>>({});
  const inFolder = new Set(folders.flatMap((f) => f.guildIds));
  return (
    <nav className="servers" aria-label="Серверы">
      <HomeButton />
      {folders.map((f) => {
        const list = f.guildIds.map((id) => guilds[id]).filter((g): g is Guild => !!g);
        if (!list.length) return null;
        return (
          <div className="folder" key={f.id} role="group" aria-label={f.name}>
            <button
              className="folder-btn"
              aria-expanded={!collapsed[f.id]}
              onClick={() => setCollapsed({ ...collapsed, [f.id]: !collapsed[f.id] })}
              title={f.name}
            >
              {f.name.slice(0, 6)}
            </button>
            {!collapsed[f.id] &&
              list.map((g) => <ServerButton key={g.id} g={g} current={g.id === selected} />)}
          </div>
        );
      })}
      {order
        .filter((id) => !inFolder.has(id) && guilds[id])
        .map((id) => (
          <ServerButton key={id} g={guilds[id]!} current={id === selected} />
        ))}
      <button
        className="server-btn add"
        onClick={onCreate}
        aria-label="Создать сервер или вступить"
        title="Создать сервер или вступить"
      >
        +
      </button>
    </nav>
  );
}

export function Sidebar({
  onInvite,
  onSettings,
  onFolder,
  home,
}: {
  onInvite: () => void;
  onSettings: () => void;
  onFolder: () => void;
  /** Shown in place of the server's channels (the direct conversations). */
  home?: ReactNode;
}) {
  const { chat, main } = useServices();
  const guild = useChat((s) => (s.selectedGuildId ? s.guilds[s.selectedGuildId] : undefined));
  const channelId = useChat((s) => s.selectedChannelId);
  const voice = useChat((s) => s.voiceStates);
  const me = useChat((s) => s.me);
  const nameOf = useNameOf(guild?.id ?? null);
  const text = guild?.channels.filter((c) => c.type === 'text') ?? [];
  const voiceCh = guild?.channels.filter((c) => c.type === 'voice') ?? [];
  const drag = useChannelDrag(guild);
  // A plain function, not a component made anew on every render: React would otherwise replace
  // every channel button whenever the sidebar renders, and the keyboard focus with it.
  const channelButton = (c: Channel, key?: string) => (
    <button
      key={key}
      className="channel"
      aria-current={c.id === channelId}
      data-channel-id={c.id}
      {...drag(c)}
      onClick={() => {
        chat.getState().selectChannel(c.id);
        if (c.type === 'voice') void main?.voice.system.mesh.join(c.id, c.name);
      }}
    >
      <span aria-hidden="true" className="ch-icon">
        {c.type === 'voice' ? '♪' : '#'}
      </span>
      {c.name}
      {c.type === 'text' && <UnreadBadge channels={[c.id]} />}
    </button>
  );
  return (
    <aside className="sidebar" aria-label="Каналы">
      {home ?? (
        <>
          <header className="guild-header">
            <h2 title={guild?.name}>{guild?.name ?? 'Нет серверов'}</h2>
            {guild && (
              <div className="row">
                <button className="btn small secondary" onClick={onInvite}>
                  Пригласить
                </button>
                <button className="btn small secondary" onClick={onFolder}>
                  Папка
                </button>
                <ServerMenu guildId={guild.id} />
              </div>
            )}
          </header>
          <div className="channels">
            {guild && (
              <>
                <ChannelControls guildId={guild.id} type="text" title="Текстовые каналы" />
                {text.map((c) => channelButton(c, c.id))}
                <ChannelControls guildId={guild.id} type="voice" title="Голосовые каналы" />
                {voiceCh.map((c) => (
                  <div key={c.id}>
                    {channelButton(c)}
                    <ChannelVoiceMembers channelId={c.id} selfId={me} states={voice} nameOf={nameOf} />
                  </div>
                ))}
              </>
            )}
          </div>
        </>
      )}
      <VoiceBar />
      <UserPanel onSettings={onSettings} />
    </aside>
  );
}

export function MemberList() {
  const { snapshots, client, chat } = useServices();
  const me = useChat((s) => s.me);
  const gid = useChat((s) => s.selectedGuildId);
  const members = useChat((s) => (s.selectedGuildId ? s.members[s.selectedGuildId] : undefined));
  const presence = useChat((s) => s.presence);
  const activities = useChat((s) => s.activities);
  const groups = useMemo(() => {
    const on: GuildMember[] = [];
    const off: GuildMember[] = [];
    for (const m of members ?? []) ((presence[m.user_id] ?? 'offline') === 'offline' ? off : on).push(m);
    const byName = (a: GuildMember, b: GuildMember) => a.display_name.localeCompare(b.display_name);
    return { on: on.sort(byName), off: off.sort(byName) };
  }, [members, presence]);
  if (!gid) return <aside className="members" aria-label="Участники" />;
  const snap = snapshots.get(gid);
  const row = (m: GuildMember) => {
    const st = presence[m.user_id] ?? 'offline';
    const c = snap ? colour(snap, m.user_id) : null;
    const playing = activities[m.user_id]?.game;
    return (
      <li key={m.user_id} className={`member ${st}`} data-testid={`member-${m.username}`} data-presence={st}>
        <button
          type="button"
          className="member-open"
          onClick={(e) =>
            openMemberPopup({ userId: m.user_id, guildId: gid, kind: 'card', x: e.clientX, y: e.clientY })
          }
          onContextMenu={(e) => {
            e.preventDefault();
            openMemberPopup({ userId: m.user_id, guildId: gid, kind: 'menu', x: e.clientX, y: e.clientY });
          }}
        >
          {/* Named by its visible text (a label that hid it would differ from what is read). */}
          <span className="sr-only">Профиль:</span>{' '}
          <span className="avatar" aria-hidden="true">
            {initials(m.display_name)}
            <span className={`dot ${st}`} />
          </span>
          <span className="who">
            <span
              data-i18n-skip=""
              style={c !== null ? { color: `#${c.toString(16).padStart(6, '0')}` } : undefined}
            >
              {m.display_name}
            </span>
            {playing && (
              <span className="activity" data-testid={`activity-${m.username}`}>
                {activityLine(playing)}
              </span>
            )}
          </span>
          <span className="sr-only">{st === 'offline' ? 'не в сети' : 'в сети'}</span>
        </button>
        {m.user_id !== me && (
          <button
            className="link member-message"
            data-testid="member-message"
            aria-label={`Написать сообщение: ${m.display_name}`}
            title="Написать сообщение"
            onClick={() =>
              void openDirect(client, chat, m.user_id).catch((e: unknown) =>
                chat.getState().notify(apiErrorText(e), 'error'),
              )
            }
          >
            Написать сообщение
          </button>
        )}
      </li>
    );
  };
  return (
    <aside className="members" aria-label="Участники">
      <h3>{`В сети — ${groups.on.length}`}</h3>
      <ul style={{ listStyle: 'none', margin: 0, padding: 0 }}>{groups.on.map(row)}</ul>
      <h3>{`Не в сети — ${groups.off.length}`}</h3>
      <ul style={{ listStyle: 'none', margin: 0, padding: 0 }}>{groups.off.map(row)}</ul>
    </aside>
  );
}
