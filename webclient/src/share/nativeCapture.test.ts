import { describe, expect, it } from 'vitest';
import { Channel } from '../native/bridge';
import { FakeBridge } from '../native/hotkeys/fakes';
import { startNativeCapture, type CaptureEnv, type Picture } from './nativeCapture';

function fakeTrack(kind: string): MediaStreamTrack {
  return { kind, id: `${kind}-track` } as unknown as MediaStreamTrack;
}

function rig(opts: { audioSink?: boolean } = {}) {
  const bridge = new FakeBridge();
  const drawn: string[] = [];
  const blocks: number[][] = [];
  const closed = { video: 0, audio: 0, pictures: 0 };
  const logs: string[] = [];
  const decodes: { bytes: Uint8Array; resolve: (p: Picture) => void; reject: (e: unknown) => void }[] = [];
  const env: CaptureEnv = {
    bridge,
    createVideoSink: () => ({
      track: fakeTrack('video'),
      write: (p) => {
        drawn.push(`${p.width}x${p.height}`);
        p.close();
      },
      close: () => void closed.video++,
    }),
    createAudioSink: () =>
      opts.audioSink === false
        ? null
        : {
            track: fakeTrack('audio'),
            write: (b) => void blocks.push([...b]),
            close: () => void closed.audio++,
          },
    decode: (bytes) => new Promise((resolve, reject) => decodes.push({ bytes, resolve, reject })),
    log: (l) => logs.push(l),
  };
  let channels: Record<string, Channel> = {};
  const pic = (w: number): Picture => ({ width: w, height: 10, close: () => void closed.pictures++ });
  return {
    bridge,
    env,
    drawn,
    blocks,
    closed,
    logs,
    decodes,
    pic,
    channels: () => channels,
    answer(result: unknown) {
      bridge.on('native_capture_start', (a) => {
        channels = { onVideo: a!.onVideo, onAudio: a!.onAudio, onEvent: a!.onEvent } as Record<
          string,
          Channel
        >;
        if (result instanceof Error) throw result;
        return result;
      });
      bridge.on('native_capture_stop', () => null);
      bridge.on('native_capture_set_params', () => true);
    },
  };
}

const makeStream = (tracks: MediaStreamTrack[]) => ({ getTracks: () => tracks }) as unknown as MediaStream;
const tick = () => new Promise((r) => setTimeout(r, 0));
const start = (r: ReturnType<typeof rig>, audio = true, onEnded?: (e: unknown) => void) =>
  startNativeCapture(r.env, {
    source: { kind: 'window', id: '42' },
    width: 1920,
    height: 1080,
    fps: 30,
    audio,
    onEnded,
    makeStream,
  });

