// Our own glue for the RNNoise WebAssembly build: instantiated synchronously from bytes, so it
// can run inside an audio worklet where nothing can be fetched. The build's minified names are
//   imports a.a emscripten_resize_heap, a.b emscripten_memcpy_big;
//   exports c memory, d constructors, f rnnoise_create, g malloc, h rnnoise_destroy, i free,
//           j rnnoise_process_frame(state, out, in) -> voice probability.

import { RNNOISE_FRAME, type FrameDenoiser } from './rnnoiseGate';

interface RnnoiseExports {
  c: WebAssembly.Memory;
  d: () => void;
  f: (model: number) => number;
  g: (bytes: number) => number;
  h: (state: number) => void;
  i: (ptr: number) => void;
  j: (state: number, out: number, input: number) => number;
}

function checkExports(e: WebAssembly.Exports): RnnoiseExports {
  const x = e as unknown as Record<string, unknown>;
  if (!(x.c instanceof WebAssembly.Memory)) throw new Error('rnnoise wasm: no memory export');
  for (const name of ['d', 'f', 'g', 'h', 'i', 'j']) {
    if (typeof x[name] !== 'function') throw new Error(`rnnoise wasm: missing export ${name}`);
  }
  return x as unknown as RnnoiseExports;
}

export function createRnnoise(bytes: ArrayBuffer | Uint8Array): FrameDenoiser {
  let memory: WebAssembly.Memory | null = null;
  const imports = {
    a: {
      a: (requested: number): number => {
        if (!memory) return 0;
        const want = requested >>> 0;
        const have = memory.buffer.byteLength;
        if (want <= have) return 1;
        try {
          memory.grow(Math.ceil((want - have) / 65536));
          return 1;
        } catch {
          return 0;
        }
      },
      b: (dest: number, src: number, num: number): void => {
        new Uint8Array(memory!.buffer).copyWithin(dest, src, src + num);
      },
    },
  };
  const module = new WebAssembly.Module(bytes as BufferSource);
  const instance = new WebAssembly.Instance(module, imports);
  const x = checkExports(instance.exports);
  memory = x.c;
  x.d();
  const state = x.f(0);
  if (!state) throw new Error('rnnoise: create failed');
  const bytesPerFrame = RNNOISE_FRAME * 4;
  const inPtr = x.g(bytesPerFrame);
  const outPtr = x.g(bytesPerFrame);
  if (!inPtr || !outPtr) throw new Error('rnnoise: out of memory');
  let heap = new Float32Array(memory.buffer);
  let alive = true;
  return {
    frameSize: RNNOISE_FRAME,
    processFrame(frame: Float32Array): number {
      if (!alive) return 0;
      if (heap.buffer !== memory!.buffer) heap = new Float32Array(memory!.buffer);
      heap.set(frame, inPtr >> 2);
      const vad = x.j(state, outPtr, inPtr);
      if (heap.buffer !== memory!.buffer) heap = new Float32Array(memory!.buffer);
      frame.set(heap.subarray(outPtr >> 2, (outPtr >> 2) + RNNOISE_FRAME));
      return vad;
    },
    destroy(): void {
      if (!alive) return;
      alive = false;
      x.h(state);
      x.i(inPtr);
      x.i(outPtr);
    },
  };
}
