// What only the main window runs: the voice system, and on the desktop program the native features.
// Started once per page load after the first render.
import { loadBridge } from '../native/bridge';
import type { DesktopBridge } from '../native/desktop_bridge';
import { startDesktopIntegration } from '../native/desktop';
import { CableInstallModel } from '../native/gamemic/cableInstall';
import { GameMicModel } from '../native/gamemic/gameMic';
import type { GameMicUi } from '../native/gamemic/ui/GameMicSection';
import { visibilityOf } from '../native/games/gameDetection';
import { isDesktopHost } from '../native/host';
import { createSystemNotices, installSystemNotices } from '../native/notifications';
import { useGameStore } from '../native/games/store';
import { createSoundpadApi } from '../soundpad/api';
import { createPreviewPlayer, createSoundpad } from '../soundpad/setup';
import { useVoiceStore } from '../voice/store';
import type { MainWindow, Services } from '../ui/services';
import { diagLog } from './diag';
import { createVoiceWiring } from './voice';
import { createShareSystem, type ShareSystem } from '../share/setup';
import { startChat } from './chat';
import { createCallWiring } from './calls';
import { createLanApi } from '../lan/api';
import { createLanSystem } from '../lan/setup';
import { startUpdates } from '../native/updates/setup';
import { startOverlays, type OverlaySystem } from '../overlay/setup';
import { useShareStore } from '../share/store';

let current: MainWindow | null = null;

async function bridgeIfDesktop(): Promise<DesktopBridge | null> {
  if (!isDesktopHost()) return null;
  try {
    return await loadBridge();
  } catch (e) {
    diagLog.add('warn', `[native] bridge unavailable: ${e instanceof Error ? e.message : String(e)}`);
    return null;
  }
}

