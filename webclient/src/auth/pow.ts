// Guest sign-in's proof of work: the smallest n for which SHA-256("<challenge>:<n>") starts with at
// least `difficulty` zero bits. Hashing is synchronous so a worker can run it in a tight loop.

const K = new Uint32Array([
  0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5, 0xd807aa98,
  0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174, 0xe49b69c1, 0xefbe4786,
  0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da, 0x983e5152, 0xa831c66d, 0xb00327c8,
  0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967, 0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13,
  0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85, 0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819,
  0xd6990624, 0xf40e3585, 0x106aa070, 0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a,
  0x5b9cca4f, 0x682e6ff3, 0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7,
  0xc67178f2,
]);

const W = new Uint32Array(64);
const H = new Uint32Array(8);

/** Hashes `len` bytes of `buf`; `buf` must have room for the padding (len + 72 bytes). */
function digestInPlace(buf: Uint8Array, len: number, out: Uint8Array): void {
  const total = ((len + 9 + 63) >> 6) << 6;
  buf[len] = 0x80;
  buf.fill(0, len + 1, total);
  const view = new DataView(buf.buffer, buf.byteOffset, total);
  const bitLen = len * 8;
  view.setUint32(total - 8, Math.floor(bitLen / 0x100000000));
  view.setUint32(total - 4, bitLen >>> 0);
  H.set([0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a, 0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19]);
  for (let off = 0; off < total; off += 64) {
    for (let i = 0; i < 16; i++) W[i] = view.getUint32(off + i * 4);
    for (let i = 16; i < 64; i++) {
      const w15 = W[i - 15]!,
        w2 = W[i - 2]!;
      const s0 = ((w15 >>> 7) | (w15 << 25)) ^ ((w15 >>> 18) | (w15 << 14)) ^ (w15 >>> 3);
      const s1 = ((w2 >>> 17) | (w2 << 15)) ^ ((w2 >>> 19) | (w2 << 13)) ^ (w2 >>> 10);
      W[i] = (W[i - 16]! + s0 + W[i - 7]! + s1) | 0;
    }
    let a = H[0]!,
      b = H[1]!,
      c = H[2]!,
      d = H[3]!,
      e = H[4]!,
      f = H[5]!,
      g = H[6]!,
      h = H[7]!;
    for (let i = 0; i < 64; i++) {
      const S1 = ((e >>> 6) | (e << 26)) ^ ((e >>> 11) | (e << 21)) ^ ((e >>> 25) | (e << 7));
      const ch = (e & f) ^ (~e & g);
      const t1 = (h + S1 + ch + K[i]! + W[i]!) | 0;
      const S0 = ((a >>> 2) | (a << 30)) ^ ((a >>> 13) | (a << 19)) ^ ((a >>> 22) | (a << 10));
      const maj = (a & b) ^ (a & c) ^ (b & c);
      const t2 = (S0 + maj) | 0;
      h = g;
      g = f;
      f = e;
      e = (d + t1) | 0;
      d = c;
      c = b;
      b = a;
      a = (t1 + t2) | 0;
    }
    H[0] = (H[0]! + a) | 0;
    H[1] = (H[1]! + b) | 0;
    H[2] = (H[2]! + c) | 0;
    H[3] = (H[3]! + d) | 0;
    H[4] = (H[4]! + e) | 0;
    H[5] = (H[5]! + f) | 0;
    H[6] = (H[6]! + g) | 0;
    H[7] = (H[7]! + h) | 0;
  }
  for (let i = 0; i < 8; i++) {
    const v = H[i]!;
    out[i * 4] = v >>> 24;
    out[i * 4 + 1] = (v >>> 16) & 0xff;
    out[i * 4 + 2] = (v >>> 8) & 0xff;
    out[i * 4 + 3] = v & 0xff;
  }
}

