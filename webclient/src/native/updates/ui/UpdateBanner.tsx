// The update banner: the offered version and its notes, the install button, then the phases of
// the install (downloading with progress, installing, relaunch) or the error.
import { useEffect, useState, useSyncExternalStore } from 'react';
import { progressOf, type UpdateModel } from '../updateModel';

function useModel(ready: Promise<UpdateModel | null> | undefined): UpdateModel | null {
  const [model, setModel] = useState<UpdateModel | null>(null);
  useEffect(() => {
    let live = true;
    void ready?.then((m) => live && setModel(m)).catch(() => undefined);
    return () => {
      live = false;
    };
  }, [ready]);
  return model;
}

const idle = () => () => undefined;
const none = () => null;

export function UpdateBanner({ updates }: { updates: Promise<UpdateModel | null> | undefined }) {
  const model = useModel(updates);
  const s = useSyncExternalStore(model?.subscribe ?? idle, model?.getSnapshot ?? none);
  if (!model || !s || !s.offer || s.phase === 'idle' || (s.dismissed && s.phase === 'available')) return null;
  const share = progressOf(s);
  return (
    <div className="update-banner" role="status" aria-label="Обновление">
      <strong>Доступна версия {s.offer.version}</strong>
      {s.phase === 'available' && (
        <>
          {s.offer.notes && <p className="update-notes">{s.offer.notes}</p>}
          <button type="button" onClick={() => void model.install()}>
            Обновить
          </button>
          <button type="button" onClick={() => model.dismiss()}>
            Позже
          </button>
        </>
      )}
      {s.phase === 'downloading' && (
        <span>
          Загрузка… {share === null ? '' : `${Math.round(share * 100)}%`}
          <progress max={1} value={share ?? undefined} />
        </span>
      )}
      {s.phase === 'installing' && <span>Установка…</span>}
      {s.phase === 'relaunching' && <span>Перезапуск…</span>}
      {s.phase === 'error' && (
        <>
          <span className="update-error">{s.error}</span>
          <button type="button" onClick={() => void model.install()}>
            Повторить
          </button>
        </>
      )}
    </div>
  );
}
