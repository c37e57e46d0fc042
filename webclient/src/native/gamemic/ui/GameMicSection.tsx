// The game microphone on the "Voice and audio" page: the switch that makes the virtual cable the
// system's default microphone, and the installation of the cable's driver.
import { useSyncExternalStore } from 'react';
import { useViewModel } from '../../../ui/useViewModel';
import type { CableInstallModel } from '../cableInstall';
import type { GameMicModel } from '../gameMic';

export interface GameMicUi {
  model: GameMicModel;
  /** present only in the desktop program */
  createInstall?: () => CableInstallModel;
}

export function GameMicSection({ model, createInstall }: GameMicUi) {
  const snap = useSyncExternalStore(model.subscribe, model.getSnapshot);
  return (
    <fieldset className="ct-voice-gamemic">
      <legend>Микрофон для игр</legend>
      <label className="check ct-voice-switch">
        <input
          type="checkbox"
          role="switch"
          checked={snap.enabled}
          disabled={snap.busy}
          onChange={(e) => void model.setEnabled(e.currentTarget.checked)}
        />{' '}
        CABLE Output — микрофон Windows для игр
        <small className="hint">
          Игры слышат ваш обработанный голос. Прежний микрофон вернётся, когда вы выключите настройку или
          закроете Tide.
        </small>
      </label>
      {snap.message && (
        <p className={snap.failed ? 'error' : 'hint'} role={snap.failed ? 'alert' : 'status'}>
          {snap.message}
        </p>
      )}
      {createInstall && <CableInstall create={createInstall} />}
    </fieldset>
  );
}

function CableInstall({ create }: { create: () => CableInstallModel }) {
  const [snap, model] = useViewModel(create, [create]);
  return (
    <div className="ct-voice-cable-install">
      <button
        type="button"
        className="btn small secondary"
        disabled={snap.phase === 'installing'}
        onClick={() => void model.install()}
      >
        Установить виртуальный кабель
      </button>
      {snap.phase === 'installing' && (
        <p className="hint" role="status">
          Устанавливаем драйвер… Подтвердите запрос администратора и дождитесь конца установки.
        </p>
      )}
      {snap.phase === 'done' && (
        <p className={snap.ok ? 'hint' : 'error'} role={snap.ok ? 'status' : 'alert'}>
          {snap.message}
        </p>
      )}
    </div>
  );
}
