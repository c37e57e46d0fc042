import { describe, expect, it } from 'vitest';
import { DfnCore, dfnOptionsFor, PauseGate, type DfnMessage, type DfnRuntime } from './dfn';
import { runBlocks, sine } from './testSignals';

/** A stand-in runtime with the same interface: scales frames by a factor, optionally slowly. */
class StandInRuntime implements DfnRuntime {
  created: { limit: number; modelBytes: number }[] = [];
  limit = 0;
  frames = 0;
  constructor(
    private readonly frameLen = 480,
    private readonly scale = 0.5,
    private readonly failAt = -1,
  ) {}
  df_create(model: Uint8Array, limit: number): number {
    this.created.push({ limit, modelBytes: model.length });
    this.limit = limit;
    return 7;
  }
  df_get_frame_length(state: number): number {
    if (state !== 7) throw new Error('bad state');
    return this.frameLen;
  }
  df_process_frame(state: number, input: Float32Array): Float32Array {
    if (state !== 7) throw new Error('bad state');
    if (this.frames++ === this.failAt) throw new Error('model crashed');
    return input.map((v) => v * this.scale);
  }
  df_set_atten_lim(_state: number, lim: number): void {
    this.limit = lim;
  }
}

const model = new Uint8Array(16);

describe('DeepFilterNet processor', () => {
  it('options: with the gate planned 45 dB and no pause gate; otherwise 40 dB with the pause gate', () => {
    expect(dfnOptionsFor(true)).toMatchObject({
      attenLimDb: 45,
      maxLoad: 0.65,
      reportLoad: false,
      pauseGate: null,
    });
    expect(dfnOptionsFor(false)).toEqual({
      attenLimDb: 40,
      passThroughUntilReady: true,
      maxLoad: 0.65,
      reportLoad: false,
      pauseGate: {
        extraDb: 40,
        lookaheadFrames: 2,
        hangoverFrames: 10,
        releaseDbPerFrame: 0.6,
        thresholdDb: 10,
        maxSpeechAttenDb: 15,
        minSpeechFrames: 2,
      },
    });
  });

  it('passes input through until ready, then delays by one frame through the ring buffers', () => {
    const msgs: DfnMessage[] = [];
    const core = new DfnCore(dfnOptionsFor(true), 48_000, (m) => msgs.push(m));
    const input = sine(300, 48_000, 4800, 0.5);
    const first = new Float32Array(128);
    core.process(input.subarray(0, 128), first);
    expect(first).toEqual(input.subarray(0, 128));
    const rt = new StandInRuntime(480, 0.5);
    core.start(rt, model);
    expect(msgs).toEqual([{ type: 'ready' }]);
    expect(rt.created).toEqual([{ limit: 45, modelBytes: 16 }]);
    const out = runBlocks(input, 128, (i, o) => core.process(i, o));
    for (let i = 0; i < 480; i++) expect(out[i]).toBe(0);
    for (let i = 480; i < input.length; i++) expect(out[i]).toBeCloseTo(input[i - 480]! * 0.5, 6);
    core.setAttenLimit(30);
    expect(rt.limit).toBe(30);
  });

  it('refuses a context that is not at 48000 Hz', () => {
    const msgs: DfnMessage[] = [];
    const core = new DfnCore(dfnOptionsFor(true), 44_100, (m) => msgs.push(m));
    core.start(new StandInRuntime(), model);
    expect(msgs[0]).toMatchObject({ type: 'error' });
    const out = new Float32Array(4);
    core.process(Float32Array.of(1, 2, 3, 4), out);
    expect(Array.from(out)).toEqual([1, 2, 3, 4]);
  });

  it('a runtime error posts "error" and passes the input through from then on', () => {
    const msgs: DfnMessage[] = [];
    const core = new DfnCore(dfnOptionsFor(true), 48_000, (m) => msgs.push(m));
    core.start(new StandInRuntime(480, 0.5, 2), model);
    const input = sine(300, 48_000, 4800, 0.5);
    const out = runBlocks(input, 128, (i, o) => core.process(i, o));
    expect(msgs.map((m) => m.type)).toEqual(['ready', 'error']);
    for (let i = 4000; i < 4800; i++) expect(out[i]).toBe(input[i]);
  });

  it('reports overload once after two windows of 200 frames above 65 % of real time', () => {
    const msgs: DfnMessage[] = [];
    let t = 0;
    let cost = 9; // ms per 10 ms frame: 90 % load
    const rt = new StandInRuntime(480, 1);
    const orig = rt.df_process_frame.bind(rt);
    rt.df_process_frame = (s, x) => {
      t += cost;
      return orig(s, x);
    };
    const core = new DfnCore(
      dfnOptionsFor(true),
      48_000,
      (m) => msgs.push(m),
      () => t,
    );
    core.start(rt, model);
    const block = new Float32Array(480);
    const out = new Float32Array(480);
    for (let i = 0; i < 399; i++) core.process(block, out);
    expect(msgs.filter((m) => m.type === 'overload')).toHaveLength(0);
    core.process(block, out);
    expect(msgs.filter((m) => m.type === 'overload')).toHaveLength(1);
    for (let i = 0; i < 800; i++) core.process(block, out);
    expect(msgs.filter((m) => m.type === 'overload')).toHaveLength(1);
    // a light load never reports
    const msgs2: DfnMessage[] = [];
    cost = 6; // 60 %
    const core2 = new DfnCore(
      dfnOptionsFor(true),
      48_000,
      (m) => msgs2.push(m),
      () => t,
    );
    core2.start(rt, model);
    for (let i = 0; i < 1000; i++) core2.process(block, out);
    expect(msgs2.map((m) => m.type)).toEqual(['ready']);
  });

  it('stops processing after dispose', () => {
    const rt = new StandInRuntime();
    const core = new DfnCore(dfnOptionsFor(true), 48_000, () => {});
    core.start(rt, model);
    core.dispose();
    const before = rt.frames;
    core.process(new Float32Array(960), new Float32Array(960));
    expect(rt.frames).toBe(before);
  });
});

