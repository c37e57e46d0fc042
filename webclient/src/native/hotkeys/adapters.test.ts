import { beforeEach, describe, expect, it } from 'vitest';

import { NOTICE_NOT_GLOBAL, NOTICE_PTT_ELEVATED, NOTICE_VOICE_ELEVATED } from './deps';
import { FakeBridge, FakeShortcuts } from './fakes';
import { PushToTalk } from './pushToTalk';
import { buildSoundpadList, type SoundpadSettings, SoundpadHotkeys } from './soundpadHotkeys';
import { useHotkeyStore } from './store';
import { buildVoiceList, type VoiceHotkeySettings, VoiceHotkeys } from './voiceHotkeys';

function setup() {
  const bridge = new FakeBridge();
  const shortcuts = new FakeShortcuts();
  const notices: string[] = [];
  return { bridge, shortcuts, notices, deps: { bridge, shortcuts, notify: (t: string) => notices.push(t) } };
}

beforeEach(() => {
  useHotkeyStore.setState({
    pttPressed: false,
    pttElevated: false,
    nativeVoiceHotkeys: false,
    recording: false,
  });
});

describe('push-to-talk arming', () => {
  it('native path: sends the vk, follows ct-ptt-state and warns about elevated games', async () => {
    const t = setup();
    t.bridge.on('set_ptt_hotkey', () => null);
    const ptt = new PushToTalk(t.deps);
    await ptt.arm({ key: 'KeyV', enabled: true, global: true });
    expect(t.bridge.commands('set_ptt_hotkey')).toEqual([{ vk: 86 }]);
    expect(t.shortcuts.handlers.size).toBe(0);
    t.bridge.fire('ct-ptt-state', true);
    expect(useHotkeyStore.getState().pttPressed).toBe(true);
    t.bridge.fire('ct-ptt-state', false);
    expect(useHotkeyStore.getState().pttPressed).toBe(false);
    t.bridge.fire('ct-ptt-elevated', true);
    expect(t.notices).toEqual([NOTICE_PTT_ELEVATED]);

    // Re-arming listens no second time; disarming sends vk 0.
    await ptt.arm({ key: 'Mouse4', enabled: true, global: true });
    expect(t.bridge.listenerCount('ct-ptt-state')).toBe(1);
    await ptt.disarm();
    expect(t.bridge.commands('set_ptt_hotkey').slice(-2)).toEqual([{ vk: 5 }, { vk: 0 }]);
    t.bridge.fire('ct-ptt-state', true);
    expect(useHotkeyStore.getState().pttPressed).toBe(false);
  });

  it.each([
    ['host refuses, key has an accelerator', 'KeyV', true, 'V', []],
    ['host refuses, mouse button has none', 'Mouse4', true, null, [NOTICE_NOT_GLOBAL]],
    ['no native form, accelerator used without asking the host', 'Tab', false, null, [NOTICE_NOT_GLOBAL]],
  ])('%s', async (_name, key, hostAsked, accel, notices) => {
    const t = setup();
    t.bridge.on('set_ptt_hotkey', () => {
      throw new Error('Command set_ptt_hotkey not found');
    });
    const ptt = new PushToTalk(t.deps);
    await ptt.arm({ key, enabled: true, global: true });
    expect(t.bridge.commands('set_ptt_hotkey').length > 0).toBe(hostAsked);
    expect([...t.shortcuts.handlers.keys()]).toEqual(accel ? [accel] : []);
    expect(t.notices).toEqual(notices);
    if (accel) {
      t.shortcuts.press(accel, 'Pressed');
      expect(useHotkeyStore.getState().pttPressed).toBe(true);
      t.shortcuts.press(accel, 'Released');
      expect(useHotkeyStore.getState().pttPressed).toBe(false);
      await ptt.disarm();
      expect(t.shortcuts.handlers.size).toBe(0);
    }
  });

  it('reports a failed shell registration', async () => {
    const t = setup();
    t.shortcuts.failing.set('V', 'taken');
    const ptt = new PushToTalk(t.deps);
    await ptt.arm({ key: 'KeyV', enabled: true, global: true });
    expect(t.notices).toEqual(['Глобальная клавиша недоступна: taken']);
  });

  it('in the window: presses, repeats, typing, mouse and blur', async () => {
    const t = setup();
    const ptt = new PushToTalk(t.deps);
    await ptt.arm({ key: 'KeyV', enabled: true, global: false });
    expect(t.bridge.calls).toEqual([]);
    const input = document.createElement('input');
    const pressed = () => useHotkeyStore.getState().pttPressed;
    ptt.onKeyDown({ code: 'KeyV', key: 'v', repeat: false, target: input });
    expect(pressed()).toBe(false); // typing a "v"
    ptt.onKeyDown({ code: 'KeyV', key: 'v', repeat: false, target: document.body });
    expect(pressed()).toBe(true);
    ptt.onKeyUp({ code: 'KeyV' });
    expect(pressed()).toBe(false);
    ptt.onKeyDown({ code: 'KeyV', key: 'v', repeat: true, target: document.body });
    expect(pressed()).toBe(false);
    ptt.onKeyDown({ code: 'KeyV', key: 'v', repeat: false, target: document.body });
    ptt.onBlur();
    expect(pressed()).toBe(false);

    await ptt.arm({ key: 'Mouse5', enabled: true, global: false });
    ptt.onMouseDown(3);
    expect(pressed()).toBe(false);
    ptt.onMouseDown(4);
    expect(pressed()).toBe(true);
    ptt.onMouseUp(4);
    expect(pressed()).toBe(false);
  });
});

