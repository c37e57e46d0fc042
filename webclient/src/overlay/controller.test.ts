import { describe, expect, it } from 'vitest';
import { createStore } from 'zustand/vanilla';
import { FakeShortcuts } from '../native/hotkeys/fakes';
import { FakeClock, FakePort, FakeWindows } from './fakes';
import { OVERLAY_HELLO, OVERLAY_STATE } from './link';
import {
  FULLSCREEN_HINT,
  HINT_MS,
  OverlayController,
  type OverlaySettings,
  type OverlayVoice,
} from './controller';
import type { OverlayState } from './state';

const idleVoice: OverlayVoice = {
  channelId: null,
  channelName: null,
  muted: false,
  deafened: false,
  selfSpeaking: false,
  speaking: {},
  peers: {},
};

function setup(opts: { settings?: Partial<OverlaySettings>; desktop?: boolean; self?: string | null } = {}) {
  const clock = new FakeClock();
  const port = new FakePort();
  const windows = new FakeWindows();
  const shortcuts = new FakeShortcuts();
  const settings = createStore<OverlaySettings>()(() => ({
    overlayEnabled: true,
    overlayHotkey: 'Shift+F10',
    overlayCorner: 'top-left',
    ...opts.settings,
  }));
  const voice = createStore<OverlayVoice>()(() => ({ ...idleVoice }));
  const notices: string[] = [];
  const stored = new Map<string, string>();
  const gameListeners = new Set<(game: string) => void>();
  const memberStates: Record<string, { muted: boolean; deafened: boolean }> = {};
  let popups = 0;
  const controller = new OverlayController({
    windows: opts.desktop === false ? null : windows,
    openPopup: () => popups++,
    port,
    clock,
    settings,
    voice,
    selfId: () => (opts.self === undefined ? 'me' : opts.self),
    displayName: (id) => ({ me: 'Я', 'u-anna': 'Анна', 'u-boris': 'Борис' })[id],
    memberStates: () => memberStates,
    shortcuts,
    monitor: () => ({ x: 100, y: 50, width: 1280, height: 720 }),
    notify: (t) => notices.push(t),
    storage: { getItem: (k) => stored.get(k) ?? null, setItem: (k, v) => void stored.set(k, v) },
    onGameStarted: (l) => {
      gameListeners.add(l);
      return () => gameListeners.delete(l);
    },
  });
  const states = () => port.emitted.filter(([e]) => e === OVERLAY_STATE).map(([, p]) => p as OverlayState);
  return {
    clock,
    port,
    windows,
    shortcuts,
    settings,
    voice,
    notices,
    memberStates,
    controller,
    states,
    startGame: (g: string) => gameListeners.forEach((l) => l(g)),
    popups: () => popups,
    flush: async () => {
      // The controller's window calls and hotkey re-arms are promise chains.
      for (let i = 0; i < 10; i++) await Promise.resolve();
      await controller.settled();
    },
  };
}

describe('overlay controller: the published state', () => {
  it('follows the voice store: room, peers, speaking and own mute, 80 ms after the change', () => {
    const t = setup();
    t.memberStates['u-boris'] = { muted: true, deafened: false };
    t.voice.setState({
      channelId: 'c1',
      channelName: 'Штаб',
      peers: { 'u-boris': 'connected', 'u-anna': 'connected' },
      speaking: { 'u-boris': true },
    });
    t.clock.advance(79);
    expect(t.states()).toEqual([]);
    t.clock.advance(1);
    const [state] = t.states();
    expect(state!.channelName).toBe('Штаб');
    expect(state!.members.map((m) => [m.name, m.speaking, m.muted])).toEqual([
      ['Я', false, false],
      ['Борис', true, true],
      ['Анна', false, false],
    ]);

    t.voice.setState({ muted: true });
    t.clock.advance(80);
    expect(t.states().at(-1)!.members[0]).toMatchObject({ self: true, muted: true });

    // A change the overlay does not show publishes nothing.
    const before = t.states().length;
    t.voice.setState({ channelId: 'c1' });
    t.clock.advance(200);
    expect(t.states()).toHaveLength(before);
  });

  it('answers hello at once and publishes a new corner', () => {
    const t = setup();
    t.port.fire(OVERLAY_HELLO);
    expect(t.states()).toHaveLength(1);
    expect(t.states()[0]!.members).toEqual([expect.objectContaining({ id: 'me', self: true })]);
    t.settings.setState({ overlayCorner: 'top-right' });
    t.clock.advance(80);
    expect(t.states().at(-1)!.corner).toBe('top-right');
  });

  it('sends nothing while nobody is signed in', () => {
    const t = setup({ self: null });
    t.port.fire(OVERLAY_HELLO);
    t.voice.setState({ muted: true });
    t.clock.advance(1000);
    expect(t.states()).toEqual([]);
  });
});

