// The processing graph: source -> [DeepFilterNet] -> [RNNoise] -> [classic] -> input gain ->
// [voice effect] -> output stream. The graph first runs without suppressors; they are loaded in
// the background and spliced in front of the gain node once ready, so a join never waits on a
// model download.

import { addWorkletOnce, type AudioAssets } from './assets';
import { dfnOptionsFor } from './dsp/dfn';
import { buildEffect, disposeEffect, effectInfo, type EffectGraph } from './effects';
import { hasSuppressor, type DenoiseStatus, type ProcessingPlan } from './plan';

export const DFN_READY_TIMEOUT_MS = 30_000;
export const DFN_PROCESSOR = 'deepfilternet-processor';

export interface ChainSettings {
  inputGain: number;
  nsStrength: number;
  voiceFx: string;
}

/** DeepFilterNet, once given up, stays off until the page reloads. */
export class DfnHealth {
  disabled = false;
  fallback: '' | 'rnnoise' = '';
  giveUp(): void {
    this.disabled = true;
    this.fallback = 'rnnoise';
  }
}

export const pageDfnHealth = new DfnHealth();

export interface ChainEnv {
  assets: AudioAssets;
  dfn: DfnHealth;
  worklets: boolean;
  createContext?: () => AudioContext;
  onStatus?: (s: DenoiseStatus) => void;
  report?: (what: string, e: unknown) => void;
}

export function defaultContext(): AudioContext {
  try {
    return new AudioContext({ sampleRate: 48_000, latencyHint: 'interactive' });
  } catch {
    return new AudioContext({ latencyHint: 'interactive' });
  }
}

/** Whether the captured stream can be used as it is. */
export function chainIsIdentity(plan: ProcessingPlan, s: ChainSettings): boolean {
  return Math.abs(s.inputGain - 1) < 0.01 && !hasSuppressor(plan) && effectInfo(s.voiceFx) === null;
}

function node(ctx: BaseAudioContext, name: string, options: AudioWorkletNodeOptions): AudioWorkletNode {
  return new AudioWorkletNode(ctx, name, {
    numberOfInputs: 1,
    numberOfOutputs: 1,
    outputChannelCount: [1],
    channelCount: 1,
    channelCountMode: 'explicit',
    ...options,
  });
}

function waitForReady(n: AudioWorkletNode, ms: number): Promise<void> {
  return new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error('DeepFilterNet timed out')), ms);
    n.port.onmessage = (ev: MessageEvent) => {
      const d = ev.data as { type?: string; message?: string } | null;
      if (d?.type === 'ready') {
        clearTimeout(timer);
        resolve();
      } else if (d?.type === 'error') {
        clearTimeout(timer);
        reject(new Error(d.message ?? 'DeepFilterNet error'));
      }
    };
  });
}

export class MicChain {
  readonly stream: MediaStream;
  readonly context: AudioContext | null;
  readonly gain: GainNode | null;
  private source: MediaStreamAudioSourceNode | null = null;
  private effect: EffectGraph | null = null;
  private dfnNode: AudioWorkletNode | null = null;
  private rnNode: AudioWorkletNode | null = null;
  private dspNode: AudioWorkletNode | null = null;
  private dead = false;
  status: DenoiseStatus;
  /** settles when the suppressors are in place (or were given up) */
  readonly settled: Promise<void>;

  constructor(
    readonly raw: MediaStream,
    readonly plan: ProcessingPlan,
    private readonly settings: ChainSettings,
    private readonly env: ChainEnv,
  ) {
    this.status = { rnnoise: false, gate: false, dsp: false, dfn: false, fallback: env.dfn.fallback };
    if (chainIsIdentity(plan, settings)) {
      this.stream = raw;
      this.context = null;
      this.gain = null;
      this.settled = Promise.resolve();
      // Nothing runs now: the status must not keep showing the suppressor of the chain before.
      env.onStatus?.(this.status);
      return;
    }
    const ctx = (env.createContext ?? defaultContext)();
    this.context = ctx;
    const source = ctx.createMediaStreamSource(raw);
    this.source = source;
    const gain = ctx.createGain();
    gain.gain.value = settings.inputGain;
    this.gain = gain;
    const dest = ctx.createMediaStreamDestination();
    source.connect(gain);
    this.stream = dest.stream;
    const info = effectInfo(settings.voiceFx);
    if (info && info.pitch !== undefined && env.worklets) {
      // the pitch effects need their worklet first: run dry until it is loaded
      gain.connect(dest);
      this.settled = addWorkletOnce(ctx, env.assets.worklet('pitch'))
        .then(() => {
          if (this.dead) return;
          const fx = buildEffect(ctx, settings.voiceFx, true);
          if (!fx) return;
          gain.disconnect();
          gain.connect(fx.input);
          fx.output.connect(dest);
          this.effect = fx;
        })
        .catch((e: unknown) => env.report?.('pitch worklet', e))
        .then(() => this.insertSuppressors());
    } else {
      const fx = buildEffect(ctx, settings.voiceFx, env.worklets);
      if (fx) {
        gain.connect(fx.input);
        fx.output.connect(dest);
        this.effect = fx;
      } else {
        gain.connect(dest);
      }
      this.settled = this.insertSuppressors();
    }
  }

  get track(): MediaStreamTrack | null {
    return this.stream.getAudioTracks()[0] ?? null;
  }

  setGain(v: number): void {
    if (this.gain) this.gain.gain.value = v;
  }

