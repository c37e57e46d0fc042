// Wiring of screen sharing for the main window: the controller with the page's media devices, the
// native capture on the desktop program (once the host says it can capture), and the picker's
// source lists.
import type { StoreApi } from 'zustand/vanilla';
import type { SettingsState } from '../core/settings';
import { safeStorage, type KeyValueStore } from '../core/storage';
import type { NativeBridge } from '../native/bridge';
import type { VoiceStore } from '../voice/store';
import { ShareController, type ShareMesh } from './controller';
import type { CaptureEnv } from './nativeCapture';
import { createAudioSink, createVideoSink, decodeJpeg } from './sinks';
import { parseScreens, parseWindows, type ScreenEntry, type WindowEntry } from './sources';
import { useShareStore, type ShareStore } from './store';

export interface ShareSystemDeps {
  mesh: ShareMesh;
  voice: VoiceStore;
  settings: StoreApi<SettingsState>;
  bridge: Promise<NativeBridge | null>;
  store?: ShareStore;
  storage?: KeyValueStore;
  report?: (what: string, e: unknown) => void;
}

export interface ShareSystem {
  controller: ShareController;
  store: ShareStore;
  /** The picker's lists (empty when the host cannot list). */
  listSources(): Promise<{ screens: ScreenEntry[]; windows: WindowEntry[] }>;
  dispose(): void;
}

/** Both source lists with thumbnails; a failed list is empty. */
export async function listSources(
  bridge: NativeBridge | null,
): Promise<{ screens: ScreenEntry[]; windows: WindowEntry[] }> {
  if (!bridge) return { screens: [], windows: [] };
  const [screens, windows] = await Promise.all([
    bridge.invoke('list_capture_screens', { withThumbs: true }).then(parseScreens, () => []),
    bridge.invoke('list_capture_windows', { withThumbs: true }).then(parseWindows, () => []),
  ]);
  return { screens, windows };
}

/** Whether the host captures natively; asked once, a failure counts as no. */
export async function nativeSupported(bridge: NativeBridge | null): Promise<boolean> {
  if (!bridge) return false;
  try {
    return (await bridge.invoke('native_capture_supported')) === true;
  } catch {
    return false;
  }
}

export function createShareSystem(deps: ShareSystemDeps): ShareSystem {
  const store = deps.store ?? useShareStore;
  let bridge: NativeBridge | null = null;
  let env: CaptureEnv | null = null;
  const media = typeof navigator !== 'undefined' ? navigator.mediaDevices : undefined;
  const controller = new ShareController({
    mesh: deps.mesh,
    voice: deps.voice,
    store,
    storage: deps.storage ?? safeStorage,
    native: () => env,
    getDisplayMedia: media?.getDisplayMedia ? (o) => media.getDisplayMedia(o) : null,
    getUserMedia: media?.getUserMedia ? (c) => media.getUserMedia(c) : null,
    cameraDevice: () => deps.settings.getState().videoInputId,
    cameraPermission: async () =>
      (await navigator.permissions.query({ name: 'camera' as PermissionName })).state,
    report: deps.report,
  });
  let disposed = false;
  void deps.bridge.then(async (b) => {
    bridge = b;
    const ok = await nativeSupported(b);
    if (disposed || !b || !ok) return;
    env = {
      bridge: b,
      createVideoSink,
      createAudioSink,
      decode: decodeJpeg,
      log: (line) => console.info(line),
    };
    store.setState({ nativeSupported: true });
  });
  return {
    controller,
    store,
    listSources: () => listSources(bridge),
    dispose() {
      disposed = true;
      controller.dispose();
    },
  };
}
