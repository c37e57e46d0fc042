// Voice effects inserted between the input gain and the output.

export type VoiceFxId = 'off' | 'deep' | 'high' | 'robot' | 'alien' | 'radio' | 'echo';

export interface VoiceFxInfo {
  id: VoiceFxId;
  label: string;
  hint: string;
  /** pitch ratio when the effect uses the pitch shifter */
  pitch?: number;
}

export const VOICE_EFFECTS: VoiceFxInfo[] = [
  { id: 'off', label: 'Свой голос', hint: 'Без обработки' },
  { id: 'deep', label: 'Бас', hint: 'Ниже на 5 полутонов', pitch: 2 ** (-5 / 12) },
  { id: 'high', label: 'Бурундук', hint: 'Выше на 6 полутонов', pitch: 2 ** (6 / 12) },
  { id: 'robot', label: 'Робот', hint: 'Металлический тембр' },
  { id: 'alien', label: 'Инопланетянин', hint: 'Выше + дрожание', pitch: 2 ** (3 / 12) },
  { id: 'radio', label: 'Рация', hint: 'Узкая полоса и хрип' },
  { id: 'echo', label: 'Эхо', hint: 'Эхо как в пещере' },
];

export function effectInfo(id: string): VoiceFxInfo | null {
  return VOICE_EFFECTS.find((e) => e.id === id && e.id !== 'off') ?? null;
}

/** tanh(3.2 x) over -1..1 at 257 points. */
export function radioCurve(): Float32Array<ArrayBuffer> {
  const c = new Float32Array(257);
  for (let i = 0; i < 257; i++) c[i] = Math.tanh(3.2 * ((i / 256) * 2 - 1));
  return c;
}

/** A square-shaped wave for the ring modulator's oscillator. */
function squareWave(ctx: BaseAudioContext): PeriodicWave {
  const n = 32;
  const real = new Float32Array(n);
  const imag = new Float32Array(n);
  for (let k = 1; k < n; k += 2) imag[k] = 4 / (Math.PI * k);
  return ctx.createPeriodicWave(real, imag);
}

export interface EffectGraph {
  input: AudioNode;
  output: AudioNode;
  /** every node and source the effect made, so it can be torn down */
  nodes: AudioNode[];
}

/**
 * Builds an effect graph. Pitch effects need the "ct-pitch-shift" worklet already added to the
 * context; without worklets they are skipped (null).
 */
export function buildEffect(ctx: BaseAudioContext, id: string, worklets: boolean): EffectGraph | null {
  const info = effectInfo(id);
  if (!info) return null;
  const nodes: AudioNode[] = [];
  const keep = <T extends AudioNode>(n: T): T => {
    nodes.push(n);
    return n;
  };
  const pitch = (ratio: number): AudioWorkletNode => {
    const node = keep(
      new AudioWorkletNode(ctx, 'ct-pitch-shift', {
        numberOfInputs: 1,
        numberOfOutputs: 1,
        outputChannelCount: [1],
      }),
    );
    node.parameters.get('ratio')?.setValueAtTime(ratio, 0);
    return node;
  };
  const gain = (value: number): GainNode => {
    const g = keep(ctx.createGain());
    g.gain.value = value;
    return g;
  };
  // An oscillator swinging `target` by `amount` either side of its set value.
  const modulate = (osc: OscillatorNode, amount: number, target: AudioParam): void => {
    const depth = gain(amount);
    osc.connect(depth);
    depth.connect(target);
    osc.start();
  };
  const feedbackDelay = (seconds: number, feedback: number): DelayNode => {
    const delay = keep(ctx.createDelay(1));
    delay.delayTime.value = seconds;
    const fb = gain(feedback);
    delay.connect(fb);
    fb.connect(delay);
    return delay;
  };
  switch (info.id) {
    case 'deep':
    case 'high': {
      if (!worklets) return null;
      const p = pitch(info.pitch!);
      return { input: p, output: p, nodes };
    }
    case 'alien': {
      if (!worklets) return null;
      const p = pitch(info.pitch!);
      const trem = gain(0.65);
      const lfo = keep(ctx.createOscillator());
      lfo.type = 'sine';
      lfo.frequency.value = 7;
      modulate(lfo, 0.35, trem.gain);
      p.connect(trem);
      return { input: p, output: trem, nodes };
    }
    case 'robot': {
      const ring = gain(0);
      const osc = keep(ctx.createOscillator());
      osc.setPeriodicWave(squareWave(ctx));
      osc.frequency.value = 55;
      modulate(osc, 0.9, ring.gain);
      const out = gain(1);
      const delay = feedbackDelay(0.012, 0.45);
      ring.connect(out);
      ring.connect(delay);
      delay.connect(out);
      return { input: ring, output: out, nodes };
    }
    case 'radio': {
      const hp = keep(ctx.createBiquadFilter());
      hp.type = 'highpass';
      hp.frequency.value = 450;
      const lp = keep(ctx.createBiquadFilter());
      lp.type = 'lowpass';
      lp.frequency.value = 3200;
      const shaper = keep(ctx.createWaveShaper());
      shaper.curve = radioCurve();
      const g = gain(0.7);
      hp.connect(lp);
      lp.connect(shaper);
      shaper.connect(g);
      return { input: hp, output: g, nodes };
    }
    case 'echo': {
      const input = gain(1);
      const out = gain(1);
      const delay = feedbackDelay(0.24, 0.38);
      const wet = gain(0.55);
      input.connect(out);
      input.connect(delay);
      delay.connect(wet);
      wet.connect(out);
      return { input, output: out, nodes };
    }
    default:
      return null;
  }
}

export function disposeEffect(g: EffectGraph | null): void {
  if (!g) return;
  for (const n of g.nodes) {
    try {
      if (n instanceof OscillatorNode) n.stop();
      n.disconnect();
    } catch {
      // already stopped or disconnected
    }
  }
}
