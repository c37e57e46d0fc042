// Deterministic test and benchmark signals.

export function sine(freq: number, rate: number, n: number, amp = 0.5, phase = 0): Float32Array {
  const out = new Float32Array(n);
  for (let i = 0; i < n; i++) out[i] = amp * Math.sin((2 * Math.PI * freq * i) / rate + phase);
  return out;
}

/** xorshift white noise in -amp..amp, the same for every run. */
export function noise(n: number, amp = 0.1, seed = 12345): Float32Array {
  const out = new Float32Array(n);
  let s = seed >>> 0 || 1;
  for (let i = 0; i < n; i++) {
    s ^= s << 13;
    s >>>= 0;
    s ^= s >>> 17;
    s ^= s << 5;
    s >>>= 0;
    out[i] = ((s / 0xffffffff) * 2 - 1) * amp;
  }
  return out;
}

/** A voiced, vowel-like signal: a 140 Hz fundamental with decaying harmonics. */
export function voiced(rate: number, n: number, amp = 0.3): Float32Array {
  const out = new Float32Array(n);
  for (let h = 1; h <= 12; h++) {
    const a = amp / h;
    for (let i = 0; i < n; i++) out[i] = out[i]! + a * Math.sin((2 * Math.PI * 140 * h * i) / rate);
  }
  return out;
}

export function add(a: Float32Array, b: Float32Array): Float32Array {
  return a.map((v, i) => v + (b[i] ?? 0));
}

export function energy(x: Float32Array, from = 0, to = x.length): number {
  let s = 0;
  for (let i = from; i < to; i++) s += x[i]! * x[i]!;
  return s;
}

/** Runs a block processor over a whole signal in quanta of `q` samples. */
export function runBlocks(
  signal: Float32Array,
  q: number,
  process: (input: Float32Array, output: Float32Array) => void,
): Float32Array {
  const out = new Float32Array(signal.length);
  for (let at = 0; at < signal.length; at += q) {
    const end = Math.min(signal.length, at + q);
    const o = new Float32Array(end - at);
    process(signal.subarray(at, end), o);
    out.set(o, at);
  }
  return out;
}
