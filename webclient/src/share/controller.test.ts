import { afterEach, describe, expect, it, vi } from 'vitest';
import { create } from 'zustand';
import { memoryStore } from '../core/storage';
import { initialVoiceState, type VoiceState } from '../voice/store';
import {
  audioNotice,
  NOTICE_EXCLUDED,
  NOTICE_NO_SOUND,
  NOTICE_TRACK_ENDED,
  NOTICE_WINDOW_CLOSED,
  ShareController,
  type ShareDeps,
} from './controller';
import type { NativeCaptureHandle, StartOptions } from './nativeCapture';
import { initialShareState, type ShareState } from './store';

class FakeTrack extends EventTarget {
  readyState = 'live';
  contentHint = '';
  stopped = false;
  constraints: unknown[] = [];
  constructor(
    readonly kind: string,
    private readonly settings: Record<string, unknown> = {},
  ) {
    super();
  }
  getSettings() {
    return this.settings;
  }
  stop() {
    this.stopped = true;
    this.readyState = 'ended';
  }
  async applyConstraints(c: unknown) {
    this.constraints.push(c);
  }
  end() {
    this.stop();
    this.dispatchEvent(new Event('ended'));
  }
}

class FakeStream extends EventTarget {
  constructor(
    readonly id: string,
    readonly tracks: FakeTrack[],
  ) {
    super();
  }
  getTracks() {
    return this.tracks;
  }
  getVideoTracks() {
    return this.tracks.filter((t) => t.kind === 'video');
  }
  getAudioTracks() {
    return this.tracks.filter((t) => t.kind === 'audio');
  }
}

const asStream = (s: FakeStream) => s as unknown as MediaStream;

function setup(over: Partial<ShareDeps> = {}, room: string | null = 'room1') {
  const published: [string, string | null][] = [];
  const hooks: (() => void)[] = [];
  const mesh = {
    currentRoom: room as string | null,
    peerCount: 1,
    publishMedia: (kind: string, s: MediaStream | null) => published.push([kind, s?.id ?? null]),
    addLeaveHook: (fn: () => void) => {
      hooks.push(fn);
      return () => undefined;
    },
    reapplyBitrates: vi.fn(),
  };
  const voice = create<VoiceState>()(() => ({ ...initialVoiceState }));
  const store = create<ShareState>()(() => ({ ...initialShareState }));
  const storage = memoryStore();
  const display = new FakeStream('disp', [
    new FakeTrack('video', { displaySurface: 'monitor', height: 1440 }),
    new FakeTrack('audio'),
  ]);
  const deps: ShareDeps = {
    mesh,
    voice,
    store,
    storage,
    native: () => null,
    getDisplayMedia: vi.fn(async () => asStream(display)),
    getUserMedia: vi.fn(async () => asStream(new FakeStream('cam', [new FakeTrack('video')]))),
    cameraDevice: () => 'cam-1',
    ...over,
  };
  const c = new ShareController(deps);
  return {
    c,
    mesh,
    voice,
    store,
    storage,
    published,
    hooks,
    display,
    deps,
    leave: () => hooks.forEach((h) => h()),
  };
}

function nativeHandle(stream: FakeStream, audioStatus: string) {
  const h = {
    stream: asStream(stream),
    hasAudio: stream.getAudioTracks().length > 0,
    audioStatus,
    dropped: 0,
    setParams: vi.fn(),
    stop: vi.fn(),
  };
  return h as NativeCaptureHandle & { setParams: ReturnType<typeof vi.fn>; stop: ReturnType<typeof vi.fn> };
}

afterEach(() => vi.useRealTimers());

describe('audio notice', () => {
  it.each([
    [true, true, true, 'ok', null],
    [false, true, false, 'off', null],
    [false, true, true, 'exclude', NOTICE_EXCLUDED],
    [false, true, true, 'failed', NOTICE_NO_SOUND],
    [false, false, true, 'failed', NOTICE_NO_SOUND],
  ])('audio %s native %s requested %s status %s', (has, native, req, status, want) => {
    expect(audioNotice(has, native, req, status)).toBe(want);
  });
});

