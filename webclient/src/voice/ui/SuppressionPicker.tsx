// Noise suppression mode with its texts, the strength of the classic suppressor, and the status.

import { MODE_TEXTS, modeSettings, suppressionMode, type SuppressionMode } from '../../audio/plan';
import { useVoiceStore } from '../store';
import { useVoiceUi } from './context';
import { useVoiceSettings } from './hooks';

const MODES: SuppressionMode[] = ['off', 'standard', 'maximum'];

export function statusText(s: {
  rnnoise: boolean;
  gate: boolean;
  dsp: boolean;
  dfn: boolean;
  fallback: string;
}): string {
  const parts: string[] = [];
  if (s.dfn) parts.push('DeepFilterNet3');
  if (s.rnnoise) parts.push(s.gate ? 'RNNoise + шумовой гейт' : 'RNNoise');
  if (s.dsp) parts.push('классический шумодав');
  // The fall-back only matters while RNNoise actually stands in for it.
  if (s.fallback === 'rnnoise' && s.rnnoise) parts.push('DeepFilterNet3 недоступен — работает RNNoise');
  return parts.join(', ');
}

export function SuppressionPicker() {
  const { settings, mesh } = useVoiceUi();
  const s = useVoiceSettings();
  const status = useVoiceStore((st) => st.denoise);
  const mode = suppressionMode(s);
  return (
    <fieldset className="ct-voice-suppression">
      <legend>Шумоподавление</legend>
      {MODES.map((m) => (
        <label key={m}>
          <input
            type="radio"
            name="ct-suppression"
            checked={mode === m}
            onChange={() => {
              settings.update(modeSettings(m));
              mesh.settingsChanged();
            }}
          />
          <span>{MODE_TEXTS[m].label}</span>
          {MODE_TEXTS[m].hint && <small>{MODE_TEXTS[m].hint}</small>}
        </label>
      ))}
      <label>
        <span>Сила</span>
        <input
          type="range"
          min={0}
          max={100}
          value={s.nsStrength}
          onChange={(e) => {
            settings.update({ nsStrength: Number(e.currentTarget.value) });
            mesh.settingsChanged();
          }}
        />
      </label>
      {statusText(status) && <p className="ct-voice-denoise-status">{statusText(status)}</p>}
    </fieldset>
  );
}
