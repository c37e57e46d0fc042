// The desktop program's window, tray, overlay and autostart.
import type { SettingsSlice } from '../core/settings';

export const OVERLAY_CORNERS = ['top-left', 'middle-left', 'bottom-left', 'top-right'] as const;
export type OverlayCorner = (typeof OVERLAY_CORNERS)[number];

export interface DesktopShellSettings {
  overlayEnabled: boolean;
  overlayHotkey: string;
  overlayCorner: OverlayCorner;
  closeToTray: boolean;
  hideFromCapture: boolean;
}

export const desktopShellSettings: SettingsSlice<DesktopShellSettings> = {
  defaults: () => ({
    overlayEnabled: true,
    overlayHotkey: 'Shift+F10',
    overlayCorner: 'top-left',
    closeToTray: true,
    hideFromCapture: false,
  }),
  repair(out) {
    if ('overlayCorner' in out && !OVERLAY_CORNERS.includes(out.overlayCorner as OverlayCorner)) {
      out.overlayCorner = 'top-left';
    }
    if ('hideFromCapture' in out) out.hideFromCapture = out.hideFromCapture === true;
  },
};
