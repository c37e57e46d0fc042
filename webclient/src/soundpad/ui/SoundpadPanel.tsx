// The soundpad: the user's sounds as buttons (in a voice room they play into the call, outside it
// only the user hears them), upload, rename, volume, order, delete and this device's hotkeys.
import { useState, useSyncExternalStore } from 'react';
import { useStore } from 'zustand';
import { HotkeyRecorder } from '../../native/hotkeys/ui/HotkeyRecorder';
import type { Sound } from '../api';
import type { SoundpadSystem } from '../setup';
import { nameFromFile } from '../validate';

export interface SoundpadPrefs {
  soundpadHotkeys: Record<string, string>;
  soundpadHotkeysGlobal: boolean;
}

export interface SoundpadPrefsAccess {
  get(): SoundpadPrefs;
  update(patch: Partial<SoundpadPrefs>): void;
  subscribe(listener: () => void): () => void;
}

export interface SoundpadPanelProps {
  system: Pick<SoundpadSystem, 'store' | 'play' | 'setHotkey'>;
  prefs: SoundpadPrefsAccess;
  inRoom: boolean;
  desktop: boolean;
}

const ACCEPT = 'audio/*,.wav,.mp3,.ogg,.oga,.opus,.webm,.weba,.flac';

export function SoundpadPanel({ system, prefs, inRoom, desktop }: SoundpadPanelProps) {
  const sounds = useStore(system.store, (s) => s.sounds);
  const loaded = useStore(system.store, (s) => s.loaded);
  const loading = useStore(system.store, (s) => s.loading);
  const error = useStore(system.store, (s) => s.error);
  const current = useSyncExternalStore(prefs.subscribe, prefs.get);
  const [hotkeyError, setHotkeyError] = useState<string | null>(null);

  return (
    <section className="ct-soundpad" aria-label="Саундпад">
      <h3>Саундпад</h3>
      <p className="hint">
        {inRoom ? 'Звуки слышат все в голосовом канале' : 'Вне голосового канала звук слышите только вы'}
      </p>
      <UploadForm system={system} />
      {(error ?? hotkeyError) && (
        <div role="alert" className="error">
          {error ?? hotkeyError}
        </div>
      )}
      {!loaded && loading && <p className="hint">Загружаем звуки…</p>}
      {loaded && sounds.length === 0 && <p className="hint">Звуков пока нет — загрузите первый</p>}
      <ul className="ct-soundpad-list" aria-label="Звуки">
        {sounds.map((s, i) => (
          <SoundRow
            key={s.id}
            sound={s}
            first={i === 0}
            last={i === sounds.length - 1}
            hotkey={Object.hasOwn(current.soundpadHotkeys, s.id) ? current.soundpadHotkeys[s.id]! : null}
            system={system}
            inRoom={inRoom}
            onHotkey={(hk) => setHotkeyError(system.setHotkey(s.id, hk))}
          />
        ))}
      </ul>
      {desktop && (
        <label className="check ct-soundpad-global">
          <input
            type="checkbox"
            checked={current.soundpadHotkeysGlobal}
            onChange={(e) => prefs.update({ soundpadHotkeysGlobal: e.target.checked })}
          />
          Горячие клавиши саундпада работают в других программах
        </label>
      )}
    </section>
  );
}

function UploadForm({ system }: { system: SoundpadPanelProps['system'] }) {
  const uploading = useStore(system.store, (s) => s.uploading);
  const [file, setFile] = useState<File | null>(null);
  const [name, setName] = useState('');
  const [typed, setTyped] = useState(false); // a name the user typed is kept for the next file
  const [inputKey, setInputKey] = useState(0);
  const submit = async () => {
    if (!file) {
      system.store.setState({ error: 'Выберите файл звука' });
      return;
    }
    const problem = await system.store.getState().upload(file, name || nameFromFile(file.name));
    if (problem === null) {
      setFile(null);
      setName('');
      setTyped(false);
      setInputKey((k) => k + 1);
    }
  };
  return (
    <form
      className="ct-soundpad-upload"
      onSubmit={(e) => {
        e.preventDefault();
        void submit();
      }}
    >
      <label>
        Файл звука
        <input
          className="input"
          key={inputKey}
          type="file"
          accept={ACCEPT}
          disabled={uploading}
          onChange={(e) => {
            const f = e.target.files?.[0] ?? null;
            setFile(f);
            system.store.getState().clearError();
            if (f && (!typed || !name)) setName(nameFromFile(f.name));
          }}
        />
      </label>
      <label>
        Название
        <input
          className="input"
          value={name}
          maxLength={32}
          disabled={uploading}
          onChange={(e) => {
            setName(e.target.value);
            setTyped(true);
          }}
        />
      </label>
      <button type="submit" className="btn small" disabled={uploading}>
        {uploading ? 'Отправляем…' : 'Загрузить'}
      </button>
      <small className="hint">До 48 звуков, каждый до 1 МБ: WAV, MP3, OGG, WebM или FLAC</small>
    </form>
  );
}

