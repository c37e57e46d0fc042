// Shared by the processors: copy channel 0 of the first output into its other channels.

export function fanOut(outputs: Float32Array[][]): void {
  const out = outputs[0];
  if (!out || out.length < 2) return;
  const first = out[0]!;
  for (let c = 1; c < out.length; c++) out[c]!.set(first);
}
