// The LAN room of a voice channel: create or join it, the members with their addresses, the
// tunnel configuration and, in the desktop program, the tunnel. Everything it does is the model's.
import { useState } from 'react';
import { useViewModel } from '../../ui/useViewModel';
import { LanPanelModel, type TunnelState } from '../model';
import type { LanSystem } from '../setup';

const TUNNEL_TEXT: Record<TunnelState, string> = {
  running: 'Туннель работает',
  stopped: 'Туннель остановлен',
  missing: 'Туннель не установлен',
  unknown: 'Состояние туннеля неизвестно',
};

function saveText(name: string, text: string): void {
  const url = URL.createObjectURL(new Blob([text], { type: 'text/plain' }));
  const a = document.createElement('a');
  a.href = url;
  a.download = name;
  a.click();
  setTimeout(() => URL.revokeObjectURL(url), 1000);
}

export function LanPanel({
  system,
  channelId,
  channelName,
}: {
  system: LanSystem;
  channelId: string;
  channelName: string;
}) {
  const [s, model] = useViewModel(
    () => new LanPanelModel({ system, channelId, channelName }),
    [system, channelId, channelName],
  );
  const [name, setName] = useState('');
  const room = s.room;
  return (
    <section className="ct-lan" aria-label="LAN-комната">
      <h3>LAN-комната</h3>
      {s.error && (
        <div role="alert" className="error">
          {s.error}
        </div>
      )}
      {s.notice && (
        <div role="status" className="ct-lan-notice">
          {s.notice}
        </div>
      )}
      {!room && s.loading && <p className="hint">Загружаем…</p>}
      {!room && !s.loading && (
        <form
          className="row"
          onSubmit={(e) => {
            e.preventDefault();
            void model.create(name);
          }}
        >
          <input
            className="input"
            aria-label="Название комнаты"
            placeholder={channelName}
            maxLength={64}
            value={name}
            onChange={(e) => setName(e.target.value)}
          />
          <button type="submit" className="btn small" disabled={s.busy}>
            Создать LAN-комнату
          </button>
        </form>
      )}
      {room && (
        <>
          <p className="hint">{`«${room.name}» · подсеть ${room.subnet} · порт ${room.listenPort}`}</p>
          <ul className="ct-lan-members" aria-label="Участники LAN-комнаты">
            {room.members.map((m) => (
              <li key={m.userId} data-testid={`lan-member-${m.userId}`} data-ip={m.ip}>
                <span>{m.name}</span> <code>{m.ip}</code>{' '}
                {m.userId === s.self?.userId && <span className="hint">(вы)</span>}{' '}
                <span className="hint">{m.endpoint ? 'доступен' : 'ожидает'}</span>
              </li>
            ))}
            {room.members.length === 0 && <li className="hint">В комнате пока никого</li>}
          </ul>
          <div className="row">
            <input
              className="input"
              aria-label="Ваш адрес для связи"
              placeholder="IP:порт (необязательно)"
              value={s.endpoint}
              onChange={(e) => model.setEndpoint(e.target.value)}
            />
            <button type="button" className="btn small" disabled={s.busy} onClick={() => void model.join()}>
              {s.self ? 'Обновить участие' : 'Войти в комнату'}
            </button>
            {s.self && (
              <button
                type="button"
                className="btn small secondary"
                disabled={s.busy}
                onClick={() => void model.leave()}
              >
                Выйти из комнаты
              </button>
            )}
            {model.isCreator && (
              <button
                type="button"
                className="btn small danger"
                disabled={s.busy}
                onClick={() => void model.remove()}
              >
                Удалить комнату
              </button>
            )}
          </div>
          {s.config && (
            <>
              <textarea
                className="input ct-lan-config"
                aria-label="Конфигурация туннеля"
                readOnly
                rows={8}
                value={s.config}
              />
              <div className="row">
                <button
                  type="button"
                  className="btn small secondary"
                  onClick={() => saveText(`${model.tunnelName}.conf`, s.config ?? '')}
                >
                  Сохранить конфигурацию
                </button>
                {s.wireguard?.installed && (
                  <>
                    <button
                      type="button"
                      className="btn small"
                      disabled={s.busy}
                      onClick={() => void model.installTunnel()}
                    >
                      Установить туннель
                    </button>
                    <button
                      type="button"
                      className="btn small secondary"
                      disabled={s.busy || s.tunnel === 'missing'}
                      onClick={() => void model.uninstallTunnel()}
                    >
                      Удалить туннель
                    </button>
                  </>
                )}
              </div>
            </>
          )}
          {s.wireguard && !s.wireguard.installed && s.self && (
            <p className="hint">
              WireGuard не найден: установите его и нажмите «Проверить снова»{' '}
              <button
                type="button"
                className="btn small secondary"
                onClick={() => void model.refreshWireguard()}
              >
                Проверить снова
              </button>
            </p>
          )}
          {!s.wireguard && s.self && (
            <p className="hint">
              Туннель ставится в приложении Corvin Tide; здесь можно сохранить конфигурацию.
            </p>
          )}
          {s.wireguard && s.tunnel && <p className="hint ct-lan-tunnel">{TUNNEL_TEXT[s.tunnel]}</p>}
        </>
      )}
    </section>
  );
}
