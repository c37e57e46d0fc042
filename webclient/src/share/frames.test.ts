import { describe, expect, it } from 'vitest';
import { LatestOnlyQueue, messageBytes, PcmClock, pcmBlock } from './frames';

function deferred() {
  let resolve!: () => void;
  const promise = new Promise<void>((r) => (resolve = r));
  return { promise, resolve };
}

describe('channel message bytes', () => {
  const backing = new Uint8Array([9, 1, 2, 3, 9]);
  it.each([
    ['array buffer', new Uint8Array([1, 2, 3]).buffer, [1, 2, 3]],
    ['typed view uses only its own bytes', backing.subarray(1, 4), [1, 2, 3]],
    ['float view', new Float32Array([0]), [0, 0, 0, 0]],
    ['plain array', [1, 2, 255], [1, 2, 255]],
  ])('%s', (_n, m, want) => {
    expect([...(messageBytes(m) ?? [])]).toEqual(want);
  });
  it.each([
    ['text', 'abc'],
    ['object', { a: 1 }],
    ['null', null],
    ['array with a non-byte', [1, 256]],
  ])('%s is ignored', (_n, m) => {
    expect(messageBytes(m)).toBeNull();
  });
});

describe('PCM blocks', () => {
  it('reads little-endian stereo floats and drops a partial trailing frame', () => {
    const f = new Float32Array([0.5, -0.25, 1, -1]);
    const bytes = new Uint8Array(f.byteLength + 3);
    bytes.set(new Uint8Array(f.buffer));
    expect([...(pcmBlock(bytes) ?? [])]).toEqual([0.5, -0.25, 1, -1]);
  });

  it('skips a block without a whole frame', () => {
    expect(pcmBlock(new Uint8Array(7))).toBeNull();
    expect(pcmBlock(new Uint8Array(0))).toBeNull();
  });

  it('reads a block that starts inside a larger buffer', () => {
    const buf = new ArrayBuffer(12);
    new DataView(buf).setFloat32(4, 0.75, true);
    new DataView(buf).setFloat32(8, -0.5, true);
    expect([...(pcmBlock(new Uint8Array(buf, 4, 8)) ?? [])]).toEqual([0.75, -0.5]);
  });

  it('stamps blocks from the first block time plus the frames written', () => {
    let now = 5_000_000;
    const clock = new PcmClock(() => now);
    expect(clock.next(960)).toBe(5_000_000);
    now = 9_999_999; // arrival jitter does not move the stamps
    expect(clock.next(960)).toBe(5_020_000);
    expect(clock.next(7)).toBe(5_040_000);
    expect(clock.next(960)).toBe(5_040_146);
  });
});

describe('latest-only queue', () => {
  it('decodes the newest of ten frames that arrive during one decode and drops nine', async () => {
    const done: number[] = [];
    const gates: ReturnType<typeof deferred>[] = [];
    const q = new LatestOnlyQueue<number>(async (n) => {
      const g = deferred();
      gates.push(g);
      await g.promise;
      done.push(n);
    });
    q.push(0);
    for (let i = 1; i <= 10; i++) q.push(i);
    gates[0]!.resolve();
    await Promise.resolve();
    await Promise.resolve();
    await new Promise((r) => setTimeout(r, 0));
    gates[1]!.resolve();
    await new Promise((r) => setTimeout(r, 0));
    expect(done).toEqual([0, 10]);
    expect(q.dropped).toBe(9);
  });

  it('skips a failing decode and goes on with the next frame', async () => {
    const errors: unknown[] = [];
    const seen: number[] = [];
    const q = new LatestOnlyQueue<number>(
      async (n) => {
        seen.push(n);
        if (n === 1) throw new Error('bad jpeg');
      },
      (e) => errors.push(e),
    );
    q.push(1);
    await new Promise((r) => setTimeout(r, 0));
    q.push(2);
    await new Promise((r) => setTimeout(r, 0));
    expect(seen).toEqual([1, 2]);
    expect(errors).toHaveLength(1);
  });

  it('hands nothing more to the worker after close', async () => {
    const seen: number[] = [];
    let release!: () => void;
    const q = new LatestOnlyQueue<number>(async (n) => {
      seen.push(n);
      if (n === 1) await new Promise<void>((r) => (release = r));
    });
    q.push(1);
    q.push(2);
    q.close();
    release();
    await new Promise((r) => setTimeout(r, 0));
    q.push(3);
    await new Promise((r) => setTimeout(r, 0));
    expect(seen).toEqual([1]);
  });
});
