// Push-to-talk and the voice hotkeys.
import type { SettingsSlice } from '../../core/settings';

export interface HotkeySettings {
  pttEnabled: boolean;
  pttKey: string;
  pttGlobal: boolean;
  muteHotkey: string | null;
  deafenHotkey: string | null;
  voiceHotkeysGlobal: boolean;
}

/** An absent key takes the default; an empty one stays switched off. */
function hotkey(value: unknown, fallback: string | null): string | null {
  if (value === undefined) return fallback;
  if (value === null || value === '') return null;
  return typeof value === 'string' ? value : fallback;
}

export const hotkeySettings: SettingsSlice<HotkeySettings> = {
  defaults: () => ({
    pttEnabled: false,
    pttKey: 'Backquote',
    pttGlobal: false,
    muteHotkey: 'Ctrl+Shift+KeyM',
    deafenHotkey: 'Ctrl+Shift+KeyD',
    voiceHotkeysGlobal: true,
  }),
  repair(out, _cfg, defaults) {
    out.muteHotkey = hotkey(out.muteHotkey, defaults.muteHotkey);
    out.deafenHotkey = hotkey(out.deafenHotkey, defaults.deafenHotkey);
    if ('voiceHotkeysGlobal' in out && typeof out.voiceHotkeysGlobal !== 'boolean')
      out.voiceHotkeysGlobal = true;
  },
};