export function sha256(data: Uint8Array): Uint8Array {
  const buf = new Uint8Array(data.length + 72);
  buf.set(data);
  const out = new Uint8Array(32);
  digestInPlace(buf, data.length, out);
  return out;
}

export function leadingZeroBits(digest: Uint8Array): number {
  let bits = 0;
  for (const byte of digest) {
    if (byte === 0) {
      bits += 8;
      continue;
    }
    return bits + Math.clz32(byte) - 24;
  }
  return bits;
}

export const POW_MAX_TRIES = 50_000_000;
export const POW_CHUNK = 2000;
export const POW_FAILED = 'Не удалось пройти проверку';

/** Searches nonces [from, from + count); returns the first that qualifies or -1. */
export function searchNonce(challenge: string, difficulty: number, from: number, count: number): number {
  // The "<challenge>:" prefix is encoded once; each try only writes the decimal digits after it.
  const prefix = new TextEncoder().encode(`${challenge}:`);
  const buf = new Uint8Array(prefix.length + 16 + 72);
  buf.set(prefix);
  const digest = new Uint8Array(32);
  const digits = new Uint8Array(16);
  for (let n = from; n < from + count; n++) {
    let len = 0;
    let v = n;
    do {
      digits[len++] = 48 + (v % 10);
      v = Math.floor(v / 10);
    } while (v > 0);
    for (let i = 0; i < len; i++) buf[prefix.length + i] = digits[len - 1 - i]!;
    digestInPlace(buf, prefix.length + len, digest);
    if (leadingZeroBits(digest) >= difficulty) return n;
  }
  return -1;
}

export interface PowOptions {
  maxTries?: number;
  onProgress?: (tried: number) => void;
  yieldToUi?: () => Promise<void>;
  signal?: AbortSignal;
}

/** Runs the search in chunks, giving control back between chunks. */
export async function solvePow(
  challenge: string,
  difficulty: number,
  opts: PowOptions = {},
): Promise<string> {
  const max = opts.maxTries ?? POW_MAX_TRIES;
  const pause = opts.yieldToUi ?? (() => new Promise<void>((r) => setTimeout(r, 0)));
  for (let from = 0; from < max; from += POW_CHUNK) {
    if (opts.signal?.aborted) throw new Error(POW_FAILED);
    const n = searchNonce(challenge, difficulty, from, Math.min(POW_CHUNK, max - from));
    if (n >= 0) return String(n);
    opts.onProgress?.(from + POW_CHUNK);
    await pause();
  }
  throw new Error(POW_FAILED);
}

export interface PowWorkerRequest {
  challenge: string;
  difficulty: number;
  maxTries?: number;
}

export type PowWorkerMessage =
  { kind: 'progress'; tried: number } | { kind: 'done'; nonce: string } | { kind: 'failed' };

/** Solves in a worker so the interface stays responsive; falls back to the page's own loop. */
export function solvePowOffThread(
  challenge: string,
  difficulty: number,
  onProgress?: (tried: number) => void,
): Promise<string> {
  if (typeof Worker === 'undefined') return solvePow(challenge, difficulty, { onProgress });
  return new Promise<string>((resolve, reject) => {
    let worker: Worker;
    try {
      worker = new Worker(new URL('./pow.worker.ts', import.meta.url), { type: 'module' });
    } catch {
      solvePow(challenge, difficulty, { onProgress }).then(resolve, reject);
      return;
    }
    worker.onmessage = (ev: MessageEvent<PowWorkerMessage>) => {
      const m = ev.data;
      if (m.kind === 'progress') onProgress?.(m.tried);
      else {
        worker.terminate();
        if (m.kind === 'done') resolve(m.nonce);
        else reject(new Error(POW_FAILED));
      }
    };
    worker.onerror = () => {
      worker.terminate();
      solvePow(challenge, difficulty, { onProgress }).then(resolve, reject);
    };
    worker.postMessage({ challenge, difficulty } satisfies PowWorkerRequest);
  });
}
