import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { AudioAssets } from './assets';
import { DfnHealth, MicChain, type ChainEnv } from './chain';
import { FakeContext, FakeNode, FakeWorkletNode } from './fakeWebAudio';
import type { ProcessingPlan } from './plan';
import { until } from '../core/until';

/** The chain as a list of node names from the source to the gain node. */
function path(ctx: FakeContext): string[] {
  const names: string[] = [];
  let n: FakeNode | undefined = ctx.source!;
  while (n && n.name !== 'gain' && names.length < 10) {
    names.push(n.name);
    n = [...n.outs][0];
  }
  names.push(n?.name ?? '(nothing)');
  return names;
}

const raw = { id: 'raw', getAudioTracks: () => [] } as unknown as MediaStream;
const plan = (p: Partial<ProcessingPlan>): ProcessingPlan => ({
  browser: false,
  agc: false,
  dfn: false,
  rnnoise: false,
  gate: false,
  dsp: false,
  ...p,
});

function env(over: Partial<AudioAssets> = {}, rate = 48_000) {
  const ctx = new FakeContext(rate);
  const assets: AudioAssets = {
    dfnBundled: true,
    worklet: (k) => `/w/${k}.js`,
    rnnoiseWasm: async () => new ArrayBuffer(8),
    dfnModule: async () => ({}) as WebAssembly.Module,
    dfnModel: async () => new ArrayBuffer(4),
    ...over,
  };
  const e: ChainEnv = {
    assets,
    dfn: new DfnHealth(),
    worklets: true,
    createContext: () => ctx as unknown as AudioContext,
  };
  return { ctx, e };
}

const settings = { inputGain: 1, nsStrength: 70, voiceFx: 'off' };

beforeEach(() => {
  FakeWorkletNode.created = [];
  vi.stubGlobal('AudioWorkletNode', FakeWorkletNode);
});
afterEach(() => vi.unstubAllGlobals());

/** Answers DeepFilterNet's ready (or error) as soon as its node exists. */
async function answerDfn(msg: unknown) {
  await until(() =>
    expect(FakeWorkletNode.created.some((n) => n.name === 'deepfilternet-processor')).toBe(true),
  );
  FakeWorkletNode.created.find((n) => n.name === 'deepfilternet-processor')!.emit(msg);
}

