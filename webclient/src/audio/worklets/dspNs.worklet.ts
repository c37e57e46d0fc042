// "ct-dsp-ns": the classic spectral suppressor, strength 0..1 as a control-rate parameter.

import { DspNsCore } from '../dsp/dspNs';
import { MonoProcessor } from './common';

class DspNsProcessor extends MonoProcessor {
  static parameterDescriptors: AudioParamDescriptor[] = [
    { name: 'strength', defaultValue: 0.7, minValue: 0, maxValue: 1, automationRate: 'k-rate' },
  ];
  private readonly core = new DspNsCore(sampleRate, 0.7);

  protected render(
    input: Float32Array | undefined,
    out: Float32Array,
    params: Record<string, Float32Array>,
  ): void {
    const s = params.strength?.[0];
    if (s !== undefined && Number.isFinite(s)) this.core.strength = Math.min(1, Math.max(0, s));
    this.core.process(input, out);
  }
}

registerProcessor('ct-dsp-ns', DspNsProcessor);