const voiceSettings = (over: Partial<VoiceHotkeySettings> = {}): VoiceHotkeySettings => ({
  mute: 'Ctrl+KeyM',
  deafen: 'Ctrl+KeyD',
  global: true,
  pttKey: 'KeyV',
  pttOn: true,
  ...over,
});

describe('voice hotkeys', () => {
  it.each([
    [
      'both',
      voiceSettings(),
      [
        { id: 'mute', mods: 1, vk: 77 },
        { id: 'deafen', mods: 1, vk: 68 },
      ],
    ],
    [
      'same key twice: only mute',
      voiceSettings({ deafen: 'Control+KeyM' }),
      [{ id: 'mute', mods: 1, vk: 77 }],
    ],
    [
      'colliding with push-to-talk left out',
      voiceSettings({ mute: 'Ctrl+KeyV' }),
      [{ id: 'deafen', mods: 1, vk: 68 }],
    ],
    [
      'collision ignored while push-to-talk is off',
      voiceSettings({ mute: 'Ctrl+KeyV', pttOn: false }),
      [
        { id: 'mute', mods: 1, vk: 86 },
        { id: 'deafen', mods: 1, vk: 68 },
      ],
    ],
    ['no native form left out', voiceSettings({ mute: 'Ctrl+Shift' }), [{ id: 'deafen', mods: 1, vk: 68 }]],
  ])('list: %s', (_n, s, list) => {
    expect(buildVoiceList(s)).toEqual(list);
  });

  function voice(
    t: ReturnType<typeof setup>,
    env: Partial<{ focused: boolean; inVoice: boolean; typing: boolean }> = {},
  ) {
    const toggles: string[] = [];
    let now = 1000;
    const state = { focused: false, inVoice: true, typing: false, ...env };
    const v = new VoiceHotkeys(t.deps, {
      toggle: (a) => toggles.push(a),
      inVoice: () => state.inVoice,
      windowFocused: () => state.focused,
      typing: () => state.typing,
      now: () => now,
    });
    return { v, toggles, state, advance: (ms: number) => (now += ms) };
  }

  it('native path: clears first, then sends the list; events toggle with an 80 ms guard', async () => {
    const t = setup();
    t.bridge.on('set_voice_toggle_hotkeys', () => true);
    const { v, toggles, state, advance } = voice(t);
    await v.rearm(voiceSettings());
    expect(t.bridge.commands('set_voice_toggle_hotkeys')).toEqual([
      { hotkeys: [] },
      {
        hotkeys: [
          { id: 'mute', mods: 1, vk: 77 },
          { id: 'deafen', mods: 1, vk: 68 },
        ],
      },
    ]);
    expect(useHotkeyStore.getState().nativeVoiceHotkeys).toBe(true);
    t.bridge.fire('ct-voice-hotkey', 'mute');
    advance(50);
    t.bridge.fire('ct-voice-hotkey', 'mute'); // too soon: the same press
    t.bridge.fire('ct-voice-hotkey', 'deafen');
    advance(100);
    t.bridge.fire('ct-voice-hotkey', 'mute');
    expect(toggles).toEqual(['mute', 'deafen', 'mute']);

    state.focused = true; // the window's own key handler has it
    advance(100);
    t.bridge.fire('ct-voice-hotkey', 'mute');
    state.focused = false;
    useHotkeyStore.getState().setRecording(true);
    t.bridge.fire('ct-voice-hotkey', 'mute');
    useHotkeyStore.getState().setRecording(false);
    state.inVoice = false;
    t.bridge.fire('ct-voice-hotkey', 'mute');
    t.bridge.fire('ct-voice-hotkey', 'other');
    expect(toggles).toEqual(['mute', 'deafen', 'mute']);

    t.bridge.fire('ct-ptt-elevated', true);
    expect(t.notices).toEqual([NOTICE_VOICE_ELEVATED]);
  });

  it('falls back to the shell when the host does not answer true', async () => {
    const t = setup();
    t.bridge.on('set_voice_toggle_hotkeys', () => null);
    t.shortcuts.failing.set('Control+D', 'busy');
    const { v, toggles } = voice(t);
    await v.rearm(voiceSettings({ mute: 'Ctrl+ArrowUp' }));
    expect(useHotkeyStore.getState().nativeVoiceHotkeys).toBe(false);
    expect(t.notices).toEqual([NOTICE_NOT_GLOBAL, 'Горячая клавиша недоступна: busy']);

    t.shortcuts.failing.clear();
    await v.rearm(voiceSettings());
    expect([...t.shortcuts.handlers.keys()]).toEqual(['Control+M', 'Control+D']);
    t.shortcuts.press('Control+M', 'Released');
    t.shortcuts.press('Control+M');
    expect(toggles).toEqual(['mute']);

    // A window key-down of a shell-registered hotkey is left to the shell.
    v.onKeyDown({
      code: 'KeyM',
      ctrlKey: true,
      altKey: false,
      shiftKey: false,
      metaKey: false,
      repeat: false,
      target: null,
    });
    expect(toggles).toEqual(['mute']);

    // Switching global off clears everything.
    await v.rearm(voiceSettings({ global: false }));
    expect(t.shortcuts.handlers.size).toBe(0);
    expect(t.bridge.commands('set_voice_toggle_hotkeys').at(-1)).toEqual({ hotkeys: [] });
  });

  it('serialises re-arms', async () => {
    const t = setup();
    const order: string[] = [];
    t.bridge.on('set_voice_toggle_hotkeys', async (args) => {
      const n = (args?.hotkeys as unknown[]).length;
      order.push(`start ${n}`);
      await new Promise((r) => setTimeout(r, 5));
      order.push(`end ${n}`);
      return true;
    });
    const { v } = voice(t);
    await Promise.all([v.rearm(voiceSettings()), v.rearm(voiceSettings({ deafen: null }))]);
    expect(order).toEqual(['start 0', 'end 0', 'start 2', 'end 2', 'start 0', 'end 0', 'start 1', 'end 1']);
  });

  it('in the window: exact matches only', async () => {
    const t = setup();
    const { v, toggles, advance } = voice(t);
    await v.rearm(voiceSettings({ global: false }));
    const key = (
      code: string,
      mods: Partial<Record<'ctrlKey' | 'altKey' | 'shiftKey' | 'metaKey', boolean>> = {},
      target: EventTarget | null = null,
    ) => {
      advance(100);
      v.onKeyDown({
        code,
        ctrlKey: false,
        altKey: false,
        shiftKey: false,
        metaKey: false,
        repeat: false,
        target,
        ...mods,
      });
    };
    key('KeyM', { ctrlKey: true });
    key('KeyM', { ctrlKey: true, shiftKey: true });
    key('KeyM');
    key('KeyD', { ctrlKey: true });
    key('KeyM', { ctrlKey: true }, document.createElement('textarea'));
    expect(toggles).toEqual(['mute', 'deafen']);
  });
});

