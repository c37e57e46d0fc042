// The voice system of the main window: the mesh gets its signalling from the gateway, the relay list
// from the REST client and its settings from the settings store; the voice screens get the same store.
import type { StoreApi } from 'zustand/vanilla';
import type { ApiClient } from '../api/client';
import type { SessionStore } from '../api/session';
import type { CommunityStore } from '../community/store';
import type { GatewayLink } from '../gateway/link';
import { connectionStore } from '../gateway/status';
import { detectHost } from '../native/host';
import type { VoiceHostHooks, VoiceSettings } from '../voice/ports';
import { createVoiceSystem, type VoiceSystem, type VoiceSystemDeps, type VoiceWiring } from '../voice/setup';

export type { VoiceWiring };
import { diagLog } from './diag';
import type { SettingsState } from '../core/settings';

export interface VoiceWiringDeps {
  gateway: Pick<GatewayLink, 'send' | 'listeners'>;
  client: Pick<ApiClient, 'api'>;
  settings: StoreApi<SettingsState>;
  session: SessionStore;
  chat: CommunityStore;
  hooks?: VoiceHostHooks;
  /** screen sharing's side of the mesh: incoming media, screen sender parameters */
  media?: Pick<VoiceSystemDeps, 'onRemoteMedia' | 'screenEncoding' | 'selfSharesScreen'>;
}

// Settings fields whose change the running microphone chain has to see.
const CHAIN_KEYS: (keyof VoiceSettings & keyof SettingsState)[] = [
  'audioInputId',
  'echoCancellation',
  'autoGainControl',
  'noiseSuppression',
  'rnnoise',
  'noiseGate',
  'nsStrength',
  'inputGain',
  'voiceFx',
  'pttEnabled',
];
// Settings the virtual-microphone route is rebuilt for (in a room the new outgoing stream carries the
// chain changes; the route itself only needs to hear about its device).
const ROUTE_KEYS: (keyof VoiceSettings & keyof SettingsState)[] = [
  'virtualMicId',
  'audioInputId',
  'echoCancellation',
  'autoGainControl',
  'noiseSuppression',
  'rnnoise',
  'noiseGate',
  'nsStrength',
  'inputGain',
  'voiceFx',
];
const PLAYBACK_KEYS: (keyof VoiceSettings & keyof SettingsState)[] = [
  'audioOutputId',
  'userVolumes',
  'echoCancellation',
];

export function displayNameFrom(chat: CommunityStore): (userId: string) => string {
  return (id) => {
    for (const list of Object.values(chat.getState().members)) {
      const m = list.find((x) => x.user_id === id);
      if (m) return m.display_name;
    }
    return id.slice(0, 8);
  };
}

// Gateway dispatches go to the mesh; after READY (a new session on the server) the mesh joins its
// room again and renegotiates.
export function handToMesh(
  mesh: Pick<VoiceSystem['mesh'], 'handleDispatch' | 'resync'>,
): (t: string, d: unknown) => void {
  return (t, d) => {
    if (t === 'READY') mesh.resync();
    else mesh.handleDispatch(t, d);
  };
}

export function createVoiceWiring(
  deps: VoiceWiringDeps,
  make: (d: VoiceSystemDeps) => VoiceSystem = createVoiceSystem,
): VoiceWiring {
  const { settings, gateway } = deps;
  const displayName = displayNameFrom(deps.chat);
  const system = make({
    transport: () => ({
      send(t, d) {
        if (!gateway.send(t, d)) throw new Error('Gateway offline');
      },
    }),
    api: {
      get: (path) => deps.client.api.get(path),
      get baseUrl() {
        return settings.getState().apiBase;
      },
    },
    selfId: () => deps.session.getState().userId,
    settings: () => settings.getState(),
    network: () => {
      const nc = (navigator as Navigator & { connection?: { type?: string; effectiveType?: string } })
        .connection;
      return { phoneApp: detectHost() === 'phone', type: nc?.type, effectiveType: nc?.effectiveType };
    },
    displayName,
    hooks: deps.hooks,
    ...deps.media,
    gatewayStatus: () => connectionStore.getState().status,
    report: (what, e) =>
      diagLog.add('warn', `[voice] ${what}: ${e instanceof Error ? e.message : String(e)}`),
  });
  const onDispatch = handToMesh(system.mesh);
  gateway.listeners.add(onDispatch);
  const unsubSettings = settings.subscribe((next, prev) => {
    if (CHAIN_KEYS.some((k) => next[k] !== prev[k])) system.mesh.settingsChanged();
    if (PLAYBACK_KEYS.some((k) => next[k] !== prev[k])) system.mesh.reapplyPlayback();
    if (ROUTE_KEYS.some((k) => next[k] !== prev[k])) system.refreshRoute();
  });
  return {
    system,
    displayName,
    settings: {
      get: () => settings.getState(),
      update: (patch) => settings.getState().update(patch),
      subscribe: (listener) => settings.subscribe(listener),
    },
    dispose() {
      gateway.listeners.delete(onDispatch);
      unsubSettings();
      system.dispose();
    },
  };
}
