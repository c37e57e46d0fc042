// The microphone chain's assets: worklet scripts (each a separate bundle), the RNNoise binary and,
// when the DeepFilterNet3 runtime and model were found in vendor/deepfilternet3/ at build time,
// those too. Every fetch is cached for the life of the page; a failed one is retried next time.

import rnnoiseWasmUrl from '@jitsi/rnnoise-wasm/dist/rnnoise.wasm?url';
import dfnWorkletUrl from './worklets/dfn.worklet.ts?worker&url';
import dspNsWorkletUrl from './worklets/dspNs.worklet.ts?worker&url';
import pitchWorkletUrl from './worklets/pitchShift.worklet.ts?worker&url';
import rnnoiseWorkletUrl from './worklets/rnnoiseGate.worklet.ts?worker&url';

const vendor = import.meta.glob<string>('/vendor/deepfilternet3/*.{wasm,gz}', {
  query: '?url',
  import: 'default',
  eager: true,
});
const vendorGlue = import.meta.glob('/vendor/deepfilternet3/df.js');

function vendorUrl(test: (name: string) => boolean): string | null {
  for (const [path, url] of Object.entries(vendor)) if (test(path.split('/').pop() ?? '')) return url;
  return null;
}

const dfnWasmUrl = vendorUrl((n) => n.endsWith('.wasm'));
const dfnModelUrl = vendorUrl((n) => n.endsWith('.tar.gz') || n.endsWith('.gz'));

export const WORKLETS = {
  rnnoise: rnnoiseWorkletUrl,
  dsp: dspNsWorkletUrl,
  pitch: pitchWorkletUrl,
  dfn: dfnWorkletUrl,
} as const;

/** What the chain needs; tests hand in their own. */
export interface AudioAssets {
  readonly dfnBundled: boolean;
  worklet(kind: keyof typeof WORKLETS): string;
  rnnoiseWasm(): Promise<ArrayBuffer>;
  dfnModule(): Promise<WebAssembly.Module>;
  dfnModel(): Promise<ArrayBuffer>;
}

function cached<T>(load: () => Promise<T>): () => Promise<T> {
  let p: Promise<T> | null = null;
  return () => {
    if (!p) {
      p = load().catch((e: unknown) => {
        p = null;
        throw e;
      });
    }
    return p;
  };
}

async function fetchBytes(url: string | null, what: string): Promise<ArrayBuffer> {
  if (!url) throw new Error(what);
  let res: Response;
  try {
    res = await fetch(url);
  } catch {
    throw new Error(what);
  }
  if (!res.ok) throw new Error(what);
  return res.arrayBuffer();
}

export const bundledAssets: AudioAssets = {
  dfnBundled: dfnWasmUrl !== null && dfnModelUrl !== null && Object.keys(vendorGlue).length > 0,
  worklet: (kind) => WORKLETS[kind],
  rnnoiseWasm: cached(() => fetchBytes(rnnoiseWasmUrl, 'rnnoise wasm')),
  dfnModule: cached(async () => WebAssembly.compile(await fetchBytes(dfnWasmUrl, 'dfn wasm'))),
  dfnModel: cached(() => fetchBytes(dfnModelUrl, 'dfn model')),
};

const added = new WeakMap<BaseAudioContext, Map<string, Promise<void>>>();

/** Adds a worklet script to a context once; a failure is retried on the next call. */
export function addWorkletOnce(ctx: BaseAudioContext, url: string): Promise<void> {
  let m = added.get(ctx);
  if (!m) {
    m = new Map();
    added.set(ctx, m);
  }
  let p = m.get(url);
  if (!p) {
    p = ctx.audioWorklet.addModule(url).catch((e: unknown) => {
      m.delete(url);
      throw e;
    });
    m.set(url, p);
  }
  return p;
}
