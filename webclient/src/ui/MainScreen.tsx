import { UpdateBanner } from '../native/updates/ui/UpdateBanner';
import { useState } from 'react';
import { QrApproveDialog } from '../auth/ui/QrApproveDialog';
import { CreateServerDialog, FolderDialog, InviteDialog } from '../community/ui/dialogs';
import { useChat, useServices } from './hooks';
import { MemberList, ServerList, Sidebar } from '../community/ui/Guilds';
import { SettingsDialog } from './Settings';
import { VoicePanel } from './VoicePanel';
import { useStore } from 'zustand';
import { ChatView } from '../chat/ui/ChatView';
import { FriendsPage, HomeSidebar } from '../community/ui/Home';
import { MemberPopupView } from '../community/ui/MemberPopup';
import { dmTitle, useNameOf } from '../chat/ui/names';
import { CallBar, CallButton } from '../calls/ui/CallViews';

type Open = null | 'create' | 'invite' | 'settings' | 'voice-settings' | 'folder';

export function MainScreen() {
  const [open, setOpen] = useState<Open>(null);
  const { links, main } = useServices();
  const qrId = useStore(links.pendingQr, (s) => s.id);
  const home = useChat((s) => s.home);
  const friends = useChat((s) => s.selectedDmId === null);
  const close = () => setOpen(null);
  return (
    <div className="app">
      <ServerList onCreate={() => setOpen('create')} />
      <Sidebar
        onInvite={() => setOpen('invite')}
        onSettings={() => setOpen('settings')}
        onFolder={() => setOpen('folder')}
        home={home ? <HomeSidebar /> : undefined}
      />
      {home ? (
        friends ? (
          <FriendsPage />
        ) : (
          <Conversation />
        )
      ) : (
        <Content onVoiceSettings={() => setOpen('voice-settings')} />
      )}
      {home ? <aside className="members" aria-label="Участники" /> : <MemberList />}
      <Toasts />
      <MemberPopupView onCall={main?.calls ? (id) => void main.calls.startCall(id) : undefined} />
      <CallBar />
      <UpdateBanner updates={main?.updates} />
      {open === 'create' && <CreateServerDialog onClose={close} />}
      {open === 'invite' && <InviteDialog onClose={close} />}
      {open === 'settings' && <SettingsDialog onClose={close} />}
      {open === 'voice-settings' && <SettingsDialog onClose={close} initialTab="voice" />}
      {open === 'folder' && <FolderDialog onClose={close} />}
      {qrId && <QrApproveDialog id={qrId} onClose={() => links.pendingQr.setState({ id: null })} />}
    </div>
  );
}

function Content({ onVoiceSettings }: { onVoiceSettings: () => void }) {
  const channel = useChat((s) => {
    const g = s.selectedGuildId ? s.guilds[s.selectedGuildId] : undefined;
    return g?.channels.find((c) => c.id === s.selectedChannelId);
  });
  const hasGuilds = useChat((s) => s.guildOrder.length > 0);
  return (
    <main className="content" aria-label="Канал">
      <header>
        <h2>{channel ? `${channel.type === 'voice' ? '♪' : '#'} ${channel.name}` : 'Corvin Tide'}</h2>
      </header>
      {channel?.type === 'text' ? (
        <ChatView
          key={channel.id}
          channel={channel.id}
          guildId={channel.guild_id}
          title={`#${channel.name}`}
          placeholder={`Написать в #${channel.name}`}
        />
      ) : (
        <div className="empty">
          {channel?.type === 'voice' ? (
            <VoicePanel roomId={channel.id} roomName={channel.name} onSettings={onVoiceSettings} />
          ) : hasGuilds ? (
            <p>Выберите текстовый канал.</p>
          ) : (
            <p>
              У вас пока нет серверов.
              <br />
              Создайте свой или вступите по приглашению — кнопка «+» слева.
            </p>
          )}
        </div>
      )}
    </main>
  );
}

function Conversation() {
  const dm = useChat((s) => s.dms.find((d) => d.id === s.selectedDmId));
  const me = useChat((s) => s.me);
  const nameOf = useNameOf(null);
  const title = dm ? dmTitle(dm, me, nameOf) : 'Личные сообщения';
  return (
    <main className="content" aria-label="Беседа">
      <header>
        <h2>{dm ? `@ ${title}` : title}</h2>
        {dm && <CallButton channelId={dm.id} />}
      </header>
      {dm ? (
        <ChatView
          key={dm.id}
          channel={dm.id}
          guildId={null}
          title={title}
          placeholder={`Написать ${title}`}
        />
      ) : (
        <div className="empty">
          <p>Выберите беседу слева.</p>
        </div>
      )}
    </main>
  );
}

function Toasts() {
  const { chat } = useServices();
  const notices = useChat((s) => s.notices);
  return (
    <div className="toasts" role="status" aria-live="polite">
      {notices.map((n) => (
        <div key={n.id} className={`toast ${n.kind}`}>
          <span>{n.text}</span>
          <button className="link" onClick={() => chat.getState().dismiss(n.id)} aria-label="Закрыть">
            ✕
          </button>
        </div>
      ))}
    </div>
  );
}