describe('overlay controller: the window', () => {
  it('the hotkey creates, places and shows the window, then hides it; the hint lasts 6 s', async () => {
    const t = setup({ settings: { overlayCorner: 'bottom-left' } });
    await t.flush();
    expect([...t.shortcuts.handlers.keys()]).toEqual(['Shift+F10']);
    t.shortcuts.press('Shift+F10');
    await t.flush();
    expect(t.windows.calls).toEqual([
      'create overlay',
      `position overlay 116,${50 + 720 - 64 - 340}`,
      'show overlay',
    ]);
    expect(t.states().at(-1)!.hint).toBe(
      'Оверлей Corvin Tide включён · зайдите в голосовой канал · Shift+F10 — скрыть',
    );
    t.clock.advance(HINT_MS);
    expect(t.states().at(-1)!.hint).toBeUndefined();

    t.shortcuts.press('Shift+F10');
    await t.flush();
    expect(t.windows.calls.at(-1)).toBe('hide overlay');
    expect(t.controller.visible).toBe(false);

    // Showing again reuses the window; a corner change moves it while shown.
    t.voice.setState({ channelId: 'c1' });
    t.shortcuts.press('Shift+F10');
    await t.flush();
    t.settings.setState({ overlayCorner: 'top-right' });
    await t.flush();
    expect(t.windows.calls.slice(4)).toEqual([
      `position overlay 116,${50 + 720 - 64 - 340}`,
      'show overlay',
      `position overlay ${100 + 1280 - 216 - 16},66`,
    ]);
    expect(t.states().find((s) => s.hint)?.hint).toBeDefined();
  });

  it('follows the settings: a new hotkey replaces the old, disabling hides and unregisters', async () => {
    const t = setup();
    t.settings.setState({ overlayHotkey: 'Ctrl+KeyO' });
    await t.flush();
    expect([...t.shortcuts.handlers.keys()]).toEqual(['Control+O']);
    t.controller.show();
    t.settings.setState({ overlayEnabled: false });
    await t.flush();
    expect(t.shortcuts.handlers.size).toBe(0);
    expect(t.windows.calls.at(-1)).toBe('hide overlay');
    t.controller.show();
    await t.flush();
    expect(t.controller.visible).toBe(false);
  });

  it('reports a failing hotkey and a window that cannot open', async () => {
    const t = setup();
    t.shortcuts.failing.set('Control+O', 'taken');
    t.settings.setState({ overlayHotkey: 'Ctrl+KeyO' });
    t.windows.failCreate = 'no web view';
    t.controller.show();
    await t.flush();
    expect([...t.notices].sort()).toEqual([
      'Клавиша оверлея недоступна: taken',
      'Оверлей недоступен: no web view',
    ]);
  });

  it('opens a browser pop-up without the desktop program', async () => {
    const t = setup({ desktop: false });
    t.controller.show();
    await t.flush();
    expect(t.popups()).toBe(1);
    expect(t.windows.calls).toEqual([]);
  });

  it('explains full-screen games once, and only while the overlay is enabled', () => {
    const t = setup({ settings: { overlayEnabled: false } });
    t.startGame('Dota 2');
    expect(t.notices).toEqual([]);
    t.settings.setState({ overlayEnabled: true });
    t.startGame('Dota 2');
    t.startGame('CS2');
    expect(t.notices).toEqual([FULLSCREEN_HINT]);
  });
});
