// The microphone chain and the virtual microphone.
import type { SettingsSlice } from '../core/settings';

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
    if ('virtualMicId' in out || 'virtualMicChosen' in out) {
      const keep = out.virtualMicChosen === true && typeof out.virtualMicId === 'string';
      if (!keep && (typeof out.virtualMicId !== 'string' || out.virtualMicId === ''))
        out.virtualMicId = 'auto';
    }
  },
};
