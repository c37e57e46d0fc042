// Streaming linear resampler. The fractional read position and the last input sample carry over
// between blocks, so a stream cut into arbitrary blocks resamples exactly like one long block.

export class LinearResampler {
  /** input samples advanced per output sample */
  private readonly step: number;
  /** position of the next output sample, relative to the current block (-1 = carried sample) */
  private pos = 0;
  private last = 0;

  constructor(inRate: number, outRate: number) {
    this.step = inRate / outRate;
  }

  /** Resamples one block into `out` (a FIFO-like sink); returns the number of samples written. */
  process(input: ArrayLike<number>, n: number, sink: (v: number) => void): number {
    let written = 0;
    let pos = this.pos;
    const lastIndex = n - 1;
    while (pos <= lastIndex) {
      const i0 = Math.floor(pos);
      const frac = pos - i0;
      const a = i0 < 0 ? this.last : input[i0]!;
      const b = frac === 0 ? a : i0 + 1 <= lastIndex ? input[i0 + 1]! : a;
      sink(a + (b - a) * frac);
      written++;
      pos += this.step;
    }
    if (n > 0) this.last = input[lastIndex]!;
    this.pos = pos - n;
    return written;
  }

  reset(): void {
    this.pos = 0;
    this.last = 0;
  }
}
