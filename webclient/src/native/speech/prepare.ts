// Turning a decoded recording into what the recogniser takes: one channel at 16 kHz, level
// brought up when it is quiet, cut into at most six chunks at quiet moments, each chunk as 16-bit
// little-endian PCM in base64.

export const TARGET_RATE = 16000;
export const SILENCE_TEXT = '[Без речи / тишина]';
export const MAX_CHUNKS = 6;

const MIN_SECONDS = 0.2;
const MIN_RMS = 0.0025;
const MIN_PEAK = 0.01;
const QUIET_PEAK = 0.6;
const MAX_GAIN = 6;
const CUT_WHEN_OVER_S = 12;
const CUT_FROM_S = 9;
const CUT_TO_S = 12.8;
const CUT_WINDOW_S = 0.1;
const CUT_STEP_S = 0.025;

function energy(x: Float32Array): number {
  let e = 0;
  for (let i = 0; i < x.length; i++) e += x[i]! * x[i]!;
  return e;
}

/**
 * One channel out of many: L - R when the side carries over 2.5 times the energy of the mid
 * (a microphone pair wired in opposite phase), one channel alone when it has over 8 times the
 * other's energy (the other is dead), otherwise the average of all channels.
 */
export function mixToMono(channels: readonly Float32Array[]): Float32Array {
  const [first, second] = channels;
  if (!first) return new Float32Array(0);
  if (!second) return Float32Array.from(first);
  const n = Math.min(...channels.map((c) => c.length));
  if (channels.length === 2) {
    const l = first;
    const r = second;
    const side = new Float32Array(n);
    const mid = new Float32Array(n);
    for (let i = 0; i < n; i++) {
      side[i] = l[i]! - r[i]!;
      mid[i] = l[i]! + r[i]!;
    }
    if (energy(side) > 2.5 * energy(mid)) return side;
    const el = energy(l.subarray(0, n));
    const er = energy(r.subarray(0, n));
    if (el > 8 * er) return Float32Array.from(l.subarray(0, n));
    if (er > 8 * el) return Float32Array.from(r.subarray(0, n));
  }
  const out = new Float32Array(n);
  for (const c of channels) for (let i = 0; i < n; i++) out[i]! += c[i]!;
  for (let i = 0; i < n; i++) out[i]! /= channels.length;
  return out;
}

/** Linear interpolation between neighbouring samples. */
export function resampleLinear(x: Float32Array, from: number, to: number): Float32Array {
  if (from === to || x.length === 0) return Float32Array.from(x);
  const step = from / to;
  const n = Math.floor((x.length - 1) / step) + 1;
  const out = new Float32Array(n);
  for (let i = 0; i < n; i++) {
    const pos = i * step;
    const j = Math.floor(pos);
    const a = x[j]!;
    const b = x[j + 1] ?? a;
    out[i] = a + (b - a) * (pos - j);
  }
  return out;
}

export function removeMean(x: Float32Array): Float32Array {
  if (x.length === 0) return x;
  let sum = 0;
  for (let i = 0; i < x.length; i++) sum += x[i]!;
  const mean = sum / x.length;
  const out = new Float32Array(x.length);
  for (let i = 0; i < x.length; i++) out[i] = x[i]! - mean;
  return out;
}

export function levels(x: Float32Array): { rms: number; peak: number } {
  let peak = 0;
  for (let i = 0; i < x.length; i++) peak = Math.max(peak, Math.abs(x[i]!));
  return { rms: x.length ? Math.sqrt(energy(x) / x.length) : 0, peak };
}

/** Too short, or too quiet to hold speech. */
export function isSilent(x: Float32Array, rate = TARGET_RATE): boolean {
  if (x.length < MIN_SECONDS * rate) return true;
  const { rms, peak } = levels(x);
  return rms < MIN_RMS || peak < MIN_PEAK;
}

/** A quiet recording (peak 0.01..0.6) is raised by min(6, 0.8 / peak), clipped to ±1. */
export function normaliseGain(x: Float32Array): Float32Array {
  const { peak } = levels(x);
  if (peak < MIN_PEAK || peak > QUIET_PEAK) return x;
  const gain = Math.min(MAX_GAIN, 0.8 / peak);
  const out = new Float32Array(x.length);
  for (let i = 0; i < x.length; i++) out[i] = Math.max(-1, Math.min(1, x[i]! * gain));
  return out;
}

/** Where to cut a remainder longer than 12 s: the middle of its quietest 100 ms between 9 and 12.8 s. */
export function quietCut(x: Float32Array, rate = TARGET_RATE): number {
  const win = Math.round(CUT_WINDOW_S * rate);
  const step = Math.round(CUT_STEP_S * rate);
  const last = Math.min(Math.round(CUT_TO_S * rate), x.length) - win;
  let best = Math.round(CUT_FROM_S * rate);
  let bestEnergy = Infinity;
  for (let start = Math.round(CUT_FROM_S * rate); start <= last; start += step) {
    const e = energy(x.subarray(start, start + win));
    if (e < bestEnergy) {
      bestEnergy = e;
      best = start;
    }
  }
  return best + Math.floor(win / 2);
}

/** At most six chunks (what lies past the sixth is not sent); silent or too short ones are dropped. */
export function splitChunks(x: Float32Array, rate = TARGET_RATE): Float32Array[] {
  const pieces: Float32Array[] = [];
  let rest = x;
  while (rest.length > 0 && pieces.length < MAX_CHUNKS) {
    if (rest.length > CUT_WHEN_OVER_S * rate) {
      const cut = quietCut(rest, rate);
      pieces.push(rest.subarray(0, cut));
      rest = rest.subarray(cut);
    } else {
      pieces.push(rest);
      rest = new Float32Array(0);
    }
  }
  return pieces.filter((p) => !isSilent(p, rate));
}

/** 16-bit little-endian PCM in standard base64. */
export function pcm16Base64(x: Float32Array): string {
  const bytes = new Uint8Array(x.length * 2);
  const view = new DataView(bytes.buffer);
  for (let i = 0; i < x.length; i++) {
    const s = Math.max(-1, Math.min(1, x[i]!));
    view.setInt16(i * 2, Math.round(s < 0 ? s * 0x8000 : s * 0x7fff), true);
  }
  let text = '';
  for (let i = 0; i < bytes.length; i += 0x8000) {
    text += String.fromCharCode(...bytes.subarray(i, i + 0x8000));
  }
  return btoa(text);
}

/** Chunk texts without trailing sentence punctuation, joined, capitalised, ending in a full stop. */
export function joinTranscripts(texts: readonly string[]): string {
  const parts = texts
    .map((t) =>
      t
        .trim()
        .replace(/[.!?…]+$/u, '')
        .trim(),
    )
    .filter((t) => t.length > 0);
  if (parts.length === 0) return '';
  const joined = parts.join(' ');
  return `${joined.charAt(0).toUpperCase()}${joined.slice(1)}.`;
}