describe('native capture adapter', () => {
  it('starts with the source, the preset and three channels, and publishes video and sound', async () => {
    const r = rig();
    r.answer({ id: 3, audio: true, audio_status: 'ok', audio_log: 'ct-share-audio: path=x' });
    const h = await start(r);
    const args = r.bridge.commands('native_capture_start')[0]!;
    expect(args).toMatchObject({ kind: 'window', id: '42', width: 1920, height: 1080, fps: 30, audio: true });
    for (const k of ['onVideo', 'onAudio', 'onEvent']) expect(args[k]).toBeInstanceOf(Channel);
    expect(h.stream.getTracks().map((t) => t.kind)).toEqual(['video', 'audio']);
    expect(h.hasAudio).toBe(true);
    expect(h.audioStatus).toBe('ok');
    expect(r.logs).toEqual(['ct-share-audio: path=x']);

    const ch = r.channels();
    const f = new Float32Array([0.5, -0.5, 0.25, -0.25]);
    ch.onAudio!.onmessage(f.buffer);
    ch.onAudio!.onmessage(new Uint8Array(7).buffer); // no whole frame
    ch.onAudio!.onmessage([...new Uint8Array(new Float32Array([1, -1]).buffer)]);
    ch.onAudio!.onmessage('noise');
    expect(r.blocks).toEqual([
      [0.5, -0.5, 0.25, -0.25],
      [1, -1],
    ]);

    ch.onVideo!.onmessage(new Uint8Array([0xff, 0xd8, 1]));
    r.decodes[0]!.resolve(r.pic(640));
    await tick();
    expect(r.drawn).toEqual(['640x10']);
    expect([...r.decodes[0]!.bytes]).toEqual([0xff, 0xd8, 1]);
  });

  it('keeps only the newest picture while one decodes and skips pictures that fail to decode', async () => {
    const r = rig();
    r.answer({ id: 1, audio: false, audio_status: 'off' });
    const h = await start(r, false);
    const v = r.channels().onVideo!;
    v.onmessage(new Uint8Array([0]).buffer);
    for (let i = 1; i <= 10; i++) v.onmessage(new Uint8Array([i]).buffer);
    r.decodes[0]!.reject(new Error('corrupt'));
    await tick();
    expect(r.decodes.map((d) => d.bytes[0])).toEqual([0, 10]);
    r.decodes[1]!.resolve(r.pic(100));
    await tick();
    expect(r.drawn).toEqual(['100x10']);
    expect(h.dropped).toBe(9);
  });

  it('goes without sound when the host runs none, and says why', async () => {
    const r = rig();
    r.answer({ id: 2, audio: false, audio_status: 'exclude' });
    const h = await start(r);
    expect(h.hasAudio).toBe(false);
    expect(h.audioStatus).toBe('exclude');
    expect(h.stream.getTracks().map((t) => t.kind)).toEqual(['video']);
    expect(r.closed.audio).toBe(1);
  });

  it.each([
    [{ id: 2, audio: true }, 'ok', false],
    [{ id: 2, audio: false }, 'failed', false],
  ])('reads a missing status from the audio flag (%o)', async (result, status) => {
    const r = rig({ audioSink: false });
    r.answer(result);
    const h = await start(r);
    expect(h.audioStatus).toBe(status);
    expect(h.hasAudio).toBe(false); // no audio sink in this page: nothing published
  });

  it.each([
    [new Error('Окно уже закрыто'), 'Окно уже закрыто'],
    ['bad source id', 'bad source id'],
    [new Error(''), 'capture failed'],
    [{ nope: true }, 'capture failed'],
  ])('a refused start closes the sinks and fails with the host text (%s)', async (answer, text) => {
    const r = rig();
    if (answer instanceof Error || typeof answer === 'string') {
      r.bridge.on('native_capture_start', () => {
        throw answer;
      });
    } else r.answer(answer);
    await expect(start(r)).rejects.toThrow(text);
    expect(r.closed.video).toBe(1);
    expect(r.closed.audio).toBe(1);
  });

  it('ends once on the host end or error event and draws nothing afterwards', async () => {
    const r = rig();
    r.answer({ id: 5, audio: true });
    const ends: unknown[] = [];
    await start(r, true, (e) => ends.push(e));
    const ch = r.channels();
    ch.onVideo!.onmessage(new Uint8Array([1]).buffer);
    ch.onEvent!.onmessage({ type: 'error', message: 'map: failed' });
    ch.onEvent!.onmessage({ type: 'ended', reason: 'error' });
    r.decodes[0]!.resolve(r.pic(50));
    await tick();
    ch.onVideo!.onmessage(new Uint8Array([2]).buffer);
    ch.onAudio!.onmessage(new Float32Array([1, 1]).buffer);
    expect(ends).toEqual([{ reason: 'error', message: 'map: failed' }]);
    expect(r.drawn).toEqual([]);
    expect(r.closed.pictures).toBe(1);
    expect(r.blocks).toEqual([]);
    expect(r.closed.video).toBe(1);
  });

  it('reports a closed window as such', async () => {
    const r = rig();
    r.answer({ id: 5, audio: false });
    const ends: unknown[] = [];
    await start(r, false, (e) => ends.push(e));
    r.channels().onEvent!.onmessage({ type: 'ended', reason: 'closed' });
    expect(ends).toEqual([{ reason: 'closed' }]);
  });

  it('changes parameters by capture id and stops once', async () => {
    const r = rig();
    r.answer({ id: 7, audio: false });
    const h = await start(r, false);
    h.setParams({ width: 1280, height: 720, fps: 60 });
    h.stop();
    h.stop();
    h.setParams({ width: 1, height: 1, fps: 1 });
    expect(r.bridge.commands('native_capture_set_params')).toEqual([
      { id: 7, width: 1280, height: 720, fps: 60 },
    ]);
    expect(r.bridge.commands('native_capture_stop')).toEqual([{ id: 7 }]);
    expect(r.closed.video).toBe(1);
  });
});
