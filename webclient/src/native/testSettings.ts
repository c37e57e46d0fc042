// Test fixture: the desktop settings every integration test starts from.

import type { DesktopSettings } from './desktop';

export function desktopSettings(over: Partial<DesktopSettings> = {}): DesktopSettings {
  return {
    closeToTray: true,
    hideFromCapture: false,
    pttEnabled: false,
    pttKey: 'Backquote',
    pttGlobal: false,
    muteHotkey: 'Ctrl+Shift+KeyM',
    deafenHotkey: 'Ctrl+Shift+KeyD',
    voiceHotkeysGlobal: true,
    gameQuietMode: false,
    ...over,
  };
}
