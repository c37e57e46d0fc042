// The settings page of push-to-talk, the voice hotkeys and the overlay key.
import { useServices, useSettings } from '../../../ui/hooks';
import { SettingToggle } from '../../../ui/SettingToggle';
import { HotkeyRecorder } from './HotkeyRecorder';
import { OverlaySettings } from '../../../overlay/ui/OverlaySettings';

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
      <OverlaySettings />
    </div>
  );
}
