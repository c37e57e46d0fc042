// Which suppressors run, derived from the settings and what the web view can do.

export type SuppressionMode = 'off' | 'standard' | 'maximum';

export interface SuppressionSettings {
  noiseSuppression: boolean;
  rnnoise: boolean;
  noiseGate: boolean;
  nsStrength: number;
  autoGainControl: boolean;
}

export interface Capabilities {
  worklets: boolean;
  wasm: boolean;
  /** DeepFilterNet was given up earlier in this page's life, or its assets are not bundled */
  dfnDisabled: boolean;
}

export interface ProcessingPlan {
  browser: boolean;
  agc: boolean;
  dfn: boolean;
  rnnoise: boolean;
  gate: boolean;
  dsp: boolean;
}

export function suppressionMode(
  s: Pick<SuppressionSettings, 'noiseSuppression' | 'rnnoise'>,
): SuppressionMode {
  if (s.rnnoise) return 'maximum';
  if (s.noiseSuppression) return 'standard';
  return 'off';
}

/** The settings written when the user picks a mode. */
export function modeSettings(
  mode: SuppressionMode,
): Pick<SuppressionSettings, 'noiseSuppression' | 'rnnoise' | 'noiseGate'> {
  switch (mode) {
    case 'maximum':
      return { noiseSuppression: true, rnnoise: true, noiseGate: true };
    case 'standard':
      return { noiseSuppression: true, rnnoise: false, noiseGate: false };
    default:
      return { noiseSuppression: false, rnnoise: false, noiseGate: false };
  }
}

export const MODE_TEXTS: Record<SuppressionMode, { label: string; hint: string }> = {
  off: { label: 'Выкл', hint: 'Чистый сигнал микрофона — для студийных микрофонов и музыки.' },
  standard: {
    label: 'Стандарт',
    hint: 'DeepFilterNet3 на этом устройстве убирает фон и оставляет голос. Запись микрофона никуда не отправляется. Если модели тяжело, остаётся RNNoise.',
  },
  maximum: { label: 'Максимум', hint: '' },
};

export function processingPlan(s: SuppressionSettings, caps: Capabilities): ProcessingPlan {
  const none: ProcessingPlan = {
    browser: false,
    agc: s.autoGainControl,
    dfn: false,
    rnnoise: false,
    gate: false,
    dsp: false,
  };
  const mode = suppressionMode(s);
  if (mode === 'off') return none;
  if (caps.worklets && caps.wasm) {
    const dfn = !caps.dfnDisabled;
    if (mode === 'maximum') return { browser: false, agc: false, dfn, rnnoise: true, gate: true, dsp: false };
    return { browser: false, agc: false, dfn, rnnoise: !dfn, gate: false, dsp: false };
  }
  if (caps.worklets && s.nsStrength > 0) return { ...none, agc: false, dsp: true };
  return { ...none, browser: true };
}

export function hasSuppressor(p: ProcessingPlan): boolean {
  return p.dfn || p.rnnoise || p.dsp;
}

const b = (v: boolean) => (v ? '1' : '0');

export function processingSignature(
  audioInputId: string,
  plan: ProcessingPlan,
  echoCancellation: boolean,
  voiceFx: string,
): string {
  return [
    audioInputId,
    b(plan.browser),
    b(plan.agc),
    b(echoCancellation),
    b(plan.dfn),
    b(plan.rnnoise),
    b(plan.gate),
    voiceFx,
    b(plan.dsp),
  ].join('|');
}

export interface DenoiseStatus {
  rnnoise: boolean;
  gate: boolean;
  dsp: boolean;
  dfn: boolean;
  fallback: '' | 'rnnoise';
}
