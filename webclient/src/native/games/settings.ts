import type { SettingsSlice } from '../../core/settings';

export interface GameSettings {
  /** Quiet notifications while a full-screen game runs. */
  gameQuietMode: boolean;
}

export const gameSettings: SettingsSlice<GameSettings> = {
  defaults: () => ({ gameQuietMode: true }),
  repair(out) {
    if ('gameQuietMode' in out && typeof out.gameQuietMode !== 'boolean') out.gameQuietMode = true;
  },
};
