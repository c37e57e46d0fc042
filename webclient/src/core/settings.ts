// The user's settings: one persisted store under "corvin-settings" ({state, version: 0}), repaired on
// load so that stale or hand-edited values never reach the features that read them. Each feature
// declares its own slice (fields, defaults, repair); this module composes them and owns the store.
import { createStore, type StoreApi } from 'zustand/vanilla';
import { createJSONStorage, persist } from 'zustand/middleware';
import type { ServerSettings } from '../api/settings';
import type { AssistantSettings } from '../assistant/settings';
import type { AudioSettings } from '../audio/settings';
import type { CommunitySettings } from '../community/settings';
import type { GameSettings } from '../native/games/settings';
import type { HotkeySettings } from '../native/hotkeys/settings';
import type { DesktopShellSettings } from '../native/settings';
import type { SoundpadSettings } from '../soundpad/settings';
import type { VoiceRoomSettings } from '../voice/settings';
import type { DeploymentConfig } from './config';
import type { KeyValueStore } from './storage';

export const SETTINGS_KEY = 'corvin-settings';

/** Every slice of the settings; the composition in the start-up code must name each one. */
export interface SettingsSliceMap {
  servers: ServerSettings;
  community: CommunitySettings;
  games: GameSettings;
  voice: VoiceRoomSettings;
  audio: AudioSettings;
  hotkeys: HotkeySettings;
  soundpad: SoundpadSettings;
  desktop: DesktopShellSettings;
  assistant: AssistantSettings;
}

type UnionToIntersection<U> = (U extends unknown ? (x: U) => void : never) extends (x: infer I) => void
  ? I
  : never;

export type Settings = UnionToIntersection<SettingsSliceMap[keyof SettingsSliceMap]>;

/** A stored object under repair: any field may hold anything a hand edit or an old release left. */
export type StoredFields = Record<string, unknown>;

export interface SettingsSlice<T extends object> {
  defaults(cfg: DeploymentConfig): T;
  /** Repairs this slice's fields of the stored object in place; absent fields take the defaults. */
  repair?(stored: StoredFields, cfg: DeploymentConfig, defaults: T): void;
}

export type SettingsSlices<M extends object = SettingsSliceMap> = {
  [K in keyof M]: SettingsSlice<M[K] & object>;
};

type Composed<M> = UnionToIntersection<M[keyof M]>;

function composedDefaults<M extends object>(slices: SettingsSlices<M>, cfg: DeploymentConfig): Composed<M> {
  const out: Record<string, unknown> = {};
  for (const slice of Object.values(slices) as SettingsSlice<object>[])
    Object.assign(out, slice.defaults(cfg));
  return out as Composed<M>;
}

/**
 * Repairs a stored settings object. Returns the repaired fields merged over the defaults and
 * whether the stored object itself had to change.
 */
export function repairSettings<M extends object>(
  stored: unknown,
  cfg: DeploymentConfig,
  slices: SettingsSlices<M>,
): { state: Composed<M>; changed: boolean } {
  const src: StoredFields =
    stored && typeof stored === 'object' && !Array.isArray(stored) ? { ...(stored as StoredFields) } : {};
  const before = JSON.stringify(src);
  for (const slice of Object.values(slices) as SettingsSlice<object>[])
    slice.repair?.(src, cfg, slice.defaults(cfg));
  const changed = JSON.stringify(src) !== before;
  const state = Object.assign(composedDefaults(slices, cfg) as object, src) as Composed<M>;
  return { state, changed };
}

/** Repairs the stored JSON once at load and writes it back when the repair changed something. */
export function repairStoredSettings(
  storage: KeyValueStore,
  cfg: DeploymentConfig,
  slices: SettingsSlices,
): Settings {
  const parsed = ((): unknown => {
    try {
      return JSON.parse(storage.getItem(SETTINGS_KEY) ?? 'null');
    } catch {
      return null;
    }
  })();
  const wrapper =
    parsed && typeof parsed === 'object' ? (parsed as { state?: unknown; version?: unknown }) : null;
  const { state, changed } = repairSettings(wrapper?.state, cfg, slices);
  if (wrapper && changed) {
    storage.setItem(SETTINGS_KEY, JSON.stringify({ state, version: 0 }));
  }
  return state;
}

/** A per-user volume: between silent and twice the received level. */
export function clampVolume(volume: number): number {
  return Math.min(2, Math.max(0, volume));
}

export interface SettingsActions {
  update(patch: Partial<Settings>): void;
  setUserVolume(userId: string, volume: number): void;
}

export type SettingsState = Settings & SettingsActions;

export function createSettingsStore(
  storage: KeyValueStore,
  cfg: DeploymentConfig,
  slices: SettingsSlices,
): StoreApi<SettingsState> {
  const initial = repairStoredSettings(storage, cfg, slices);
  return createStore<SettingsState>()(
    persist(
      (set) => ({
        ...initial,
        update: (patch) => set(patch),
        setUserVolume: (userId, volume) =>
          set((s) => ({ userVolumes: { ...s.userVolumes, [userId]: clampVolume(volume) } })),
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
