// The main window's hold on the desktop program: window behaviour from the settings, push-to-talk and
// the voice and soundpad hotkeys, game detection and quiet mode, and the assistant's background start.
// Started once per page load; every native call is caught so a missing feature never breaks the page.
import type { NativeBridge, UnlistenFn } from './bridge';
import { startInBackground, type AssistantSettings } from '../assistant/store';
import { GameDetection, type ActivityVisibility } from './games/gameDetection';
import { GameQuietMode } from './games/quietMode';
import { hasShell, ShellGlobalShortcuts } from './globalShortcuts';
import type { GlobalShortcuts, HotkeyDeps } from './hotkeys/deps';
import { isEditable } from './hotkeys/deps';
import { PushToTalk, type PttSettings } from './hotkeys/pushToTalk';
import { SoundpadHotkeys, soundForKeyDown, type SoundHotkey } from './hotkeys/soundpadHotkeys';
import { useHotkeyStore } from './hotkeys/store';
import { VoiceHotkeys, type VoiceAction } from './hotkeys/voiceHotkeys';
import type { GameSettings } from './games/settings';
import type { HotkeySettings } from './hotkeys/settings';
import type { DesktopShellSettings } from './settings';
import type { SoundpadSettings } from '../soundpad/settings';

/** The settings the desktop features read: parts of the assistant, window, hotkey and game slices. */
export type DesktopSettings = AssistantSettings &
  Pick<DesktopShellSettings, 'closeToTray' | 'hideFromCapture'> &
  HotkeySettings &
  // on unless switched off
  Partial<Pick<SoundpadSettings, 'soundpadHotkeysGlobal'>> &
  GameSettings;

export interface SettingsSource<S> {
  getState(): S;
  subscribe(listener: (next: S, prev: S) => void): () => void;
}

// Outside the desktop shell there is no global-shortcut facility: the fall-back fails with a clear
// reason, which the adapters show as their "unavailable" notices.
export const noGlobalShortcuts: GlobalShortcuts = {
  register: () => Promise.reject(new Error('глобальные сочетания не поддерживаются этой оболочкой')),
  unregister: () => Promise.resolve(),
};

// Close-to-tray at start and on every change; hide-from-capture at start when on, then on every change.
export function syncWindowSettings(
  bridge: Pick<NativeBridge, 'invoke'>,
  settings: SettingsSource<Pick<DesktopSettings, 'closeToTray' | 'hideFromCapture'>>,
): () => void {
  const send = (command: string, enabled: boolean) =>
    void bridge.invoke(command, { enabled }).catch(() => undefined);
  const first = settings.getState();
  send('set_close_to_tray', first.closeToTray);
  if (first.hideFromCapture) send('set_exclude_from_capture', true);
  return settings.subscribe((next, prev) => {
    if (next.closeToTray !== prev.closeToTray) send('set_close_to_tray', next.closeToTray);
    if (next.hideFromCapture !== prev.hideFromCapture) send('set_exclude_from_capture', next.hideFromCapture);
  });
}

export function pttSettingsOf(s: DesktopSettings, desktop: boolean): PttSettings {
  return { key: s.pttKey || null, enabled: s.pttEnabled, global: desktop && s.pttGlobal };
}

// Re-arming follows only the settings each adapter reads.
const VOICE_KEYS: (keyof DesktopSettings)[] = [
  'muteHotkey',
  'deafenHotkey',
  'voiceHotkeysGlobal',
  'pttKey',
  'pttEnabled',
  'pttGlobal',
];
export const changed = <S>(next: S, prev: S, keys: (keyof S)[]) => keys.some((k) => next[k] !== prev[k]);

export interface VoiceControl {
  toggle(action: VoiceAction): void;
  inVoice(): boolean;
  setPttPressed(pressed: boolean): void;
}

export interface DesktopDeps {
  bridge: NativeBridge | null; // null outside the desktop program: only the in-window keys work
  settings: SettingsSource<DesktopSettings>;
  voice: VoiceControl;
  notify: (text: string) => void;
  postActivity: (game: string | null, since: number | null) => Promise<void>;
  activityVisibility: () => ActivityVisibility;
  sounds?: () => SoundHotkey[];
  playSound?: (soundId: string) => void;
}

export interface DesktopIntegration {
  ptt: PushToTalk;
  voiceHotkeys: VoiceHotkeys;
  // The gateway became ready: game detection starts (again).
  gatewayReady(): void;
  // The soundpad's sounds or their hotkeys changed: the soundpad hotkeys are armed again.
  soundsChanged(): void;
  // The user's activity visibility changed: "none" stops detection and clears the activity,
  // anything else starts it again once the gateway is ready.
  activityVisibilityChanged(visibility: ActivityVisibility): void;
  // The user signed in: the assistant's background start (once per page).
  signedIn(): void;
  // Entering or leaving a voice room arms or disarms push-to-talk.
  voiceRoomChanged(inRoom: boolean): void;
  dispose(): void;
}

const offline: NativeBridge = {
  invoke: () => Promise.reject(new Error('no desktop program')),
  listen: () => Promise.reject(new Error('no desktop program')),
  emit: () => Promise.resolve(),
};

