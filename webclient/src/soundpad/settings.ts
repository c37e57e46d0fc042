import type { SettingsSlice } from '../core/settings';
import { repairSoundpadHotkeys } from './hotkeys';

export interface SoundpadSettings {
  /** Soundpad hotkeys of this device by sound id. */
  soundpadHotkeys: Record<string, string>;
  soundpadHotkeysGlobal: boolean;
}

export const soundpadSettings: SettingsSlice<SoundpadSettings> = {
  defaults: () => ({ soundpadHotkeys: {}, soundpadHotkeysGlobal: true }),
  repair(out) {
    if ('soundpadHotkeys' in out) out.soundpadHotkeys = repairSoundpadHotkeys(out.soundpadHotkeys);
    if ('soundpadHotkeysGlobal' in out && typeof out.soundpadHotkeysGlobal !== 'boolean')
      out.soundpadHotkeysGlobal = true;
  },
};
