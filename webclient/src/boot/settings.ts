// The settings of this client: every feature's slice, composed once.
import { serverSettings } from '../api/settings';
import { assistantSettings } from '../assistant/settings';
import { audioSettings } from '../audio/settings';
import { communitySettings } from '../community/settings';
import type { DeploymentConfig } from '../core/config';
import { createSettingsStore, type SettingsSlices } from '../core/settings';
import type { KeyValueStore } from '../core/storage';
import { gameSettings } from '../native/games/settings';
import { hotkeySettings } from '../native/hotkeys/settings';
import { desktopShellSettings } from '../native/settings';
import { soundpadSettings } from '../soundpad/settings';
import { voiceRoomSettings } from '../voice/settings';

export const settingsSlices: SettingsSlices = {
  servers: serverSettings,
  community: communitySettings,
  games: gameSettings,
  voice: voiceRoomSettings,
  audio: audioSettings,
  hotkeys: hotkeySettings,
  soundpad: soundpadSettings,
  desktop: desktopShellSettings,
  assistant: assistantSettings,
};

export function createAppSettings(storage: KeyValueStore, cfg: DeploymentConfig) {
  return createSettingsStore(storage, cfg, settingsSlices);
}
