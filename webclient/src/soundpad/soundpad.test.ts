import { afterEach, describe, expect, it, vi } from 'vitest';
import { createStore } from 'zustand/vanilla';
import { testApiClient } from '../api/testClient';
import { AUTH_KEY, createSessionStore } from '../api/session';
import { buildConfig } from '../core/config';
import { repairSettings } from '../core/settings';
import { soundpadSettings } from './settings';
import { memoryStore } from '../core/storage';
import type { DispatchListener } from '../gateway/dispatch';
import { startDesktopIntegration, type DesktopSettings } from '../native/desktop';
import { FakeBridge } from '../native/hotkeys/fakes';
import { desktopSettings } from '../native/testSettings';
import { buildSoundpadList } from '../native/hotkeys/soundpadHotkeys';
import { createSoundpadApi, type Sound } from './api';
import { AudioCache } from './cache';
import { assignHotkey, HOTKEY_TAKEN_BY_VOICE, repairSoundpadHotkeys, soundHotkeys } from './hotkeys';
import { createSoundpad, type SoundpadSettings } from './setup';
import { createSoundpadStore } from './store';
import {
  EMPTY_FILE,
  LIBRARY_FULL,
  NAME_CONTROL,
  NAME_EMPTY,
  NAME_TOO_LONG,
  NOT_AUDIO,
  TOO_BIG,
  nameFromFile,
  sniffAudio,
} from './validate';

const flush = async () => {
  for (let i = 0; i < 20; i++) await Promise.resolve();
};

const WAV = new Uint8Array(
  [...'RIFF']
    .map((c) => c.charCodeAt(0))
    .concat(
      [0, 0, 0, 0],
      [...'WAVEfmt '].map((c) => c.charCodeAt(0)),
    ),
);
const wavBlob = (size = 64) => {
  const b = new Uint8Array(size);
  b.set(WAV);
  return new Blob([b]);
};

interface Stored {
  id: string;
  name: string;
  volume: number;
  bytes: Uint8Array;
}

/** A small stand-in for the service's soundpad routes behind fetch, with its calls recorded. */
function fakeService() {
  const sounds: Stored[] = [];
  let next = 1;
  const calls: { method: string; path: string; init: RequestInit }[] = [];
  const json = (status: number, body?: unknown) =>
    new Response(body === undefined ? null : JSON.stringify(body), { status });
  const view = (s: Stored) => ({
    id: s.id,
    name: s.name,
    volume: s.volume,
    size: s.bytes.length,
    content_type: 'audio/wav',
    created_at: '2026-01-01T00:00:00Z',
  });
  let failNext: Response | null = null;
  const fetchFn = vi.fn(async (input: string | URL | Request, init: RequestInit = {}) => {
    const url = new URL(String(input));
    const method = init.method ?? 'GET';
    calls.push({ method, path: url.pathname + url.search, init });
    if (failNext) {
      const r = failNext;
      failNext = null;
      return r;
    }
    const m = /^\/api\/v1\/soundpad\/sounds\/([^/]+)(\/audio)?$/.exec(url.pathname);
    const found = m ? sounds.find((s) => s.id === decodeURIComponent(m[1]!)) : undefined;
    if (url.pathname === '/api/v1/soundpad/sounds' && method === 'GET') return json(200, sounds.map(view));
    if (url.pathname === '/api/v1/soundpad/sounds' && method === 'POST') {
      const bytes = new Uint8Array(await (init.body as Blob).arrayBuffer());
      const s = { id: `s${next++}`, name: url.searchParams.get('name') ?? '', volume: 1, bytes };
      sounds.push(s);
      return json(201, view(s));
    }
    if (url.pathname === '/api/v1/soundpad/order' && method === 'PUT') {
      const ids = (JSON.parse(String(init.body)) as { ids: string[] }).ids;
      const sorted = [...ids].sort().join();
      if (
        sorted !==
        sounds
          .map((s) => s.id)
          .sort()
          .join()
      )
        return json(400, { detail: 'Порядок' });
      sounds.sort((a, b) => ids.indexOf(a.id) - ids.indexOf(b.id));
      return json(200, sounds.map(view));
    }
    if (!found) return json(404, { detail: 'Звук не найден' });
    if (m![2]) return new Response(found.bytes.slice(), { status: 200 });
    if (method === 'PATCH') {
      Object.assign(found, JSON.parse(String(init.body)));
      return json(200, view(found));
    }
    if (method === 'DELETE') {
      sounds.splice(sounds.indexOf(found), 1);
      return json(204);
    }
    return json(405);
  });
  const storage = memoryStore();
  storage.setItem(
    AUTH_KEY,
    JSON.stringify({
      state: { accessToken: 'A1', refreshToken: 'R1', userId: 'u1', username: 'n' },
      version: 0,
    }),
  );
  const session = createSessionStore(storage);
  const client = testApiClient({
    fetch: fetchFn as unknown as typeof fetch,
    session,
    storage,
  });
  const api = createSoundpadApi(client);
  const add = (name: string, volume = 1) => {
    const s = { id: `s${next++}`, name, volume, bytes: new Uint8Array([1, 2, 3]) };
    sounds.push(s);
    return s;
  };
  return {
    api,
    sounds,
    calls,
    session,
    add,
    fetchFn,
    failWith: (r: Response) => (failNext = r),
  };
}

