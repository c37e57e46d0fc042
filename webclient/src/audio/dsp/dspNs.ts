// Classic spectral noise suppressor: decision-directed Wiener gains over a tracked noise floor,
// with voicing detection so speech keeps a high gain floor, and a short look-ahead that lets
// isolated clicks be damped unless speech follows.

import { Fft } from './fft';
import { FloatFifo } from './fifo';

export const NS_N = 512;
export const NS_HOP = 128;
export const NS_LOOKAHEAD_HOPS = 6;
export const NS_DELAY = NS_N - NS_HOP + NS_LOOKAHEAD_HOPS * NS_HOP;
const BINS = NS_N / 2 + 1;

interface HeldHop {
  samples: Float32Array;
  click: boolean;
  speech: boolean;
}

export interface FrameFlags {
  speech: boolean;
  click: boolean;
  voiced: boolean;
  flatness: number;
  snr: number;
}

export class DspNsCore {
  strength: number;
  private readonly fft = new Fft(NS_N);
  private readonly window = new Float64Array(NS_N);
  private readonly olaNorm = new Float64Array(NS_HOP);
  private readonly inBuf = new Float64Array(NS_N);
  private inFill = 0; // new samples since the last analysis step
  private readonly ola = new Float64Array(NS_N);
  private readonly re = new Float64Array(NS_N);
  private readonly im = new Float64Array(NS_N);
  private readonly power = new Float64Array(BINS);
  private readonly noise = new Float64Array(BINS);
  private readonly xi = new Float64Array(BINS);
  private readonly gain = new Float64Array(BINS);
  private readonly raw = new Float64Array(BINS);
  private readonly spread = new Float64Array(BINS);
  private noiseRms = 0;
  private initialised = false;
  private hang = 0;
  private readonly hangFrames: number;
  private readonly minLag: number;
  private readonly maxLag: number;
  private readonly held: HeldHop[] = [];
  private readonly spare: Float32Array[] = [];
  private readonly out = new FloatFifo(4096);
  private readonly pending = new Float32Array(NS_HOP);
  lastFlags: FrameFlags = { speech: false, click: false, voiced: false, flatness: 1, snr: 0 };

  constructor(sampleRate: number, strength = 0.7) {
    this.strength = strength;
    for (let i = 0; i < NS_N; i++) this.window[i] = 0.5 - 0.5 * Math.cos((2 * Math.PI * i) / NS_N);
    for (let j = 0; j < NS_HOP; j++) {
      let s = 0;
      for (let k = j; k < NS_N; k += NS_HOP) s += this.window[k]! ** 2;
      this.olaNorm[j] = s;
    }
    this.gain.fill(1);
    this.hangFrames = Math.round((0.2 * sampleRate) / NS_HOP);
    this.minLag = Math.max(8, Math.floor(sampleRate / 320));
    this.maxLag = Math.min(NS_N - 4, Math.floor(sampleRate / 80));
    for (let i = 0; i < NS_LOOKAHEAD_HOPS; i++) {
      this.held.push({ samples: new Float32Array(NS_HOP), click: false, speech: false });
    }
  }

  process(input: Float32Array | undefined, output: Float32Array): void {
    const n = output.length;
    for (let i = 0; i < n; i++) {
      // shift happens per hop, so write at the tail position of the analysis buffer
      this.pending[this.inFill++] = input ? input[i]! : 0;
      if (this.inFill === NS_HOP) {
        this.inFill = 0;
        this.inBuf.copyWithin(0, NS_HOP);
        for (let k = 0; k < NS_HOP; k++) this.inBuf[NS_N - NS_HOP + k] = this.pending[k]!;
        this.step();
      }
    }
    const got = this.out.pull(output, 0, n);
    if (got < n) output.fill(0, got);
  }

