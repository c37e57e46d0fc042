// The soundpad of the main window: the library store kept in step with the session and the
// gateway, the audio cache, playing a sound (into the call and the virtual microphone, or as a
// local preview), and the per-device hotkeys the desktop adapter arms.
import type { DispatchListener } from '../gateway/dispatch';
import type { SoundHotkey } from '../native/hotkeys/soundpadHotkeys';
import type { SoundpadApi } from './api';
import { AudioCache, decodeAt48k } from './cache';
import { assignHotkey, soundHotkeys, type SoundpadHotkeyMap } from './hotkeys';
import { createSoundpadStore, errorText, type SoundpadStore } from './store';

interface Source<S> {
  getState(): S;
  subscribe(listener: (next: S, prev: S) => void): () => void;
}

export interface SoundpadSettings {
  soundpadHotkeys: SoundpadHotkeyMap;
  muteHotkey: string | null;
  deafenHotkey: string | null;
}

export interface SoundpadDeps {
  api: SoundpadApi;
  gatewayListeners: Set<DispatchListener>;
  session: Source<{ accessToken: string | null; userId: string | null }>;
  settings: Source<SoundpadSettings> & { update(patch: { soundpadHotkeys: SoundpadHotkeyMap }): void };
  /** Into the call (when in a voice room) and into the virtual microphone. */
  playIntoVoice(buffer: AudioBuffer, volume: number): void;
  /** Only the user hears it (the panel outside a voice room). */
  preview?(buffer: AudioBuffer, volume: number): void;
  decode?: (bytes: ArrayBuffer) => Promise<AudioBuffer>;
  report?: (text: string) => void;
}

export interface PlayOptions {
  preview?: boolean;
}

export interface SoundpadSystem {
  store: SoundpadStore;
  cache: AudioCache;
  play(id: string, options?: PlayOptions): Promise<void>;
  /** The sounds in order with this device's hotkeys, for the hotkey adapter. */
  hotkeys(): SoundHotkey[];
  /** Sets (or with null removes) a sound's hotkey; the refusal text, or null. */
  setHotkey(id: string, hotkey: string | null): string | null;
  /** Called whenever the sounds or their hotkeys change. */
  onHotkeysChanged(listener: () => void): () => void;
  dispose(): void;
}

export function createSoundpad(deps: SoundpadDeps): SoundpadSystem {
  const store = createSoundpadStore(deps.api);
  const cache = new AudioCache({ fetch: (id) => deps.api.audio(id), decode: deps.decode ?? decodeAt48k });
  const listeners = new Set<() => void>();
  const changed = () => listeners.forEach((l) => l());
  const disposers: (() => void)[] = [];

  let user: string | null = null;
  // The list is loaded when the user signs in; only a later READY (a reconnect) may have missed
  // changes.
  let readySeen = false;
  const followSession = () => {
    const s = deps.session.getState();
    const now = s.accessToken ? s.userId : null;
    if (now === user) return;
    user = now;
    readySeen = false;
    store.getState().reset();
    cache.clear();
    if (now) void store.getState().load();
  };
  disposers.push(deps.session.subscribe(followSession));
  followSession();

  // Another device (or window) changed the library.
  const onDispatch: DispatchListener = (t) => {
    if (!user) return;
    if (t === 'READY') {
      const reconnect = readySeen;
      readySeen = true;
      if (!reconnect) return;
    } else if (t !== 'SOUNDPAD_UPDATE') return;
    void store.getState().load();
  };
  deps.gatewayListeners.add(onDispatch);
  disposers.push(() => deps.gatewayListeners.delete(onDispatch));

  disposers.push(
    store.subscribe((next, prev) => {
      if (next.sounds === prev.sounds) return;
      cache.retain(next.sounds.map((s) => s.id));
      const ids = (l: typeof next.sounds) => l.map((s) => s.id).join('\n');
      if (ids(next.sounds) !== ids(prev.sounds)) changed();
    }),
    deps.settings.subscribe((next, prev) => {
      if (next.soundpadHotkeys !== prev.soundpadHotkeys) changed();
    }),
  );

  return {
    store,
    cache,
    async play(id, options = {}) {
      if (!store.getState().sounds.some((s) => s.id === id)) return;
      let buffer: AudioBuffer;
      try {
        buffer = await cache.get(id);
      } catch (e) {
        deps.report?.(`[soundpad] ${id}: ${errorText(e)}`);
        store.setState({ error: 'Не удалось загрузить звук' });
        return;
      }
      // The volume as it is now, not as it was when the fetch began.
      const sound = store.getState().sounds.find((s) => s.id === id);
      if (!sound) return;
      if (options.preview && deps.preview) deps.preview(buffer, sound.volume);
      else deps.playIntoVoice(buffer, sound.volume);
    },
    hotkeys: () => soundHotkeys(store.getState().sounds, deps.settings.getState().soundpadHotkeys),
    setHotkey(id, hotkey) {
      const s = deps.settings.getState();
      const r = assignHotkey(s.soundpadHotkeys, id, hotkey, { mute: s.muteHotkey, deafen: s.deafenHotkey });
      if (!r.error) deps.settings.update({ soundpadHotkeys: r.keys });
      return r.error;
    },
    onHotkeysChanged(listener) {
      listeners.add(listener);
      return () => listeners.delete(listener);
    },
    dispose() {
      disposers.forEach((d) => d());
      listeners.clear();
      cache.clear();
    },
  };
}

/** Local playback for previews, on a context created at the first preview. */
export function createPreviewPlayer(): { play(buffer: AudioBuffer, volume: number): void; dispose(): void } {
  let ctx: AudioContext | null = null;
  return {
    play(buffer, volume) {
      ctx ??= new AudioContext({ sampleRate: 48_000 });
      if (ctx.state === 'suspended') void ctx.resume().catch(() => undefined);
      const src = ctx.createBufferSource();
      src.buffer = buffer;
      const gain = ctx.createGain();
      gain.gain.value = Math.min(1, Math.max(0, volume));
      src.connect(gain).connect(ctx.destination);
      src.onended = () => gain.disconnect();
      src.start();
    },
    dispose() {
      void ctx?.close().catch(() => undefined);
      ctx = null;
    },
  };
}
