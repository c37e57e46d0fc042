// Join/leave, mute and deafen, with the room's error, notice and reconnecting state.

import { useVoiceStore } from '../store';
import { useVoiceUi } from './context';

export function VoiceControls({ roomId, roomName }: { roomId: string; roomName: string }) {
  const { mesh } = useVoiceUi();
  const channelId = useVoiceStore((s) => s.channelId);
  const joining = useVoiceStore((s) => s.joining);
  const muted = useVoiceStore((s) => s.muted);
  const deafened = useVoiceStore((s) => s.deafened);
  const serverMuted = useVoiceStore((s) => s.serverMuted);
  const error = useVoiceStore((s) => s.error);
  const notice = useVoiceStore((s) => s.notice);
  const reconnecting = useVoiceStore((s) => s.reconnecting);
  const inRoom = channelId === roomId && !joining;
  return (
    <div className="ct-voice-controls">
      <div className="ct-voice-buttons">
        {inRoom ? (
          <button type="button" className="btn small danger" onClick={() => mesh.leave()}>
            Отключиться
          </button>
        ) : (
          <button
            type="button"
            className="btn small"
            disabled={joining}
            onClick={() => void mesh.join(roomId, roomName)}
          >
            {joining && channelId === roomId ? 'Подключение…' : 'Подключиться'}
          </button>
        )}
        <button
          type="button"
          className="btn small secondary ct-voice-toggle"
          aria-pressed={muted}
          // The server's mute cannot be lifted from here; the button says so instead of doing nothing.
          disabled={serverMuted && muted}
          title={serverMuted ? 'Микрофон выключен сервером' : undefined}
          onClick={() => mesh.setMuted(!muted)}
        >
          {muted ? 'Включить микрофон' : 'Выключить микрофон'}
        </button>
        <button
          type="button"
          className="btn small secondary ct-voice-toggle"
          aria-pressed={deafened}
          onClick={() => mesh.setDeafened(!deafened)}
        >
          {deafened ? 'Включить звук' : 'Выключить звук'}
        </button>
        {reconnecting && <span className="ct-voice-reconnecting">Переподключение…</span>}
      </div>
      {serverMuted && inRoom && <div className="ct-voice-notice">Модератор выключил вам микрофон</div>}
      {error && (
        <div role="alert" className="ct-voice-error">
          {error}
        </div>
      )}
      {notice && notice !== error && <div className="ct-voice-notice">{notice}</div>}
    </div>
  );
}
