// The user's outgoing voice: capture, processing chain, gating, settings changes while in a room,
// and recovery when the device disappears.

import { captureMicrophone, releaseStream } from './capture';
import { MicChain, type ChainEnv, type DfnHealth } from './chain';
import { voiceOpen } from './gating';
import { processingPlan, processingSignature, type Capabilities } from './plan';

export interface MicSettings {
  audioInputId: string;
  echoCancellation: boolean;
  autoGainControl: boolean;
  noiseSuppression: boolean;
  rnnoise: boolean;
  noiseGate: boolean;
  nsStrength: number;
  inputGain: number;
  voiceFx: string;
}

export const MIC_LOST_NOTICE = 'Микрофон отключился — переключаемся на системный.';
export const micSwitchError = (e: unknown) =>
  `Не удалось переключить микрофон: ${e instanceof Error ? e.message : String(e)}`;

/**
 * What this web view can run. Without the DeepFilterNet assets in the build, DeepFilterNet counts
 * as given up from the start, so "standard" runs RNNoise and the status says so.
 */
export function webCapabilities(dfn: DfnHealth, dfnBundled: boolean): Capabilities {
  if (!dfnBundled && !dfn.disabled) dfn.giveUp();
  return {
    worklets: typeof AudioWorkletNode !== 'undefined',
    wasm: typeof WebAssembly === 'object' && typeof WebAssembly.Module === 'function',
    dfnDisabled: dfn.disabled,
  };
}

export interface MicrophoneDeps {
  env: ChainEnv;
  capabilities(): Capabilities;
  getUserMedia?: (c: MediaStreamConstraints) => Promise<MediaStream>;
}

interface Built {
  raw: MediaStream;
  chain: MicChain;
  signature: string;
}

export class MicrophoneSession {
  raw: MediaStream | null = null;
  chain: MicChain | null = null;
  signature = '';
  private open = true;
  private generation = 0;
  private released = false;
  /** the outgoing track changed (after a rebuild); the mesh swaps it on every connection */
  onTrackChanged: ((track: MediaStreamTrack | null, stream: MediaStream | null) => void) | null = null;
  /** the captured device went away */
  onLost: (() => void) | null = null;

  constructor(private readonly deps: MicrophoneDeps) {}

  get stream(): MediaStream | null {
    return this.chain?.stream ?? null;
  }

  get track(): MediaStreamTrack | null {
    return this.chain?.track ?? null;
  }

  private plan(s: MicSettings) {
    return processingPlan(s, this.deps.capabilities());
  }

  /** Builds for `s`; null, with the build torn down, when a later build or the release overtook it. */
  private async buildLatest(s: MicSettings): Promise<Built | null> {
    const gen = ++this.generation;
    const built = await this.build(s);
    if (gen === this.generation && !this.released) return built;
    built.chain.dispose();
    releaseStream(built.raw);
    return null;
  }

  private async build(s: MicSettings): Promise<Built> {
    const plan = this.plan(s);
    const raw = await captureMicrophone(s, plan, this.deps.getUserMedia);
    try {
      const chain = new MicChain(raw, plan, s, this.deps.env);
      return {
        raw,
        chain,
        signature: processingSignature(s.audioInputId, plan, s.echoCancellation, s.voiceFx),
      };
    } catch (e) {
      // a failure to build the graph leaves the raw microphone stream
      this.deps.env.report?.('chain', e);
      const plain = new MicChain(
        raw,
        { ...plan, dfn: false, rnnoise: false, gate: false, dsp: false },
        { ...s, inputGain: 1, voiceFx: 'off' },
        this.deps.env,
      );
      return {
        raw,
        chain: plain,
        signature: processingSignature(s.audioInputId, plan, s.echoCancellation, s.voiceFx),
      };
    }
  }

  /** First capture; capture errors (permission, no device) are thrown to the join. */
  async start(s: MicSettings): Promise<void> {
    const built = await this.buildLatest(s);
    if (!built) return;
    this.install(built);
  }

  private install(built: Built): void {
    this.raw = built.raw;
    this.chain = built.chain;
    this.signature = built.signature;
    const rawTrack = built.raw.getAudioTracks()[0];
    if (rawTrack) {
      rawTrack.addEventListener('ended', () => {
        if (this.raw === built.raw && !this.released) this.onLost?.();
      });
    }
    this.applyGate();
  }

  setGate(muted: boolean, pttEnabled: boolean, pttPressed: boolean): boolean {
    this.open = voiceOpen(muted, pttEnabled, pttPressed);
    this.applyGate();
    return this.open;
  }

  private applyGate(): void {
    const t = this.track;
    if (t) t.enabled = this.open;
  }

  /**
   * A settings change while in a room: only the strength and gain when the signature is
   * unchanged; otherwise a new capture and chain replace the old ones.
   */
  async apply(s: MicSettings, force = false): Promise<void> {
    this.chain?.setStrength(s.nsStrength);
    const plan = this.plan(s);
    const sig = processingSignature(s.audioInputId, plan, s.echoCancellation, s.voiceFx);
    if (!force && this.chain?.gain && sig === this.signature) {
      this.chain.setGain(s.inputGain);
      return;
    }
    if (!force && this.chain && sig === this.signature && Math.abs(s.inputGain - 1) < 0.01) return;
    const built = await this.buildLatest(s);
    if (!built) return;
    const oldChain = this.chain;
    const oldRaw = this.raw;
    this.install(built);
    this.onTrackChanged?.(this.track, this.stream);
    oldChain?.dispose();
    releaseStream(oldRaw);
  }

  release(): void {
    this.released = true;
    this.generation += 1;
    this.chain?.dispose();
    releaseStream(this.raw);
    this.chain = null;
    this.raw = null;
  }
}
