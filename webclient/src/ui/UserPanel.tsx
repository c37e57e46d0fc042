// The user panel at the foot of the sidebar: who is signed in, the chosen status, microphone and
// sound switches and the way into the settings.
import { useState } from 'react';
import { apiErrorText } from '../api/errors';
import { activityLine } from '../native/games/gameDetection';
import { useGameStore } from '../native/games/store';
import { useVoiceStore } from '../voice/store';
import { ConnectionStatus } from './ConnectionStatus';
import { STATUS_CHOICES } from './frame';
import { useChat, useServices, useSession } from './hooks';
import type { Presence } from '../community/store';

export function UserPanel({ onSettings }: { onSettings: () => void }) {
  const { main, chat, client } = useServices();
  const user = useSession((s) => s.user);
  const username = useSession((s) => s.username);
  const me = useChat((s) => s.me);
  const status = useChat((s) => (s.me ? (s.presence[s.me] ?? 'online') : 'online'));
  const muted = useVoiceStore((s) => s.muted);
  const deafened = useVoiceStore((s) => s.deafened);
  const [picking, setPicking] = useState(false);
  // What the service announced for the user, or what this window detected before its echo.
  const announced = useChat((s) => (s.me ? s.activities[s.me]?.game : undefined));
  const detected = useGameStore((s) => s.game);
  const playing = announced ?? detected;
  const name = user?.display_name || user?.username || username || '';
  const mesh = main?.voice.system.mesh;
  const choose = (p: Presence) => {
    setPicking(false);
    if (!me) return;
    const before = chat.getState().presence[me] ?? 'online';
    chat.getState().setPresence(me, p);
    client.api.put('/api/v1/users/me/status', { status: p }).catch((e: unknown) => {
      chat.getState().setPresence(me, before);
      chat.getState().notify(apiErrorText(e), 'error');
    });
  };
  return (
    <div className="userbar" aria-label="Панель пользователя" role="group">
      <button
        type="button"
        className="avatar status-button"
        aria-label={`Статус: ${STATUS_CHOICES.find(([p]) => p === status)?.[1] ?? 'В сети'}`}
        aria-haspopup="menu"
        aria-expanded={picking}
        onClick={() => setPicking(!picking)}
      >
        {(name[0] ?? '?').toUpperCase()}
        <span className={`dot ${status}`} />
      </button>
      {picking && (
        <div className="status-menu" role="menu" aria-label="Статус">
          {STATUS_CHOICES.map(([p, label]) => (
            <button
              key={p}
              type="button"
              role="menuitemradio"
              aria-checked={status === p}
              onClick={() => choose(p)}
              onKeyDown={(e) => e.key === 'Escape' && setPicking(false)}
            >
              <span className={`dot ${p}`} aria-hidden="true" /> {label}
            </button>
          ))}
        </div>
      )}
      <div className="who">
        <span className="name" data-testid="me-name" data-i18n-skip="">
          {name}
        </span>
        {playing && (
          <span className="activity" data-testid="me-activity">
            {activityLine(playing)}
          </span>
        )}
      </div>
      <ConnectionStatus onOpen={onSettings} compact />
      {mesh && (
        <>
          <button
            type="button"
            className={`btn small secondary icon${muted ? ' off' : ''}`}
            aria-pressed={muted}
            aria-label={muted ? 'Включить микрофон' : 'Выключить микрофон'}
            title={muted ? 'Включить микрофон' : 'Выключить микрофон'}
            data-testid="mute-button"
            onClick={() => mesh.setMuted(!muted)}
          >
            {muted ? '🔇' : '🎙'}
          </button>
          <button
            type="button"
            className={`btn small secondary icon${deafened ? ' off' : ''}`}
            aria-pressed={deafened}
            aria-label={deafened ? 'Включить звук' : 'Выключить звук'}
            title={deafened ? 'Включить звук' : 'Выключить звук'}
            data-testid="deafen-button"
            onClick={() => mesh.setDeafened(!deafened)}
          >
            {deafened ? '🔕' : '🎧'}
          </button>
        </>
      )}
      <button className="btn small secondary" onClick={onSettings} aria-label="Настройки" title="Настройки">
        ⚙
      </button>
    </div>
  );
}
