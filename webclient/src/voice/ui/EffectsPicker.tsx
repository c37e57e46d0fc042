import { VOICE_EFFECTS } from '../../audio/effects';
import { useVoiceUi } from './context';
import { useVoiceSettings } from './hooks';

export function EffectsPicker() {
  const { settings, mesh } = useVoiceUi();
  const s = useVoiceSettings();
  return (
    <div className="ct-voice-effects" role="radiogroup" aria-label="Эффекты голоса">
      {VOICE_EFFECTS.map((fx) => (
        <button
          key={fx.id}
          type="button"
          role="radio"
          aria-checked={s.voiceFx === fx.id}
          title={fx.hint}
          onClick={() => {
            settings.update({ voiceFx: fx.id });
            mesh.settingsChanged(true);
          }}
        >
          <span>{fx.label}</span>
          <small>{fx.hint}</small>
        </button>
      ))}
    </div>
  );
}
