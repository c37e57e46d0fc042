import { act } from 'react';
import { createRoot } from 'react-dom/client';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { defaultVoiceSettings, type VoiceSettings } from '../ports';
import { initialVoiceState, useVoiceStore } from '../store';
import { VoiceUiContext, type VoiceUi } from './context';
import { statusText, SuppressionPicker } from './SuppressionPicker';
import { VoiceParticipants } from './VoiceParticipants';
import { MicrophoneSettings, thresholdFromFraction, VirtualMicPicker } from './MicrophoneSettings';
import { FakeClock } from '../../core/fakeClock';
import { MicTestModel, METER_EVERY_MS } from '../../audio/micTest';

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

function harness() {
  let current: VoiceSettings = { ...defaultVoiceSettings };
  const listeners = new Set<() => void>();
  const ui: VoiceUi = {
    mesh: {
      join: vi.fn(),
      leave: vi.fn(),
      setMuted: vi.fn(),
      setDeafened: vi.fn(),
      setLocalMute: vi.fn(),
      reapplyPlayback: vi.fn(),
      settingsChanged: vi.fn(),
    },
    settings: {
      get: () => current,
      update: (patch) => {
        current = { ...current, ...patch };
        listeners.forEach((l) => l());
      },
      subscribe: (l) => {
        listeners.add(l);
        return () => listeners.delete(l);
      },
    },
    displayName: (id) => id.toUpperCase(),
  };
  return { ui, settings: () => current };
}

const roots: ReturnType<typeof createRoot>[] = [];
afterEach(() => {
  act(() => roots.splice(0).forEach((r) => r.unmount()));
  useVoiceStore.setState({ ...initialVoiceState });
  document.body.innerHTML = '';
});

function render(ui: VoiceUi, el: React.ReactElement): HTMLElement {
  const host = document.createElement('div');
  document.body.appendChild(host);
  const root = createRoot(host);
  roots.push(root);
  act(() => root.render(<VoiceUiContext.Provider value={ui}>{el}</VoiceUiContext.Provider>));
  return host;
}

