import { describe, expect, it, vi } from 'vitest';
import { CableInstallModel, INSTALLED, NOT_INSTALLED } from './cableInstall';
import { GameMicModel, SWITCH_FAILED, WINDOWS_ONLY, type GameMicSettings } from './gameMic';
import { isVirtualCable, pinPatch, realMicrophone, unpinPatch, type MediaDeviceLike } from './pin';

const mic = (deviceId: string, label: string, groupId = deviceId): MediaDeviceLike => ({
  deviceId,
  label,
  kind: 'audioinput',
  groupId,
});

const DEVICES: MediaDeviceLike[] = [
  mic('default', 'Default - Headset Microphone (USB)', 'g-headset'),
  mic('communications', 'Communications - Headset Microphone (USB)', 'g-headset'),
  mic('cable', 'CABLE Output (VB-Audio Virtual Cable)'),
  mic('builtin', 'Microphone Array (Realtek)'),
  mic('headset', 'Headset Microphone (USB)', 'g-headset'),
  { deviceId: 'cable-in', label: 'CABLE Input (VB-Audio Virtual Cable)', kind: 'audiooutput' },
];

describe('virtual cable labels', () => {
  it.each([
    ['CABLE Output (VB-Audio Virtual Cable)', true],
    ['cable input', true],
    ['Something (VB-Audio Virtual Cable)', true],
    ['VoiceMeeter Output (VB-Audio VoiceMeeter VAIO)', true],
    ['VoiceMeeter Aux Input', true],
    ['Voicemeeter VAIO3 Output', true],
    ['Microphone (Realtek)', false],
    ['Cable modem line-in', false],
  ])('%s → %s', (label, cable) => expect(isVirtualCable(label)).toBe(cable));
});

describe('the real microphone to pin', () => {
  it.each([
    ['the system default resolves to the device behind it', 'default', DEVICES, 'headset'],
    ['an empty choice means the default', '', DEVICES, 'headset'],
    ['a real choice stays', 'builtin', DEVICES, 'builtin'],
    ['a cable chosen by mistake is replaced', 'cable', DEVICES, 'headset'],
    [
      'the default pointing at the cable falls back to the first real microphone',
      'default',
      [mic('default', 'Default - CABLE Output (VB-Audio Virtual Cable)', 'cable'), ...DEVICES.slice(2)],
      'builtin',
    ],
    ['only a cable: nothing to pin', '', [mic('cable', 'CABLE Output')], null],
  ])('%s', (_what, chosen, devices, want) => expect(realMicrophone(chosen, devices)).toBe(want));

  it('pins once and gives the earlier choice back, unless the user chose again', () => {
    const s = { audioInputId: '', gameMicPinned: false, gameMicPinnedFrom: '', gameMicPinnedTo: '' };
    const pinned = { ...s, ...pinPatch(s, 'headset') };
    expect(pinned).toEqual({
      audioInputId: 'headset',
      gameMicPinned: true,
      gameMicPinnedFrom: '',
      gameMicPinnedTo: 'headset',
    });
    // Pinning again keeps the first "from".
    expect(pinPatch(pinned, 'builtin')).toEqual({});
    expect({ ...pinned, ...unpinPatch(pinned) }).toEqual(s);
    const rechosen = { ...pinned, audioInputId: 'builtin' };
    expect({ ...rechosen, ...unpinPatch(rechosen) }.audioInputId).toBe('builtin');
    expect(unpinPatch(s)).toEqual({});
  });
});

function setup(answers: Array<unknown | Error>, initial: Partial<GameMicSettings> = {}, devices = DEVICES) {
  let state: GameMicSettings = {
    gameMicAsDefault: false,
    audioInputId: 'default',
    gameMicPinned: false,
    gameMicPinnedFrom: '',
    gameMicPinnedTo: '',
    ...initial,
  };
  const calls: unknown[] = [];
  const invoke = vi.fn(async (command: string, args?: Record<string, unknown>) => {
    calls.push([command, args]);
    const a = answers.shift();
    if (a instanceof Error) throw a;
    return a;
  });
  const model = new GameMicModel({
    bridge: Promise.resolve({ invoke: invoke as never }),
    settings: { get: () => state, update: (p) => (state = { ...state, ...p }) },
    listDevices: async () => devices,
  });
  return { model, calls, state: () => state };
}

