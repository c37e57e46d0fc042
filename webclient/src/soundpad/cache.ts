// Decoded soundpad audio, fetched and decoded once per sound and kept within a budget: at most a
// number of sounds and of decoded bytes, the least recently played going first. Concurrent requests
// for one sound share one fetch and one decode.

export interface AudioCacheDeps {
  fetch(id: string): Promise<ArrayBuffer>;
  decode(bytes: ArrayBuffer): Promise<AudioBuffer>;
  maxEntries?: number;
  maxBytes?: number;
}

const decodedBytes = (b: AudioBuffer) => b.length * b.numberOfChannels * 4;

export class AudioCache {
  private readonly entries = new Map<string, AudioBuffer>(); // oldest use first
  private readonly pending = new Map<string, Promise<AudioBuffer>>();
  private bytes = 0;
  private readonly maxEntries: number;
  private readonly maxBytes: number;

  constructor(private readonly deps: AudioCacheDeps) {
    this.maxEntries = deps.maxEntries ?? 24;
    this.maxBytes = deps.maxBytes ?? 64 * 1024 * 1024;
  }

  get size(): number {
    return this.entries.size;
  }

  has(id: string): boolean {
    return this.entries.has(id);
  }

  get(id: string): Promise<AudioBuffer> {
    const hit = this.entries.get(id);
    if (hit) {
      this.entries.delete(id);
      this.entries.set(id, hit);
      return Promise.resolve(hit);
    }
    const running = this.pending.get(id);
    if (running) return running;
    const p = this.deps
      .fetch(id)
      .then((bytes) => this.deps.decode(bytes))
      .then((buffer) => {
        // Forgotten meanwhile (deleted, signed out): hand it to this caller, keep nothing.
        if (this.pending.get(id) === p) this.put(id, buffer);
        return buffer;
      })
      .finally(() => {
        if (this.pending.get(id) === p) this.pending.delete(id);
      });
    this.pending.set(id, p);
    return p;
  }

  forget(id: string): void {
    this.pending.delete(id);
    const b = this.entries.get(id);
    if (b) {
      this.bytes -= decodedBytes(b);
      this.entries.delete(id);
    }
  }

  /** Drops every sound not in `ids` (after the library changed). */
  retain(ids: Iterable<string>): void {
    const keep = new Set(ids);
    for (const id of [...this.entries.keys(), ...this.pending.keys()]) if (!keep.has(id)) this.forget(id);
  }

  clear(): void {
    this.retain([]);
  }

  private put(id: string, buffer: AudioBuffer): void {
    this.entries.set(id, buffer);
    this.bytes += decodedBytes(buffer);
    // The newest entry always stays, even when it alone is over the byte budget.
    for (const [old, b] of this.entries) {
      if (this.entries.size <= 1) break;
      if (this.entries.size <= this.maxEntries && this.bytes <= this.maxBytes) break;
      this.bytes -= decodedBytes(b);
      this.entries.delete(old);
    }
  }
}

/** Decodes at the mixer's rate, without holding an audio device open. */
export function decodeAt48k(bytes: ArrayBuffer): Promise<AudioBuffer> {
  const ctx = new OfflineAudioContext(1, 1, 48_000);
  return ctx.decodeAudioData(bytes);
}