describe('soundpad API over the one request function', () => {
  it('uploads the raw bytes with name and volume in the query, with the session', async () => {
    const svc = fakeService();
    const s = await svc.api.upload(wavBlob(), 'Смех & аплодисменты', 0.5);
    expect(s).toMatchObject({ id: 's1', name: 'Смех & аплодисменты', contentType: 'audio/wav', size: 64 });
    const call = svc.calls[0]!;
    expect(call.method).toBe('POST');
    const url = new URL(`https://x${call.path}`);
    expect(url.searchParams.get('name')).toBe('Смех & аплодисменты');
    expect(url.searchParams.get('volume')).toBe('0.5');
    const headers = call.init.headers as Record<string, string>;
    expect(headers.Authorization).toBe('Bearer A1');
    expect(headers['Content-Type']).toBe('application/octet-stream');
    expect(call.init.body).toBeInstanceOf(Blob);
  });

  it('fetches audio as bytes and reports the service detail on failure', async () => {
    const svc = fakeService();
    const s = svc.add('a');
    const bytes = await svc.api.audio(s.id);
    expect(new Uint8Array(bytes)).toEqual(new Uint8Array([1, 2, 3]));
    await expect(svc.api.audio('nope')).rejects.toMatchObject({ status: 404, message: 'Звук не найден' });
    // A list with junk entries keeps the good ones and clamps volumes.
    svc.failWith(new Response(JSON.stringify([{ id: 'x', name: 'n', volume: 7 }, { nope: 1 }, null])));
    expect(await svc.api.list()).toEqual([
      { id: 'x', name: 'n', volume: 1, size: 0, contentType: '', createdAt: '' },
    ]);
  });
});

describe('upload checks before anything is sent', () => {
  const big = new Blob([new Uint8Array((1 << 20) + 1)]);
  it.each([
    ['empty file', new Blob([]), 'a', EMPTY_FILE],
    ['over 1 MB', big, 'a', TOO_BIG],
    ['text, not audio', new Blob(['<html><body>hello</body></html>']), 'a', NOT_AUDIO],
    ['AAC stream', new Blob([new Uint8Array([0xff, 0xf1, 0x50, 0x80, 0, 0])]), 'a', NOT_AUDIO],
    ['blank name', wavBlob(), '   ', NAME_EMPTY],
    ['long name', wavBlob(), 'x'.repeat(33), NAME_TOO_LONG],
    ['control character', wavBlob(), 'a\u0007b', NAME_CONTROL],
  ])('%s', async (_what, file, name, expected) => {
    const svc = fakeService();
    const store = createSoundpadStore(svc.api);
    expect(await store.getState().upload(file, name)).toBe(expected);
    expect(store.getState().error).toBe(expected);
    expect(svc.calls).toHaveLength(0);
  });

  it('refuses a 49th sound locally', async () => {
    const svc = fakeService();
    for (let i = 0; i < 48; i++) svc.add(`s${i}`);
    const store = createSoundpadStore(svc.api);
    await store.getState().load();
    expect(await store.getState().upload(wavBlob(), 'one more')).toBe(LIBRARY_FULL);
    expect(svc.calls.filter((c) => c.method === 'POST')).toHaveLength(0);
  });

  it.each([
    ['RIFF....WAVE', [...'RIFF\0\0\0\0WAVE'].map((c) => c.charCodeAt(0)), 'audio/wav'],
    ['RIFF....AVI ', [...'RIFF\0\0\0\0AVI '].map((c) => c.charCodeAt(0)), null],
    ['OggS', [0x4f, 0x67, 0x67, 0x53], 'audio/ogg'],
    ['fLaC', [0x66, 0x4c, 0x61, 0x43], 'audio/flac'],
    ['EBML', [0x1a, 0x45, 0xdf, 0xa3], 'audio/webm'],
    ['ID3 tag', [0x49, 0x44, 0x33, 4, 0, 0, 0, 0, 0, 0], 'audio/mpeg'],
    ['MPEG-1 layer III frame', [0xff, 0xfb, 0x90, 0x64], 'audio/mpeg'],
    ['reserved sample rate', [0xff, 0xfb, 0x9c, 0x64], null],
  ])('sniffs %s', (_what, bytes, type) => {
    expect(sniffAudio(new Uint8Array(bytes))).toBe(type);
  });

  it('names a sound after its file', () => {
    expect(nameFromFile('airhorn.mp3')).toBe('airhorn');
    expect(nameFromFile('  x\u0001y.wav ')).toBe('x y');
    expect(nameFromFile('.wav')).toBe('Звук');
    expect(nameFromFile(`${'д'.repeat(40)}.ogg`)).toHaveLength(32);
  });
});