  private step(): void {
    const N = NS_N;
    const re = this.re;
    const im = this.im;
    const x = this.inBuf;
    let sumSq = 0;
    let peak = 0;
    for (let i = 0; i < N; i++) {
      const v = x[i]!;
      sumSq += v * v;
      const a = v < 0 ? -v : v;
      if (a > peak) peak = a;
      re[i] = v * this.window[i]!;
      im[i] = 0;
    }
    const rms = Math.sqrt(sumSq / N);
    this.fft.transform(re, im);
    let logSum = 0;
    let magSum = 0;
    for (let k = 0; k < BINS; k++) {
      const r = re[k]!;
      const m = im[k]!;
      const mag = Math.sqrt(r * r + m * m) / N;
      this.power[k] = mag * mag;
      logSum += Math.log(mag + 1e-12);
      magSum += mag;
    }
    const flatness = magSum > 0 ? Math.exp(logSum / BINS) / (magSum / BINS + 1e-12) : 1;
    const crest = rms > 0 ? peak / rms : 0;
    if (!this.initialised) {
      this.noise.set(this.power);
      this.noiseRms = rms;
      this.initialised = true;
    }
    const voiced = this.isVoiced(sumSq);
    const snr = this.noiseRms > 1e-9 ? rms / this.noiseRms : rms > 1e-9 ? 1e9 : 0;
    const speech = voiced || (snr > 2.4 && flatness < 0.62) || (snr > 3.2 && flatness < 0.8);
    const click = !speech && this.hang === 0 && flatness > 0.7 && crest > 7 && snr > 2.5;
    if (speech) this.hang = this.hangFrames;
    else if (this.hang > 0) this.hang -= 1;
    const active = speech || this.hang > 0;
    this.lastFlags = { speech, click, voiced, flatness, snr };

    // Noise floor per bin.
    for (let k = 0; k < BINS; k++) {
      const p = this.power[k]!;
      const nz = this.noise[k]!;
      if (active) {
        if (p < nz) this.noise[k] = 0.85 * nz + 0.15 * p;
      } else {
        this.noise[k] = p < nz ? 0.55 * nz + 0.45 * p : 0.985 * nz + 0.015 * p;
      }
    }
    if (speech) this.noiseRms *= 0.999;
    else this.noiseRms = 0.96 * this.noiseRms + 0.04 * rms;

    // Gains.
    const s = this.strength;
    const g = this.gain;
    if (s <= 0.001) {
      g.fill(1);
      this.xi.fill(0);
    } else {
      const over = 1 + 2.1 * s;
      const floor = active ? Math.max(0.42, 0.22 - 0.12 * s) : 0.2 - 0.13 * s;
      const raw = this.raw;
      for (let k = 0; k < BINS; k++) {
        const post = this.power[k]! / Math.max(this.noise[k]!, 1e-20) - 1;
        const gp = g[k]!;
        const xi = 0.93 * gp * gp * this.xi[k]! + 0.07 * (post > 0 ? post : 0);
        this.xi[k] = xi;
        raw[k] = Math.max(floor, Math.min(1, xi / (over + xi)));
      }
      const sp = this.spread;
      sp[0] = raw[0]!;
      sp[BINS - 1] = raw[BINS - 1]!;
      for (let k = 1; k < BINS - 1; k++) sp[k] = 0.25 * raw[k - 1]! + 0.5 * raw[k]! + 0.25 * raw[k + 1]!;
      const attack = active ? 0.72 : 0.35;
      const release = 0.18;
      for (let k = 0; k < BINS; k++) {
        const prev = g[k]!;
        const target = sp[k]!;
        g[k] = prev + (target > prev ? attack : release) * (target - prev);
      }
    }

    // Synthesis.
    for (let k = 0; k < BINS; k++) {
      const gk = g[k]!;
      re[k] = re[k]! * gk;
      im[k] = im[k]! * gk;
      if (k > 0 && k < N / 2) {
        re[N - k] = re[N - k]! * gk;
        im[N - k] = im[N - k]! * gk;
      }
    }
    this.fft.transform(re, im, true);
    const ola = this.ola;
    for (let i = 0; i < N; i++) ola[i] = ola[i]! + (re[i]! / N) * this.window[i]!;
    const hop = this.spare.pop() ?? new Float32Array(NS_HOP);
    for (let j = 0; j < NS_HOP; j++) hop[j] = ola[j]! / this.olaNorm[j]!;
    ola.copyWithin(0, NS_HOP);
    ola.fill(0, N - NS_HOP);

    // Look-ahead: release the oldest held hop, damping a click unless speech follows it.
    this.held.push({ samples: hop, click, speech });
    const released = this.held.shift()!;
    if (released.click && s > 0.001 && !this.held.some((h) => h.speech)) {
      const r = released.samples;
      for (let j = 0; j < NS_HOP; j++) r[j] = r[j]! * 0.4;
    }
    this.out.push(released.samples);
    this.spare.push(released.samples);
  }

  /** Pitch search on every second sample of the frame, over every second lag. */
  private isVoiced(energy: number): boolean {
    if (energy < 1e-6) return false;
    const x = this.inBuf;
    const N = NS_N;
    let e2 = 0;
    for (let i = 0; i < N; i += 2) e2 += x[i]! * x[i]!;
    if (e2 <= 0) return false;
    let best = 0;
    for (let lag = this.minLag; lag <= this.maxLag; lag += 2) {
      let acc = 0;
      const end = N - lag;
      for (let i = 0; i < end; i += 2) acc += x[i]! * x[i + lag]!;
      if (acc > best) best = acc;
    }
    return best / e2 > 0.28;
  }
}
