// The native capture adapter: starts the host's capture of a screen or window and turns its JPEG
// pictures and float sound blocks into a live media stream. Pictures go through a latest-only queue
// so that a slow decoder drops frames rather than falling behind; sound blocks are written in order.
import { Channel, type NativeBridge } from '../native/bridge';
import { LatestOnlyQueue, messageBytes, pcmBlock } from './frames';
import type { CaptureSource } from './sources';

/** A decoded picture; released once drawn or wrapped. */
export interface Picture {
  readonly width: number;
  readonly height: number;
  close(): void;
}

export interface VideoSink {
  readonly track: MediaStreamTrack;
  write(picture: Picture): void | Promise<void>;
  close(): void;
}

export interface AudioSink {
  readonly track: MediaStreamTrack;
  write(block: Float32Array): void;
  close(): void;
}

export interface CaptureEnv {
  bridge: NativeBridge;
  createVideoSink(fps: number): VideoSink;
  /** Null where the page cannot make an audio track from sound blocks. */
  createAudioSink(): AudioSink | null;
  decode(jpeg: Uint8Array): Promise<Picture>;
  log?(line: string): void;
}

export interface CaptureParams {
  width: number;
  height: number;
  fps: number;
}

export interface NativeCaptureHandle {
  readonly stream: MediaStream;
  readonly hasAudio: boolean;
  readonly audioStatus: string;
  /** Dropped pictures so far (a slow decoder), for diagnostics. */
  readonly dropped: number;
  setParams(p: CaptureParams): void;
  stop(): void;
}

export type EndReason = { reason: 'closed' | 'stopped' | 'error'; message?: string };

export interface StartOptions extends CaptureParams {
  source: Pick<CaptureSource, 'kind' | 'id'>;
  audio: boolean;
  /** The host says the capture ended: the window closed, or an error. Called at most once. */
  onEnded?: (end: EndReason) => void;
  makeStream?: (tracks: MediaStreamTrack[]) => MediaStream;
}

export const CAPTURE_FAILED = 'capture failed';

interface StartResult {
  id?: unknown;
  audio?: unknown;
  audio_status?: unknown;
  audio_log?: unknown;
}

function errorText(e: unknown): string {
  if (typeof e === 'string' && e) return e;
  if (e instanceof Error && e.message) return e.message;
  return CAPTURE_FAILED;
}

export async function startNativeCapture(env: CaptureEnv, o: StartOptions): Promise<NativeCaptureHandle> {
  const video = env.createVideoSink(o.fps);
  let audio = o.audio ? env.createAudioSink() : null;
  let closed = false;
  let ended = false;
  const closeSinks = () => {
    if (closed) return;
    closed = true;
    queue.close();
    video.close();
    audio?.close();
  };
  const queue = new LatestOnlyQueue<Uint8Array>(
    async (bytes) => {
      const picture = await env.decode(bytes);
      if (closed) {
        picture.close();
        return;
      }
      await video.write(picture);
    },
    () => undefined, // a picture that does not decode is skipped
  );
  const onVideo = new Channel((m) => {
    if (closed) return;
    const bytes = messageBytes(m);
    if (bytes && bytes.byteLength > 0) queue.push(bytes);
  });
  const onAudio = new Channel((m) => {
    if (closed || !audio) return;
    const bytes = messageBytes(m);
    const block = bytes ? pcmBlock(bytes) : null;
    if (block) audio.write(block);
  });
  const onEvent = new Channel((m) => {
    if (ended || !m || typeof m !== 'object' || m instanceof ArrayBuffer) return;
    const ev = m as Record<string, unknown>;
    if (ev.type !== 'ended' && ev.type !== 'error') return;
    ended = true;
    closeSinks();
    const end: EndReason =
      ev.type === 'error'
        ? { reason: 'error', message: typeof ev.message === 'string' ? ev.message : undefined }
        : { reason: ev.reason === 'closed' ? 'closed' : ev.reason === 'stopped' ? 'stopped' : 'error' };
    o.onEnded?.(end);
  });

  let result: StartResult;
  try {
    result =
      (await env.bridge.invoke<StartResult>('native_capture_start', {
        kind: o.source.kind,
        id: o.source.id,
        width: o.width,
        height: o.height,
        fps: o.fps,
        audio: o.audio,
        onVideo,
        onAudio,
        onEvent,
      })) ?? {};
  } catch (e) {
    closeSinks();
    throw new Error(errorText(e), { cause: e });
  }
  const id = typeof result.id === 'number' && Number.isInteger(result.id) ? result.id : null;
  if (id === null) {
    closeSinks();
    throw new Error(CAPTURE_FAILED);
  }
  if (typeof result.audio_log === 'string' && result.audio_log) env.log?.(result.audio_log);
  const audioRunning = result.audio === true;
  const audioStatus =
    typeof result.audio_status === 'string' ? result.audio_status : audioRunning ? 'ok' : 'failed';
  if (!(audioRunning && audio)) {
    audio?.close();
    audio = null;
  }
  const tracks = [video.track, ...(audio ? [audio.track] : [])];
  const stream = (o.makeStream ?? ((t) => new MediaStream(t)))(tracks);
  let stopped = false;
  return {
    stream,
    hasAudio: audio !== null,
    audioStatus,
    get dropped() {
      return queue.dropped;
    },
    setParams(p) {
      if (stopped) return;
      env.bridge
        .invoke('native_capture_set_params', { id, width: p.width, height: p.height, fps: p.fps })
        .catch(() => undefined);
    },
    stop() {
      if (stopped) return;
      stopped = true;
      env.bridge.invoke('native_capture_stop', { id }).catch(() => undefined);
      closeSinks();
    },
  };
}