describe('soundpad store', () => {
  it('loads in the service order, uploads to the end, renames and deletes', async () => {
    const svc = fakeService();
    svc.add('b');
    svc.add('a');
    const store = createSoundpadStore(svc.api);
    await store.getState().load();
    expect(store.getState().sounds.map((s) => s.name)).toEqual(['b', 'a']);
    expect(await store.getState().upload(wavBlob(), '  new  ')).toBeNull();
    expect(store.getState().sounds.map((s) => s.name)).toEqual(['b', 'a', 'new']);
    expect(store.getState().uploading).toBe(false);
    expect(await store.getState().rename('s1', ' renamed ')).toBeNull();
    expect(svc.sounds[0]!.name).toBe('renamed');
    expect(await store.getState().remove('s2')).toBe(true);
    expect(store.getState().sounds.map((s) => s.name)).toEqual(['renamed', 'new']);
    // Deleted elsewhere already: the list follows without an error.
    expect(await store.getState().remove('gone')).toBe(true);
    expect(store.getState().error).toBeNull();
  });

  it('reorders at once, and goes back to the service list when the reorder fails', async () => {
    const svc = fakeService();
    ['x', 'y', 'z'].forEach((n) => svc.add(n));
    const store = createSoundpadStore(svc.api);
    await store.getState().load();
    const moving = store.getState().move('s3', -1);
    expect(store.getState().sounds.map((s) => s.name)).toEqual(['x', 'z', 'y']);
    await moving;
    expect(svc.sounds.map((s) => s.name)).toEqual(['x', 'z', 'y']);
    const put = svc.calls.find((c) => c.method === 'PUT')!;
    expect(JSON.parse(String(put.init.body))).toEqual({ ids: ['s1', 's3', 's2'] });

    // Past either end nothing is sent.
    const before = svc.calls.length;
    await store.getState().move('s1', -1);
    await store.getState().move('s2', 1);
    expect(svc.calls).toHaveLength(before);

    svc.failWith(new Response(JSON.stringify({ detail: 'Порядок устарел' }), { status: 400 }));
    await store.getState().move('s1', 1);
    expect(store.getState().error).toBe('Порядок устарел');
    expect(store.getState().sounds.map((s) => s.name)).toEqual(['x', 'z', 'y']);
  });

  it('keeps the volume it showed when the service refuses it', async () => {
    const svc = fakeService();
    svc.add('v', 0.4);
    const store = createSoundpadStore(svc.api);
    await store.getState().load();
    await store.getState().setVolume('s1', 0.9);
    expect(store.getState().sounds[0]!.volume).toBe(0.9);
    svc.failWith(new Response(JSON.stringify({ detail: 'нет' }), { status: 500 }));
    await store.getState().setVolume('s1', 0.1);
    expect(store.getState().sounds[0]!.volume).toBe(0.9);
    expect(store.getState().error).toBe('нет');
  });

  it('drops the answer of a load overtaken by a newer one or by a reset', async () => {
    const svc = fakeService();
    svc.add('old');
    const store = createSoundpadStore(svc.api);
    const first = store.getState().load();
    svc.sounds[0]!.name = 'new';
    await store.getState().load();
    await first;
    expect(store.getState().sounds.map((s) => s.name)).toEqual(['new']);
    const late = store.getState().load();
    store.getState().reset();
    await late;
    expect(store.getState().sounds).toEqual([]);
    expect(store.getState().loaded).toBe(false);
  });
});

