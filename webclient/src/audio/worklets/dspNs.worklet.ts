// "ct-dsp-ns": the classic spectral suppressor, strength 0..1 as a control-rate parameter.

import { DspNsCore } from '../dsp/dspNs';
import { fanOut } from './common';

class DspNsProcessor extends AudioWorkletProcessor {
  static parameterDescriptors: AudioParamDescriptor[] = [
    { name: 'strength', defaultValue: 0.7, minValue: 0, maxValue: 1, automationRate: 'k-rate' },
  ];
  private readonly core = new DspNsCore(sampleRate, 0.7);

  process(
    inputs: Float32Array[][],
    outputs: Float32Array[][],
    params: Record<string, Float32Array>,
  ): boolean {
    const out = outputs[0]?.[0];
    if (!out) return true;
    const s = params.strength?.[0];
    if (s !== undefined && Number.isFinite(s)) this.core.strength = Math.min(1, Math.max(0, s));
    this.core.process(inputs[0]?.[0], out);
    fanOut(outputs);
    return true;
  }
}

registerProcessor('ct-dsp-ns', DspNsProcessor);
