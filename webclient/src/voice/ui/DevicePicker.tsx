// Input and output device choice ("" = the system default).

import { useEffect, useState } from 'react';
import { useVoiceUi } from './context';
import { useVoiceSettings } from './hooks';

export function DevicePicker() {
  const { settings, mesh } = useVoiceUi();
  const s = useVoiceSettings();
  const [devices, setDevices] = useState<MediaDeviceInfo[]>([]);
  useEffect(() => {
    const md = typeof navigator !== 'undefined' ? navigator.mediaDevices : undefined;
    if (!md?.enumerateDevices) return;
    let alive = true;
    const load = () =>
      md
        .enumerateDevices()
        .then((list) => alive && setDevices(list))
        .catch(() => {});
    void load();
    md.addEventListener?.('devicechange', load);
    return () => {
      alive = false;
      md.removeEventListener?.('devicechange', load);
    };
  }, []);
  const inputs = devices.filter((d) => d.kind === 'audioinput' && d.deviceId !== 'default');
  const outputs = devices.filter((d) => d.kind === 'audiooutput' && d.deviceId !== 'default');
  return (
    <div className="ct-voice-devices">
      <label>
        <span>Микрофон</span>
        <select
          value={s.audioInputId}
          onChange={(e) => {
            settings.update({ audioInputId: e.currentTarget.value });
            mesh.settingsChanged();
          }}
        >
          <option value="">По умолчанию</option>
          {inputs.map((d) => (
            <option key={d.deviceId} value={d.deviceId}>
              {d.label || d.deviceId}
            </option>
          ))}
        </select>
      </label>
      <label>
        <span>Вывод звука</span>
        <select
          value={s.audioOutputId}
          onChange={(e) => {
            settings.update({ audioOutputId: e.currentTarget.value });
            mesh.reapplyPlayback();
          }}
        >
          <option value="">По умолчанию</option>
          {outputs.map((d) => (
            <option key={d.deviceId} value={d.deviceId}>
              {d.label || d.deviceId}
            </option>
          ))}
        </select>
      </label>
    </div>
  );
}
