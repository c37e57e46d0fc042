// The built microphone worklets in Debian's Chromium: each bundle loads into an audio context,
// RNNoise instantiates from the bytes handed over, and audio comes out.
import assert from 'node:assert/strict';
import { existsSync, readdirSync } from 'node:fs';
import { join, resolve } from 'node:path';
import { after, before, test } from 'node:test';
import { fileURLToPath } from 'node:url';
import { HAVE_CHROMIUM, launchChromium, serveFolder } from './pages.mjs';

const here = fileURLToPath(new URL('.', import.meta.url));
const dist = resolve(here, '../dist');
const assets = existsSync(join(dist, 'assets')) ? readdirSync(join(dist, 'assets')) : [];
const find = (prefix, ext) => assets.find((f) => f.startsWith(prefix) && f.endsWith(ext));
const files = {
  rnnoise: find('rnnoiseGate.worklet', '.js'),
  dsp: find('dspNs.worklet', '.js'),
  pitch: find('pitchShift.worklet', '.js'),
  dfn: find('dfn.worklet', '.js'),
  wasm: find('rnnoise', '.wasm'),
};
const missing = Object.values(files).some((f) => !f) || !HAVE_CHROMIUM;

let site;
let browser;
let base;

before(async () => {
  if (missing) return;
  site = await serveFolder(dist);
  base = site.base;
  browser = await launchChromium();
});

after(async () => {
  await browser?.close();
  await site?.close();
});

test(
  'microphone worklets run in Chromium',
  { skip: missing && 'build webclient/dist first', timeout: 120_000 },
  async () => {
    const page = await browser.newPage();
    await page.goto(`${base}/`);
    const out = await page.evaluate(async (f) => {
      const render = async (url, name, options, rate = 48000) => {
        const ctx = new OfflineAudioContext(1, rate, rate);
        await ctx.audioWorklet.addModule(url);
        const node = new AudioWorkletNode(ctx, name, {
          numberOfInputs: 1,
          numberOfOutputs: 1,
          outputChannelCount: [1],
          ...options,
        });
        const msgs = [];
        node.port.onmessage = (e) => msgs.push(e.data);
        const osc = ctx.createOscillator();
        osc.frequency.value = 220;
        const g = ctx.createGain();
        g.gain.value = 0.3;
        osc.connect(g).connect(node).connect(ctx.destination);
        osc.start();
        const buf = await ctx.startRendering();
        await new Promise((r) => setTimeout(r, 100));
        const x = buf.getChannelData(0);
        let s = 0;
        for (let i = rate / 2; i < x.length; i++) s += x[i] * x[i];
        return { msgs, rms: Math.sqrt(s / (x.length - rate / 2)) };
      };
      const wasm = await (await fetch(`assets/${f.wasm}`)).arrayBuffer();
      return {
        rnnoise: await render(`assets/${f.rnnoise}`, 'ct-rnnoise-gate', {
          processorOptions: { wasm, gate: false },
        }),
        rnnoise44: await render(
          `assets/${f.rnnoise}`,
          'ct-rnnoise-gate',
          { processorOptions: { wasm, gate: true } },
          44100,
        ),
        dsp: await render(`assets/${f.dsp}`, 'ct-dsp-ns', { parameterData: { strength: 0 } }),
        pitch: await render(`assets/${f.pitch}`, 'ct-pitch-shift', { parameterData: { ratio: 0.75 } }),
        dfn: await render(`assets/${f.dfn}`, 'deepfilternet-processor', {
          processorOptions: {
            attenLimDb: 40,
            passThroughUntilReady: true,
            maxLoad: 0.65,
            reportLoad: false,
            pauseGate: null,
          },
        }),
      };
    }, files);
    const tone = 0.3 / Math.SQRT2;
    assert.deepEqual(out.rnnoise.msgs, [{ type: 'ready' }]);
    assert.deepEqual(out.rnnoise44.msgs, [{ type: 'ready' }]);
    assert.ok(out.rnnoise.rms >= 0 && Number.isFinite(out.rnnoise.rms));
    // strength 0 passes the tone unchanged (after its fixed delay)
    assert.ok(Math.abs(out.dsp.rms - tone) < 0.01, `dsp rms ${out.dsp.rms}`);
    assert.ok(out.pitch.rms > tone * 0.5, `pitch rms ${out.pitch.rms}`);
    // without the bundled runtime the processor says so and passes the input through
    assert.equal(out.dfn.msgs[0]?.type, 'error');
    assert.ok(Math.abs(out.dfn.rms - tone) < 0.01, `dfn rms ${out.dfn.rms}`);
    await page.close();
  },
);
