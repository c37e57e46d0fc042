// Test fixture: microphone settings with every optional stage off.

import type { MicSettings } from './microphone';

export function micSettings(over: Partial<MicSettings> = {}): MicSettings {
  return {
    audioInputId: '',
    echoCancellation: true,
    autoGainControl: true,
    noiseSuppression: false,
    rnnoise: false,
    noiseGate: false,
    nsStrength: 70,
    inputGain: 1,
    voiceFx: 'off',
    ...over,
  };
}
