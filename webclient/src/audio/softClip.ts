// Soft clipper used by the soundpad mixer and the virtual-microphone route: linear up to 0.7,
// then a tanh knee that never exceeds 0.98, applied after a pre-gain of 1/4 and a 4x expansion.

export function softClipValue(v: number): number {
  const a = Math.abs(v);
  if (a <= 0.7) return v;
  return Math.sign(v) * (0.7 + 0.28 * Math.tanh((a - 0.7) / 0.28));
}

export function softClipCurve(points = 2049): Float32Array<ArrayBuffer> {
  const curve = new Float32Array(points);
  for (let i = 0; i < points; i++) {
    const x = (i / (points - 1)) * 2 - 1;
    curve[i] = softClipValue(4 * x);
  }
  return curve;
}

/** bus gain 1 -> pre-gain 1/4 -> clipper; returns [input, output]. */
export function buildClipChain(ctx: BaseAudioContext): { bus: GainNode; output: WaveShaperNode } {
  const bus = ctx.createGain();
  bus.gain.value = 1;
  const pre = ctx.createGain();
  pre.gain.value = 0.25;
  const shaper = ctx.createWaveShaper();
  shaper.curve = softClipCurve();
  shaper.oversample = '2x';
  bus.connect(pre);
  pre.connect(shaper);
  return { bus, output: shaper };
}
