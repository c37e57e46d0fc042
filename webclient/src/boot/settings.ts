// The user's settings: one persisted store under "corvin-settings" ({state, version: 0}), repaired on
// load so that stale or hand-edited values never reach the features that read them.
import { createStore, type StoreApi } from 'zustand/vanilla';
import { createJSONStorage, persist } from 'zustand/middleware';
import type { DeploymentConfig } from './config';
import {
  hostOf,
  isLoopback,
  isRetired,
  namesAgentSite,
  normaliseServer,
  normaliseServerList,
} from '../api/servers';
import type { KeyValueStore } from './storage';
import { repairSoundpadHotkeys } from '../soundpad/hotkeys';

export const SETTINGS_KEY = 'corvin-settings';
export const OVERLAY_CORNERS = ['top-left', 'middle-left', 'bottom-left', 'top-right'] as const;
export type OverlayCorner = (typeof OVERLAY_CORNERS)[number];
export type NotifyLevel = 'all' | 'mentions' | 'none';

export interface GuildFolder {
  id: string;
  name: string;
  guildIds: string[];
}

export interface Settings {
  apiBase: string;
  servers: string[];
  clusterEpoch: number;
  desktopNotifications: boolean;
  mentionSound: boolean;
  gameQuietMode: boolean;
  messageVolume: number;
  callVolume: number;
  mediaVolume: number;
  turnUrls: string;
  turnUsername: string;
  turnCredential: string;
  audioInputId: string;
  audioOutputId: string;
  videoInputId: string;
  mirrorSelfPreview: boolean;
  inputGain: number;
  noiseSuppression: boolean;
  rnnoise: boolean;
  nsStrength: number;
  noiseGate: boolean;
  gestureMemes: boolean;
  voiceFx: string;
  echoCancellation: boolean;
  autoGainControl: boolean;
  pttEnabled: boolean;
  pttKey: string;
  pttGlobal: boolean;
  muteHotkey: string | null;
  deafenHotkey: string | null;
  voiceHotkeysGlobal: boolean;
  /** Soundpad hotkeys of this device by sound id. */
  soundpadHotkeys: Record<string, string>;
  soundpadHotkeysGlobal: boolean;
  overlayEnabled: boolean;
  overlayHotkey: string;
  overlayCorner: OverlayCorner;
  corvinAgentPath: string;
  aiMode?: 'local' | 'server';
  corvinAutostart?: boolean;
  guildNotify: Record<string, NotifyLevel>;
  channelNotify: Record<string, NotifyLevel>;
  dndUntil: number;
  soundsMuted: boolean;
  guildFolders: GuildFolder[];
  closeToTray: boolean;
  hideFromCapture: boolean;
  virtualMicId: string;
  virtualMicChosen: boolean;
  gameMicHintDismissed: boolean;
  gameMicAsDefault: boolean;
  gameMicPinned: boolean;
  gameMicPinnedFrom: string;
  gameMicPinnedTo: string;
  userVolumes: Record<string, number>;
  localMutes: Record<string, boolean>;
  streamMutes: Record<string, boolean>;
}

export function defaultSettings(cfg: Pick<DeploymentConfig, 'apiBase'>): Settings {
  return {
    apiBase: normaliseServer(cfg.apiBase),
    servers: [],
    clusterEpoch: 0,
    desktopNotifications: true,
    mentionSound: true,
    gameQuietMode: true,
    messageVolume: 0.8,
    callVolume: 0.8,
    mediaVolume: 1,
    turnUrls: '',
    turnUsername: '',
    turnCredential: '',
    audioInputId: '',
    audioOutputId: '',
    videoInputId: '',
    mirrorSelfPreview: true,
    inputGain: 1,
    noiseSuppression: true,
    rnnoise: false,
    nsStrength: 70,
    noiseGate: false,
    gestureMemes: false,
    voiceFx: 'off',
    echoCancellation: true,
    autoGainControl: true,
    pttEnabled: false,
    pttKey: 'Backquote',
    pttGlobal: false,
    muteHotkey: 'Ctrl+Shift+KeyM',
    deafenHotkey: 'Ctrl+Shift+KeyD',
    voiceHotkeysGlobal: true,
    soundpadHotkeys: {},
    soundpadHotkeysGlobal: true,
    overlayEnabled: true,
    overlayHotkey: 'Shift+F10',
    overlayCorner: 'top-left',
    corvinAgentPath: 'C:\\local_agent',
    guildNotify: {},
    channelNotify: {},
    dndUntil: 0,
    soundsMuted: false,
    guildFolders: [],
    closeToTray: true,
    hideFromCapture: false,
    virtualMicId: 'auto',
    virtualMicChosen: false,
    gameMicHintDismissed: false,
    gameMicAsDefault: false,
    gameMicPinned: false,
    gameMicPinnedFrom: '',
    gameMicPinnedTo: '',
    userVolumes: {},
    localMutes: {},
    streamMutes: {},
  };
}

/** Points a relay address at the current relay host when it names a retired server. */
export function repairTurnUrl(entry: string, cfg: DeploymentConfig): string {
  const m = /^(turns?|stuns?):(\[[^\]]+\]|[^:?]+)(?::(\d+))?(\?.*)?$/i.exec(entry.trim());
  if (!m) return entry;
  const [, scheme, host, port, query] = m;
  if (!isRetired(`http://${host}`, cfg)) return entry;
  const secure = /s$/i.test(scheme!);
  const newHost = secure ? hostOf(cfg.apiBase) || cfg.relayHost : cfg.relayHost;
  return `${scheme}:${newHost}:${port ?? '3478'}${query ?? ''}`;
}

