// Turning a key or mouse press into a hotkey string while the user records one.
import { type Modifier } from './hotkeyString';

export interface KeyPress {
  code: string;
  ctrlKey: boolean;
  altKey: boolean;
  shiftKey: boolean;
  metaKey: boolean;
}

export type RecordResult = { kind: 'hotkey'; hotkey: string } | { kind: 'refused' } | { kind: 'cancelled' };

const MODIFIER_CODES = new Set([
  'ControlLeft',
  'ControlRight',
  'AltLeft',
  'AltRight',
  'ShiftLeft',
  'ShiftRight',
  'MetaLeft',
  'MetaRight',
  'OSLeft',
  'OSRight',
]);
const LOCK_CODES = new Set(['CapsLock', 'NumLock', 'ScrollLock']);
const NEEDS_MODIFIER = /^(Key[A-Z]|Digit[0-9]|Space|Enter|Backspace|Escape)$/;

function heldModifiers(e: KeyPress): Modifier[] {
  const mods: Modifier[] = [];
  if (e.ctrlKey) mods.push('Ctrl');
  if (e.altKey) mods.push('Alt');
  if (e.shiftKey) mods.push('Shift');
  if (e.metaKey) mods.push('Meta');
  return mods;
}

// A voice, soundpad or overlay hotkey: typing keys need a modifier so that chatting never fires one.
export function recordHotkey(e: KeyPress): RecordResult {
  if (e.code === '' || MODIFIER_CODES.has(e.code) || LOCK_CODES.has(e.code)) return { kind: 'refused' };
  if (e.code === 'Tab' || e.code === 'CapsLock') return { kind: 'refused' };
  const mods = heldModifiers(e);
  if (mods.length === 0 && NEEDS_MODIFIER.test(e.code)) return { kind: 'refused' };
  return { kind: 'hotkey', hotkey: [...mods, e.code].join('+') };
}

// The push-to-talk key: any single key, Escape cancelling.
export function recordPttKey(e: Pick<KeyPress, 'code'>): RecordResult {
  if (e.code === 'Escape') return { kind: 'cancelled' };
  if (e.code === '') return { kind: 'refused' };
  return { kind: 'hotkey', hotkey: e.code };
}

// Browser mouse buttons 1 (middle), 3 and 4 (the side buttons); the others are refused.
export function mouseButtonHotkey(button: number): string | null {
  switch (button) {
    case 1:
      return 'Mouse3';
    case 3:
      return 'Mouse4';
    case 4:
      return 'Mouse5';
    default:
      return null;
  }
}