function fakeBuffer(seconds = 1): AudioBuffer {
  return { length: 48_000 * seconds, numberOfChannels: 2, duration: seconds } as unknown as AudioBuffer;
}

describe('audio cache', () => {
  it('fetches and decodes each sound once, also for concurrent plays', async () => {
    const fetch = vi.fn(async () => new ArrayBuffer(4));
    const decode = vi.fn(async () => fakeBuffer());
    const cache = new AudioCache({ fetch, decode });
    const [a, b] = await Promise.all([cache.get('x'), cache.get('x')]);
    expect(a).toBe(b);
    expect(await cache.get('x')).toBe(a);
    expect(fetch).toHaveBeenCalledTimes(1);
    expect(decode).toHaveBeenCalledTimes(1);
  });

  it('keeps within its count and byte budget, least recently used first', async () => {
    const cache = new AudioCache({
      fetch: async () => new ArrayBuffer(4),
      decode: async () => fakeBuffer(1), // 384 000 bytes decoded
      maxEntries: 3,
      maxBytes: 1_000_000,
    });
    await cache.get('a');
    await cache.get('b');
    await cache.get('a'); // a is now newer than b
    await cache.get('c'); // three would be 1 152 000 bytes: b goes
    expect([cache.has('a'), cache.has('b'), cache.has('c')]).toEqual([true, false, true]);
    const huge = new AudioCache({
      fetch: async () => new ArrayBuffer(4),
      decode: async () => fakeBuffer(100),
      maxBytes: 1000,
    });
    await huge.get('big');
    expect(huge.has('big')).toBe(true); // the newest stays even alone over budget
  });

  it('keeps nothing for a sound forgotten while it loads, and fails without caching', async () => {
    let release: (b: ArrayBuffer) => void = () => undefined;
    const cache = new AudioCache({
      fetch: (id) =>
        id === 'bad' ? Promise.reject(new Error('404')) : new Promise<ArrayBuffer>((r) => (release = r)),
      decode: async () => fakeBuffer(),
    });
    const p = cache.get('x');
    cache.retain([]);
    release(new ArrayBuffer(4));
    await p;
    expect(cache.has('x')).toBe(false);
    await expect(cache.get('bad')).rejects.toThrow('404');
    expect(cache.size).toBe(0);
  });
});

describe('soundpad hotkeys', () => {
  const sounds = (names: string[]): Sound[] =>
    names.map((n) => ({ id: n, name: n, volume: 1, size: 1, contentType: 'audio/wav', createdAt: '' }));

  it('feed the adapter in the user order, with its rules for reserved and repeated keys', () => {
    const list = soundHotkeys(sounds(['a', 'b', 'c', 'd', 'e']), {
      a: 'Ctrl+Digit1',
      b: 'Ctrl+Shift+KeyM', // the mute hotkey
      c: 'Ctrl+Digit1', // the same key as a: a wins
      e: 'Alt+F5',
      gone: 'Alt+F6', // a deleted sound's key is not armed
    });
    expect(list.map((s) => s.hotkey)).toEqual([
      'Ctrl+Digit1',
      'Ctrl+Shift+KeyM',
      'Ctrl+Digit1',
      null,
      'Alt+F5',
    ]);
    const armed = buildSoundpadList({
      sounds: list,
      global: true,
      mute: 'Ctrl+Shift+KeyM',
      deafen: 'Ctrl+Shift+KeyD',
      pttKey: null,
      pttGlobal: false,
    });
    expect(armed).toEqual([
      { id: 'a', mods: 1, vk: 49 },
      { id: 'e', mods: 2, vk: 116 },
    ]);
  });

  it.each([
    [
      { s1: 'Ctrl+KeyQ', s2: 'Ctrl', s3: 'Bogus+KeyQ', s4: 5, '': 'F1', ['x'.repeat(65)]: 'F2' },
      { s1: 'Ctrl+KeyQ' },
    ],
    [['Ctrl+KeyQ'], {}],
    ['Ctrl+KeyQ', {}],
    [null, {}],
  ])('repairs stored hotkeys %o', (stored, expected) => {
    expect(repairSoundpadHotkeys(stored)).toEqual(expected);
    const cfg = buildConfig({ apiBase: 'https://api.tide.example' });
    const { state, changed } = repairSettings(
      { soundpadHotkeys: stored, soundpadHotkeysGlobal: 'yes' },
      cfg,
      {
        soundpad: soundpadSettings,
      },
    );
    expect(state.soundpadHotkeys).toEqual(expected);
    expect(state.soundpadHotkeysGlobal).toBe(true);
    expect(changed).toBe(true);
  });

  it('moves a key from another sound and refuses the voice hotkeys', () => {
    const voice = { mute: 'Ctrl+Shift+KeyM', deafen: null };
    expect(assignHotkey({ a: 'F1', b: 'F2' }, 'c', 'F1', voice)).toEqual({
      keys: { b: 'F2', c: 'F1' },
      error: null,
    });
    expect(assignHotkey({ a: 'F1' }, 'a', null, voice)).toEqual({ keys: {}, error: null });
    expect(assignHotkey({ a: 'F1' }, 'a', 'Ctrl+Shift+KeyM', voice)).toEqual({
      keys: { a: 'F1' },
      error: HOTKEY_TAKEN_BY_VOICE,
    });
  });
});

