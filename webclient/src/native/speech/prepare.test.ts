import { describe, expect, it } from 'vitest';
import {
  MAX_CHUNKS,
  SILENCE_TEXT,
  isSilent,
  joinTranscripts,
  levels,
  mixToMono,
  normaliseGain,
  pcm16Base64,
  resampleLinear,
  splitChunks,
} from './prepare';

const RATE = 16000;

function tone(seconds: number, amplitude: number, rate = RATE, hz = 220): Float32Array {
  const x = new Float32Array(Math.round(seconds * rate));
  for (let i = 0; i < x.length; i++) x[i] = amplitude * Math.sin((2 * Math.PI * hz * i) / rate);
  return x;
}

function concat(...parts: Float32Array[]): Float32Array {
  const out = new Float32Array(parts.reduce((n, p) => n + p.length, 0));
  let at = 0;
  for (const p of parts) {
    out.set(p, at);
    at += p.length;
  }
  return out;
}

describe('mixToMono', () => {
  const voice = tone(0.5, 0.5);
  const negated = voice.map((v) => -v);
  const whisper = voice.map((v) => v * 0.1);
  it.each([
    ['opposite-phase pair: L - R', [voice, negated], (i: number) => 2 * voice[i]!],
    ['a dead right channel: the left alone', [voice, whisper], (i: number) => voice[i]!],
    ['a dead left channel: the right alone', [whisper, voice], (i: number) => voice[i]!],
    ['a normal pair: the average', [voice, voice.map((v) => v * 0.5)], (i: number) => 0.75 * voice[i]!],
    ['three channels: the average', [voice, voice, negated], (i: number) => voice[i]! / 3],
  ])('%s', (_name, channels, expected) => {
    const mono = mixToMono(channels);
    expect(mono.length).toBe(voice.length);
    for (const i of [1, 17, 400, 7000]) expect(mono[i]).toBeCloseTo(expected(i), 5);
  });
});

describe('resampleLinear', () => {
  it('keeps a ramp a ramp at the new rate', () => {
    const ramp = Float32Array.from({ length: 4800 }, (_, i) => i / 4800);
    const out = resampleLinear(ramp, 48000, RATE);
    expect(out.length).toBe(1600);
    expect(out[100]).toBeCloseTo(300 / 4800, 6);
    const up = resampleLinear(Float32Array.from([0, 1]), 8000, RATE);
    expect(Array.from(up)).toEqual([0, 0.5, 1]);
  });
});

describe('silence and level', () => {
  it.each([
    ['shorter than 0.2 s', tone(0.19, 0.5), true],
    ['0.2 s of speech level', tone(0.2, 0.5), false],
    ['RMS under 0.0025', tone(1, 0.003), true],
    ['a click: peak 0.02 but RMS tiny', concat(Float32Array.from([0.02]), new Float32Array(16000)), true],
    ['quiet but present', tone(1, 0.012), false],
  ])('%s', (_name, x, silent) => expect(isSilent(x)).toBe(silent));

  it.each([
    [0.1, 0.6], // 8x would be needed: capped at 6
    [0.4, 0.8], // raised to 0.8
    [0.7, 0.7], // loud enough: untouched
    [0.005, 0.005], // silence is not raised
  ])('peak %f becomes %f', (peak, after) => {
    expect(levels(normaliseGain(tone(0.5, peak))).peak).toBeCloseTo(after, 3);
  });
});

describe('splitChunks', () => {
  it('cuts in the middle of the quietest 100 ms between 9 and 12.8 s', () => {
    const x = concat(tone(10.3, 0.3), new Float32Array(0.2 * RATE), tone(5, 0.3));
    const chunks = splitChunks(x);
    expect(chunks.length).toBe(2);
    // The silent 200 ms start at 10.3 s; its quietest 100 ms windows all lie inside it.
    expect(chunks[0]!.length / RATE).toBeGreaterThanOrEqual(10.3);
    expect(chunks[0]!.length / RATE).toBeLessThanOrEqual(10.5);
    expect(chunks[0]!.length + chunks[1]!.length).toBe(x.length);
  });

  it('never makes more than six chunks and drops silent ones', () => {
    expect(splitChunks(tone(100, 0.3)).length).toBe(MAX_CHUNKS);
    const withSilence = concat(tone(11, 0.3), new Float32Array(13 * RATE), tone(3, 0.3));
    const chunks = splitChunks(withSilence);
    expect(chunks.every((c) => !isSilent(c))).toBe(true);
    expect(chunks.length).toBe(2);
  });

  it('keeps a recording of 12 s or less whole', () => {
    expect(splitChunks(tone(12, 0.3)).map((c) => c.length)).toEqual([12 * RATE]);
  });
});

describe('pcm16Base64', () => {
  it('writes signed 16-bit little-endian samples', () => {
    const b64 = pcm16Base64(Float32Array.from([0, 1, -1, 0.5, 2]));
    const bytes = Uint8Array.from(atob(b64), (c) => c.charCodeAt(0));
    const view = new DataView(bytes.buffer);
    expect([0, 1, 2, 3, 4].map((i) => view.getInt16(i * 2, true))).toEqual([0, 32767, -32768, 16384, 32767]);
  });
});

describe('joinTranscripts', () => {
  it.each([
    [['привет мир.', 'как дела?'], 'Привет мир как дела.'],
    [['  hello  ', ''], 'Hello.'],
    [['ok!!!'], 'Ok.'],
    [[], ''],
  ])('%j -> %s', (texts, joined) => expect(joinTranscripts(texts)).toBe(joined));
  it('knows the silence answer', () => expect(SILENCE_TEXT).toBe('[Без речи / тишина]'));
});
