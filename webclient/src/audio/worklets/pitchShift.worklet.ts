// "ct-pitch-shift": two-tap granular pitch shifter, ratio 0.5..2.

import { PitchShiftCore } from '../dsp/pitchShift';
import { MonoProcessor } from './common';

class PitchShiftProcessor extends MonoProcessor {
  static parameterDescriptors: AudioParamDescriptor[] = [
    { name: 'ratio', defaultValue: 1, minValue: 0.5, maxValue: 2, automationRate: 'k-rate' },
  ];
  private readonly core = new PitchShiftCore(sampleRate, 1);

  protected render(
    input: Float32Array | undefined,
    out: Float32Array,
    params: Record<string, Float32Array>,
  ): void {
    this.core.process(input, out, params.ratio?.[0] ?? 1);
  }
}

registerProcessor('ct-pitch-shift', PitchShiftProcessor);
