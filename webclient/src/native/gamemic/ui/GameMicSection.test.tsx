import { act } from 'react';
import { describe, expect, it } from 'vitest';
import { testRoot } from '../../../ui/testRoot';
import { CableInstallModel } from '../cableInstall';
import { GameMicModel, type GameMicSettings } from '../gameMic';
import { GameMicSection } from './GameMicSection';

const t = testRoot();

describe('game microphone section', () => {
  it('switches through the host, shows its answer, and installs the cable on request', async () => {
    let state: GameMicSettings = {
      gameMicAsDefault: false,
      audioInputId: '',
      gameMicPinned: false,
      gameMicPinnedFrom: '',
      gameMicPinnedTo: '',
    };
    const calls: string[] = [];
    const bridge = {
      invoke: (async (command: string) => {
        calls.push(command);
        return command === 'install_vb_cable'
          ? { ok: false, already: false, needsReboot: false, code: 20, message: 'Хеш не совпал.' }
          : { ok: true, action: 'apply', message: 'Назначен.' };
      }) as never,
    };
    const model = new GameMicModel({
      bridge: Promise.resolve(bridge),
      settings: { get: () => state, update: (p) => (state = { ...state, ...p }) },
      listDevices: async () => [],
    });
    const createInstall = () => new CableInstallModel({ bridge });
    act(() => t.root.render(<GameMicSection model={model} createInstall={createInstall} />));

    const toggle = t.host.querySelector<HTMLInputElement>('input[role="switch"]')!;
    expect(toggle.checked).toBe(false);
    await act(async () => toggle.click());
    expect(calls).toEqual(['set_game_mic_default']);
    expect(toggle.checked).toBe(true);
    expect(t.host.textContent).toContain('Назначен.');

    const button = t.host.querySelector<HTMLButtonElement>('.ct-voice-cable-install button')!;
    await act(async () => button.click());
    expect(calls).toEqual(['set_game_mic_default', 'install_vb_cable']);
    expect(t.host.querySelector('.ct-voice-cable-install [role="alert"]')?.textContent).toBe(
      'Хеш не совпал.',
    );
  });

  it('without the desktop program there is no install button', () => {
    const model = new GameMicModel({
      bridge: Promise.resolve(null),
      settings: {
        get: () => ({
          gameMicAsDefault: false,
          audioInputId: '',
          gameMicPinned: false,
          gameMicPinnedFrom: '',
          gameMicPinnedTo: '',
        }),
        update: () => undefined,
      },
      listDevices: async () => [],
    });
    act(() => t.root.render(<GameMicSection model={model} />));
    expect(t.host.querySelector('.ct-voice-cable-install')).toBeNull();
    expect(t.host.querySelector('input[role="switch"]')).not.toBeNull();
  });
});
