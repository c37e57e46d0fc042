// Join/leave, mute and deafen, with the room's error, notice and reconnecting state.

import { useVoiceStore } from '../store';
import { useVoiceUi } from './context';

export function VoiceControls({ roomId, roomName }: { roomId: string; roomName: string }) {
  const { mesh } = useVoiceUi();
  const channelId = useVoiceStore((s) => s.channelId);
  const joining = useVoiceStore((s) => s.joining);
  const muted = useVoiceStore((s) => s.muted);
  const deafened = useVoiceStore((s) => s.deafened);
  const error = useVoiceStore((s) => s.error);
  const notice = useVoiceStore((s) => s.notice);
  const reconnecting = useVoiceStore((s) => s.reconnecting);
  const inRoom = channelId === roomId && !joining;
  return (
    <div className="ct-voice-controls">
      {inRoom ? (
        <button type="button" onClick={() => mesh.leave()}>
          Отключиться
        </button>
      ) : (
        <button type="button" disabled={joining} onClick={() => void mesh.join(roomId, roomName)}>
          {joining && channelId === roomId ? 'Подключение…' : 'Подключиться'}
        </button>
      )}
      <button type="button" aria-pressed={muted} onClick={() => mesh.setMuted(!muted)}>
        {muted ? 'Включить микрофон' : 'Выключить микрофон'}
      </button>
      <button type="button" aria-pressed={deafened} onClick={() => mesh.setDeafened(!deafened)}>
        {deafened ? 'Включить звук' : 'Выключить звук'}
      </button>
      {reconnecting && <span className="ct-voice-reconnecting">Переподключение…</span>}
      {error && (
        <div role="alert" className="ct-voice-error">
          {error}
        </div>
      )}
      {notice && notice !== error && <div className="ct-voice-notice">{notice}</div>}
    </div>
  );
}
