// The user's soundpad library as the page sees it: the sounds in the user's order, loading and
// upload state, and the last error. Every change goes to the service first; the list shown is the
// service's answer (a reorder shows at once and is put back if the service refuses it).
import { createStore, type StoreApi } from 'zustand/vanilla';
import { ApiError, NO_CONNECTION } from '../api/errors';
import type { Sound, SoundpadApi } from './api';
import { fileError, LIBRARY_FULL, MAX_SOUNDS, nameError } from './validate';

export interface SoundpadState {
  sounds: Sound[];
  loaded: boolean;
  loading: boolean;
  uploading: boolean;
  error: string | null;
  load(): Promise<void>;
  /** Uploads one file; the error text, or null on success. */
  upload(file: Blob, name: string): Promise<string | null>;
  rename(id: string, name: string): Promise<string | null>;
  setVolume(id: string, volume: number): Promise<void>;
  remove(id: string): Promise<boolean>;
  move(id: string, delta: -1 | 1): Promise<void>;
  clearError(): void;
  /** Sign-out: forget everything (a load still running is ignored). */
  reset(): void;
}

export type SoundpadStore = StoreApi<SoundpadState>;

export function errorText(e: unknown): string {
  if (e instanceof ApiError) return e.message;
  if (e instanceof TypeError) return NO_CONNECTION;
  return e instanceof Error && e.message ? e.message : NO_CONNECTION;
}

export function createSoundpadStore(api: SoundpadApi): SoundpadStore {
  // Answers of superseded loads (or of loads from before a sign-out) are dropped.
  let generation = 0;
  return createStore<SoundpadState>()((set, get) => {
    const fail = (e: unknown): string => {
      const text = errorText(e);
      set({ error: text });
      return text;
    };
    const replace = (s: Sound) => set({ sounds: get().sounds.map((x) => (x.id === s.id ? s : x)) });

    return {
      sounds: [],
      loaded: false,
      loading: false,
      uploading: false,
      error: null,

      async load() {
        const mine = ++generation;
        set({ loading: true });
        try {
          const sounds = await api.list();
          if (mine === generation) set({ sounds, loaded: true, loading: false, error: null });
        } catch (e) {
          if (mine !== generation) return;
          set({ loading: false });
          fail(e);
        }
      },

      async upload(file, rawName) {
        if (get().uploading) return null;
        const problem =
          nameError(rawName) ??
          (get().sounds.length >= MAX_SOUNDS ? LIBRARY_FULL : null) ??
          (await fileError(file));
        if (problem) {
          set({ error: problem });
          return problem;
        }
        set({ uploading: true, error: null });
        try {
          const sound = await api.upload(file, rawName.trim());
          generation++; // an older list must not hide the new sound
          if (!get().sounds.some((s) => s.id === sound.id)) set({ sounds: [...get().sounds, sound] });
          return null;
        } catch (e) {
          return fail(e);
        } finally {
          set({ uploading: false });
        }
      },

      async rename(id, rawName) {
        const problem = nameError(rawName);
        if (problem) {
          set({ error: problem });
          return problem;
        }
        try {
          replace(await api.update(id, { name: rawName.trim() }));
          return null;
        } catch (e) {
          return fail(e);
        }
      },

      async setVolume(id, volume) {
        const v = Math.min(1, Math.max(0, Number.isFinite(volume) ? volume : 1));
        const before = get().sounds.find((s) => s.id === id);
        if (!before) return;
        replace({ ...before, volume: v });
        try {
          replace(await api.update(id, { volume: v }));
        } catch (e) {
          const now = get().sounds.find((s) => s.id === id);
          if (now) replace({ ...now, volume: before.volume });
          fail(e);
        }
      },

      async remove(id) {
        try {
          await api.remove(id);
        } catch (e) {
          // Already gone (another device deleted it): the list just follows.
          if (!(e instanceof ApiError && e.status === 404)) {
            fail(e);
            return false;
          }
        }
        generation++;
        set({ sounds: get().sounds.filter((s) => s.id !== id) });
        return true;
      },

      async move(id, delta) {
        const list = get().sounds;
        const i = list.findIndex((s) => s.id === id);
        const j = i + delta;
        if (i < 0 || j < 0 || j >= list.length) return;
        const next = [...list];
        [next[i], next[j]] = [next[j]!, next[i]!];
        const mine = ++generation;
        set({ sounds: next });
        try {
          const answer = await api.reorder(next.map((s) => s.id));
          if (mine === generation) set({ sounds: answer });
        } catch (e) {
          // Back to the service's order; the reason stays shown after that load.
          if (mine === generation) await get().load();
          fail(e);
        }
      },

      clearError: () => set({ error: null }),

      reset() {
        generation++;
        set({ sounds: [], loaded: false, loading: false, uploading: false, error: null });
      },
    };
  });
}
