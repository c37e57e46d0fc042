// "ct-rnnoise-gate": RNNoise on 480-sample frames with its voice-activity gate. The WebAssembly
// bytes arrive in the processor options and are instantiated synchronously here, because a
// worklet cannot fetch.

import { RnnoiseGateCore } from '../dsp/rnnoiseGate';
import { createRnnoise } from '../dsp/rnnoiseWasm';
import { MonoProcessor } from './common';

interface Options {
  wasm?: ArrayBuffer;
  gate?: boolean;
}

class RnnoiseGateProcessor extends MonoProcessor {
  private readonly core: RnnoiseGateCore;

  constructor(options: AudioWorkletNodeOptions) {
    super(options);
    const opts = (options.processorOptions ?? {}) as Options;
    this.core = new RnnoiseGateCore({ sampleRate, gate: opts.gate === true });
    try {
      if (!(opts.wasm instanceof ArrayBuffer)) throw new Error('rnnoise wasm missing');
      this.core.attach(createRnnoise(opts.wasm));
      this.port.postMessage({ type: 'ready' });
    } catch (e) {
      this.port.postMessage({ type: 'error', message: e instanceof Error ? e.message : String(e) });
    }
    this.port.onmessage = (ev) => {
      if (ev.data === 'destroy' || (ev.data as { type?: string } | null)?.type === 'destroy')
        this.core.destroy();
    };
  }

  protected render(input: Float32Array | undefined, out: Float32Array): void {
    this.core.process(input, out);
  }
}

registerProcessor('ct-rnnoise-gate', RnnoiseGateProcessor);
