// Settings pages for the hotkeys, the window's desktop behaviour and the assistant.
import { useEffect, useState } from 'react';
import type { Settings } from '../../core/settings';
import { loadBridge, type NativeBridge } from '../../native/bridge';
import { isDesktopHost } from '../../native/host';
import { AssistantPanel } from '../assistant/AssistantPanel';
import { useServices, useSettings } from '../hooks';
import { HotkeyRecorder } from './HotkeyRecorder';

type BoolKey = Exclude<
  { [K in keyof Settings]-?: Settings[K] extends boolean ? K : never }[keyof Settings],
  undefined
>;

export function SettingToggle({ k, label }: { k: BoolKey; label: string }) {
  const { settings } = useServices();
  const value = useSettings((s) => s[k]);
  return (
    <label className="check">
      <input
        type="checkbox"
        checked={value}
        onChange={(e) => settings.getState().update({ [k]: e.target.checked })}
      />{' '}
      {label}
    </label>
  );
}

type HotkeyKey = 'pttKey' | 'muteHotkey' | 'deafenHotkey' | 'overlayHotkey';

function HotkeyRow({ k, label, mode }: { k: HotkeyKey; label: string; mode?: 'ptt' }) {
  const { settings } = useServices();
  const value = useSettings((s) => s[k]);
  return (
    <div className="row hotkey-row">
      <span>{label}</span>
      <HotkeyRecorder
        value={value || null}
        mode={mode}
        onChange={(hotkey) =>
          // Push-to-talk and the overlay always keep a key; mute and deafen may be cleared.
          settings
            .getState()
            .update({ [k]: hotkey ?? (k === 'muteHotkey' || k === 'deafenHotkey' ? null : value) })
        }
      />
    </div>
  );
}

export function HotkeysTab() {
  return (
    <div>
      <SettingToggle k="pttEnabled" label="Режим рации (push-to-talk)" />
      <HotkeyRow k="pttKey" label="Клавиша рации" mode="ptt" />
      <SettingToggle k="pttGlobal" label="Рация работает в других окнах" />
      <HotkeyRow k="muteHotkey" label="Выключить микрофон" />
      <HotkeyRow k="deafenHotkey" label="Выключить звук" />
      <SettingToggle k="voiceHotkeysGlobal" label="Горячие клавиши работают в других окнах" />
      <SettingToggle k="overlayEnabled" label="Оверлей" />
      <HotkeyRow k="overlayHotkey" label="Клавиша оверлея" />
    </div>
  );
}

export function WindowTab() {
  return (
    <div>
      <SettingToggle k="closeToTray" label="Сворачивать в трей при закрытии" />
      <SettingToggle k="hideFromCapture" label="Скрывать окно от записи экрана" />
    </div>
  );
}

export function AssistantTab() {
  const { settings } = useServices();
  const [bridge, setBridge] = useState<NativeBridge | null>(null);
  useEffect(() => {
    let live = true;
    if (isDesktopHost())
      void loadBridge()
        .then((b) => live && setBridge(b))
        .catch(() => undefined);
    return () => {
      live = false;
    };
  }, []);
  return <AssistantPanel bridge={bridge} settings={() => settings.getState()} />;
}
