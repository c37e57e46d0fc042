// The share dialog: the native picker (applications and screens with pictures, the hint, the sound
// switch) on the desktop program, or a quality choice and a start button for the browser's picker.
import { Dialog } from '../../ui/Dialog';
import { useViewModel } from '../../ui/useViewModel';
import { PickerModel } from '../pickerModel';
import { combineKey, HEIGHT_HINTS, HEIGHTS, presetOf, RATE_HINTS, RATES, uploadEstimate } from '../presets';
import type { ShareSystem } from '../setup';
import type { CaptureSource } from '../sources';

export interface ShareDialogProps {
  system: ShareSystem;
  viewers: number;
  phone: boolean;
  onClose: () => void;
}

function QualityChoice({ system, viewers }: { system: ShareSystem; viewers: number }) {
  const key = system.store((s) => s.quality);
  const preset = presetOf(key);
  const set = (h: number, fps: number) => system.controller.setShareQuality(combineKey(h, fps));
  return (
    <div className="ct-share-quality">
      <div role="radiogroup" aria-label="Разрешение">
        {HEIGHTS.map((h) => (
          <label key={h} title={HEIGHT_HINTS[h]}>
            <input
              type="radio"
              name="ct-share-height"
              checked={preset.height === h}
              onChange={() => set(h, preset.fps)}
            />
            {`${h}p`}
          </label>
        ))}
      </div>
      <div role="radiogroup" aria-label="Частота кадров">
        {RATES.map((fps) => (
          <label key={fps} title={RATE_HINTS[fps]}>
            <input
              type="radio"
              name="ct-share-fps"
              checked={preset.fps === fps}
              onChange={() => set(preset.height, fps)}
            />
            {`${fps} кадр/с`}
          </label>
        ))}
      </div>
      <p className="ct-share-hint">{RATE_HINTS[preset.fps]}</p>
      <p className="ct-share-upload" data-testid="share-upload">
        {uploadEstimate(preset, viewers)}
      </p>
      <p className="ct-share-note">В сети «каждый с каждым» каждый зритель получает свою копию потока.</p>
    </div>
  );
}

function NativePicker({ system, viewers, onClose }: Omit<ShareDialogProps, 'phone'>) {
  const [snap, model] = useViewModel(() => new PickerModel({ list: () => system.listSources() }), [system]);
  const audio = system.store((s) => s.audio);
  const start = (source: CaptureSource | null) => {
    if (!source) return;
    onClose();
    void system.controller.startScreenShare({ source, audio });
  };
  const browser = () => {
    onClose();
    void system.controller.startScreenShare({ audio, surface: 'window' });
  };
  const sel = snap.selection;
  return (
    <>
      <div role="tablist" className="ct-share-tabs">
        <button
          type="button"
          role="tab"
          aria-selected={snap.tab === 'windows'}
          onClick={() => model.setTab('windows')}
        >
          {`Приложения (${snap.windows.length})`}
        </button>
        <button
          type="button"
          role="tab"
          aria-selected={snap.tab === 'screens'}
          onClick={() => model.setTab('screens')}
        >
          {`Экраны (${snap.screens.length})`}
        </button>
        <button type="button" className="link" onClick={() => void model.reload()}>
          Обновить список
        </button>
      </div>
      <ul className="ct-share-sources" role="listbox" aria-label="Источники">
        {snap.tab === 'windows'
          ? snap.windows.map((w) => (
              <li
                key={w.id}
                role="option"
                aria-selected={sel?.kind === 'window' && sel.id === w.id}
                onClick={() => model.select('window', w.id)}
                onDoubleClick={() =>
                  start({ kind: 'window', id: w.id, title: w.title, game: w.game, fullscreen: w.fullscreen })
                }
              >
                {w.thumb ? (
                  <img src={w.thumb} alt="" className="ct-share-thumb" />
                ) : (
                  <div className="ct-share-thumb" />
                )}
                {w.icon && <img src={w.icon} alt="" width={32} height={32} />}
                <span className="ct-share-title">{w.title}</span>
                {w.game && <span className="ct-share-badge">Игра</span>}
                {w.minimized && <span className="ct-share-note">Свёрнуто</span>}
              </li>
            ))
          : snap.screens.map((s) => (
              <li
                key={s.id}
                role="option"
                aria-selected={sel?.kind === 'screen' && sel.id === s.id}
                onClick={() => model.select('screen', s.id)}
                onDoubleClick={() => start({ kind: 'screen', id: s.id, title: s.title })}
              >
                {s.thumb ? (
                  <img src={s.thumb} alt="" className="ct-share-thumb" />
                ) : (
                  <div className="ct-share-thumb" />
                )}
                <span className="ct-share-title">{s.title}</span>
              </li>
            ))}
      </ul>
      <p className={snap.hint.strong ? 'ct-share-hint strong' : 'ct-share-hint'}>{snap.hint.text}</p>
      <label className="ct-share-audio">
        <input
          type="checkbox"
          checked={audio}
          onChange={(e) => system.controller.setAudio(e.target.checked)}
        />
        Транслировать звук
      </label>
      <QualityChoice system={system} viewers={viewers} />
      <footer>
        <button
          type="button"
          className="btn secondary"
          title="Старый способ: системное окно выбора"
          onClick={browser}
        >
          Системный выбор…
        </button>
        <button type="button" className="btn" disabled={!model.source} onClick={() => start(model.source)}>
          Начать трансляцию
        </button>
      </footer>
    </>
  );
}

export function ShareDialog({ system, viewers, phone, onClose }: ShareDialogProps) {
  const native = system.store((s) => s.nativeSupported) && !phone;
  return (
    <Dialog title="Демонстрация экрана" onClose={onClose} wide={native}>
      {native ? (
        <NativePicker system={system} viewers={viewers} onClose={onClose} />
      ) : (
        <>
          <QualityChoice system={system} viewers={viewers} />
          <footer>
            <button
              type="button"
              className="btn"
              onClick={() => {
                onClose();
                void system.controller.startScreenShare({ surface: 'window' });
              }}
            >
              Начать трансляцию
            </button>
          </footer>
        </>
      )}
    </Dialog>
  );
}
