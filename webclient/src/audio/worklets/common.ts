// Shared by the processors: each renders one mono channel, copied into every other output channel.

export abstract class MonoProcessor extends AudioWorkletProcessor {
  process(
    inputs: Float32Array[][],
    outputs: Float32Array[][],
    params: Record<string, Float32Array>,
  ): boolean {
    const channels = outputs[0];
    const out = channels?.[0];
    if (!channels || !out) return true;
    this.render(inputs[0]?.[0], out, params);
    for (let c = 1; c < channels.length; c++) channels[c]!.set(out);
    return true;
  }

  protected abstract render(
    input: Float32Array | undefined,
    out: Float32Array,
    params: Record<string, Float32Array>,
  ): void;
}
