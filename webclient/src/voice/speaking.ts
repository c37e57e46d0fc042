// Speaking detection from an analyser's time-domain bytes.

import { VAD_DEFAULT } from '../audio/settings';

export const SPEAK_THRESHOLD = VAD_DEFAULT;
export const SPEAK_POLL_MS = 100;
export const SPEAK_FFT_SIZE = 512;

export function levelFromBytes(bytes: Uint8Array): number {
  if (bytes.length === 0) return 0;
  let sum = 0;
  for (let i = 0; i < bytes.length; i++) {
    const v = (bytes[i]! - 128) / 128;
    sum += v * v;
  }
  return Math.sqrt(sum / bytes.length);
}

export function isSpeaking(
  level: number,
  muted: boolean,
  mixerPlaying: boolean,
  threshold = SPEAK_THRESHOLD,
): boolean {
  if (muted) return false;
  if (mixerPlaying) return true;
  return level > threshold;
}
