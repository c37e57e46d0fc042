// Push-to-talk: inside the window through key and mouse events, system-wide through the host's
// hotkey thread ("ct-ptt-state"), or, where the host cannot, through the shell's global shortcuts.
import type { UnlistenFn } from '../bridge';
import { errorText, type HotkeyDeps, isEditable, NOTICE_NOT_GLOBAL, NOTICE_PTT_ELEVATED } from './deps';
import { keyToVk, toAccelerator } from './hotkeyString';
import { mouseButtonHotkey } from './recordHotkey';
import { useHotkeyStore } from './store';

export interface PttSettings {
  key: string | null; // a single key code ("KeyV", "Mouse4")
  enabled: boolean;
  global: boolean;
}

export interface WindowKeyEvent {
  code: string;
  key: string;
  repeat: boolean;
  target: EventTarget | null;
}

export class PushToTalk {
  private settings: PttSettings = { key: null, enabled: false, global: false };
  private listening: Promise<UnlistenFn[]> | null = null;
  private accelerator: string | null = null;
  private globalOn = false;

  constructor(private readonly deps: HotkeyDeps) {}

  private setPressed(pressed: boolean): void {
    useHotkeyStore.getState().setPttPressed(pressed);
  }

  // Listens to the host's events once for the page's lifetime.
  private listenOnce(): Promise<UnlistenFn[]> {
    this.listening ??= Promise.all([
      this.deps.bridge.listen<boolean>('ct-ptt-state', (down) => {
        if (this.globalOn) this.setPressed(down === true);
      }),
      this.deps.bridge.listen<boolean>('ct-ptt-elevated', (elevated) => {
        useHotkeyStore.getState().setPttElevated(elevated === true);
        if (elevated === true && this.globalOn) this.deps.notify(NOTICE_PTT_ELEVATED);
      }),
    ]).catch(() => []);
    return this.listening;
  }

  // (Re)arms with new settings; the previous global registration goes first.
  async arm(settings: PttSettings): Promise<void> {
    await this.disarm();
    this.settings = settings;
    if (!settings.enabled || !settings.key || !settings.global) return;
    this.globalOn = true;
    await this.listenOnce();
    const vk = keyToVk(settings.key);
    if (vk !== null) {
      try {
        await this.deps.bridge.invoke('set_ptt_hotkey', { vk });
        return; // the host watches the key
      } catch {
        // fall back to the shell's global shortcut
      }
    }
    const accelerator = toAccelerator(settings.key);
    if (accelerator === null) {
      this.deps.notify(NOTICE_NOT_GLOBAL);
      return;
    }
    try {
      await this.deps.shortcuts.register(accelerator, (state) => this.setPressed(state === 'Pressed'));
      this.accelerator = accelerator;
    } catch (e) {
      this.deps.notify(`Глобальная клавиша недоступна: ${errorText(e)}`);
    }
  }

  async disarm(): Promise<void> {
    const wasGlobal = this.globalOn;
    this.globalOn = false;
    this.setPressed(false);
    if (wasGlobal) {
      await this.deps.bridge.invoke('set_ptt_hotkey', { vk: 0 }).catch(() => undefined);
    }
    if (this.accelerator) {
      const a = this.accelerator;
      this.accelerator = null;
      await this.deps.shortcuts.unregister(a).catch(() => undefined);
    }
    this.settings = { ...this.settings, enabled: false };
  }

  // Inside the window.
  onKeyDown(e: WindowKeyEvent): void {
    if (!this.settings.enabled || e.code !== this.settings.key || e.repeat) return;
    if (e.key.length === 1 && isEditable(e.target)) return; // typing, not talking
    this.setPressed(true);
  }
  onKeyUp(e: Pick<WindowKeyEvent, 'code'>): void {
    if (this.settings.enabled && e.code === this.settings.key) this.setPressed(false);
  }
  onMouseDown(button: number): void {
    if (this.settings.enabled && mouseButtonHotkey(button) === this.settings.key) this.setPressed(true);
  }
  onMouseUp(button: number): void {
    if (this.settings.enabled && mouseButtonHotkey(button) === this.settings.key) this.setPressed(false);
  }
  onBlur(): void {
    this.setPressed(false);
  }
}
