// What the hotkey adapters need from their surroundings, passed in so tests can stand in for them.
import type { NativeBridge } from '../bridge';

export type ShortcutState = 'Pressed' | 'Released';

// The shell's global-shortcut facility (the fall-back when the host cannot watch keys itself).
export interface GlobalShortcuts {
  register(accelerator: string, handler: (state: ShortcutState) => void): Promise<void>;
  unregister(accelerator: string): Promise<void>;
}

export interface HotkeyDeps {
  bridge: NativeBridge;
  shortcuts: GlobalShortcuts;
  // Shows a notice to the user (a toast); the texts are the ones the adapters pass.
  notify: (text: string) => void;
}

export const NOTICE_NOT_GLOBAL = 'Эту клавишу нельзя назначить глобально — работает только в окне.';
export const NOTICE_PTT_ELEVATED =
  'Игра запущена от администратора — рация не видит клавишу. Запустите Corvin Tide от администратора или игру без него.';
export const NOTICE_VOICE_ELEVATED =
  'Игра запущена от администратора — горячие клавиши микрофона и звука не видят нажатие. Запустите Corvin Tide от администратора или игру без него.';

export function errorText(e: unknown): string {
  if (e instanceof Error) return e.message;
  return typeof e === 'string' ? e : String(e);
}

// A focused element where typing goes: a printable key there is text, not a hotkey.
export function isEditable(target: EventTarget | null | undefined): boolean {
  if (!target || typeof (target as HTMLElement).tagName !== 'string') return false;
  const el = target as HTMLElement;
  const tag = el.tagName.toLowerCase();
  if (tag === 'textarea' || tag === 'select') return true;
  if (tag === 'input') {
    const type = ((el as HTMLInputElement).type || 'text').toLowerCase();
    return !['button', 'checkbox', 'radio', 'range', 'submit', 'reset', 'color', 'file', 'image'].includes(
      type,
    );
  }
  return el.isContentEditable === true || el.getAttribute?.('contenteditable') === 'true';
}
