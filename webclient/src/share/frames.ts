// Turning the host's channel messages into pictures and sound: the bytes of a message, a queue that
// decodes one picture at a time and keeps only the newest waiting one, and the framing and time
// stamps of the 48 kHz stereo float blocks.

/**
 * The bytes of a channel message: an array buffer, a typed array view (only its own bytes) or a
 * plain array of byte values; anything else is null.
 */
export function messageBytes(m: unknown): Uint8Array | null {
  if (m instanceof ArrayBuffer) return new Uint8Array(m);
  if (ArrayBuffer.isView(m)) return new Uint8Array(m.buffer, m.byteOffset, m.byteLength);
  if (Array.isArray(m)) {
    const out = new Uint8Array(m.length);
    for (let i = 0; i < m.length; i++) {
      const v: unknown = m[i];
      if (typeof v !== 'number' || !Number.isInteger(v) || v < 0 || v > 255) return null;
      out[i] = v;
    }
    return out;
  }
  return null;
}

export const SAMPLE_RATE = 48_000;
export const CHANNELS = 2;
const BYTES_PER_FRAME = 8;

/**
 * One interleaved stereo block: 32-bit little-endian floats, frames = bytes / 8 (trailing bytes
 * dropped). Null for a block without a whole frame.
 */
export function pcmBlock(bytes: Uint8Array): Float32Array | null {
  const frames = Math.floor(bytes.byteLength / BYTES_PER_FRAME);
  if (frames === 0) return null;
  const out = new Float32Array(frames * CHANNELS);
  const view = new DataView(bytes.buffer, bytes.byteOffset, frames * BYTES_PER_FRAME);
  for (let i = 0; i < out.length; i++) out[i] = view.getFloat32(i * 4, true);
  return out;
}

/**
 * Time stamps of consecutive blocks: the wall time of the first block plus the frames written so far,
 * so that the sound plays at its own rate whatever the arrival jitter.
 */
export class PcmClock {
  private startUs: number | null = null;
  private frames = 0;
  constructor(private readonly nowUs: () => number) {}

  /** The stamp of the next block of `frames` frames, in microseconds. */
  next(frames: number): number {
    if (this.startUs === null) this.startUs = this.nowUs();
    const ts = this.startUs + Math.round((this.frames * 1_000_000) / SAMPLE_RATE);
    this.frames += frames;
    return ts;
  }
}

/**
 * Decodes one item at a time; while one is being worked on only the newest arriving item waits and
 * older waiting items are dropped (and counted). A slow decoder therefore skips pictures instead of
 * building a backlog. After close() nothing more is handed to the worker.
 */
export class LatestOnlyQueue<T> {
  private busy = false;
  private waiting: { item: T } | null = null;
  private closed = false;
  dropped = 0;

  constructor(
    private readonly work: (item: T) => Promise<void>,
    private readonly onError: (e: unknown) => void = () => undefined,
  ) {}

  push(item: T): void {
    if (this.closed) return;
    if (this.busy) {
      if (this.waiting) this.dropped += 1;
      this.waiting = { item };
      return;
    }
    void this.run(item);
  }

  private async run(item: T): Promise<void> {
    this.busy = true;
    let next: T | null = item;
    while (next !== null && !this.closed) {
      try {
        await this.work(next);
      } catch (e) {
        this.onError(e);
      }
      next = this.waiting ? this.waiting.item : null;
      this.waiting = null;
    }
    this.busy = false;
  }

  get isClosed(): boolean {
    return this.closed;
  }

  close(): void {
    this.closed = true;
    this.waiting = null;
  }
}
