import { describe, expect, it, vi } from 'vitest';
import { createStore, type StoreApi } from 'zustand/vanilla';
import type { DispatchListener } from '../gateway/dispatch';
import type { VoiceSystem, VoiceSystemDeps } from '../voice/setup';
import type { SettingsState } from '../core/settings';
import { CHANNEL_GONE } from '../voice/serverRules';
import { createVoiceWiring, handToMesh } from './voice';

describe('gateway dispatches reach the mesh', () => {
  it.each([
    ['RTC_PEERS', { channel_id: 'c' }, 'handleDispatch'],
    ['RTC_SIGNAL', { channel_id: 'c' }, 'handleDispatch'],
    ['MESSAGE_CREATE', { id: 'm' }, 'handleDispatch'],
    ['READY', { user: {} }, 'resync'],
  ])('%s goes to %s', (t, d, expected) => {
    const mesh = { handleDispatch: vi.fn(), resync: vi.fn() };
    handToMesh(mesh)(t, d);
    expect(mesh.handleDispatch).toHaveBeenCalledTimes(expected === 'handleDispatch' ? 1 : 0);
    expect(mesh.resync).toHaveBeenCalledTimes(expected === 'resync' ? 1 : 0);
    if (expected === 'handleDispatch') expect(mesh.handleDispatch).toHaveBeenCalledWith(t, d);
  });
});

function setup(online: boolean) {
  const listeners = new Set<DispatchListener>();
  const sent: [string, unknown][] = [];
  const notices: string[] = [];
  const settings = createStore<Record<string, unknown>>(() => ({
    apiBase: 'https://api.example',
    audioInputId: '',
    audioOutputId: '',
    inputGain: 1,
    userVolumes: {},
    closeToTray: true,
  }));
  const mesh = {
    handleDispatch: vi.fn(),
    resync: vi.fn(),
    settingsChanged: vi.fn(),
    reapplyPlayback: vi.fn(),
    leave: vi.fn(),
    currentRoom: 'v' as string | null,
  };
  const session = createStore(() => ({ userId: 'u1' as string | null }));
  let got: VoiceSystemDeps | null = null;
  const dispose = vi.fn();
  const refreshRoute = vi.fn();
  const wiring = createVoiceWiring(
    {
      gateway: {
        listeners,
        send: (t, d) => {
          sent.push([t, d]);
          return online;
        },
      },
      client: { api: { get: async (p: string) => ({ path: p }) } } as never,
      settings: settings as unknown as StoreApi<SettingsState>,
      session: session as never,
      chat: createStore(() => ({
        members: { g: [{ user_id: 'u2', display_name: 'Вера' }] },
        guilds: { g: { id: 'g', channels: [{ id: 'v' }] } },
        voiceStates: { u3: { user_id: 'u3', channel_id: 'v' } },
        notify: (text: string) => notices.push(text),
      })) as never,
      snapshots: {
        get: (g: string) =>
          g === 'g'
            ? {
                owner_id: 'o',
                roles: [{ id: 'r', is_default: true, permissions: 1, color: null, position: 0 }],
                members: [{ user_id: 'u1', role_ids: [], timeout_until: null, keys: [] }],
                overwrites: [],
                channels: [],
                automod: null,
                purges: [],
              }
            : undefined,
      },
      sounds: { play: vi.fn(), dispose: vi.fn() },
    },
    (d) => {
      got = d;
      return { mesh, dispose, refreshRoute } as unknown as VoiceSystem;
    },
  );
  return {
    wiring,
    listeners,
    sent,
    settings,
    mesh,
    session,
    deps: () => got!,
    dispose,
    refreshRoute,
    notices,
  };
}

describe('voice wiring', () => {
  it('signals through the gateway and fails while it is offline', () => {
    const on = setup(true);
    on.deps().transport()!.send('RTC_JOIN', { channel_id: 'c' });
    expect(on.sent).toEqual([['RTC_JOIN', { channel_id: 'c' }]]);
    const off = setup(false);
    expect(() => off.deps().transport()!.send('RTC_JOIN', {})).toThrow('Gateway offline');
  });

  it('reads the API base and the user at call time', async () => {
    const w = setup(true);
    expect(w.deps().api.baseUrl).toBe('https://api.example');
    w.settings.setState({ apiBase: 'https://other.example' });
    expect(w.deps().api.baseUrl).toBe('https://other.example');
    await expect(w.deps().api.get('/api/v1/rtc/turn')).resolves.toEqual({ path: '/api/v1/rtc/turn' });
    expect(w.deps().selfId()).toBe('u1');
    expect(w.deps().displayName!('u2')).toBe('Вера');
    expect(w.deps().displayName!('0123456789abcdef')).toBe('01234567');
  });

  it.each([
    [{ inputGain: 2 }, 1, 0, 1],
    [{ audioInputId: 'mic2' }, 1, 0, 1],
    [{ audioOutputId: 'spk2' }, 0, 1, 0],
    [{ userVolumes: { u2: 0.5 } }, 0, 1, 0],
    [{ virtualMicId: 'cable' }, 0, 0, 1],
    [{ echoCancellation: false }, 1, 1, 1],
    [{ closeToTray: false }, 0, 0, 0],
  ])('settings change %o', (patch, chain, playback, route) => {
    const w = setup(true);
    w.settings.setState(patch);
    expect(w.mesh.settingsChanged).toHaveBeenCalledTimes(chain);
    expect(w.mesh.reapplyPlayback).toHaveBeenCalledTimes(playback);
    expect(w.refreshRoute).toHaveBeenCalledTimes(route);
  });

  it("guards joins with the server's access snapshot; calls and unknown channels pass to the service", () => {
    const w = setup(true);
    expect(w.deps().joinGuard!('v')).toBe('Нет права подключаться к этому каналу');
    expect(w.deps().joinGuard!('call:dm')).toBeNull();
    expect(w.deps().joinGuard!('elsewhere')).toBeNull();
  });

  it('signing out leaves the room', () => {
    const w = setup(true);
    w.session.setState({ userId: 'u1' });
    expect(w.mesh.leave).not.toHaveBeenCalled();
    w.session.setState({ userId: null });
    expect(w.mesh.leave).toHaveBeenCalledOnce();
  });

  it('a channel deleted under the room leaves it and says so app-wide', () => {
    const w = setup(true);
    for (const fn of w.listeners) fn('CHANNEL_DELETE', { channel_id: 'v' });
    expect(w.mesh.leave).toHaveBeenCalledOnce();
    expect(w.notices).toEqual([CHANNEL_GONE]);
  });

  it('listens to the gateway until disposed', () => {
    const w = setup(true);
    expect(w.listeners.size).toBe(2);
    [...w.listeners][0]!('RTC_PEERS', { channel_id: 'c', peers: [] });
    expect(w.mesh.handleDispatch).toHaveBeenCalledOnce();
    w.wiring.dispose();
    expect(w.listeners.size).toBe(0);
    expect(w.dispose).toHaveBeenCalledOnce();
    w.settings.setState({ inputGain: 3 });
    expect(w.mesh.settingsChanged).not.toHaveBeenCalled();
  });
});