describe('soundpad system', () => {
  let dispose: (() => void)[] = [];

  /** The desktop integration over `sp`'s hotkeys, disposed after the test. */
  function startDesktop(o: {
    bridge: FakeBridge | null;
    settings: Parameters<typeof startDesktopIntegration>[0]['settings'];
    inVoice: boolean;
    sp: { hotkeys: NonNullable<Parameters<typeof startDesktopIntegration>[0]['sounds']> };
    playSound: (id: string) => void;
  }) {
    const d = startDesktopIntegration({
      bridge: o.bridge,
      settings: o.settings,
      voice: { toggle: () => undefined, inVoice: () => o.inVoice, setPttPressed: () => undefined },
      notify: () => undefined,
      postActivity: async () => undefined,
      activityVisibility: () => 'all',
      sounds: () => o.sp.hotkeys(),
      playSound: o.playSound,
    });
    dispose.push(() => d.dispose());
    return d;
  }

  afterEach(() => {
    dispose.forEach((d) => d());
    dispose = [];
  });

  function system(svc = fakeService()) {
    const listeners = new Set<DispatchListener>();
    const settings = createStore<SoundpadSettings & { update(p: Partial<SoundpadSettings>): void }>()(
      (set) => ({
        soundpadHotkeys: {},
        muteHotkey: 'Ctrl+Shift+KeyM',
        deafenHotkey: null,
        update: (p) => set(p),
      }),
    );
    const played: [AudioBuffer, number][] = [];
    const previewed: [AudioBuffer, number][] = [];
    const decode = vi.fn(async () => fakeBuffer());
    const sp = createSoundpad({
      api: svc.api,
      gatewayListeners: listeners,
      session: svc.session,
      settings: { ...settings, update: (p) => settings.getState().update(p) },
      playIntoVoice: (b, v) => played.push([b, v]),
      preview: (b, v) => previewed.push([b, v]),
      decode,
    });
    dispose.push(() => sp.dispose());
    const dispatch = (t: string) => listeners.forEach((l) => l(t, {}));
    return { sp, svc, settings, played, previewed, decode, dispatch, listeners };
  }

  it('loads when signed in, refetches on SOUNDPAD_UPDATE and forgets everything at sign-out', async () => {
    const svc = fakeService();
    svc.add('first');
    const { sp, dispatch, listeners } = system(svc);
    await flush();
    expect(sp.store.getState().sounds.map((s) => s.name)).toEqual(['first']);
    svc.add('from another device');
    dispatch('MESSAGE_CREATE');
    await flush();
    expect(sp.store.getState().sounds).toHaveLength(1);
    dispatch('SOUNDPAD_UPDATE');
    await flush();
    expect(sp.store.getState().sounds.map((s) => s.name)).toEqual(['first', 'from another device']);
    // The first READY follows the sign-in load; a later one (a reconnect) may have missed changes.
    svc.add('while offline');
    dispatch('READY');
    await flush();
    expect(sp.store.getState().sounds).toHaveLength(2);
    dispatch('READY');
    await flush();
    expect(sp.store.getState().sounds).toHaveLength(3);
    svc.session.getState().clear();
    await flush();
    expect(sp.store.getState().sounds).toEqual([]);
    const gets = svc.calls.filter((c) => c.method === 'GET').length;
    dispatch('SOUNDPAD_UPDATE');
    await flush();
    expect(svc.calls.filter((c) => c.method === 'GET')).toHaveLength(gets); // signed out: nothing
    sp.dispose();
    expect(listeners.size).toBe(0);
  });

  it('plays with the current volume, decoding once; previews go only to the user', async () => {
    const svc = fakeService();
    svc.add('horn', 0.3);
    const { sp, played, previewed, decode } = system(svc);
    await flush();
    await sp.play('s1');
    await sp.store.getState().setVolume('s1', 0.7);
    await sp.play('s1', { preview: true });
    await sp.play('unknown');
    expect(played.map(([, v]) => v)).toEqual([0.3]);
    expect(previewed.map(([, v]) => v)).toEqual([0.7]);
    expect(played[0]![0]).toBe(previewed[0]![0]);
    expect(decode).toHaveBeenCalledTimes(1);
    expect(svc.calls.filter((c) => c.path.endsWith('/audio'))).toHaveLength(1);
  });

  it('reports a sound that cannot be fetched', async () => {
    const svc = fakeService();
    svc.add('x');
    const { sp, played } = system(svc);
    await flush();
    svc.sounds.length = 0; // deleted elsewhere: the audio answers 404
    await sp.play('s1');
    expect(played).toEqual([]);
    expect(sp.store.getState().error).toBe('Не удалось загрузить звук');
  });

  it('re-arms the host list when sounds or their hotkeys change', async () => {
    const svc = fakeService();
    svc.add('one');
    const { sp, dispatch } = system(svc);
    const bridge = new FakeBridge();
    for (const c of [
      'set_soundpad_hotkeys',
      'set_close_to_tray',
      'set_ptt_hotkey',
      'quiet_probe',
      'detect_game',
    ])
      bridge.on(c, () => null);
    bridge.on('set_voice_toggle_hotkeys', () => true);
    const settings = createStore<DesktopSettings>()(() => desktopSettings({ soundpadHotkeysGlobal: true }));
    const playSound = vi.fn((id: string) => void sp.play(id));
    const d = startDesktop({ bridge, settings, inVoice: true, sp, playSound });
    dispose.push(sp.onHotkeysChanged(() => d.soundsChanged()));
    await flush();
    const last = () =>
      bridge.commands('set_soundpad_hotkeys').at(-1)?.hotkeys as
        { id: string; mods: number; vk: number }[] | undefined;

    expect(sp.setHotkey('s1', 'Ctrl+Digit1')).toBeNull();
    await flush();
    expect(last()).toEqual([{ id: 's1', mods: 1, vk: 49 }]);

    svc.add('two');
    dispatch('SOUNDPAD_UPDATE');
    await flush();
    expect(sp.setHotkey('s2', 'Alt+KeyQ')).toBeNull();
    await flush();
    expect(last()).toEqual([
      { id: 's1', mods: 1, vk: 49 },
      { id: 's2', mods: 2, vk: 81 },
    ]);

    await sp.store.getState().move('s2', -1);
    await flush();
    expect(last()?.map((h) => h.id)).toEqual(['s2', 's1']);

    settings.setState({ soundpadHotkeysGlobal: false });
    await flush();
    expect(last()).toEqual([]);

    bridge.fire('ct-soundpad-hotkey', 's2');
    await flush();
    expect(playSound).toHaveBeenCalledWith('s2');
  });

  it('plays by hotkey inside the page when no desktop program watches the keys', async () => {
    const svc = fakeService();
    svc.add('horn');
    svc.add('muted');
    const { sp } = system(svc);
    await flush();
    sp.setHotkey('s1', 'Ctrl+Digit1');
    sp.setHotkey('s2', 'Ctrl+Shift+KeyM'); // refused: it is the mute hotkey
    const playSound = vi.fn();
    startDesktop({
      bridge: null,
      settings: createStore<DesktopSettings>()(() => desktopSettings({ deafenHotkey: null })),
      inVoice: false,
      sp,
      playSound,
    });
    const key = (init: KeyboardEventInit, target: EventTarget = window) =>
      target.dispatchEvent(new KeyboardEvent('keydown', { bubbles: true, ...init }));
    key({ code: 'Digit1', ctrlKey: true });
    key({ code: 'Digit1', ctrlKey: true, repeat: true });
    key({ code: 'Digit1', ctrlKey: true, shiftKey: true });
    key({ code: 'Digit1' });
    const input = document.body.appendChild(document.createElement('input'));
    key({ code: 'Digit1', ctrlKey: true }, input);
    input.remove();
    expect(playSound.mock.calls).toEqual([['s1']]);
  });
});
