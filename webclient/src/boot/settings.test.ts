import { describe, expect, it } from 'vitest';
import { buildConfig } from '../core/config';
import { repairSettings as repairWith, SETTINGS_KEY } from '../core/settings';
import { memoryStore } from '../core/storage';
import { repairTurnUrl } from '../voice/settings';
import { createAppSettings as createSettingsStore, settingsSlices } from './settings';

const cfg = buildConfig({
  apiBase: 'https://api.tide.example',
  fallbackServer: 'http://203.0.113.7:8080',
  retiredHosts: ['old.tide.example', 'relay-old.example'],
  relayHost: 'relay.tide.example',
  agentDomains: ['agent.example'],
  clusterHosts: ['node2.tide.example'],
});

const repairSettings = (stored: unknown, c: typeof cfg) => repairWith(stored, c, settingsSlices);

describe('settings repair', () => {
  it.each([
    ['loopback with port', 'http://127.0.0.1:9999', 'https://api.tide.example'],
    ['localhost', 'http://localhost:8080/', 'https://api.tide.example'],
    ['ipv6 loopback', 'http://[::1]:8080', 'https://api.tide.example'],
    ['retired host', 'https://old.tide.example', 'https://api.tide.example'],
    ['agent web site', 'https://www.agent.example', 'https://api.tide.example'],
    ['not a string', 42, 'https://api.tide.example'],
    ['good one, trailing slash dropped', 'https://eu.tide.example/', 'https://eu.tide.example'],
  ])('apiBase: %s', (_name, stored, expected) => {
    expect(repairSettings({ apiBase: stored }, cfg).state.apiBase).toBe(expected);
  });

  it.each([
    ['missing mute hotkey gets the default', {}, 'Ctrl+Shift+KeyM'],
    ['empty stays disabled', { muteHotkey: '' }, null],
    ['null stays disabled', { muteHotkey: null }, null],
    ['non-string gets the default', { muteHotkey: 5 }, 'Ctrl+Shift+KeyM'],
    ['custom kept', { muteHotkey: 'Alt+KeyQ' }, 'Alt+KeyQ'],
  ])('hotkeys: %s', (_n, stored, expected) => {
    expect(repairSettings(stored, cfg).state.muteHotkey).toBe(expected);
  });

  it('repairs flags, numbers and enumerations', () => {
    const { state, changed } = repairSettings(
      {
        apiBase: 'https://api.tide.example',
        overlayCorner: 'center',
        voiceHotkeysGlobal: 'yes',
        gameQuietMode: 0,
        hideFromCapture: 'true',
        gameMicPinned: 1,
        gameMicAsDefault: true,
        nsStrength: Number.NaN,
        inputGain: 9,
        vadThreshold: 'loud',
        virtualMicId: '',
        userVolumes: { a: 5, b: -1, c: 1.2, d: 'x' },
      },
      cfg,
    );
    expect(changed).toBe(true);
    expect(state.overlayCorner).toBe('top-left');
    expect(state.voiceHotkeysGlobal).toBe(true);
    expect(state.gameQuietMode).toBe(true);
    expect(state.hideFromCapture).toBe(false);
    expect(state.gameMicPinned).toBe(false);
    expect(state.gameMicAsDefault).toBe(true);
    expect(state.nsStrength).toBe(70);
    expect(state.inputGain).toBe(3);
    expect(state.vadThreshold).toBe(0.04);
    expect(state.virtualMicId).toBe('auto');
    expect(state.userVolumes).toEqual({ a: 2, b: 0, c: 1.2 });
  });

  it('keeps a chosen virtual microphone only when it was chosen explicitly', () => {
    expect(repairSettings({ virtualMicId: 'dev1', virtualMicChosen: true }, cfg).state.virtualMicId).toBe(
      'dev1',
    );
    expect(repairSettings({ virtualMicId: '', virtualMicChosen: true }, cfg).state.virtualMicId).toBe('');
    expect(repairSettings({ virtualMicId: '', virtualMicChosen: false }, cfg).state.virtualMicId).toBe(
      'auto',
    );
  });

  it('normalises the server list', () => {
    const { state } = repairSettings(
      {
        servers:
          'eu.tide.example; http://localhost:1, http://203.0.113.7:8080 https://old.tide.example node2.tide.example',
      },
      cfg,
    );
    expect(state.servers).toEqual([
      'https://api.tide.example',
      'http://eu.tide.example',
      'http://node2.tide.example',
      'http://203.0.113.7:8080',
    ]);
  });

  it.each([
    ['turn:relay-old.example', 'turn:relay.tide.example:3478'],
    ['turn:relay-old.example:3479?transport=tcp', 'turn:relay.tide.example:3479?transport=tcp'],
    ['turns:relay-old.example:443', 'turns:api.tide.example:443'],
    ['stuns:old.tide.example', 'stuns:api.tide.example:3478'],
    ['turn:fine.example:3478', 'turn:fine.example:3478'],
  ])('relay address %s', (entry, expected) => {
    expect(repairTurnUrl(entry, cfg)).toBe(expected);
  });

  it('a clean stored object is not marked changed', () => {
    const { changed } = repairSettings(
      {
        apiBase: 'https://api.tide.example',
        muteHotkey: null,
        deafenHotkey: 'Ctrl+Shift+KeyD',
        overlayCorner: 'top-right',
      },
      cfg,
    );
    expect(changed).toBe(false);
  });
});

describe('settings store', () => {
  it('rewrites a repaired stored object once at load and persists changes as {state, version: 0}', () => {
    const storage = memoryStore({
      [SETTINGS_KEY]: JSON.stringify({
        state: { apiBase: 'http://127.0.0.1:5555', messageVolume: 0.3 },
        version: 0,
      }),
    });
    const store = createSettingsStore(storage, cfg);
    const saved = JSON.parse(storage.getItem(SETTINGS_KEY)!);
    expect(saved.version).toBe(0);
    expect(saved.state.apiBase).toBe('https://api.tide.example');
    expect(store.getState().messageVolume).toBe(0.3);
    store.getState().update({ soundsMuted: true });
    expect(JSON.parse(storage.getItem(SETTINGS_KEY)!).state.soundsMuted).toBe(true);
    expect(JSON.parse(storage.getItem(SETTINGS_KEY)!).state.update).toBeUndefined();
  });

  it('starts from defaults with broken storage content', () => {
    const store = createSettingsStore(memoryStore({ [SETTINGS_KEY]: '{not json' }), cfg);
    expect(store.getState().pttKey).toBe('Backquote');
    expect(store.getState().corvinAgentPath).toBe('C:\\local_agent');
  });
});