export function startDesktopIntegration(deps: DesktopDeps): DesktopIntegration {
  const desktop = deps.bridge !== null;
  const bridge = deps.bridge ?? offline;
  // The desktop shell's own shortcuts are the fall-back when the host cannot watch a key itself.
  const shellShortcuts = hasShell(deps.bridge) ? new ShellGlobalShortcuts(deps.bridge) : null;
  const shortcuts: GlobalShortcuts = shellShortcuts ?? noGlobalShortcuts;
  const hotkeyDeps: HotkeyDeps = { bridge, shortcuts, notify: deps.notify };
  const typing = () => isEditable(document.activeElement);
  const ptt = new PushToTalk(hotkeyDeps);
  const voiceHotkeys = new VoiceHotkeys(hotkeyDeps, {
    toggle: deps.voice.toggle,
    inVoice: deps.voice.inVoice,
    windowFocused: () => document.hasFocus(),
    typing,
  });
  const soundpad = new SoundpadHotkeys(hotkeyDeps, {
    play: (id) => deps.playSound?.(id),
    editableFocused: typing,
  });
  const disposers: UnlistenFn[] = [];
  const settings = () => deps.settings.getState();
  const voiceSettings = (s: DesktopSettings) => ({
    mute: s.muteHotkey,
    deafen: s.deafenHotkey,
    global: desktop && s.voiceHotkeysGlobal,
    pttKey: s.pttKey || null,
    pttOn: s.pttEnabled,
  });
  const soundpadSettings = (s: DesktopSettings) => ({
    sounds: deps.sounds?.() ?? [],
    global: desktop && s.soundpadHotkeysGlobal !== false,
    mute: s.muteHotkey,
    deafen: s.deafenHotkey,
    pttKey: s.pttKey || null,
    pttGlobal: s.pttEnabled && s.pttGlobal,
  });

  disposers.push(
    useHotkeyStore.subscribe(
      (s, p) => s.pttPressed !== p.pttPressed && deps.voice.setPttPressed(s.pttPressed),
    ),
  );

  let inRoom = false;
  void voiceHotkeys.rearm(voiceSettings(settings()));
  if (desktop) void soundpad.rearm(soundpadSettings(settings()));

  const quiet = desktop ? new GameQuietMode(bridge) : null;
  quiet?.setEnabled(settings().gameQuietMode);
  const games = desktop ? new GameDetection({ bridge, postActivity: deps.postActivity }) : null;
  if (desktop) disposers.push(syncWindowSettings(bridge, deps.settings));

  disposers.push(
    deps.settings.subscribe((next, prev) => {
      if (changed(next, prev, VOICE_KEYS)) {
        void voiceHotkeys.rearm(voiceSettings(next));
        if (desktop) void soundpad.rearm(soundpadSettings(next));
      } else if (desktop && changed(next, prev, ['soundpadHotkeysGlobal'])) {
        void soundpad.rearm(soundpadSettings(next));
      }
      if (inRoom && changed(next, prev, ['pttKey', 'pttEnabled', 'pttGlobal']))
        void ptt.arm(pttSettingsOf(next, desktop));
      if (next.gameQuietMode !== prev.gameQuietMode) quiet?.setEnabled(next.gameQuietMode);
    }),
  );

  // Inside the window: push-to-talk and the voice hotkeys from key and mouse events.
  const onKeyDown = (e: KeyboardEvent) => {
    if (useHotkeyStore.getState().recording) return;
    ptt.onKeyDown(e);
    voiceHotkeys.onKeyDown(e);
    if (!desktop) {
      const id = soundForKeyDown(e, soundpadSettings(settings()));
      if (id) deps.playSound?.(id);
    }
  };
  const onKeyUp = (e: KeyboardEvent) => ptt.onKeyUp(e);
  const onMouseDown = (e: MouseEvent) => ptt.onMouseDown(e.button);
  const onMouseUp = (e: MouseEvent) => ptt.onMouseUp(e.button);
  const onBlur = () => ptt.onBlur();
  window.addEventListener('keydown', onKeyDown);
  window.addEventListener('keyup', onKeyUp);
  window.addEventListener('mousedown', onMouseDown);
  window.addEventListener('mouseup', onMouseUp);
  window.addEventListener('blur', onBlur);
  disposers.push(() => {
    window.removeEventListener('keydown', onKeyDown);
    window.removeEventListener('keyup', onKeyUp);
    window.removeEventListener('mousedown', onMouseDown);
    window.removeEventListener('mouseup', onMouseUp);
    window.removeEventListener('blur', onBlur);
  });

  let stopAssistant: (() => void) | null = null;
  let gatewayWasReady = false;
  let visibility: ActivityVisibility | null = null;
  return {
    ptt,
    voiceHotkeys,
    gatewayReady() {
      gatewayWasReady = true;
      visibility = deps.activityVisibility();
      games?.start(visibility);
    },
    activityVisibilityChanged(next) {
      if (next === visibility) return;
      const was = visibility;
      visibility = next;
      if (next === 'none') {
        if (was !== null) void games?.hide();
      } else if (gatewayWasReady) games?.start(next);
    },
    signedIn() {
      stopAssistant ??= startInBackground({ bridge: deps.bridge, settings });
    },
    soundsChanged() {
      if (desktop) void soundpad.rearm(soundpadSettings(settings()));
    },
    voiceRoomChanged(now) {
      if (now === inRoom) return;
      inRoom = now;
      if (desktop) void soundpad.rearm(soundpadSettings(settings()));
      if (now) void ptt.arm(pttSettingsOf(settings(), desktop));
      else void ptt.disarm();
    },
    dispose() {
      disposers.forEach((d) => d());
      games?.stop();
      quiet?.setEnabled(false);
      stopAssistant?.();
      void ptt.disarm();
      void shellShortcuts?.dispose();
    },
  };
}