interface RowProps {
  sound: Sound;
  first: boolean;
  last: boolean;
  hotkey: string | null;
  system: SoundpadPanelProps['system'];
  inRoom: boolean;
  onHotkey(hotkey: string | null): void;
}

function SoundRow({ sound, first, last, hotkey, system, inRoom, onHotkey }: RowProps) {
  const actions = system.store.getState();
  const [editing, setEditing] = useState(false);
  const [draftName, setDraftName] = useState(sound.name);
  const [confirming, setConfirming] = useState(false);
  const [volume, setVolume] = useState<number | null>(null); // while the slider moves
  const shown = Math.round((volume ?? sound.volume) * 100);
  const commitVolume = () => {
    if (volume !== null && volume !== sound.volume) void actions.setVolume(sound.id, volume);
    setVolume(null);
  };
  const saveName = async () => {
    if ((await actions.rename(sound.id, draftName)) === null) setEditing(false);
  };

  return (
    <li className="ct-soundpad-sound" data-testid={`sound-${sound.name}`}>
      <button
        type="button"
        className="btn small ct-soundpad-play"
        title={inRoom ? 'Сыграть в голосовой канал' : 'Прослушать'}
        onClick={() => void system.play(sound.id, { preview: !inRoom })}
      >
        <span aria-hidden="true">▶ </span>
        <span data-i18n-skip>{sound.name}</span>
      </button>
      <label className="ct-soundpad-volume">
        {`Громкость ${shown}%`}
        <input
          type="range"
          min={0}
          max={100}
          value={shown}
          onChange={(e) => setVolume(Number(e.target.value) / 100)}
          onPointerUp={commitVolume}
          onKeyUp={commitVolume}
          onBlur={commitVolume}
        />
      </label>
      <span className="ct-soundpad-hotkey">
        <span className="hint">Клавиша:</span>
        <HotkeyRecorder value={hotkey} onChange={onHotkey} placeholder="Без клавиши" />
      </span>
      <span className="ct-soundpad-tools">
        <button
          type="button"
          className="btn small secondary"
          aria-label={`Выше: ${sound.name}`}
          disabled={first}
          onClick={() => void actions.move(sound.id, -1)}
        >
          ↑
        </button>
        <button
          type="button"
          className="btn small secondary"
          aria-label={`Ниже: ${sound.name}`}
          disabled={last}
          onClick={() => void actions.move(sound.id, 1)}
        >
          ↓
        </button>
        <button
          type="button"
          className="btn small secondary"
          aria-expanded={editing}
          onClick={() => {
            setDraftName(sound.name);
            setConfirming(false);
            setEditing(!editing);
          }}
        >
          Переименовать
        </button>
        <button
          type="button"
          className="btn small secondary"
          aria-expanded={confirming}
          onClick={() => {
            setEditing(false);
            setConfirming(!confirming);
          }}
        >
          Удалить
        </button>
      </span>
      {editing && (
        <span className="ct-soundpad-edit">
          <input
            className="input"
            aria-label="Новое название"
            value={draftName}
            maxLength={32}
            autoFocus
            onChange={(e) => setDraftName(e.target.value)}
            onKeyDown={(e) => {
              if (e.key === 'Enter') void saveName();
              if (e.key === 'Escape') setEditing(false);
            }}
          />
          <button type="button" className="btn small" onClick={() => void saveName()}>
            Сохранить
          </button>
          <button type="button" className="btn small secondary" onClick={() => setEditing(false)}>
            Отмена
          </button>
        </span>
      )}
      {confirming && (
        <span className="ct-soundpad-edit" role="group" aria-label="Подтверждение удаления">
          {`Удалить звук «${sound.name}»?`}
          <button
            type="button"
            className="btn small danger"
            onClick={() => void actions.remove(sound.id).then((gone) => gone && onHotkey(null))}
          >
            Да, удалить
          </button>
          <button type="button" className="btn small secondary" onClick={() => setConfirming(false)}>
            Отмена
          </button>
        </span>
      )}
    </li>
  );
}
