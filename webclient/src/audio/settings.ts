// The microphone chain and the virtual microphone.
import type { SettingsSlice } from '../core/settings';

/** RMS level of the processed voice above which the user counts as speaking, unless changed. */
export const VAD_DEFAULT = 0.04;
export const VAD_MIN = 0.001;
export const VAD_MAX = 0.5;
export const GAIN_MIN = 0;
export const GAIN_MAX = 3;

const finite = (v: unknown): v is number => typeof v === 'number' && Number.isFinite(v);

/** A stored or typed threshold within the range the settings page offers. */
export function clampVad(v: unknown): number {
  return finite(v) ? Math.min(VAD_MAX, Math.max(VAD_MIN, v)) : VAD_DEFAULT;
}

/** A stored or typed input gain within the slider's range. */
export function clampGain(v: unknown): number {
  return finite(v) ? Math.min(GAIN_MAX, Math.max(GAIN_MIN, v)) : 1;
}

export interface AudioSettings {
  inputGain: number;
  noiseSuppression: boolean;
  rnnoise: boolean;
  nsStrength: number;
  noiseGate: boolean;
  gestureMemes: boolean;
  voiceFx: string;
  echoCancellation: boolean;
  autoGainControl: boolean;
  virtualMicId: string;
  virtualMicChosen: boolean;
  /** RMS level above which the user counts as speaking */
  vadThreshold: number;
  gameMicHintDismissed: boolean;
  gameMicAsDefault: boolean;
  gameMicPinned: boolean;
  gameMicPinnedFrom: string;
  gameMicPinnedTo: string;
}

export const audioSettings: SettingsSlice<AudioSettings> = {
  defaults: () => ({
    inputGain: 1,
    noiseSuppression: true,
    rnnoise: false,
    nsStrength: 70,
    noiseGate: false,
    gestureMemes: false,
    voiceFx: 'off',
    echoCancellation: true,
    autoGainControl: true,
    virtualMicId: 'auto',
    virtualMicChosen: false,
    vadThreshold: VAD_DEFAULT,
    gameMicHintDismissed: false,
    gameMicAsDefault: false,
    gameMicPinned: false,
    gameMicPinnedFrom: '',
    gameMicPinnedTo: '',
  }),
  repair(out, _cfg, defaults) {
    for (const k of ['gameMicAsDefault', 'gameMicHintDismissed', 'gameMicPinned'] as const) {
      if (k in out) out[k] = out[k] === true;
    }
    if ('nsStrength' in out && !(typeof out.nsStrength === 'number' && Number.isFinite(out.nsStrength))) {
      out.nsStrength = defaults.nsStrength;
    }
    if ('vadThreshold' in out) out.vadThreshold = clampVad(out.vadThreshold);
    if ('inputGain' in out) out.inputGain = clampGain(out.inputGain);
    if ('virtualMicId' in out || 'virtualMicChosen' in out) {
      const keep = out.virtualMicChosen === true && typeof out.virtualMicId === 'string';
      if (!keep && (typeof out.virtualMicId !== 'string' || out.virtualMicId === ''))
        out.virtualMicId = 'auto';
    }
  },
};
