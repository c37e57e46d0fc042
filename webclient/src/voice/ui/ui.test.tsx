import { act } from 'react';
import { createRoot } from 'react-dom/client';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { defaultVoiceSettings, type VoiceSettings } from '../ports';
import { initialVoiceState, useVoiceStore } from '../store';
import { VoiceUiContext, type VoiceUi } from './context';
import { SuppressionPicker } from './SuppressionPicker';
import { VoiceParticipants } from './VoiceParticipants';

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
  it('participants show speaking rings, paths and write per-user volume', () => {
    const { ui, settings } = harness();
    useVoiceStore.setState({
      peers: { a: 'connected', b: 'connecting' },
      paths: { a: 'turn', c: 'failed' },
      speaking: { a: true },
      selfSpeaking: true,
    });
    const host = render(ui, <VoiceParticipants selfId="me" />);
    const items = [...host.querySelectorAll('li')];
    expect(items.map((li) => li.dataset.user)).toEqual(['me', 'a', 'b', 'c']);
    expect(items.filter((li) => li.classList.contains('ct-speaking')).map((li) => li.dataset.user)).toEqual([
      'me',
      'a',
    ]);
    expect(items[1]!.textContent).toContain('через TURN');
    expect(items[3]!.textContent).toContain('нет связи');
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
  });
});