  /** Only the classic suppressor's strength changes without a rebuild. */
  setStrength(nsStrength: number): void {
    this.dspNode?.parameters.get('strength')?.setValueAtTime(Math.min(1, Math.max(0, nsStrength / 100)), 0);
  }

  private publish(): void {
    this.status = {
      rnnoise: this.rnNode !== null,
      gate: this.rnNode !== null && this.plan.gate,
      dsp: this.dspNode !== null,
      dfn: this.dfnNode !== null,
      fallback: this.env.dfn.fallback,
    };
    this.env.onStatus?.(this.status);
  }

  private async loadDfn(ctx: AudioContext): Promise<AudioWorkletNode | null> {
    const { env, plan } = this;
    if (!plan.dfn || env.dfn.disabled) return null;
    if (ctx.sampleRate !== 48_000 || !env.assets.dfnBundled) {
      env.dfn.giveUp();
      return null;
    }
    let n: AudioWorkletNode | null = null;
    try {
      const [module, model] = await Promise.all([env.assets.dfnModule(), env.assets.dfnModel()]);
      await addWorkletOnce(ctx, env.assets.worklet('dfn'));
      if (this.dead) return null;
      n = node(ctx, DFN_PROCESSOR, { processorOptions: { ...dfnOptionsFor(plan.gate), module, model } });
      await waitForReady(n, DFN_READY_TIMEOUT_MS);
      return n;
    } catch (e) {
      env.report?.('DeepFilterNet', e);
      n?.port.postMessage({ type: 'dispose' });
      n?.disconnect();
      env.dfn.giveUp();
      return null;
    }
  }

  private async loadRnnoise(ctx: AudioContext): Promise<AudioWorkletNode | null> {
    try {
      const wasm = await this.env.assets.rnnoiseWasm();
      await addWorkletOnce(ctx, this.env.assets.worklet('rnnoise'));
      if (this.dead) return null;
      return node(ctx, 'ct-rnnoise-gate', {
        processorOptions: { wasm: wasm.slice(0), gate: this.plan.gate },
      });
    } catch (e) {
      this.env.report?.('RNNoise', e);
      return null;
    }
  }

  private async loadDsp(ctx: AudioContext): Promise<AudioWorkletNode | null> {
    if (this.settings.nsStrength <= 0) return null;
    try {
      await addWorkletOnce(ctx, this.env.assets.worklet('dsp'));
      if (this.dead) return null;
      const n = node(ctx, 'ct-dsp-ns', {});
      n.parameters.get('strength')?.setValueAtTime(this.settings.nsStrength / 100, 0);
      return n;
    } catch (e) {
      this.env.report?.('classic suppressor', e);
      return null;
    }
  }

  private async insertSuppressors(): Promise<void> {
    const ctx = this.context;
    if (!ctx || !this.source || !this.gain || !hasSuppressor(this.plan) || !this.env.worklets) {
      this.publish();
      return;
    }
    if (this.plan.dsp && this.settings.nsStrength <= 0) {
      this.publish();
      return;
    }
    const dfn = await this.loadDfn(ctx);
    let rn: AudioWorkletNode | null = null;
    if (!this.dead && (this.plan.rnnoise || (this.plan.dfn && !dfn))) rn = await this.loadRnnoise(ctx);
    let dsp: AudioWorkletNode | null = null;
    // the classic suppressor runs only when nothing else came up (planned, or as the last resort)
    if (!this.dead && !dfn && !rn) dsp = await this.loadDsp(ctx);
    if (this.dead || ctx.state === 'closed') {
      for (const n of [dfn, rn, dsp]) {
        n?.port.postMessage({ type: 'dispose' });
        n?.disconnect();
      }
      return;
    }
    const chain = [dfn, rn, dsp].filter((n): n is AudioWorkletNode => n !== null);
    if (chain.length > 0) {
      this.source.disconnect();
      let prev: AudioNode = this.source;
      for (const n of chain) {
        prev.connect(n);
        prev = n;
      }
      prev.connect(this.gain);
    }
    this.dfnNode = dfn;
    this.rnNode = rn;
    this.dspNode = dsp;
    if (dfn) {
      dfn.port.onmessage = (ev: MessageEvent) => {
        const d = ev.data as { type?: string } | null;
        if (d?.type === 'overload' || d?.type === 'error') void this.abandonDfn();
      };
    }
    this.publish();
  }

  /** Run-time switch away from an overloaded DeepFilterNet node. */
  private async abandonDfn(): Promise<void> {
    const ctx = this.context;
    const dfn = this.dfnNode;
    if (!ctx || !dfn || !this.source || !this.gain) return;
    this.env.dfn.giveUp();
    this.dfnNode = null;
    let rn = this.rnNode;
    if (!rn) rn = await this.loadRnnoise(ctx);
    if (this.dead) {
      rn?.disconnect();
      return;
    }
    this.source.disconnect();
    dfn.disconnect();
    dfn.port.postMessage({ type: 'dispose' });
    if (rn) {
      if (rn !== this.rnNode) {
        this.source.connect(rn);
        rn.connect(this.gain);
      } else {
        this.source.connect(rn);
      }
      this.rnNode = rn;
    } else {
      this.source.connect(this.gain);
    }
    this.publish();
  }

  dispose(): void {
    if (this.dead) return;
    this.dead = true;
    for (const n of [this.dfnNode, this.rnNode, this.dspNode]) {
      n?.port.postMessage(n === this.rnNode ? 'destroy' : { type: 'dispose' });
      n?.disconnect();
    }
    disposeEffect(this.effect);
    this.source?.disconnect();
    if (this.context && this.context.state !== 'closed') void this.context.close().catch(() => {});
  }
}