function hotkey(value: unknown, fallback: string): string | null {
  if (value === undefined) return fallback;
  if (value === null || value === '') return null;
  return typeof value === 'string' ? value : fallback;
}

/**
 * Repairs a stored settings object. Returns the repaired fields merged over the defaults and
 * whether the stored object itself had to change.
 */
export function repairSettings(
  stored: unknown,
  cfg: DeploymentConfig,
): { state: Settings; changed: boolean } {
  const defaults = defaultSettings(cfg);
  const src: Record<string, unknown> =
    stored && typeof stored === 'object' && !Array.isArray(stored)
      ? { ...(stored as Record<string, unknown>) }
      : {};
  const before = JSON.stringify(src);
  const out = src;

  const api = typeof out.apiBase === 'string' ? normaliseServer(out.apiBase) : '';
  if (!api || isLoopback(api) || isRetired(api, cfg) || namesAgentSite(api, cfg))
    out.apiBase = defaults.apiBase;
  else if (api !== out.apiBase) out.apiBase = api;

  if ('servers' in out) out.servers = normaliseServerList(out.servers, cfg);

  if (typeof out.turnUrls === 'string' && out.turnUrls.trim()) {
    const parts = out.turnUrls.split(/[\s,;]+/).filter(Boolean);
    const fixed = parts.map((p) => repairTurnUrl(p, cfg));
    if (fixed.some((p, i) => p !== parts[i])) out.turnUrls = fixed.join(', ');
  }

  if ('overlayCorner' in out && !OVERLAY_CORNERS.includes(out.overlayCorner as OverlayCorner)) {
    out.overlayCorner = 'top-left';
  }
  out.muteHotkey = hotkey(out.muteHotkey, defaults.muteHotkey!);
  out.deafenHotkey = hotkey(out.deafenHotkey, defaults.deafenHotkey!);
  if ('soundpadHotkeys' in out) out.soundpadHotkeys = repairSoundpadHotkeys(out.soundpadHotkeys);
  for (const k of ['voiceHotkeysGlobal', 'soundpadHotkeysGlobal', 'gameQuietMode'] as const) {
    if (k in out && typeof out[k] !== 'boolean') out[k] = true;
  }
  for (const k of ['hideFromCapture', 'gameMicAsDefault', 'gameMicHintDismissed', 'gameMicPinned'] as const) {
    if (k in out) out[k] = out[k] === true;
  }
  if ('nsStrength' in out && !(typeof out.nsStrength === 'number' && Number.isFinite(out.nsStrength))) {
    out.nsStrength = 70;
  }
  if ('virtualMicId' in out || 'virtualMicChosen' in out) {
    const keep = out.virtualMicChosen === true && typeof out.virtualMicId === 'string';
    if (!keep && (typeof out.virtualMicId !== 'string' || out.virtualMicId === '')) out.virtualMicId = 'auto';
  }
  if ('userVolumes' in out) out.userVolumes = clampVolumes(out.userVolumes);

  const changed = JSON.stringify(out) !== before;
  return { state: { ...defaults, ...(out as Partial<Settings>) }, changed };
}

export function clampVolumes(input: unknown): Record<string, number> {
  const out: Record<string, number> = {};
  if (!input || typeof input !== 'object') return out;
  for (const [k, v] of Object.entries(input as Record<string, unknown>)) {
    if (typeof v === 'number' && Number.isFinite(v)) out[k] = Math.min(2, Math.max(0, v));
  }
  return out;
}

/** Repairs the stored JSON once at load and writes it back when the repair changed something. */
export function repairStoredSettings(storage: KeyValueStore, cfg: DeploymentConfig): Settings {
  const parsed = ((): unknown => {
    try {
      return JSON.parse(storage.getItem(SETTINGS_KEY) ?? 'null');
    } catch {
      return null;
    }
  })();
  const wrapper =
    parsed && typeof parsed === 'object' ? (parsed as { state?: unknown; version?: unknown }) : null;
  const { state, changed } = repairSettings(wrapper?.state, cfg);
  if (wrapper && changed) {
    storage.setItem(SETTINGS_KEY, JSON.stringify({ state, version: 0 }));
  }
  return state;
}

export interface SettingsActions {
  update(patch: Partial<Settings>): void;
  setUserVolume(userId: string, volume: number): void;
}

export type SettingsState = Settings & SettingsActions;

export function createSettingsStore(storage: KeyValueStore, cfg: DeploymentConfig): StoreApi<SettingsState> {
  const initial = repairStoredSettings(storage, cfg);
  return createStore<SettingsState>()(
    persist(
      (set) => ({
        ...initial,
        update: (patch) => set(patch),
        setUserVolume: (userId, volume) =>
          set((s) => ({ userVolumes: { ...s.userVolumes, [userId]: Math.min(2, Math.max(0, volume)) } })),
      }),
      {
        name: SETTINGS_KEY,
        version: 0,
        storage: createJSONStorage(() => storage),
        // The repaired state is authoritative; a later rehydration must not bring back the original.
        merge: (_persisted, current) => current,
        partialize: (s) => {
          const { update: _u, setUserVolume: _v, ...data } = s;
          return data;
        },
      },
    ),
  );
}