describe('pause gate', () => {
  const opts = dfnOptionsFor(false).pauseGate!;
  const frame = (amp: number) => new Float32Array(480).fill(amp);

  it('stays closed on a steady floor, opens after two speech frames and releases slowly', () => {
    const g = new PauseGate(opts);
    for (let i = 0; i < 20; i++) g.process(frame(0.001), frame(0.001));
    expect(g.gainDb).toBe(-40);
    g.process(frame(0.2), frame(0.2));
    expect(g.gainDb).toBe(-40);
    g.process(frame(0.2), frame(0.2)); // second speech frame: hold, +20 dB per frame
    expect(g.gainDb).toBe(-20);
    g.process(frame(0.2), frame(0.2));
    expect(g.gainDb).toBe(0);
    for (let i = 0; i < 12; i++) g.process(frame(0.001), frame(0.001)); // look-ahead + hang-over
    expect(g.gainDb).toBe(0);
    g.process(frame(0.001), frame(0.001));
    expect(g.gainDb).toBeCloseTo(-0.6, 9);
  });

  it('does not count a frame the denoiser cut by more than the allowed attenuation as speech', () => {
    const g = new PauseGate(opts);
    for (let i = 0; i < 10; i++) g.process(frame(0.0001), frame(0.0001));
    // loud input, denoised output 20 dB lower: noise the model removed
    for (let i = 0; i < 5; i++) g.process(frame(0.5), frame(0.05));
    expect(g.gainDb).toBe(-40);
  });

  it('delays the audio by the look-ahead and treats digital silence as not speech', () => {
    const g = new PauseGate(opts);
    const outs: Float32Array[] = [];
    for (let i = 0; i < 6; i++) {
      const d = frame(i < 3 ? 0 : 0.3);
      g.process(frame(0), d);
      outs.push(d);
    }
    expect(outs[0]!.every((v) => v === 0)).toBe(true);
    expect(outs[1]!.every((v) => v === 0)).toBe(true);
    // had the silent frames set a floor at -200 dB, the loud frames would have opened the gate
    expect(g.gainDb).toBe(-40);
  });
});
