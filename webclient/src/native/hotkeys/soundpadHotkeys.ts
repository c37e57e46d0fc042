// Soundpad hotkeys: the host watches them ("ct-soundpad-hotkey"); every sound's accelerator is also
// registered with the shell, which plays the sound only when the host could not take the list.
import type { UnlistenFn } from '../bridge';
import { errorText, isEditable, type HotkeyDeps } from './deps';
import { type NativeHotkey, parseHotkey, sameHotkey, toAccelerator, toNative } from './hotkeyString';
import { useHotkeyStore } from './store';
import { matchesExactly, type KeyDownEvent } from './voiceHotkeys';

export interface SoundHotkey {
  id: string;
  hotkey: string | null;
}

export interface SoundpadSettings {
  sounds: SoundHotkey[];
  global: boolean;
  mute: string | null;
  deafen: string | null;
  pttKey: string | null;
  pttGlobal: boolean; // global push-to-talk is on
}

export interface SoundpadRecord extends NativeHotkey {
  id: string;
}

function reserved(hotkey: string, s: SoundpadSettings): boolean {
  return (
    sameHotkey(hotkey, s.mute) ||
    sameHotkey(hotkey, s.deafen) ||
    (s.pttGlobal && sameHotkey(hotkey, s.pttKey))
  );
}

// One record per distinct (mods, vk); the first sound with a key wins it.
export function buildSoundpadList(s: SoundpadSettings): SoundpadRecord[] {
  if (!s.global) return [];
  const out: SoundpadRecord[] = [];
  const seen = new Set<string>();
  for (const sound of s.sounds) {
    if (!sound.hotkey || reserved(sound.hotkey, s)) continue;
    const n = toNative(sound.hotkey);
    if (!n) continue;
    const key = `${n.mods}:${n.vk}`;
    if (seen.has(key)) continue;
    seen.add(key);
    out.push({ id: sound.id, mods: n.mods, vk: n.vk });
  }
  return out;
}

// Without the desktop program nothing watches the keys outside the page: inside it, a key-down that
// matches a sound's hotkey exactly plays the first such sound (never while typing or repeating).
export function soundForKeyDown(e: KeyDownEvent, s: SoundpadSettings): string | null {
  if (e.repeat || isEditable(e.target) || useHotkeyStore.getState().recording) return null;
  const sound = s.sounds.find((x) => x.hotkey && matchesExactly(e, x.hotkey));
  return sound && !reserved(sound.hotkey!, s) ? sound.id : null;
}

export interface SoundpadEnv {
  play: (soundId: string) => void;
  editableFocused: () => boolean;
}

export class SoundpadHotkeys {
  private settings: SoundpadSettings = {
    sounds: [],
    global: false,
    mute: null,
    deafen: null,
    pttKey: null,
    pttGlobal: false,
  };
  private registered = new Map<string, string>(); // accelerator -> sound id
  private nativeOk = false;
  private listening: Promise<UnlistenFn | null> | null = null;
  private queue: Promise<void> = Promise.resolve();

  constructor(
    private readonly deps: HotkeyDeps,
    private readonly env: SoundpadEnv,
  ) {}

  private shouldPlay(soundId: string): boolean {
    const hotkey = this.settings.sounds.find((s) => s.id === soundId)?.hotkey;
    if (!hotkey) return false;
    if (sameHotkey(hotkey, this.settings.mute) || sameHotkey(hotkey, this.settings.deafen)) return false;
    if (useHotkeyStore.getState().recording) return false;
    const plain = (parseHotkey(hotkey)?.mods.length ?? 0) === 0;
    return !(plain && this.env.editableFocused());
  }

  private listenOnce(): Promise<UnlistenFn | null> {
    this.listening ??= this.deps.bridge
      .listen<string>('ct-soundpad-hotkey', (id) => {
        if (typeof id === 'string' && this.shouldPlay(id)) this.env.play(id);
      })
      .catch(() => null);
    return this.listening;
  }

  rearm(settings: SoundpadSettings): Promise<void> {
    this.queue = this.queue.then(() => this.doRearm(settings)).catch(() => undefined);
    return this.queue;
  }

  private async doRearm(settings: SoundpadSettings): Promise<void> {
    this.settings = settings;
    await this.listenOnce();
    this.nativeOk = false;
    try {
      await this.deps.bridge.invoke('set_soundpad_hotkeys', { hotkeys: buildSoundpadList(settings) });
      this.nativeOk = true;
    } catch {
      this.nativeOk = false;
    }

    const pttAccelerator = settings.pttKey ? toAccelerator(settings.pttKey) : null;
    const wanted = new Map<string, string>();
    if (settings.global) {
      for (const sound of settings.sounds) {
        const a = sound.hotkey ? toAccelerator(sound.hotkey) : null;
        if (a && a !== pttAccelerator && !wanted.has(a)) wanted.set(a, sound.id);
      }
    }
    for (const [a, id] of [...this.registered]) {
      if (wanted.get(a) === id) continue;
      this.registered.delete(a);
      await this.deps.shortcuts.unregister(a).catch(() => undefined);
    }
    for (const [a, id] of wanted) {
      if (this.registered.has(a)) continue;
      try {
        await this.deps.shortcuts.register(a, (state) => {
          // With the host watching the keys too, the host's event plays the sound: never twice.
          if (state === 'Pressed' && !this.nativeOk && this.shouldPlay(id)) this.env.play(id);
        });
        this.registered.set(a, id);
      } catch (e) {
        if (!this.nativeOk) this.deps.notify(`Горячая клавиша саундпада недоступна: ${errorText(e)}`);
      }
    }
  }
}