describe('starting a share', () => {
  it('refuses outside a voice room and while a share runs', async () => {
    const out = setup({}, null);
    expect(await out.c.startScreenShare()).toBe(false);
    expect(out.deps.getDisplayMedia).not.toHaveBeenCalled();
    const s = setup();
    expect(await s.c.startScreenShare()).toBe(true);
    expect(await s.c.startScreenShare()).toBe(false);
    expect(s.published).toEqual([['screen', 'disp']]);
  });

  it('uses the browser picker with the preset, records the kind and focuses the own share', async () => {
    const s = setup();
    s.storage.setItem('ct-share-quality', '720p60');
    const c = new ShareController(s.deps);
    expect(await c.startScreenShare()).toBe(true);
    const opts = (s.deps.getDisplayMedia as ReturnType<typeof vi.fn>).mock.calls[0]![0];
    expect(opts.video).toMatchObject({ displaySurface: 'window', height: { ideal: 720, max: 720 } });
    expect(s.store.getState()).toMatchObject({
      kind: 'screen',
      viewing: 'self',
      viewingKind: 'screen',
      source: null,
    });
    expect(s.display.tracks[0]!.contentHint).toBe('motion');
    expect(s.voice.getState().notice).toBeNull();
  });

  it('in a direct call does not take over the stage', async () => {
    const s = setup({}, 'call:dm1');
    expect(await s.c.startScreenShare()).toBe(true);
    expect(s.store.getState().viewing).toBeNull();
  });

  it.each([
    [Object.assign(new Error('x'), { name: 'NotAllowedError' }), 'Демонстрация экрана отменена.'],
    [Object.assign(new Error('x'), { name: 'NotReadableError' }), 'Не удалось захватить экран.'],
  ])('shows why the picker failed (%s)', async (err, text) => {
    const s = setup({ getDisplayMedia: vi.fn(async () => Promise.reject(err)) });
    expect(await s.c.startScreenShare()).toBe(false);
    expect(s.voice.getState().notice).toBe(text);
    expect(s.store.getState().starting).toBe(false);
    expect(s.published).toEqual([]);
  });

  it('without any picker says sharing is unsupported', async () => {
    const s = setup({ getDisplayMedia: null });
    expect(await s.c.startScreenShare()).toBe(false);
    expect(s.voice.getState().notice).toBe('Демонстрация экрана не поддерживается в этом окружении.');
  });

  it('drops the stream when the user left the room while the picker was open', async () => {
    let resolve!: (s: MediaStream) => void;
    const s = setup({ getDisplayMedia: () => new Promise((r) => (resolve = r)) });
    const p = s.c.startScreenShare();
    s.mesh.currentRoom = null;
    resolve(asStream(s.display));
    expect(await p).toBe(false);
    expect(s.display.tracks.every((t) => t.stopped)).toBe(true);
    expect(s.published).toEqual([]);
  });

  it('starts the native capture for a picked source and tells when sound had to stay off', async () => {
    const stream = new FakeStream('nat', [new FakeTrack('video')]);
    const handle = nativeHandle(stream, 'exclude');
    const startNative = vi.fn(async (_env: unknown, _o: StartOptions) => handle);
    const s = setup({ native: () => ({}) as never, startNative });
    const source = { kind: 'window' as const, id: '99', title: 'Game', game: 'Dota 2', fullscreen: false };
    expect(await s.c.startScreenShare({ source, audio: true })).toBe(true);
    expect(startNative.mock.calls[0]![1]).toMatchObject({
      source,
      audio: true,
      width: 1920,
      height: 1080,
      fps: 30,
    });
    expect(s.deps.getDisplayMedia).not.toHaveBeenCalled();
    expect(s.store.getState()).toMatchObject({ kind: 'window', source });
    expect(s.voice.getState().notice).toBe(NOTICE_EXCLUDED);
  });

  it('falls back to the browser picker with the host text when native capture fails', async () => {
    const startNative = vi.fn(async () => Promise.reject(new Error('Окно уже закрыто')));
    const s = setup({ native: () => ({}) as never, startNative });
    expect(await s.c.startScreenShare({ source: { kind: 'window', id: '1', title: 't' } })).toBe(true);
    expect(s.deps.getDisplayMedia).toHaveBeenCalled();
    // the browser share carries sound, so no later notice replaces the fall-back one
    expect(s.voice.getState().notice).toBe('Окно уже закрыто. Открываю системный выбор…');
  });
});

