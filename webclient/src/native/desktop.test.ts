import { afterEach, describe, expect, it } from 'vitest';
import { createStore } from 'zustand/vanilla';
import { startDesktopIntegration, syncWindowSettings, type DesktopSettings } from './desktop';
import { FakeBridge, FakeShellBridge } from './hotkeys/fakes';
import { useHotkeyStore } from './hotkeys/store';
import { desktopSettings } from './testSettings';

const base = desktopSettings();

const flush = async () => {
  for (let i = 0; i < 10; i++) await Promise.resolve();
};

function hostBridge(): FakeBridge {
  const b = new FakeBridge();
  for (const c of [
    'set_close_to_tray',
    'set_exclude_from_capture',
    'set_ptt_hotkey',
    'set_soundpad_hotkeys',
    'detect_game',
    'quiet_probe',
    'corvin_llm_status',
  ])
    b.on(c, () => null);
  b.on('set_voice_toggle_hotkeys', () => true);
  return b;
}

describe('window settings follow the store', () => {
  it.each([
    // start state, changes, expected (command, enabled) calls in order
    [{ closeToTray: true, hideFromCapture: false }, [], [['set_close_to_tray', true]]],
    [
      { closeToTray: false, hideFromCapture: true },
      [],
      [
        ['set_close_to_tray', false],
        ['set_exclude_from_capture', true],
      ],
    ],
    [
      { closeToTray: true, hideFromCapture: false },
      [{ closeToTray: false }, { hideFromCapture: true }, { hideFromCapture: false }],
      [
        ['set_close_to_tray', true],
        ['set_close_to_tray', false],
        ['set_exclude_from_capture', true],
        ['set_exclude_from_capture', false],
      ],
    ],
    // an unrelated change sends nothing
    [{ closeToTray: true, hideFromCapture: false }, [{ other: 1 }], [['set_close_to_tray', true]]],
  ] as const)('%o then %o', async (start, changes, expected) => {
    const bridge = new FakeBridge();
    bridge.on('set_close_to_tray', () => null);
    bridge.on('set_exclude_from_capture', () => {
      throw new Error('unsupported'); // a refusal changes nothing for the page
    });
    const store = createStore<Record<string, unknown>>(() => ({ ...start }));
    const stop = syncWindowSettings(bridge, store as unknown as Parameters<typeof syncWindowSettings>[1]);
    for (const c of changes) store.setState(c);
    await flush();
    expect(bridge.calls.map((c) => [c.command, c.args?.enabled])).toEqual(expected);
    stop();
    store.setState({ closeToTray: !store.getState().closeToTray });
    expect(bridge.calls).toHaveLength(expected.length);
  });
});

