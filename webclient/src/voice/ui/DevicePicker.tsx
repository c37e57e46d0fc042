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
      <DeviceSelect
        label="Микрофон"
        value={s.audioInputId}
        devices={inputs}
        onPick={(audioInputId) => {
          settings.update({ audioInputId });
          mesh.settingsChanged();
        }}
      />
      <DeviceSelect
        label="Вывод звука"
        value={s.audioOutputId}
        devices={outputs}
        onPick={(audioOutputId) => {
          settings.update({ audioOutputId });
          mesh.reapplyPlayback();
        }}
      />
    </div>
  );
}

function DeviceSelect(props: {
  label: string;
  value: string;
  devices: MediaDeviceInfo[];
  onPick: (deviceId: string) => void;
}) {
  return (
    <label>
      <span>{props.label}</span>
      <select value={props.value} onChange={(e) => props.onPick(e.currentTarget.value)}>
        <option value="">По умолчанию</option>
        {props.devices.map((d) => (
          <option key={d.deviceId} value={d.deviceId}>
            {d.label || d.deviceId}
          </option>
        ))}
      </select>
    </label>
  );
}
