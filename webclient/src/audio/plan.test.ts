import { describe, expect, it } from 'vitest';
import {
  modeSettings,
  processingPlan,
  processingSignature,
  suppressionMode,
  type Capabilities,
  type SuppressionMode,
} from './plan';

const full: Capabilities = { worklets: true, wasm: true, dfnDisabled: false };
const noDfn: Capabilities = { worklets: true, wasm: true, dfnDisabled: true };
const noWasm: Capabilities = { worklets: true, wasm: false, dfnDisabled: false };
const nothing: Capabilities = { worklets: false, wasm: false, dfnDisabled: false };

const settings = (mode: SuppressionMode, agc = true, nsStrength = 70) => ({
  ...modeSettings(mode),
  nsStrength,
  autoGainControl: agc,
});

describe('processing plan', () => {
  it.each([
    // mode, caps, agc setting, strength, plan
    [
      'maximum',
      full,
      true,
      70,
      { browser: false, agc: false, dfn: true, rnnoise: true, gate: true, dsp: false },
    ],
    [
      'maximum',
      noDfn,
      true,
      70,
      { browser: false, agc: false, dfn: false, rnnoise: true, gate: true, dsp: false },
    ],
    [
      'standard',
      full,
      true,
      70,
      { browser: false, agc: false, dfn: true, rnnoise: false, gate: false, dsp: false },
    ],
    [
      'standard',
      noDfn,
      true,
      70,
      { browser: false, agc: false, dfn: false, rnnoise: true, gate: false, dsp: false },
    ],
    [
      'standard',
      noWasm,
      true,
      70,
      { browser: false, agc: false, dfn: false, rnnoise: false, gate: false, dsp: true },
    ],
    [
      'maximum',
      noWasm,
      false,
      70,
      { browser: false, agc: false, dfn: false, rnnoise: false, gate: false, dsp: true },
    ],
    [
      'standard',
      noWasm,
      true,
      0,
      { browser: true, agc: true, dfn: false, rnnoise: false, gate: false, dsp: false },
    ],
    [
      'standard',
      nothing,
      false,
      70,
      { browser: true, agc: false, dfn: false, rnnoise: false, gate: false, dsp: false },
    ],
    [
      'maximum',
      nothing,
      true,
      70,
      { browser: true, agc: true, dfn: false, rnnoise: false, gate: false, dsp: false },
    ],
    [
      'off',
      full,
      true,
      70,
      { browser: false, agc: true, dfn: false, rnnoise: false, gate: false, dsp: false },
    ],
    [
      'off',
      nothing,
      false,
      70,
      { browser: false, agc: false, dfn: false, rnnoise: false, gate: false, dsp: false },
    ],
  ] as const)('%s with %o, agc %s, strength %i', (mode, caps, agc, strength, plan) => {
    expect(processingPlan(settings(mode, agc, strength), caps)).toEqual(plan);
  });

  it('modes round-trip through the settings they write', () => {
    for (const mode of ['off', 'standard', 'maximum'] as const)
      expect(suppressionMode(modeSettings(mode))).toBe(mode);
    expect(modeSettings('maximum')).toEqual({ noiseSuppression: true, rnnoise: true, noiseGate: true });
    expect(modeSettings('off')).toEqual({ noiseSuppression: false, rnnoise: false, noiseGate: false });
  });

  it('signature lists device, flags and effect', () => {
    const plan = processingPlan(settings('maximum'), full);
    expect(processingSignature('mic-1', plan, true, 'robot')).toBe('mic-1|0|0|1|1|1|1|robot|0');
    expect(processingSignature('', processingPlan(settings('off', false), full), false, 'off')).toBe(
      '|0|0|0|0|0|0|off|0',
    );
  });
});
