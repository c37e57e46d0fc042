// Processing cost of each microphone worklet, as a real-time factor: seconds of one core spent per
// second of 48 kHz audio, pushed through the same processor cores the worklets run, in 128-sample
// render quanta. A plain copy loop is measured in the same run as the baseline.

import { readFileSync } from 'node:fs';
import { fileURLToPath } from 'node:url';
import { DfnCore, dfnOptionsFor, type DfnRuntime } from '../src/audio/dsp/dfn';
import { DspNsCore } from '../src/audio/dsp/dspNs';
import { PitchShiftCore } from '../src/audio/dsp/pitchShift';
import { RnnoiseGateCore } from '../src/audio/dsp/rnnoiseGate';
import { createRnnoise } from '../src/audio/dsp/rnnoiseWasm';
import { add, noise, voiced } from '../src/audio/dsp/testSignals';

const RATE = 48_000;
const QUANTUM = 128;
const SECONDS = Number(process.env.BENCH_SECONDS ?? 10);

function cpuSeconds(): number {
  const u = process.cpuUsage();
  return (u.user + u.system) / 1e6;
}

type Block = (input: Float32Array, output: Float32Array) => void;

function measure(step: Block, signal: Float32Array, rate = RATE): number {
  const out = new Float32Array(QUANTUM);
  const quanta = Math.floor(signal.length / QUANTUM);
  // warm-up: one second
  for (let q = 0; q < Math.min(quanta, RATE / QUANTUM); q++)
    step(signal.subarray(q * QUANTUM, (q + 1) * QUANTUM), out);
  // CPU time of this process rather than wall time: on a shared machine the wall clock also counts
  // the time other programs held the core.
  const t0 = cpuSeconds();
  for (let rep = 0; rep < SECONDS; rep++) {
    for (let q = 0; q < quanta; q++) step(signal.subarray(q * QUANTUM, (q + 1) * QUANTUM), out);
  }
  const spentS = cpuSeconds() - t0;
  const audioS = (SECONDS * quanta * QUANTUM) / rate;
  return spentS / audioS;
}

/** A stand-in for the DeepFilterNet runtime (the real one is not bundled here): measures our ring buffers and pause gate only. */
const passRuntime: DfnRuntime = {
  df_create: () => 1,
  df_get_frame_length: () => 480,
  df_process_frame: (_s, x) => x.slice(),
  df_set_atten_lim: () => {},
};

export function run(): void {
  const signal = add(voiced(RATE, RATE, 0.25), noise(RATE, 0.03));
  const wasm = readFileSync(
    fileURLToPath(new URL('../node_modules/@jitsi/rnnoise-wasm/dist/rnnoise.wasm', import.meta.url)),
  );

  const rows: [string, number, number | null][] = [];
  rows.push(['copy (baseline)', measure((i, o) => o.set(i), signal), null]);

  const rn = new RnnoiseGateCore({ sampleRate: RATE, gate: true });
  rn.attach(createRnnoise(wasm));
  rows.push(['ct-rnnoise-gate', measure((i, o) => rn.process(i, o), signal), 0.05]);
  rn.destroy();

  const rn44 = new RnnoiseGateCore({ sampleRate: 44_100, gate: true });
  rn44.attach(createRnnoise(wasm));
  rows.push(['ct-rnnoise-gate @44.1k', measure((i, o) => rn44.process(i, o), signal, 44_100), null]);
  rn44.destroy();

  const ns = new DspNsCore(RATE, 0.7);
  rows.push(['ct-dsp-ns', measure((i, o) => ns.process(i, o), signal), 0.03]);

  const ps = new PitchShiftCore(RATE, 2 ** (-5 / 12));
  rows.push(['ct-pitch-shift', measure((i, o) => ps.process(i, o), signal), 0.01]);

  const dfn = new DfnCore(dfnOptionsFor(false), RATE, () => {});
  dfn.start(passRuntime, new Uint8Array(1));
  rows.push(['dfn frame + pause gate (no model)', measure((i, o) => dfn.process(i, o), signal), null]);

  const base = rows[0]![1];
  console.log(
    `worklet real-time factors (one core, ${SECONDS} s of 48 kHz audio each, ${QUANTUM}-sample quanta)`,
  );
  let failed = 0;
  for (const [name, rtf, goal] of rows) {
    const verdict = goal === null ? '' : rtf < goal ? `  goal < ${goal}: ok` : `  goal < ${goal}: MISSED`;
    if (goal !== null && rtf >= goal) failed++;
    console.log(`${name.padEnd(36)} rtf ${rtf.toFixed(5)}  x${(rtf / base).toFixed(1)} of copy${verdict}`);
  }
  if (failed > 0) console.log(`${failed} goal(s) missed`);
}