describe('voice screens', () => {
  it("participants show names, speaking rings, everyone's flags, quality on hover, and write per-user volume", () => {
    const { ui, settings } = harness();
    useVoiceStore.setState({
      channelId: 'v1',
      peers: { a: 'connected', b: 'connecting' },
      paths: { a: 'turn', c: 'failed' },
      stats: { a: { rttMs: 38, jitterMs: 2, path: 'turn', lossPct: 0.4, e2eMs: 60 } },
      speaking: { a: true },
      selfSpeaking: true,
      muted: true,
      serverMuted: true,
    });
    const states = {
      a: { channel_id: 'v1', muted: true, deafened: true, server_muted: false },
      b: { channel_id: 'v1', muted: true, deafened: false, server_muted: true },
    };
    const host = render(ui, <VoiceParticipants selfId="me" roomId="v1" states={states} />);
    const items = [...host.querySelectorAll('li')];
    expect(items.map((li) => li.dataset.user)).toEqual(['me', 'a', 'b', 'c']);
    expect(items.map((li) => li.querySelector('.ct-voice-name')!.textContent)).toEqual([
      'ME (вы)',
      'A',
      'B',
      'C',
    ]);
    expect(items.filter((li) => li.classList.contains('ct-speaking')).map((li) => li.dataset.user)).toEqual([
      'me',
      'a',
    ]);
    const flagsOf = (li: HTMLElement) =>
      [...li.querySelectorAll<HTMLElement>('[data-flag]')].map((f) => f.dataset.flag);
    expect(items.map(flagsOf)).toEqual([['server-muted'], ['muted', 'deafened'], ['server-muted'], []]);
    const card = (li: HTMLElement) => li.querySelector('[role=tooltip]')?.textContent ?? null;
    expect(card(items[1]!)).toBe('Хорошая связьчерез TURN38 мспотери 0.4 %');
    expect(items[1]!.querySelector('.ct-voice-quality')!.getAttribute('data-level')).toBe('good');
    expect(card(items[3]!)).toContain('нет связи');
    expect(card(items[0]!)).toBeNull();
    const slider = items[1]!.querySelector('input')!;
    act(() => {
      const setter = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value')!.set!;
      setter.call(slider, '1.5');
      slider.dispatchEvent(new Event('input', { bubbles: true }));
    });
    expect(settings().userVolumes).toEqual({ a: 1.5 });
    expect(ui.mesh.reapplyPlayback).toHaveBeenCalled();
  });

  it('the suppression picker writes the mode settings and shows the fall-back status', () => {
    const { ui, settings } = harness();
    useVoiceStore.setState({
      denoise: { rnnoise: true, gate: false, dsp: false, dfn: false, fallback: 'rnnoise' },
    });
    const host = render(ui, <SuppressionPicker />);
    expect(host.textContent).toContain('Стандарт');
    expect(host.textContent).toContain('Если модели тяжело, остаётся RNNoise.');
    expect(host.textContent).toContain('DeepFilterNet3 недоступен — работает RNNoise');
    const radios = host.querySelectorAll<HTMLInputElement>('input[type=radio]');
    expect(radios[1]!.checked).toBe(true); // defaults: standard
    act(() => radios[2]!.click());
    expect(settings()).toMatchObject({ noiseSuppression: true, rnnoise: true, noiseGate: true });
    expect(ui.mesh.settingsChanged).toHaveBeenCalled();
    // With suppression off nothing stands in for DeepFilterNet, so the fall-back is not claimed.
    expect(statusText({ rnnoise: false, gate: false, dsp: false, dfn: false, fallback: 'rnnoise' })).toBe('');
  });

  it('the microphone page meters the test chain, follows gain changes and writes the threshold', async () => {
    const { ui, settings } = harness();
    const clock = new FakeClock();
    let level = 0;
    const apply = vi.fn(async () => {});
    ui.micTest = () =>
      new MicTestModel(
        {
          createMic: () => ({
            stream: { id: 's' } as unknown as MediaStream,
            start: async () => {},
            apply,
            release: () => {},
            onTrackChanged: null,
          }),
          settings: () => ({ ...settings(), audioOutputId: '' }),
          meter: () => ({ read: () => level, dispose: () => {} }),
          player: () => ({ dispose: () => {} }),
        },
        clock,
      );
    const host = render(ui, <MicrophoneSettings />);
    await act(async () => {});
    const meter = host.querySelector<HTMLElement>('[role=meter]')!;
    expect(meter.getAttribute('aria-valuenow')).toBe('0');
    level = 0.1;
    act(() => clock.advance(METER_EVERY_MS));
    expect(meter.getAttribute('aria-valuenow')).toBe('67');
    expect(meter.dataset.speaking).toBe('true');

    const [gain, threshold] = [...host.querySelectorAll<HTMLInputElement>('input[type=range]')];
    setRange(gain!, '1.5');
    expect(settings().inputGain).toBe(1.5);
    expect(apply).toHaveBeenCalledOnce();
    setRange(threshold!, '0.9');
    expect(settings().vadThreshold).toBeCloseTo(thresholdFromFraction(0.9), 6);
    expect(meter.dataset.speaking).toBe('false');
    // a threshold change is not a chain change
    expect(apply).toHaveBeenCalledOnce();
  });

  it('the virtual microphone choice remembers that the user chose', async () => {
    const { ui, settings } = harness();
    ui.listOutputs = async () => [
      { deviceId: 'default', label: 'Default', kind: 'audiooutput' },
      { deviceId: 'cab', label: 'CABLE Input', kind: 'audiooutput' },
      { deviceId: 'mic', label: 'Mic', kind: 'audioinput' },
    ];
    const host = render(ui, <VirtualMicPicker />);
    await act(async () => {});
    const select = host.querySelector('select')!;
    expect([...select.options].map((o) => o.value)).toEqual(['auto', '', 'cab']);
    act(() => {
      select.value = '';
      select.dispatchEvent(new Event('change', { bubbles: true }));
    });
    expect(settings()).toMatchObject({ virtualMicId: '', virtualMicChosen: true });
  });
});

function setRange(input: HTMLInputElement, value: string) {
  act(() => {
    const setter = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value')!.set!;
    setter.call(input, value);
    input.dispatchEvent(new Event('input', { bubbles: true }));
  });
}