const padSettings = (over: Partial<SoundpadSettings> = {}): SoundpadSettings => ({
  sounds: [
    { id: 'airhorn', hotkey: 'Ctrl+Digit1' },
    { id: 'dup', hotkey: 'Control+Digit1' },
    { id: 'plain', hotkey: 'F8' },
    { id: 'mute-clash', hotkey: 'Ctrl+KeyM' },
    { id: 'ptt-clash', hotkey: 'KeyV' },
    { id: 'mouse', hotkey: 'Mouse5' },
    { id: 'none', hotkey: null },
  ],
  global: true,
  mute: 'Ctrl+KeyM',
  deafen: 'Ctrl+KeyD',
  pttKey: 'KeyV',
  pttGlobal: true,
  ...over,
});

describe('soundpad hotkeys', () => {
  it('builds one record per distinct key, leaving out voice and push-to-talk keys', () => {
    expect(buildSoundpadList(padSettings())).toEqual([
      { id: 'airhorn', mods: 1, vk: 49 },
      { id: 'plain', mods: 0, vk: 119 },
      { id: 'mouse', mods: 0, vk: 6 },
    ]);
    expect(buildSoundpadList(padSettings({ pttGlobal: false })).map((r) => r.id)).toContain('ptt-clash');
    expect(buildSoundpadList(padSettings({ global: false }))).toEqual([]);
  });

  it('plays on host events with the editing and voice-key exceptions, never twice', async () => {
    const t = setup();
    t.bridge.on('set_soundpad_hotkeys', () => null);
    const played: string[] = [];
    let editing = false;
    const pad = new SoundpadHotkeys(t.deps, {
      play: (id) => played.push(id),
      editableFocused: () => editing,
    });
    await pad.rearm(padSettings());
    expect([...t.shortcuts.handlers.keys()].sort()).toEqual(['Control+1', 'Control+M', 'F8']);
    t.bridge.fire('ct-soundpad-hotkey', 'airhorn');
    t.shortcuts.press('Control+1'); // the host has the list: the shell's report is not a second play
    t.bridge.fire('ct-soundpad-hotkey', 'mute-clash');
    editing = true;
    t.bridge.fire('ct-soundpad-hotkey', 'plain');
    t.bridge.fire('ct-soundpad-hotkey', 'airhorn');
    t.bridge.fire('ct-soundpad-hotkey', 'unknown');
    expect(played).toEqual(['airhorn', 'airhorn']);
  });

  it('without the host the shell plays and failures are shown; stale registrations go', async () => {
    const t = setup();
    t.shortcuts.failing.set('F8', 'in use');
    const played: string[] = [];
    const pad = new SoundpadHotkeys(t.deps, { play: (id) => played.push(id), editableFocused: () => false });
    await pad.rearm(padSettings());
    expect(t.notices).toEqual(['Горячая клавиша саундпада недоступна: in use']);
    t.shortcuts.press('Control+1');
    expect(played).toEqual(['airhorn']);
    await pad.rearm(padSettings({ sounds: [{ id: 'plain', hotkey: 'F9' }] }));
    expect([...t.shortcuts.handlers.keys()]).toEqual(['F9']);
    await pad.rearm(padSettings({ global: false }));
    expect(t.shortcuts.handlers.size).toBe(0);
  });
});
