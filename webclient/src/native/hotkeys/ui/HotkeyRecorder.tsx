// A button that records a hotkey: click, then press the keys (or, for push-to-talk, a mouse button).
// While it records, every hotkey of the client stays silent.
import { useEffect, useRef, useState } from 'react';

import { displayHotkey } from '../hotkeyString';
import { mouseButtonHotkey, recordHotkey, recordPttKey } from '../recordHotkey';
import { useHotkeyStore } from '../store';

export interface HotkeyRecorderProps {
  value: string | null;
  onChange: (hotkey: string | null) => void;
  // 'ptt' takes any single key or the middle or a side mouse button; Escape cancels.
  mode?: 'hotkey' | 'ptt';
  placeholder?: string;
}

export function HotkeyRecorder({
  value,
  onChange,
  mode = 'hotkey',
  placeholder = 'Не задана',
}: HotkeyRecorderProps) {
  const [recording, setRecording] = useState(false);
  const button = useRef<HTMLButtonElement>(null);
  const setStoreRecording = useHotkeyStore((s) => s.setRecording);

  useEffect(() => {
    setStoreRecording(recording);
    if (!recording) return;
    const stop = () => setRecording(false);
    const onKey = (e: KeyboardEvent) => {
      e.preventDefault();
      e.stopPropagation();
      const r = mode === 'ptt' ? recordPttKey(e) : recordHotkey(e);
      if (r.kind === 'hotkey') {
        onChange(r.hotkey);
        stop();
      } else if (r.kind === 'cancelled') {
        stop();
      }
    };
    const onMouse = (e: MouseEvent) => {
      if (mode !== 'ptt') return;
      const hotkey = mouseButtonHotkey(e.button);
      if (!hotkey) return;
      e.preventDefault();
      onChange(hotkey);
      stop();
    };
    window.addEventListener('keydown', onKey, true);
    window.addEventListener('mousedown', onMouse, true);
    window.addEventListener('blur', stop);
    return () => {
      window.removeEventListener('keydown', onKey, true);
      window.removeEventListener('mousedown', onMouse, true);
      window.removeEventListener('blur', stop);
      setStoreRecording(false);
    };
  }, [recording, mode, onChange, setStoreRecording]);

  return (
    <span className="ct-hotkey-recorder">
      <button
        ref={button}
        type="button"
        aria-pressed={recording}
        onClick={() => setRecording((r) => !r)}
        className={recording ? 'ct-hotkey-recording' : undefined}
      >
        {recording ? 'Нажмите клавиши…' : value ? displayHotkey(value) : placeholder}
      </button>
      {value && !recording ? (
        <button type="button" aria-label="Сбросить" onClick={() => onChange(null)}>
          ×
        </button>
      ) : null}
    </span>
  );
}
