// A growable ring of samples. Processors push whole blocks and pull what the next quantum needs;
// the storage doubles when a push would overflow, so steady state does not allocate.

export class FloatFifo {
  private buf: Float32Array;
  private head = 0; // read position
  private count = 0;

  constructor(capacity = 1024) {
    this.buf = new Float32Array(Math.max(16, capacity));
  }

  get length(): number {
    return this.count;
  }

  get capacity(): number {
    return this.buf.length;
  }

  private ensure(extra: number): void {
    const need = this.count + extra;
    if (need <= this.buf.length) return;
    let size = this.buf.length;
    while (size < need) size *= 2;
    const next = new Float32Array(size);
    this.peekInto(next, 0, this.count);
    this.buf = next;
    this.head = 0;
  }

  push(src: ArrayLike<number>, start = 0, end = src.length): void {
    const n = end - start;
    if (n <= 0) return;
    this.ensure(n);
    const cap = this.buf.length;
    let w = (this.head + this.count) % cap;
    for (let i = start; i < end; i++) {
      this.buf[w] = src[i]!;
      w = w + 1 === cap ? 0 : w + 1;
    }
    this.count += n;
  }

  pushValue(v: number): void {
    this.ensure(1);
    this.buf[(this.head + this.count) % this.buf.length] = v;
    this.count += 1;
  }

  pushZeros(n: number): void {
    this.ensure(n);
    const cap = this.buf.length;
    let w = (this.head + this.count) % cap;
    for (let i = 0; i < n; i++) {
      this.buf[w] = 0;
      w = w + 1 === cap ? 0 : w + 1;
    }
    this.count += n;
  }

  private peekInto(dst: Float32Array, offset: number, n: number): void {
    const cap = this.buf.length;
    let r = this.head;
    for (let i = 0; i < n; i++) {
      dst[offset + i] = this.buf[r]!;
      r = r + 1 === cap ? 0 : r + 1;
    }
  }

  /** Moves up to n samples into dst[offset..]; returns how many were moved. */
  pull(dst: Float32Array, offset: number, n: number): number {
    const k = Math.min(n, this.count);
    this.peekInto(dst, offset, k);
    this.head = (this.head + k) % this.buf.length;
    this.count -= k;
    return k;
  }

  clear(): void {
    this.head = 0;
    this.count = 0;
  }
}