describe('stopping and changing a share', () => {
  it('stops when the window closes, with its notice, and clears the own stage', async () => {
    let ended!: (e: { reason: 'closed' | 'stopped' | 'error' }) => void;
    const stream = new FakeStream('nat', [new FakeTrack('video')]);
    const handle = nativeHandle(stream, 'ok');
    const startNative = vi.fn(async (_env: unknown, o: StartOptions) => {
      ended = o.onEnded!;
      return handle;
    });
    const stopped = vi.fn();
    const s = setup({ native: () => ({}) as never, startNative, onShareStopped: stopped });
    await s.c.startScreenShare({ source: { kind: 'window', id: '5', title: 'w' }, audio: false });
    ended({ reason: 'stopped' }); // our own stop echoes back: nothing to do
    expect(s.c.sharing).toBe(true);
    ended({ reason: 'closed' });
    expect(s.c.sharing).toBe(false);
    expect(s.published).toEqual([
      ['screen', 'nat'],
      ['screen', null],
    ]);
    expect(handle.stop).toHaveBeenCalledTimes(1);
    expect(s.voice.getState().notice).toBe(NOTICE_WINDOW_CLOSED);
    expect(s.store.getState()).toMatchObject({ own: null, viewing: null, source: null });
    expect(stopped).toHaveBeenCalledTimes(1);
  });

  it('stops when the browser track ends, and when the user leaves the room', async () => {
    const s = setup();
    await s.c.startScreenShare();
    s.display.tracks[0]!.end();
    expect(s.c.sharing).toBe(false);
    expect(s.voice.getState().notice).toBe(NOTICE_TRACK_ENDED);
    expect(s.display.tracks.every((t) => t.stopped)).toBe(true);

    const t = setup();
    await t.c.startScreenShare();
    await t.c.toggleCamera();
    t.leave();
    expect(t.c.sharing).toBe(false);
    expect(t.published.slice(-2)).toEqual([
      ['screen', null],
      ['camera', null],
    ]);
  });

  it('applies a new quality to the running capture and the senders', async () => {
    const stream = new FakeStream('nat', [new FakeTrack('video', { height: 1080 })]);
    const handle = nativeHandle(stream, 'ok');
    const s = setup({ native: () => ({}) as never, startNative: async () => handle });
    await s.c.startScreenShare({ source: { kind: 'screen', id: '1', title: 's' } });
    s.c.setShareQuality('720p60');
    expect(s.storage.getItem('ct-share-quality')).toBe('720p60');
    expect(handle.setParams).toHaveBeenCalledWith({ width: 1280, height: 720, fps: 60 });
    expect(stream.tracks[0]!.contentHint).toBe('motion');
    expect(stream.tracks[0]!.constraints[0]).toEqual({
      width: { ideal: 1280, max: 1280 },
      height: { ideal: 720, max: 720 },
      frameRate: { ideal: 60, max: 60 },
    });
    expect(s.mesh.reapplyBitrates).toHaveBeenCalled();
  });

  it('caps each viewer and scales a capture taller than the preset', async () => {
    const s = setup();
    s.storage.setItem('ct-share-quality', '1080p60');
    const c = new ShareController(s.deps);
    expect(c.screenEncoding(5, 0)).toBeNull();
    await c.startScreenShare();
    expect(c.screenEncoding(5, 0)).toEqual({
      maxBitrate: 2_400_000,
      maxFramerate: 60,
      scaleResolutionDownBy: 1.33,
      degradationPreference: 'maintain-resolution',
    });
    expect(c.screenEncoding(20, 12)?.maxBitrate).toBe(350_000);
  });
});