describe('microphone chain', () => {
  it('gain 1, no suppressor and no effect: the captured stream itself', () => {
    const { e } = env();
    const onStatus = vi.fn();
    const c = new MicChain(raw, plan({ browser: true }), settings, { ...e, onStatus });
    expect(c.stream).toBe(raw);
    expect(c.context).toBeNull();
    expect(onStatus).toHaveBeenCalledWith({
      rnnoise: false,
      gate: false,
      dsp: false,
      dfn: false,
      fallback: '',
    });
  });

  it('a gain alone builds source -> gain with no worklets', async () => {
    const { ctx, e } = env();
    const c = new MicChain(raw, plan({}), { ...settings, inputGain: 1.5 }, e);
    await c.settled;
    expect(path(ctx)).toEqual(['source', 'gain']);
    expect(ctx.gain!.gain.value).toBe(1.5);
    expect(FakeWorkletNode.created).toEqual([]);
  });

  it('maximum: DeepFilterNet (45 dB, no pause gate) then the RNNoise gate', async () => {
    const { ctx, e } = env();
    const c = new MicChain(raw, plan({ dfn: true, rnnoise: true, gate: true }), settings, e);
    await answerDfn({ type: 'ready' });
    await c.settled;
    expect(path(ctx)).toEqual(['source', 'deepfilternet-processor', 'ct-rnnoise-gate', 'gain']);
    const dfn = FakeWorkletNode.created[0]!;
    expect(dfn.options.processorOptions).toMatchObject({ attenLimDb: 45, pauseGate: null, maxLoad: 0.65 });
    expect(FakeWorkletNode.created[1]!.options.processorOptions).toMatchObject({ gate: true });
    expect(c.status).toEqual({ rnnoise: true, gate: true, dsp: false, dfn: true, fallback: '' });
  });

  it('standard: a DeepFilterNet error gives it up for the page and RNNoise takes over', async () => {
    const { ctx, e } = env();
    const c = new MicChain(raw, plan({ dfn: true }), settings, e);
    await answerDfn({ type: 'error', message: 'boom' });
    await c.settled;
    expect(path(ctx)).toEqual(['source', 'ct-rnnoise-gate', 'gain']);
    expect(e.dfn).toMatchObject({ disabled: true, fallback: 'rnnoise' });
    expect(c.status.fallback).toBe('rnnoise');
    expect(FakeWorkletNode.created[0]!.posted).toContainEqual({ type: 'dispose' });
  });

  it.each([
    ['a context not at 48000 Hz', {}, 44_100],
    ['missing assets', { dfnBundled: false }, 48_000],
  ])('standard with %s falls back to RNNoise', async (_n, over, rate) => {
    const { ctx, e } = env(over, rate);
    const c = new MicChain(raw, plan({ dfn: true }), settings, e);
    await c.settled;
    expect(path(ctx)).toEqual(['source', 'ct-rnnoise-gate', 'gain']);
    expect(e.dfn.fallback).toBe('rnnoise');
  });

  it('a failed RNNoise fetch leaves the classic suppressor; the fetch is reported', async () => {
    const report = vi.fn();
    const { ctx, e } = env({
      rnnoiseWasm: async () => {
        throw new Error('rnnoise wasm');
      },
      dfnBundled: false,
    });
    const c = new MicChain(raw, plan({ rnnoise: true }), settings, { ...e, report });
    await c.settled;
    expect(path(ctx)).toEqual(['source', 'ct-dsp-ns', 'gain']);
    expect(report).toHaveBeenCalledWith('RNNoise', expect.objectContaining({ message: 'rnnoise wasm' }));
  });

  it('the classic suppressor gets strength / 100 and is skipped at strength 0', async () => {
    const a = env();
    const c1 = new MicChain(raw, plan({ dsp: true }), settings, a.e);
    await c1.settled;
    expect(path(a.ctx)).toEqual(['source', 'ct-dsp-ns', 'gain']);
    expect(FakeWorkletNode.created[0]!.params.get('strength')).toBeCloseTo(0.7);
    c1.setStrength(30);
    expect(FakeWorkletNode.created[0]!.params.get('strength')).toBeCloseTo(0.3);
    const b = env();
    const c2 = new MicChain(raw, plan({ dsp: true }), { ...settings, nsStrength: 0, inputGain: 2 }, b.e);
    await c2.settled;
    expect(path(b.ctx)).toEqual(['source', 'gain']);
  });

  it('an overloaded DeepFilterNet is replaced by RNNoise at run time', async () => {
    const { ctx, e } = env();
    const c = new MicChain(raw, plan({ dfn: true }), settings, e);
    await answerDfn({ type: 'ready' });
    await c.settled;
    expect(path(ctx)).toEqual(['source', 'deepfilternet-processor', 'gain']);
    const dfn = FakeWorkletNode.created[0]!;
    dfn.emit({ type: 'overload', load: 0.8 });
    await until(() => expect(path(ctx)).toEqual(['source', 'ct-rnnoise-gate', 'gain']));
    expect(dfn.posted).toContainEqual({ type: 'dispose' });
    expect(e.dfn.disabled).toBe(true);
  });

  it('a chain torn down while loading connects nothing and disposes what it loaded', async () => {
    let release: () => void = () => {};
    const gate = new Promise<void>((r) => (release = r));
    const { ctx, e } = env({
      rnnoiseWasm: async () => {
        await gate;
        return new ArrayBuffer(8);
      },
    });
    const c = new MicChain(raw, plan({ rnnoise: true }), settings, e);
    c.dispose();
    release();
    await c.settled;
    expect(FakeWorkletNode.created).toEqual([]);
    expect(ctx.state).toBe('closed');
  });
});
