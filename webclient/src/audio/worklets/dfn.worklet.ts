// The DeepFilterNet processor. The runtime's JavaScript glue is bundled in at build time from
// webclient/vendor/deepfilternet3/ when present; the compiled WebAssembly module and the model
// bytes arrive in the processor options. Without the runtime it reports an error at once, and the
// page falls back to RNNoise.

import { DfnCore, type DfnOptions, type DfnRuntime } from '../dsp/dfn';
import { MonoProcessor } from './common';

interface Glue extends DfnRuntime {
  initSync(arg: { module: WebAssembly.Module } | WebAssembly.Module): unknown;
}

const glues = import.meta.glob<Glue>('/vendor/deepfilternet3/df.js', { eager: true });
const glue: Glue | undefined = Object.values(glues)[0];

interface Options extends DfnOptions {
  module?: WebAssembly.Module;
  model?: ArrayBuffer;
}

class DfnProcessor extends MonoProcessor {
  private readonly core: DfnCore;
  private stopped = false;

  constructor(options: AudioWorkletNodeOptions) {
    super(options);
    const opts = options.processorOptions as Options;
    this.core = new DfnCore(opts, sampleRate, (m) => this.port.postMessage(m));
    this.port.onmessage = (ev) => {
      const d = ev.data as { type?: string; limit?: number } | null;
      if (d?.type === 'dispose') {
        this.core.dispose();
        this.stopped = true;
      } else if (d?.type === 'set-atten-lim' && typeof d.limit === 'number') {
        this.core.setAttenLimit(d.limit);
      }
    };
    try {
      if (!glue) throw new Error('DeepFilterNet runtime is not bundled');
      if (!(opts.module instanceof WebAssembly.Module)) throw new Error('dfn wasm missing');
      if (!(opts.model instanceof ArrayBuffer)) throw new Error('dfn model missing');
      glue.initSync({ module: opts.module });
      this.core.start(glue, new Uint8Array(opts.model));
    } catch (e) {
      this.port.postMessage({ type: 'error', message: e instanceof Error ? e.message : String(e) });
    }
  }

  override process(
    inputs: Float32Array[][],
    outputs: Float32Array[][],
    params: Record<string, Float32Array>,
  ): boolean {
    if (this.stopped) return false;
    return super.process(inputs, outputs, params);
  }

  protected render(input: Float32Array | undefined, out: Float32Array): void {
    this.core.process(input, out);
  }
}

registerProcessor('deepfilternet-processor', DfnProcessor);