describe('camera', () => {
  it('publishes the camera on the chosen device and stops it on the second toggle', async () => {
    const s = setup();
    expect(await s.c.toggleCamera()).toBe(true);
    const c = (s.deps.getUserMedia as ReturnType<typeof vi.fn>).mock.calls[0]![0];
    expect(c.video.deviceId).toEqual({ exact: 'cam-1' });
    expect(s.store.getState().camera?.getVideoTracks()[0]?.contentHint).toBe('motion');
    expect(await s.c.toggleCamera()).toBe(false);
    expect(s.published).toEqual([
      ['camera', 'cam'],
      ['camera', null],
    ]);
  });

  it.each([
    [
      { cameraPermission: async () => 'denied' },
      'Доступ к камере запрещён. Разрешите его в настройках приложения.',
    ],
    [{ getUserMedia: null }, 'Нет доступа к камере.'],
    [
      {
        getUserMedia: async () => Promise.reject(Object.assign(new Error(''), { name: 'NotReadableError' })),
      },
      'Камера занята другим приложением.',
    ],
  ])('refuses with a message (%#)', async (over, text) => {
    const s = setup(over as Partial<ShareDeps>);
    expect(await s.c.toggleCamera()).toBe(false);
    expect(s.voice.getState().notice).toBe(text);
    expect(s.published).toEqual([]);
  });
});

describe('viewer', () => {
  function remote(s: ReturnType<typeof setup>, peer: string, stream: FakeStream) {
    s.voice.setState({ peers: { ...s.voice.getState().peers, [peer]: 'connected' } });
    s.c.onRemoteMedia(peer, asStream(stream), stream.tracks[0] as unknown as MediaStreamTrack);
  }

  it('shows a declared screen, and drops streams of peers who left', () => {
    const s = setup();
    const scr = new FakeStream('S', [new FakeTrack('video')]);
    remote(s, 'u2', scr);
    expect(s.c.streamsOf('u2').screen?.id).toBe('S'); // before any declaration
    s.voice.setState({ remoteMedia: { u2: { screen: null, camera: null } } });
    expect(s.c.streamsOf('u2').screen).toBeNull(); // the peer stopped sharing
    s.voice.setState({ peers: {} });
    expect(s.store.getState().remote).toEqual({});
  });

  it('keeps a peer on the stage for 20 s while it still declares a share that went missing', () => {
    vi.useFakeTimers();
    let now = 0;
    const s = setup({ now: () => now });
    const scr = new FakeStream('S', [new FakeTrack('video')]);
    remote(s, 'u2', scr);
    s.voice.setState({ remoteMedia: { u2: { screen: 'S', camera: null } } });
    s.c.viewStream('u2', 'screen');
    scr.tracks[0]!.end();
    now = 1000;
    vi.advanceTimersByTime(1000);
    now = 20_999;
    vi.advanceTimersByTime(1000);
    expect(s.store.getState().viewing).toBe('u2');
    now = 21_000;
    vi.advanceTimersByTime(1000);
    expect(s.store.getState()).toMatchObject({ viewing: null, viewingKind: null });
  });

  it('leaves the stage at once when the peer no longer declares the share', () => {
    vi.useFakeTimers();
    const s = setup();
    remote(s, 'u2', new FakeStream('S', [new FakeTrack('video')]));
    s.voice.setState({ remoteMedia: { u2: { screen: 'X', camera: null } } });
    s.c.viewStream('u2', 'screen');
    s.voice.setState({ remoteMedia: { u2: { screen: null, camera: null } } });
    vi.advanceTimersByTime(1000);
    expect(s.store.getState().viewing).toBeNull();
  });
});