describe('game microphone switch', () => {
  it('pins the real microphone, then switches, and releases the pin when switched off', async () => {
    const t = setup([
      { ok: true, action: 'apply', message: 'CABLE Output назначен микрофоном Windows, пока Tide запущен.' },
      { ok: true, action: 'restore', message: 'Прежний микрофон возвращён.' },
    ]);
    await t.model.setEnabled(true);
    expect(t.calls).toEqual([['set_game_mic_default', { enabled: true }]]);
    expect(t.state()).toMatchObject({
      gameMicAsDefault: true,
      audioInputId: 'headset',
      gameMicPinned: true,
      gameMicPinnedFrom: 'default',
      gameMicPinnedTo: 'headset',
    });
    expect(t.model.snapshot).toMatchObject({ busy: false, failed: false, enabled: true });

    await t.model.setEnabled(false);
    expect(t.calls[1]).toEqual(['set_game_mic_default', { enabled: false }]);
    expect(t.state()).toMatchObject({
      gameMicAsDefault: false,
      audioInputId: 'default',
      gameMicPinned: false,
    });
    expect(t.model.snapshot.message).toBe('Прежний микрофон возвращён.');
  });

  it.each([
    ['a negative answer shows its message', { ok: false, message: 'Кабель не найден.' }, 'Кабель не найден.'],
    ['a negative answer without one shows the fall-back', { ok: false }, SWITCH_FAILED],
    [
      'a failed call shows the host error',
      new Error('Список аудиоустройств недоступен: x'),
      'Список аудиоустройств недоступен: x',
    ],
    ['a failed call without a text shows the fall-back', new Error(''), SWITCH_FAILED],
  ])('%s and undoes the pin', async (_what, answer, shown) => {
    const t = setup([answer]);
    await t.model.setEnabled(true);
    expect(t.state()).toMatchObject({
      gameMicAsDefault: false,
      audioInputId: 'default',
      gameMicPinned: false,
    });
    expect(t.model.snapshot).toMatchObject({ failed: true, message: shown, busy: false, enabled: false });
  });

  it('without a cable in the device list nothing is pinned', async () => {
    const t = setup(
      [{ ok: false, message: 'Кабель не найден. Установите драйвер и перезагрузите ПК.' }],
      {},
      [
        mic('default', 'Default - Headset Microphone (USB)', 'g-headset'),
        mic('headset', 'Headset Microphone (USB)', 'g-headset'),
      ],
    );
    await t.model.setEnabled(true);
    expect(t.state().gameMicPinned).toBe(false);
    expect(t.state().audioInputId).toBe('default');
  });

  it('a failed switch-off keeps the pin, so the client never records the cable', async () => {
    const t = setup([{ ok: false, message: 'Не удалось переключить микрофон Windows: busy' }], {
      gameMicAsDefault: true,
      audioInputId: 'headset',
      gameMicPinned: true,
      gameMicPinnedFrom: 'default',
      gameMicPinnedTo: 'headset',
    });
    await t.model.setEnabled(false);
    expect(t.state()).toMatchObject({
      gameMicAsDefault: false,
      gameMicPinned: true,
      audioInputId: 'headset',
    });
    expect(t.model.snapshot.message).toBe('Не удалось переключить микрофон Windows: busy');
  });

  it('at start the stored setting is sent; a failure keeps the wish but not the pin', async () => {
    const off = setup([{ ok: true, action: 'nothing', message: '' }]);
    await off.model.start();
    expect(off.calls).toEqual([['set_game_mic_default', { enabled: false }]]);

    const on = setup([{ ok: false, message: 'Кабель не найден.' }], { gameMicAsDefault: true });
    await on.model.start();
    expect(on.calls).toEqual([['set_game_mic_default', { enabled: true }]]);
    expect(on.state()).toMatchObject({
      gameMicAsDefault: true,
      gameMicPinned: false,
      audioInputId: 'default',
    });
  });

  it('quick toggles reach the host one at a time and in order', async () => {
    const t = setup([
      { ok: true, message: 'a' },
      { ok: true, message: 'b' },
      { ok: true, message: 'c' },
    ]);
    await Promise.all([t.model.setEnabled(true), t.model.setEnabled(false), t.model.setEnabled(true)]);
    expect(t.calls.map((c) => (c as [string, { enabled: boolean }])[1].enabled)).toEqual([true, false, true]);
    expect(t.state().gameMicAsDefault).toBe(true);
    expect(t.model.snapshot.message).toBe('c');
  });

  it('outside the desktop program it says where the feature lives', async () => {
    let state = { gameMicAsDefault: false } as GameMicSettings;
    const model = new GameMicModel({
      bridge: Promise.resolve(null),
      settings: { get: () => state, update: (p) => (state = { ...state, ...p }) },
      listDevices: async () => [],
    });
    await model.start();
    await model.setEnabled(true);
    expect(model.snapshot).toMatchObject({ message: WINDOWS_ONLY, failed: true });
    expect(state.gameMicAsDefault).toBe(false);
  });
});

describe('virtual cable installation', () => {
  const make = (answer: unknown | Error) => {
    let release: () => void = () => undefined;
    const gate = new Promise<void>((r) => (release = r));
    const onInstalled = vi.fn();
    const model = new CableInstallModel({
      bridge: {
        invoke: (async () => {
          await gate;
          if (answer instanceof Error) throw answer;
          return answer;
        }) as never,
      },
      onInstalled,
    });
    return { model, release, onInstalled };
  };

  it('shows that it waits, then the installer message, and looks at the devices again', async () => {
    const t = make({
      ok: true,
      already: false,
      needsReboot: true,
      code: 0,
      message: 'Драйвер установлен. Перезагрузите ПК, чтобы Windows увидела CABLE Output.',
    });
    const done = t.model.install();
    expect(t.model.snapshot.phase).toBe('installing');
    void t.model.install(); // a second click while waiting does nothing
    t.release();
    await done;
    expect(t.model.snapshot).toEqual({
      phase: 'done',
      ok: true,
      needsReboot: true,
      message: 'Драйвер установлен. Перезагрузите ПК, чтобы Windows увидела CABLE Output.',
    });
    expect(t.onInstalled).toHaveBeenCalledTimes(1);
  });

  it.each([
    ['ok without a message', { ok: true, message: '' }, true, INSTALLED],
    ['refused without a message', { ok: false, code: 20 }, false, NOT_INSTALLED],
    [
      'declined prompt',
      {
        ok: false,
        code: 10,
        message: 'Установка драйвера отменена: нет прав администратора. Tide при этом установлен.',
      },
      false,
      'Установка драйвера отменена: нет прав администратора. Tide при этом установлен.',
    ],
    [
      'PowerShell missing',
      new Error('Не удалось запустить PowerShell: x'),
      false,
      'Не удалось запустить PowerShell: x',
    ],
    ['a rejection without text', new Error(''), false, NOT_INSTALLED],
  ])('%s', async (_what, answer, ok, message) => {
    const t = make(answer);
    t.release();
    await t.model.install();
    expect(t.model.snapshot).toMatchObject({ phase: 'done', ok, message });
    expect(t.onInstalled).toHaveBeenCalledTimes(ok ? 1 : 0);
  });
});