export function startMainWindow(s: Services): MainWindow {
  if (current) return current;
  // the share system needs the mesh and the mesh hands it incoming media: bound once both exist
  let share: ShareSystem | null = null;
  // viewers' pointer pings reach the pointer overlay once the overlays are up
  let overlays: OverlaySystem | null = null;
  const voice = createVoiceWiring({
    ...s,
    media: {
      onRemoteMedia: (peer, stream, track) => share?.controller.onRemoteMedia(peer, stream, track),
      screenEncoding: (others, loss) => share?.controller.screenEncoding(others, loss) ?? null,
      selfSharesScreen: () => share?.controller.sharing ?? false,
      onPointer: (peer, to, x, y) => void overlays?.pointers?.ping(peer, to, x, y),
    },
  });
  const bridgeReady = bridgeIfDesktop();
  // One notifier for the page: the desktop program's facility there, the page's own API elsewhere.
  const notices = createSystemNotices({
    bridge: isDesktopHost() ? bridgeReady : null,
    gate: () => ({
      desktopNotifications: s.settings.getState().desktopNotifications,
      quietActive: useGameStore.getState().quietActive,
    }),
    report: (what) => diagLog.add('warn', `[notify] ${what}`),
  });
  installSystemNotices(notices);
  const calls = createCallWiring(s, voice, bridgeReady, notices);
  const mesh = voice.system.mesh;
  const inVoice = () => {
    const v = useVoiceStore.getState();
    return v.channelId !== null && !v.joining;
  };
  const toggle = (action: 'mute' | 'deafen') => {
    if (!inVoice()) return;
    const v = useVoiceStore.getState();
    if (action === 'mute') mesh.setMuted(!v.muted);
    else mesh.setDeafened(!v.deafened);
  };
  const preview = createPreviewPlayer();
  const soundpad = createSoundpad({
    api: createSoundpadApi(s.client),
    gatewayListeners: s.gateway.listeners,
    session: s.session,
    settings: { ...s.settings, update: (patch) => s.settings.getState().update(patch) },
    playIntoVoice: (buffer, volume) => voice.system.playSound(buffer, volume),
    preview: (buffer, volume) => {
      preview.play(buffer, volume);
      voice.system.virtualMic.play(buffer, volume);
    },
    report: (text) => diagLog.add('warn', text),
  });
  // The activity visibility lives on the user object (users/me, READY, USER_UPDATE); READY may
  // come before the user is (re)loaded, so its copy counts too.
  let readyVisibility: 'all' | 'none' | null = null;
  const activityVisibility = () => {
    const user = s.session.getState().user;
    return user && 'activity_visibility' in user ? visibilityOf(user) : (readyVisibility ?? 'all');
  };
  share = createShareSystem({
    mesh,
    voice: useVoiceStore,
    settings: s.settings,
    bridge: bridgeReady,
    report: (what, e) =>
      diagLog.add('warn', `[share] ${what}: ${e instanceof Error ? e.message : String(e)}`),
  });
  startChat(s, voice, bridgeReady, notices);
  const gameMic = createGameMic(s, voice, bridgeReady);
  const desktop = bridgeReady.then((bridge) => {
    const d = startDesktopIntegration({
      bridge,
      settings: s.settings,
      voice: { toggle, inVoice, setPttPressed: (p) => mesh.setPttPressed(p) },
      notify: (text) => s.chat.getState().notify(text),
      postActivity: async (game, since) => {
        await s.client.api.post('/api/v1/users/me/activity', { game, since });
      },
      activityVisibility,
      sounds: () => soundpad.hotkeys(),
      playSound: (id) => void soundpad.play(id),
    });
    soundpad.onHotkeysChanged(() => d.soundsChanged());
    s.gateway.listeners.add((t, payload) => {
      if (t !== 'READY') return;
      const user = payload && typeof payload === 'object' ? (payload as Record<string, unknown>).user : null;
      readyVisibility = user && typeof user === 'object' ? visibilityOf(user) : null;
      d.gatewayReady();
    });
    if (s.gateway.connection()?.connected) d.gatewayReady();
    const onSession = () => {
      if (s.session.getState().accessToken) d.signedIn();
      d.activityVisibilityChanged(activityVisibility());
    };
    s.session.subscribe(onSession);
    onSession();
    d.voiceRoomChanged(inVoice());
    useVoiceStore.subscribe(() => d.voiceRoomChanged(inVoice()));
    void bridge?.listen('tray://toggle-mute', () => toggle('mute')).catch(() => undefined);
    // The host saw the network change: the voice room restarts its paths (the message mesh and the
    // gateway listen for the same notice themselves).
    void bridge?.listen('ct-network-changed', () => mesh.networkChanged()).catch(() => undefined);
    return d;
  });
  const lan = createLanSystem({
    api: createLanApi(s.client),
    storage: s.storage,
    gatewayListeners: s.gateway.listeners,
    bridge: bridgeReady,
    selfId: () => s.session.getState().userId,
  });
  // Update checks, announced once per version through the system notifications.
  const updates = bridgeReady.then((bridge) => {
    if (!bridge) return null;
    const model = startUpdates({
      bridge,
      fetchGrant: () => s.client.api.get('/api/v1/updates/channel'),
      signedIn: () => !!s.session.getState().accessToken,
      notify: (title, body) => void notices.send(title, body),
      report: (text) => diagLog.add('warn', `[updates] ${text}`),
    });
    let wasSignedIn = !!s.session.getState().accessToken;
    s.session.subscribe(() => {
      const now = !!s.session.getState().accessToken;
      if (wasSignedIn && !now) model.signedOut();
      wasSignedIn = now;
    });
    window.addEventListener('focus', () => model.focused());
    return model;
  });
  const overlaySystem = bridgeReady.then((bridge) => {
    overlays = startOverlays({
      bridge,
      settings: s.settings,
      voice: useVoiceStore,
      chat: s.chat,
      share: share?.store ?? useShareStore,
      selfId: () => s.session.getState().userId,
      displayName: voice.displayName,
      notify: (text) => s.chat.getState().notify(text),
      report: (what, e) =>
        diagLog.add('warn', `[overlay] ${what}: ${e instanceof Error ? e.message : String(e)}`),
    });
    return overlays;
  });
  current = { voice, calls, soundpad, desktop, share, gameMic, lan, updates, overlays: overlaySystem };
  return current;
}

// The game microphone follows the stored setting from the start; the cable's installation is offered
// only where a desktop program can run it.
function createGameMic(
  s: Services,
  voice: ReturnType<typeof createVoiceWiring>,
  bridgeReady: Promise<DesktopBridge | null>,
): GameMicUi {
  const model = new GameMicModel({
    bridge: bridgeReady,
    settings: { get: () => s.settings.getState(), update: (patch) => s.settings.getState().update(patch) },
    listDevices: async () =>
      (await navigator.mediaDevices.enumerateDevices()).map((d) => ({
        deviceId: d.deviceId,
        label: d.label,
        kind: d.kind,
        groupId: d.groupId,
      })),
    report: (what, e) =>
      diagLog.add('warn', `[game mic] ${what}: ${e instanceof Error ? e.message : String(e)}`),
  });
  void model.start();
  // One factory for the page's life, so that the view keeps its model across renders.
  let createInstall: (() => CableInstallModel) | undefined;
  void bridgeReady.then((b) => {
    if (b)
      createInstall = () =>
        new CableInstallModel({ bridge: b, onInstalled: () => voice.system.refreshRoute() });
  });
  return {
    model,
    get createInstall() {
      return createInstall;
    },
  };
}
