// Two-tap granular pitch shifter: two read taps half a grain apart sweep through a delay line
// at the rate set by the pitch ratio, cross-faded with Hann weights that always sum to one.

const BUFFER = 8192;

export class PitchShiftCore {
  ratio: number;
  private readonly buf = new Float32Array(BUFFER);
  private write = 0;
  private phase = 0;
  readonly grain: number;

  constructor(sampleRate: number, ratio = 1) {
    this.grain = Math.max(256, Math.round(sampleRate * 0.04));
    this.ratio = ratio;
  }

  static clampRatio(r: number): number {
    return Number.isFinite(r) ? Math.min(2, Math.max(0.5, r)) : 1;
  }

  private tap(phase: number): number {
    const L = this.grain;
    const delay = phase * L + 1;
    let pos = this.write - delay;
    while (pos < 0) pos += BUFFER;
    const i0 = Math.floor(pos);
    const frac = pos - i0;
    const a = this.buf[i0 % BUFFER]!;
    const b = this.buf[(i0 + 1) % BUFFER]!;
    const w = 0.5 - 0.5 * Math.cos(2 * Math.PI * phase);
    return w * (a + (b - a) * frac);
  }

  process(input: Float32Array | undefined, output: Float32Array, ratio = this.ratio): void {
    const r = PitchShiftCore.clampRatio(ratio);
    const inc = (1 - r) / this.grain;
    for (let i = 0; i < output.length; i++) {
      this.buf[this.write] = input ? input[i]! : 0;
      let p2 = this.phase + 0.5;
      if (p2 >= 1) p2 -= 1;
      output[i] = this.tap(this.phase) + this.tap(p2);
      this.write = this.write + 1 === BUFFER ? 0 : this.write + 1;
      let p = this.phase + inc;
      p -= Math.floor(p);
      this.phase = p;
    }
  }
}
