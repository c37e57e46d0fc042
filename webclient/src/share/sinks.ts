// Media sinks of the native capture adapter in the page: a video track generator where the web view
// has one (each picture wrapped in a video frame), else a canvas whose captured stream is the track;
// an audio track generator for the sound blocks where audio data objects exist, else no sound.
import { CHANNELS, PcmClock, SAMPLE_RATE } from './frames';
import type { AudioSink, Picture, VideoSink } from './nativeCapture';

type Generator = MediaStreamTrack & { writable: WritableStream<unknown> };
type GeneratorCtor = new (init: { kind: 'video' | 'audio' }) => Generator;

const g = globalThis as unknown as {
  MediaStreamTrackGenerator?: GeneratorCtor;
  VideoFrame?: new (src: CanvasImageSource, init: { timestamp: number }) => { close(): void };
  AudioData?: new (init: {
    format: 'f32';
    sampleRate: number;
    numberOfChannels: number;
    numberOfFrames: number;
    timestamp: number;
    data: Float32Array;
  }) => { close(): void };
};

const nowUs = () => Math.round(performance.now() * 1000);

export function createVideoSink(fps: number, doc: Document = document): VideoSink {
  if (g.MediaStreamTrackGenerator && g.VideoFrame) {
    const track = new g.MediaStreamTrackGenerator({ kind: 'video' });
    const writer = track.writable.getWriter();
    const VideoFrameCtor = g.VideoFrame;
    return {
      track,
      async write(picture: Picture) {
        let frame: { close(): void };
        try {
          frame = new VideoFrameCtor(picture as unknown as CanvasImageSource, { timestamp: nowUs() });
        } finally {
          picture.close();
        }
        await writer.write(frame);
      },
      close() {
        void writer.close().catch(() => undefined);
        track.stop();
      },
    };
  }
  const canvas = doc.createElement('canvas');
  canvas.width = 2;
  canvas.height = 2;
  const ctx = canvas.getContext('2d');
  const track = canvas.captureStream(fps).getVideoTracks()[0] as MediaStreamTrack;
  return {
    track,
    write(picture: Picture) {
      try {
        if (canvas.width !== picture.width || canvas.height !== picture.height) {
          canvas.width = picture.width;
          canvas.height = picture.height;
        }
        ctx?.drawImage(picture as unknown as CanvasImageSource, 0, 0);
      } finally {
        picture.close();
      }
    },
    close() {
      track.stop();
    },
  };
}

export function createAudioSink(): AudioSink | null {
  if (!g.MediaStreamTrackGenerator || !g.AudioData) return null;
  const track = new g.MediaStreamTrackGenerator({ kind: 'audio' });
  const writer = track.writable.getWriter();
  const AudioDataCtor = g.AudioData;
  const clock = new PcmClock(nowUs);
  let chain: Promise<void> = Promise.resolve();
  let closed = false;
  return {
    track,
    write(block: Float32Array) {
      if (closed) return;
      const frames = block.length / CHANNELS;
      const data = new AudioDataCtor({
        format: 'f32',
        sampleRate: SAMPLE_RATE,
        numberOfChannels: CHANNELS,
        numberOfFrames: frames,
        timestamp: clock.next(frames),
        data: block,
      });
      // blocks go out strictly in order: each write waits for the one before
      chain = chain.then(() => writer.write(data)).catch(() => data.close());
    },
    close() {
      closed = true;
      void chain.then(() => writer.close()).catch(() => undefined);
      track.stop();
    },
  };
}

export async function decodeJpeg(bytes: Uint8Array): Promise<Picture> {
  const copy = new Uint8Array(bytes.byteLength);
  copy.set(bytes);
  return createImageBitmap(new Blob([copy.buffer], { type: 'image/jpeg' }));
}
