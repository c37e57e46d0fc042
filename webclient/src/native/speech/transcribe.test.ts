import { describe, expect, it, vi } from 'vitest';
import { memoryStore } from '../../core/storage';
import { SILENCE_TEXT } from './prepare';
import {
  TRANSCRIBE_FAILED,
  TRANSCRIPT_CACHE_KEY,
  transcribeRecording,
  type DecodedAudio,
  type TranscribeDeps,
} from './transcribe';

function tone(seconds: number, amplitude: number, rate: number): Float32Array {
  const x = new Float32Array(Math.round(seconds * rate));
  for (let i = 0; i < x.length; i++) x[i] = amplitude * Math.sin((2 * Math.PI * 200 * i) / rate);
  return x;
}

// 30 s of speech-level sound at 48 kHz stereo: three chunks at 16 kHz.
const long: DecodedAudio = { sampleRate: 48000, channels: [tone(30, 0.3, 48000), tone(30, 0.3, 48000)] };
const silent: DecodedAudio = { sampleRate: 48000, channels: [new Float32Array(48000)] };

function deps(audio: DecodedAudio, over: Partial<TranscribeDeps> = {}) {
  const invoke = vi.fn();
  const post = vi.fn();
  const d: TranscribeDeps = {
    decode: () => Promise.resolve(audio),
    invoke: invoke as unknown as TranscribeDeps['invoke'],
    post: post as unknown as TranscribeDeps['post'],
    storage: memoryStore(),
    ...over,
  };
  return { d, invoke, post };
}

const rec = { id: 'm1', bytes: new ArrayBuffer(8), kind: 'voice_message' };

describe('transcribeRecording', () => {
  it('sends each chunk to the host in order and joins what came back', async () => {
    const { d, invoke, post } = deps(long);
    invoke
      .mockResolvedValueOnce('первый кусок.')
      .mockRejectedValueOnce(new Error('Не удалось распознать речь через облачный STT'))
      .mockResolvedValueOnce(SILENCE_TEXT);
    expect(await transcribeRecording(d, rec)).toBe('Первый кусок.');
    expect(invoke).toHaveBeenCalledTimes(3);
    const [command, args] = invoke.mock.calls[0] as [string, Record<string, unknown>];
    expect(command).toBe('transcribe_pcm_l16');
    expect(args).toMatchObject({ sampleRate: 16000, lang: 'ru-RU' });
    // About 10.5 s of 16-bit samples at 16 kHz: the first cut.
    const bytes = atob(args.pcmBase64 as string).length;
    expect(bytes / 2 / 16000).toBeGreaterThan(9);
    expect(bytes / 2 / 16000).toBeLessThan(12.8);
    expect(post).not.toHaveBeenCalled();
  });

  it('falls back to the service when no chunk reached the host, or there is no host', async () => {
    for (const withHost of [true, false]) {
      const { d, invoke, post } = deps(long, withHost ? {} : { invoke: null });
      invoke.mockRejectedValue(new Error('Command transcribe_pcm_l16 not found'));
      post
        .mockResolvedValueOnce({ text: 'раз' })
        .mockResolvedValueOnce({ text: '' })
        .mockResolvedValueOnce({ text: 'два' });
      expect(await transcribeRecording(d, rec)).toBe('Раз два.');
      expect(post).toHaveBeenCalledTimes(3);
      const [path, body] = post.mock.calls[0] as [string, Record<string, unknown>];
      expect(path).toBe('/api/v1/voice/transcribe');
      expect(body).toMatchObject({ sample_rate: 16000, lang: 'ru-RU', kind: 'voice_message' });
      expect(body.duration_sec as number).toBeGreaterThan(9);
    }
  });

  it('says so when the service fails too', async () => {
    const { d, post } = deps(long, { invoke: null });
    post.mockRejectedValue(new Error('offline'));
    await expect(transcribeRecording(d, rec)).rejects.toThrow(TRANSCRIBE_FAILED);
    expect(d.storage.getItem(TRANSCRIPT_CACHE_KEY)).toBeNull();
  });

  it('answers silence without sending anything, and remembers transcripts', async () => {
    const { d, invoke, post } = deps(silent);
    expect(await transcribeRecording(d, rec)).toBe(SILENCE_TEXT);
    expect(invoke).not.toHaveBeenCalled();
    expect(post).not.toHaveBeenCalled();

    const again = deps(long, { storage: d.storage });
    expect(await transcribeRecording(again.d, rec)).toBe(SILENCE_TEXT);
    expect(again.invoke).not.toHaveBeenCalled();
    expect(JSON.parse(d.storage.getItem(TRANSCRIPT_CACHE_KEY) ?? '{}')).toEqual({ m1: SILENCE_TEXT });
  });
});
