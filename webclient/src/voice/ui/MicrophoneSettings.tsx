// The microphone part of the voice settings: input gain with a live level meter, the level at which
// the user counts as speaking, echo cancellation and automatic gain, the microphone test that plays
// the processed voice back, and the virtual microphone's device.

import { useEffect, useState } from 'react';
import { meterFraction, type MicTestModel } from '../../audio/micTest';
import { clampGain, clampVad, GAIN_MAX, GAIN_MIN } from '../../audio/settings';
import type { OutputDevice } from '../../audio/virtualMicTarget';
import { useViewModel } from '../../ui/useViewModel';
import type { VoiceSettings } from '../ports';
import { useVoiceUi } from './context';
import { useVoiceSettings } from './hooks';

// Settings the test's chain has to follow (the same the call's chain follows).
const CHAIN_KEYS: (keyof VoiceSettings)[] = [
  'audioInputId',
  'audioOutputId',
  'echoCancellation',
  'autoGainControl',
  'noiseSuppression',
  'rnnoise',
  'noiseGate',
  'nsStrength',
  'inputGain',
  'voiceFx',
];

/** The slider works in meter positions so that the mark sits where the meter shows that level. */
export function thresholdFromFraction(f: number): number {
  return clampVad(10 ** ((f * 60 - 60) / 20));
}

export function MicrophoneSettings() {
  const { micTest } = useVoiceUi();
  return (
    <fieldset className="ct-voice-mic">
      <legend>Микрофон</legend>
      {micTest ? <MicLevel create={micTest} /> : <GainSlider />}
      <SwitchRow k="echoCancellation" label="Эхоподавление" />
      <SwitchRow
        k="autoGainControl"
        label="Автоматическая регулировка громкости"
        hint="Действует, когда шумоподавление выключено или работает средствами браузера."
      />
    </fieldset>
  );
}

function GainSlider() {
  const { settings } = useVoiceUi();
  const s = useVoiceSettings();
  return (
    <label className="ct-voice-slider">
      <span>Усиление микрофона</span>
      <input
        type="range"
        min={GAIN_MIN}
        max={GAIN_MAX}
        step={0.05}
        value={s.inputGain}
        onChange={(e) => settings.update({ inputGain: clampGain(Number(e.currentTarget.value)) })}
      />
      <output>{`${Math.round(s.inputGain * 100)}%`}</output>
    </label>
  );
}

function MicLevel({ create }: { create: () => MicTestModel }) {
  const { settings } = useVoiceUi();
  const s = useVoiceSettings();
  const [snap, model] = useViewModel(create, [create]);
  useEffect(() => {
    let prev = settings.get();
    return settings.subscribe(() => {
      const next = settings.get();
      if (CHAIN_KEYS.some((k) => next[k] !== prev[k])) model.settingsChanged();
      prev = next;
    });
  }, [settings, model]);
  const level = meterFraction(snap.level);
  const mark = meterFraction(s.vadThreshold);
  const speaking = snap.level > s.vadThreshold;
  return (
    <>
      <GainSlider />
      <div className="ct-voice-meter-row">
        <div
          className="ct-voice-meter"
          role="meter"
          aria-label="Уровень микрофона"
          aria-valuemin={0}
          aria-valuemax={100}
          aria-valuenow={Math.round(level * 100)}
          data-level={level.toFixed(3)}
          data-speaking={speaking}
        >
          <div className="ct-voice-meter-fill" style={{ width: `${level * 100}%` }} />
          <div className="ct-voice-meter-mark" style={{ left: `${mark * 100}%` }} />
        </div>
        <button
          type="button"
          className="btn small secondary"
          aria-pressed={snap.playing}
          disabled={snap.state !== 'running'}
          onClick={() => model.setPlayback(!snap.playing)}
        >
          {snap.playing ? 'Остановить проверку' : 'Проверить микрофон'}
        </button>
      </div>
      {snap.playing && <p className="hint">Вы слышите свой голос так, как его услышат другие.</p>}
      {snap.state === 'starting' && <p className="hint">Открываем микрофон…</p>}
      {snap.error && (
        <p className="error" role="alert">
          {snap.error}
        </p>
      )}
      <label className="ct-voice-slider">
        <span>Порог голосовой активности</span>
        <input
          type="range"
          min={0}
          max={1}
          step={0.01}
          value={mark}
          onChange={(e) =>
            settings.update({ vadThreshold: thresholdFromFraction(Number(e.currentTarget.value)) })
          }
        />
        <output>{`${Math.round(20 * Math.log10(s.vadThreshold))} дБ`}</output>
      </label>
      <p className="hint">Голос громче порога зажигает индикатор разговора.</p>
    </>
  );
}

type BoolKey = 'echoCancellation' | 'autoGainControl';

function SwitchRow({ k, label, hint }: { k: BoolKey; label: string; hint?: string }) {
  const { settings } = useVoiceUi();
  const s = useVoiceSettings();
  return (
    <label className="check ct-voice-switch">
      <input
        type="checkbox"
        role="switch"
        checked={s[k]}
        onChange={(e) => settings.update({ [k]: e.currentTarget.checked })}
      />{' '}
      {label}
      {hint && <small className="hint">{hint}</small>}
    </label>
  );
}

/** Where the processed voice goes for other programs: found automatically, a chosen output, or nowhere. */
export function VirtualMicPicker() {
  const { settings, listOutputs } = useVoiceUi();
  const s = useVoiceSettings();
  const [outputs, setOutputs] = useState<OutputDevice[]>([]);
  useEffect(() => {
    if (!listOutputs) return;
    let alive = true;
    const load = () =>
      listOutputs()
        .then((list) => alive && setOutputs(list.filter((d) => d.kind === 'audiooutput')))
        .catch(() => {});
    void load();
    const md = typeof navigator !== 'undefined' ? navigator.mediaDevices : undefined;
    md?.addEventListener?.('devicechange', load);
    return () => {
      alive = false;
      md?.removeEventListener?.('devicechange', load);
    };
  }, [listOutputs]);
  const choices = outputs.filter((d) => d.deviceId !== 'default' && d.deviceId !== 'communications');
  // A chosen device that is unplugged stays chosen; it is shown so the choice is not lost silently.
  const missing =
    s.virtualMicId !== 'auto' && s.virtualMicId !== '' && !choices.some((d) => d.deviceId === s.virtualMicId);
  return (
    <label className="ct-voice-select">
      <span>Виртуальный микрофон для игр</span>
      <select
        value={s.virtualMicId}
        onChange={(e) => settings.update({ virtualMicId: e.currentTarget.value, virtualMicChosen: true })}
      >
        <option value="auto">Автоматически (виртуальный кабель)</option>
        <option value="">Выкл</option>
        {missing && <option value={s.virtualMicId}>Устройство не подключено</option>}
        {choices.map((d) => (
          <option key={d.deviceId} value={d.deviceId}>
            {d.label || d.deviceId}
          </option>
        ))}
      </select>
    </label>
  );
}