describe('desktop integration', () => {
  let stop: (() => void) | null = null;
  afterEach(() => {
    stop?.();
    stop = null;
    useHotkeyStore.setState({ pttPressed: false, nativeVoiceHotkeys: false, recording: false });
  });

  function start(
    settings: Partial<DesktopSettings>,
    bridge: FakeBridge | null,
    visibility: () => string = () => 'all',
  ) {
    const store = createStore<DesktopSettings>(() => ({ ...base, ...settings }));
    const pressed: boolean[] = [];
    const toggles: string[] = [];
    const posts: (string | null)[] = [];
    const d = startDesktopIntegration({
      bridge,
      settings: store,
      voice: { toggle: (a) => toggles.push(a), inVoice: () => true, setPttPressed: (p) => pressed.push(p) },
      notify: () => undefined,
      postActivity: async (game) => void posts.push(game),
      activityVisibility: visibility,
    });
    stop = () => d.dispose();
    return { d, store, pressed, toggles, posts };
  }

  it('the activity visibility switch stops and restarts game detection', async () => {
    const bridge = hostBridge();
    bridge.on('detect_game', () => 'Dota 2');
    let visibility = 'all';
    const { d, posts } = start({}, bridge, () => visibility);
    // Nothing is asked before the gateway is ready, whatever the setting does meanwhile.
    d.activityVisibilityChanged('all');
    await flush();
    expect(bridge.commands('detect_game')).toHaveLength(0);
    d.gatewayReady();
    await flush();
    expect(posts).toEqual(['Dota 2']);
    const asked = bridge.commands('detect_game').length;

    visibility = 'none';
    d.activityVisibilityChanged('none');
    await flush();
    expect(posts).toEqual(['Dota 2', null]);
    d.activityVisibilityChanged('none'); // unchanged: no second clearing
    // A reconnect while hidden does not start it either.
    d.gatewayReady();
    await flush();
    expect(posts).toEqual(['Dota 2', null]);
    expect(bridge.commands('detect_game')).toHaveLength(asked);

    visibility = 'all';
    d.activityVisibilityChanged('all');
    await flush();
    expect(bridge.commands('detect_game').length).toBeGreaterThan(asked);
    expect(posts).toEqual(['Dota 2', null, 'Dota 2']);
  });

  it('arms push-to-talk on entering a room and disarms on leaving', async () => {
    const bridge = hostBridge();
    const { d } = start({ pttEnabled: true, pttGlobal: true, pttKey: 'KeyV' }, bridge);
    await flush();
    expect(bridge.commands('set_ptt_hotkey')).toEqual([]);
    d.voiceRoomChanged(true);
    await flush();
    expect(bridge.commands('set_ptt_hotkey')).toEqual([{ vk: 86 }]);
    d.voiceRoomChanged(false);
    await flush();
    expect(bridge.commands('set_ptt_hotkey')).toEqual([{ vk: 86 }, { vk: 0 }]);
  });

  it('hands the host push-to-talk state to the voice mesh', async () => {
    const bridge = hostBridge();
    const { d, pressed } = start({ pttEnabled: true, pttGlobal: true, pttKey: 'KeyV' }, bridge);
    d.voiceRoomChanged(true);
    await flush();
    bridge.fire('ct-ptt-state', true);
    bridge.fire('ct-ptt-state', false);
    expect(pressed).toEqual([true, false]);
  });

  it('re-arms the voice hotkeys when they change, not on unrelated settings', async () => {
    const bridge = hostBridge();
    const { store } = start({}, bridge);
    await flush();
    const before = bridge.commands('set_voice_toggle_hotkeys').length;
    store.setState({ closeToTray: false });
    await flush();
    expect(bridge.commands('set_voice_toggle_hotkeys')).toHaveLength(before);
    store.setState({ muteHotkey: 'Ctrl+KeyK' });
    await flush();
    const last = bridge.commands('set_voice_toggle_hotkeys').at(-1);
    expect(last).toEqual({
      hotkeys: [
        expect.objectContaining({ id: 'mute', mods: 1, vk: 75 }),
        expect.objectContaining({ id: 'deafen' }),
      ],
    });
  });

  it('falls back to the shell shortcuts when the host cannot watch keys', async () => {
    const bridge = new FakeShellBridge();
    for (const c of [
      'set_close_to_tray',
      'set_soundpad_hotkeys',
      'detect_game',
      'quiet_probe',
      'corvin_llm_status',
    ])
      bridge.on(c, () => null);
    const blind = () => {
      throw 'global hotkeys are unavailable: no X display';
    };
    bridge.on('set_voice_toggle_hotkeys', (args) => ((args?.hotkeys as unknown[]).length ? blind() : true));
    bridge.on('set_ptt_hotkey', (args) => (args?.vk ? blind() : null));
    const registered: string[] = [];
    bridge.onShell('global-shortcut:register', (args) => {
      registered.push(...(args?.shortcuts as string[]));
      return null;
    });
    bridge.onShell('global-shortcut:unregister', () => null);
    const { d, pressed, toggles } = start({ pttEnabled: true, pttGlobal: true, pttKey: 'KeyV' }, bridge);
    d.voiceRoomChanged(true);
    // Each adapter re-arms through a chain of calls.
    for (let i = 0; i < 5; i++) await flush();
    expect(registered.sort()).toEqual(['Control+Shift+D', 'Control+Shift+M', 'V']);
    const fire = (shortcut: string, state: string) =>
      bridge.fire('global-shortcut://trigger', { shortcut, state });
    fire('V', 'Pressed');
    fire('V', 'Released');
    fire('Control+Shift+M', 'Pressed');
    expect(pressed).toEqual([true, false]);
    expect(toggles).toEqual(['mute']);
  });

  it('outside the desktop program keeps in-window keys and calls nothing native', async () => {
    const { d, pressed, toggles } = start({ pttEnabled: true, pttKey: 'KeyV' }, null);
    d.voiceRoomChanged(true);
    await flush();
    window.dispatchEvent(new KeyboardEvent('keydown', { code: 'KeyV', key: 'v' }));
    window.dispatchEvent(new KeyboardEvent('keyup', { code: 'KeyV', key: 'v' }));
    window.dispatchEvent(
      new KeyboardEvent('keydown', { code: 'KeyM', key: 'M', ctrlKey: true, shiftKey: true }),
    );
    expect(pressed).toEqual([true, false]);
    expect(toggles).toEqual(['mute']);
  });
});
