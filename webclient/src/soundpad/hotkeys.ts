// Per-device soundpad hotkeys: kept in the settings store by sound id (never at the service, since
// keys belong to a keyboard), and turned into the list the hotkey adapter arms, in the user's order.
import { parseHotkey, sameHotkey } from '../native/hotkeys/hotkeyString';
import type { SoundHotkey } from '../native/hotkeys/soundpadHotkeys';
import type { Sound } from './api';

export type SoundpadHotkeyMap = Record<string, string>;

/** Every sound in order with its hotkey on this device (null: none). */
export function soundHotkeys(sounds: readonly Sound[], keys: SoundpadHotkeyMap): SoundHotkey[] {
  return sounds.map((s) => ({ id: s.id, hotkey: Object.hasOwn(keys, s.id) ? keys[s.id]! : null }));
}

/**
 * Keeps only entries a hotkey can come from: a sound id (at most 64 characters) and a hotkey string
 * that parses and names a key.
 */
export function repairSoundpadHotkeys(value: unknown): SoundpadHotkeyMap {
  const out: SoundpadHotkeyMap = {};
  if (!value || typeof value !== 'object' || Array.isArray(value)) return out;
  for (const [id, hotkey] of Object.entries(value as Record<string, unknown>)) {
    if (!id || id.length > 64 || typeof hotkey !== 'string') continue;
    const parsed = parseHotkey(hotkey);
    if (parsed && parsed.key) out[id] = hotkey;
  }
  return out;
}

export const HOTKEY_TAKEN_BY_VOICE = 'Эта клавиша уже выключает микрофон или звук';

/**
 * The map after giving `soundId` the hotkey (null removes it). A hotkey held by another sound moves
 * to this one, so one key never names two sounds. Refused (with the reason) when it is the mute or
 * deafen hotkey.
 */
export function assignHotkey(
  keys: SoundpadHotkeyMap,
  soundId: string,
  hotkey: string | null,
  voice: { mute: string | null; deafen: string | null },
): { keys: SoundpadHotkeyMap; error: string | null } {
  if (hotkey && (sameHotkey(hotkey, voice.mute) || sameHotkey(hotkey, voice.deafen)))
    return { keys, error: HOTKEY_TAKEN_BY_VOICE };
  const next: SoundpadHotkeyMap = {};
  for (const [id, k] of Object.entries(keys)) {
    if (id === soundId || (hotkey && sameHotkey(k, hotkey))) continue;
    next[id] = k;
  }
  if (hotkey) next[soundId] = hotkey;
  return { keys: next, error: null };
}
