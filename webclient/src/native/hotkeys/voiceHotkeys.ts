// Mute and deafen hotkeys: inside the window through key events, system-wide through the host
// ("ct-voice-hotkey") or, where the host cannot, through the shell's global shortcuts.
import type { UnlistenFn } from '../bridge';
import { errorText, type HotkeyDeps, isEditable, NOTICE_NOT_GLOBAL, NOTICE_VOICE_ELEVATED } from './deps';
import {
  collidesWithPtt,
  type NativeHotkey,
  parseHotkey,
  sameHotkey,
  toAccelerator,
  toNative,
} from './hotkeyString';
import { useHotkeyStore } from './store';

export type VoiceAction = 'mute' | 'deafen';

export interface VoiceHotkeySettings {
  mute: string | null;
  deafen: string | null;
  global: boolean;
  pttKey: string | null;
  pttOn: boolean;
}

export interface VoiceHotkeyEnv {
  toggle: (action: VoiceAction) => void;
  inVoice: () => boolean;
  windowFocused: () => boolean;
  typing: () => boolean; // focus is in an editable element
  now?: () => number;
}

export interface VoiceHotkeyRecord extends NativeHotkey {
  id: VoiceAction;
}

const DEBOUNCE_MS = 80;

// The list for `set_voice_toggle_hotkeys`: mute, then deafen unless it is the same key; keys that
// would trip push-to-talk or that the host cannot watch are left out.
export function buildVoiceList(s: VoiceHotkeySettings): VoiceHotkeyRecord[] {
  const out: VoiceHotkeyRecord[] = [];
  const entries: [VoiceAction, string | null][] = [['mute', s.mute]];
  if (!sameHotkey(s.deafen, s.mute)) entries.push(['deafen', s.deafen]);
  for (const [id, hotkey] of entries) {
    if (!hotkey) continue;
    if (s.pttOn && collidesWithPtt(hotkey, s.pttKey)) continue;
    const n = toNative(hotkey);
    if (n) out.push({ id, mods: n.mods, vk: n.vk });
  }
  return out;
}

export interface KeyDownEvent {
  code: string;
  ctrlKey: boolean;
  altKey: boolean;
  shiftKey: boolean;
  metaKey: boolean;
  repeat: boolean;
  target: EventTarget | null;
}

export function matchesExactly(e: KeyDownEvent, hotkey: string | null): boolean {
  const p = hotkey ? parseHotkey(hotkey) : null;
  if (!p || p.key !== e.code) return false;
  const want = new Set(p.mods);
  return (
    want.has('Ctrl') === e.ctrlKey &&
    want.has('Alt') === e.altKey &&
    want.has('Shift') === e.shiftKey &&
    want.has('Meta') === e.metaKey
  );
}

export class VoiceHotkeys {
  private settings: VoiceHotkeySettings = {
    mute: null,
    deafen: null,
    global: false,
    pttKey: null,
    pttOn: false,
  };
  private registered: string[] = [];
  private queue: Promise<void> = Promise.resolve();
  private listening: Promise<UnlistenFn[]> | null = null;
  private lastToggle: Record<VoiceAction, number> = { mute: -Infinity, deafen: -Infinity };

  constructor(
    private readonly deps: HotkeyDeps,
    private readonly env: VoiceHotkeyEnv,
  ) {}

  private get now(): number {
    return this.env.now ? this.env.now() : Date.now();
  }

  private listenOnce(): Promise<UnlistenFn[]> {
    this.listening ??= Promise.all([
      this.deps.bridge.listen<string>('ct-voice-hotkey', (id) => {
        if (!useHotkeyStore.getState().nativeVoiceHotkeys) return;
        if (id !== 'mute' && id !== 'deafen') return;
        // The window's own key handler covers presses while it has focus.
        if (this.env.windowFocused() || useHotkeyStore.getState().recording || this.env.typing()) return;
        this.trigger(id);
      }),
      this.deps.bridge.listen<boolean>('ct-ptt-elevated', (elevated) => {
        if (elevated === true && useHotkeyStore.getState().nativeVoiceHotkeys)
          this.deps.notify(NOTICE_VOICE_ELEVATED);
      }),
    ]).catch(() => []);
    return this.listening;
  }

  // Toggles of one kind closer than 80 ms are one press seen twice.
  trigger(action: VoiceAction): void {
    if (!this.env.inVoice()) return;
    const t = this.now;
    if (t - this.lastToggle[action] < DEBOUNCE_MS) return;
    this.lastToggle[action] = t;
    this.env.toggle(action);
  }

  // Re-arms one call at a time, each after the previous one finished.
  rearm(settings: VoiceHotkeySettings): Promise<void> {
    this.queue = this.queue.then(() => this.doRearm(settings)).catch(() => undefined);
    return this.queue;
  }

  private async doRearm(settings: VoiceHotkeySettings): Promise<void> {
    this.settings = settings;
    const store = useHotkeyStore.getState();
    store.setNativeVoiceHotkeys(false);
    await this.deps.bridge.invoke('set_voice_toggle_hotkeys', { hotkeys: [] }).catch(() => undefined);
    const old = this.registered;
    this.registered = [];
    for (const a of old) await this.deps.shortcuts.unregister(a).catch(() => undefined);
    if (!settings.global) return;

    await this.listenOnce();
    const list = buildVoiceList(settings);
    let answer: unknown;
    try {
      answer = await this.deps.bridge.invoke('set_voice_toggle_hotkeys', { hotkeys: list });
    } catch {
      answer = false;
    }
    if (answer === true) {
      useHotkeyStore.getState().setNativeVoiceHotkeys(true);
      return;
    }

    const entries: [VoiceAction, string | null][] = [['mute', settings.mute]];
    if (!sameHotkey(settings.deafen, settings.mute)) entries.push(['deafen', settings.deafen]);
    for (const [action, hotkey] of entries) {
      if (!hotkey || (settings.pttOn && collidesWithPtt(hotkey, settings.pttKey))) continue;
      const accelerator = toAccelerator(hotkey);
      if (accelerator === null) {
        this.deps.notify(NOTICE_NOT_GLOBAL);
        continue;
      }
      try {
        await this.deps.shortcuts.register(accelerator, (state) => {
          if (state !== 'Pressed') return;
          if (useHotkeyStore.getState().recording || this.env.typing()) return;
          this.trigger(action);
        });
        this.registered.push(accelerator);
      } catch (e) {
        this.deps.notify(`Горячая клавиша недоступна: ${errorText(e)}`);
      }
    }
  }

  // Inside the window: an exact match (modifiers included) toggles.
  onKeyDown(e: KeyDownEvent): void {
    if (e.repeat || isEditable(e.target) || useHotkeyStore.getState().recording) return;
    for (const action of ['mute', 'deafen'] as const) {
      const hotkey = this.settings[action];
      if (!matchesExactly(e, hotkey)) continue;
      const accelerator = hotkey ? toAccelerator(hotkey) : null;
      if (accelerator && this.registered.includes(accelerator)) return; // the shell reports it already
      if (this.settings.pttOn && collidesWithPtt(hotkey, this.settings.pttKey)) return;
      this.trigger(action);
      return;
    }
  }
}
