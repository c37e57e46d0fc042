// "ct-pitch-shift": two-tap granular pitch shifter, ratio 0.5..2.

import { PitchShiftCore } from '../dsp/pitchShift';
import { fanOut } from './common';

class PitchShiftProcessor extends AudioWorkletProcessor {
  static parameterDescriptors: AudioParamDescriptor[] = [
    { name: 'ratio', defaultValue: 1, minValue: 0.5, maxValue: 2, automationRate: 'k-rate' },
  ];
  private readonly core = new PitchShiftCore(sampleRate, 1);

  process(
    inputs: Float32Array[][],
    outputs: Float32Array[][],
    params: Record<string, Float32Array>,
  ): boolean {
    const out = outputs[0]?.[0];
    if (!out) return true;
    this.core.process(inputs[0]?.[0], out, params.ratio?.[0] ?? 1);
    fanOut(outputs);
    return true;
  }
}

registerProcessor('ct-pitch-shift', PitchShiftProcessor);
