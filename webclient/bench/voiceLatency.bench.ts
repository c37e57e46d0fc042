// Mouth-to-ear latency of the app's own voice path on loopback: two users of the real client (the
// built app, the reference service, Debian's Chromium) in one voice channel. Alice's microphone is
// a tone generator in her page; each "click" is a 30 ms burst. The burst is timed twice by the same
// detector: where it enters Alice's microphone chain and where Bob's page receives it from the
// call; the detector stamps the time on the audio thread, so neither page's busy main thread adds
// to it. Beside it, the network round trip of the same connection measured in the same run, the
// receiver's jitter buffer over the measured bursts, and the median's split into those parts.
// Run: [BENCH_CHAIN_GAIN=1.5] node --import ./e2e/ts-loader.mjs bench/voiceLatency.bench.ts [clicks]
import process from 'node:process';
import type { Page } from 'playwright-core';
import { ClientRig, registerUser, skipReason, unique } from '../e2e/rig';

const CLICKS = Number(process.argv[2] ?? 20);
// An input gain other than 1 puts the microphone chain's audio context into the path (without a
// suppressor, which would take a tone burst for noise): its share is the difference to a run without.
const CHAIN_GAIN = Number(process.env.BENCH_CHAIN_GAIN ?? 1);
const GOAL_MS = 40;

const reason = skipReason();
if (reason) {
  console.log(`voice latency bench: ${reason}; nothing measured`);
  process.exit(0);
}

/**
 * Runs before the app in every page: a level detector worklet that stamps the wall-clock time at
 * which a burst first shows, and (for the speaking side) a microphone that is a tone generator.
 */
function instrument(chainGain: number) {
  const w = window as unknown as Record<string, unknown>;
  const detector = `registerProcessor('ct-bench-detect', class extends AudioWorkletProcessor {
    constructor() { super(); this.quiet = 0; }
    process(inputs) {
      const ch = inputs[0] && inputs[0][0];
      if (!ch) return true;
      let peak = 0;
      for (let i = 0; i < ch.length; i++) peak = Math.max(peak, Math.abs(ch[i]));
      if (peak > 0.05) { if (this.quiet > 40) this.port.postMessage(Date.now()); this.quiet = 0; }
      else this.quiet++;
      return true;
    }
  });`;
  const detectorUrl = URL.createObjectURL(new Blob([detector], { type: 'text/javascript' }));
  const hits: number[] = [];
  const bareHits: number[] = [];
  w.__hits = hits;
  w.__bareHits = bareHits;
  async function watch(ctx: AudioContext, node: AudioNode, into = hits) {
    await ctx.audioWorklet.addModule(detectorUrl);
    const det = new AudioWorkletNode(ctx, 'ct-bench-detect');
    // The audio thread stamps the time itself: a busy page would stamp it late on arrival.
    det.port.onmessage = (ev: MessageEvent<number>) => into.push(ev.data);
    node.connect(det);
  }
  // The receiving side: every incoming audio track is watched in a context of its own.
  const Native = window.RTCPeerConnection;
  const pcs: RTCPeerConnection[] = [];
  w.__pcs = pcs;
  window.RTCPeerConnection = class extends Native {
    constructor(cfg?: RTCConfiguration) {
      super(cfg);
      pcs.push(this);
      this.addEventListener('track', (ev) => {
        if (ev.track.kind !== 'audio') return;
        const ctx = new AudioContext({ latencyHint: 'interactive' });
        void watch(ctx, ctx.createMediaStreamSource(new MediaStream([ev.track])));
      });
    }
  } as typeof RTCPeerConnection;
  // The speaking side: a silent tone generator whose gain opens for 30 ms per click.
  const ctx = new AudioContext({ latencyHint: 'interactive', sampleRate: 48_000 });
  const osc = ctx.createOscillator();
  osc.frequency.value = 700;
  const gate = ctx.createGain();
  gate.gain.value = 0;
  const out = ctx.createMediaStreamDestination();
  osc.connect(gate).connect(out);
  osc.start();
  const ready = watch(ctx, gate);
  // Answers the generator time after which the detectors have seen enough silence for the next one.
  w.__click = () => {
    const t = ctx.currentTime + 0.01;
    gate.gain.setValueAtTime(0.5, t);
    gate.gain.setValueAtTime(0, t + 0.03);
    return t + 0.3;
  };
  w.__time = () => ctx.currentTime;
  // The baseline: the same generator through a bare pair of connections inside this page, with the
  // same detector on the far end (no app, no service, no second page).
  w.__bareLoop = async () => {
    const pc1 = new Native();
    const pc2 = new Native();
    w.__barePcs = [pc2];
    pc1.onicecandidate = (e) => e.candidate && void pc2.addIceCandidate(e.candidate);
    pc2.onicecandidate = (e) => e.candidate && void pc1.addIceCandidate(e.candidate);
    pc2.ontrack = (ev) => {
      const r = ev.receiver as RTCRtpReceiver & { jitterBufferTarget?: number };
      r.jitterBufferTarget = 0;
      const el = new Audio();
      el.muted = true;
      el.srcObject = new MediaStream([ev.track]);
      void el.play().catch(() => {});
      const c = new AudioContext({ latencyHint: 'interactive' });
      void watch(c, c.createMediaStreamSource(new MediaStream([ev.track])), bareHits);
    };
    pc1.addTrack(out.stream.getAudioTracks()[0]!.clone());
    await pc1.setLocalDescription();
    await pc2.setRemoteDescription(pc1.localDescription!);
    await pc2.setLocalDescription();
    await pc1.setRemoteDescription(pc2.localDescription!);
    await new Promise<void>((res) => {
      const check = () => (pc1.connectionState === 'connected' ? res() : undefined);
      pc1.onconnectionstatechange = check;
      check();
    });
  };
  navigator.mediaDevices.getUserMedia = async () => {
    await ctx.resume();
    await ready;
    return new MediaStream([out.stream.getAudioTracks()[0]!.clone()]);
  };
  // Plain microphone settings: a suppressor would take a tone burst for noise.
  localStorage.setItem(
    'corvin-settings',
    JSON.stringify({
      state: {
        ...JSON.parse(localStorage.getItem('corvin-settings') ?? '{}').state,
        noiseSuppression: false,
        rnnoise: false,
        noiseGate: false,
        echoCancellation: false,
        inputGain: chainGain,
      },
      version: 0,
    }),
  );
}

/** The receiving side's jitter buffer counters (seconds summed over emitted samples). */
interface JitterCounters {
  delay: number;
  target: number;
  minimum: number;
  emitted: number;
}

async function jitterCounters(page: Page, list: '__pcs' | '__barePcs'): Promise<JitterCounters | null> {
  return page.evaluate(async (key) => {
    const pcs = (window as unknown as Record<string, RTCPeerConnection[]>)[key] ?? [];
    for (const pc of pcs) {
      if (pc.connectionState !== 'connected') continue;
      const stats = await pc.getStats();
      for (const s of stats.values())
        if (s.type === 'inbound-rtp' && s.kind === 'audio' && s.jitterBufferEmittedCount > 0)
          return {
            delay: s.jitterBufferDelay as number,
            target: (s.jitterBufferTargetDelay as number) ?? 0,
            minimum: (s.jitterBufferMinimumDelay as number) ?? 0,
            emitted: s.jitterBufferEmittedCount as number,
          };
    }
    return null;
  }, list);
}

interface JitterAverage {
  delay: number;
  target: number;
  minimum: number;
}

/** Average jitter buffer delay, target and minimum (ms) over the samples emitted between two readings. */
function jitterBetween(a: JitterCounters | null, b: JitterCounters | null): JitterAverage | null {
  if (!a || !b || b.emitted <= a.emitted) return null;
  const n = b.emitted - a.emitted;
  const ms = (x: number, y: number) => ((y - x) / n) * 1000;
  return { delay: ms(a.delay, b.delay), target: ms(a.target, b.target), minimum: ms(a.minimum, b.minimum) };
}

const jitterText = (j: JitterAverage | null) =>
  j
    ? `${j.delay.toFixed(1)} ms (target ${j.target.toFixed(1)}, minimum ${j.minimum.toFixed(1)})`
    : 'not reported';

/** The packet time the sending side was asked for in its connection's descriptions, in ms. */
async function packetTimeMs(page: Page): Promise<number | null> {
  return page.evaluate(() => {
    const pcs = (window as unknown as { __pcs: RTCPeerConnection[] }).__pcs;
    for (const pc of pcs) {
      if (pc.connectionState !== 'connected') continue;
      const m = /a=ptime:(\d+)/.exec(pc.currentRemoteDescription?.sdp ?? '');
      if (m) return Number(m[1]);
    }
    return null;
  });
}

/** The pair of candidates the call runs on: its round trip (ms) and types ("host/host" ...). */
async function nominatedPair(page: Page): Promise<{ rttMs: number | null; path: string } | null> {
  return page.evaluate(async () => {
    const pcs = (window as unknown as { __pcs: RTCPeerConnection[] }).__pcs;
    for (const pc of pcs) {
      if (pc.connectionState !== 'connected') continue;
      const stats = await pc.getStats();
      for (const s of stats.values())
        if (s.type === 'candidate-pair' && s.nominated && s.state === 'succeeded') {
          const type = (id: string) =>
            (stats.get(id) as { candidateType?: string } | undefined)?.candidateType;
          return {
            rttMs: typeof s.currentRoundTripTime === 'number' ? s.currentRoundTripTime * 1000 : null,
            path: `${type(s.localCandidateId as string)}/${type(s.remoteCandidateId as string)}`,
          };
        }
    }
    return null;
  });
}

const pct = (xs: number[], p: number) =>
  [...xs].sort((a, b) => a - b)[Math.min(xs.length - 1, Math.floor(xs.length * p))]!;

const rig = new ClientRig();
await rig.start();
try {
  const open = async () => {
    const ctx = await rig.browser.newContext({ locale: 'ru-RU', viewport: { width: 1280, height: 800 } });
    await ctx.route(/^https?:\/\/(?!127\.0\.0\.1)/, (route) => route.abort());
    await ctx.addInitScript(instrument, CHAIN_GAIN);
    const page = await ctx.newPage();
    page.setDefaultTimeout(60_000);
    await page.goto(rig.front.url);
    await page.locator('#ct-splash').waitFor({ state: 'detached' });
    return page;
  };
  const a = await open();
  await registerUser(a, unique('la'));
  await a.getByRole('button', { name: 'Создать сервер или вступить' }).click();
  await a.getByLabel('Название сервера').fill('Задержка');
  await a.getByRole('button', { name: 'Создать', exact: true }).click();
  await a.getByRole('heading', { name: 'Задержка' }).waitFor();
  await a.getByRole('button', { name: 'Пригласить' }).click();
  const code = (await a.getByTestId('invite-code').textContent())?.trim() ?? '';
  await a.getByRole('button', { name: 'Готово' }).click();
  const b = await open();
  await registerUser(b, unique('lb'));
  await b.getByRole('button', { name: 'Создать сервер или вступить' }).click();
  await b.getByRole('tab', { name: 'По приглашению' }).click();
  await b.getByLabel('Код или ссылка приглашения').fill(code);
  await b.getByRole('button', { name: 'Вступить', exact: true }).click();
  await b.getByRole('heading', { name: 'Задержка' }).waitFor();
  for (const p of [a, b]) await p.getByRole('button', { name: /Голосовой/ }).click();
  // Connected both ways, with the voice flowing.
  await a.locator('.ct-voice-participants li[data-conn="connected"]').waitFor();
  await b.locator('.ct-voice-participants li[data-conn="connected"]').waitFor();

  const hits = (p: Page) => p.evaluate(() => (window as unknown as { __hits: number[] }).__hits.length);
  const delays: number[] = [];
  const rtts: number[] = [];
  let appJitterFrom: JitterCounters | null = null;
  for (let i = 0; i < CLICKS + 3; i++) {
    if (i === 3) appJitterFrom = await jitterCounters(b, '__pcs');
    const [sentBefore, gotBefore] = [await hits(a), await hits(b)];
    const quietAt = await a.evaluate(() => (window as unknown as { __click: () => number }).__click());
    // Each click waits for its own arrival (or 2 s, then it counts as lost).
    await a.waitForFunction((n) => (window as unknown as { __hits: number[] }).__hits.length > n, sentBefore);
    const arrived = await b
      .waitForFunction((n) => (window as unknown as { __hits: number[] }).__hits.length > n, gotBefore, {
        timeout: 2000,
      })
      .then(() => true)
      .catch(() => false);
    const quiet = a.waitForFunction(
      (t) => (window as unknown as { __time: () => number }).__time() > t,
      quietAt,
    );
    if (!arrived || i < 3) {
      // the first bursts warm the encoder and the jitter buffer up
      await quiet;
      continue;
    }
    const sent = await a.evaluate((n) => (window as unknown as { __hits: number[] }).__hits[n]!, sentBefore);
    const got = await b.evaluate((n) => (window as unknown as { __hits: number[] }).__hits[n]!, gotBefore);
    delays.push(got - sent);
    const rtt = (await nominatedPair(a))?.rttMs ?? null;
    if (rtt !== null) rtts.push(rtt);
    await quiet;
  }
  const appJitter = jitterBetween(appJitterFrom, await jitterCounters(b, '__pcs'));
  // The baseline in the same run, through the same generator and detector.
  await a.evaluate(() => (window as unknown as { __bareLoop: () => Promise<void> }).__bareLoop());
  let bareJitterFrom: JitterCounters | null = null;
  const bare: number[] = [];
  const bareHits = (p: Page) =>
    p.evaluate(() => (window as unknown as { __bareHits: number[] }).__bareHits.length);
  for (let i = 0; i < CLICKS + 3; i++) {
    if (i === 3) bareJitterFrom = await jitterCounters(a, '__barePcs');
    const [sentBefore, gotBefore] = [await hits(a), await bareHits(a)];
    const quietAt = await a.evaluate(() => (window as unknown as { __click: () => number }).__click());
    await a.waitForFunction((n) => (window as unknown as { __hits: number[] }).__hits.length > n, sentBefore);
    const arrived = await a
      .waitForFunction(
        (n) => (window as unknown as { __bareHits: number[] }).__bareHits.length > n,
        gotBefore,
        {
          timeout: 2000,
        },
      )
      .then(() => true)
      .catch(() => false);
    const quiet = a.waitForFunction(
      (t) => (window as unknown as { __time: () => number }).__time() > t,
      quietAt,
    );
    if (arrived && i >= 3) {
      const [sent, got] = await a.evaluate(
        ([s, g]) => {
          const w = window as unknown as { __hits: number[]; __bareHits: number[] };
          return [w.__hits[s!]!, w.__bareHits[g!]!];
        },
        [sentBefore, gotBefore],
      );
      bare.push(got - sent);
    }
    await quiet;
  }
  const bareJitter = jitterBetween(bareJitterFrom, await jitterCounters(a, '__barePcs'));
  const ptime = await packetTimeMs(a);
  const path = (await nominatedPair(a))?.path ?? 'unknown';
  if (delays.length === 0) {
    console.log('voice latency: no burst arrived');
    process.exitCode = 1;
  } else {
    const med = pct(delays, 0.5);
    const rtt = rtts.length ? pct(rtts, 0.5) : NaN;
    console.log(
      `mouth-to-ear over the app's voice path (${delays.length}/${CLICKS} bursts arrived, loopback, ${CHAIN_GAIN === 1 ? 'microphone used as captured' : `through the microphone chain at gain ${CHAIN_GAIN}`})`,
    );
    console.log(
      `  median ${med.toFixed(1)} ms  p90 ${pct(delays, 0.9).toFixed(1)} ms  min ${Math.min(...delays).toFixed(1)} ms`,
    );
    console.log(
      `  network round trip ${rtt.toFixed(2)} ms over ${path} candidates  (mouth-to-ear is x${(med / Math.max(rtt, 0.01)).toFixed(0)} of it)`,
    );
    if (bare.length)
      console.log(
        `  baseline: a bare connection pair in one page ${pct(bare, 0.5).toFixed(1)} ms (the app path is x${(med / pct(bare, 0.5)).toFixed(2)} of it)`,
      );
    console.log(
      `  receiver's jitter buffer while measuring: app ${jitterText(appJitter)}; bare pair ${jitterText(bareJitter)}`,
    );
    // Where the median goes: the parts the connection reports, and what is left for capture, the
    // codec's look-ahead and decoding, playout and the two audio hops of the detectors.
    const parts: [string, number][] = [
      ['jitter buffer', appJitter?.delay ?? NaN],
      ['packet time', ptime ?? NaN],
      ['network (half the round trip)', rtt / 2],
    ];
    const known = parts.reduce((sum, [, ms]) => sum + (Number.isFinite(ms) ? ms : 0), 0);
    parts.push(['capture, codec, playout and taps', med - known]);
    console.log(
      `  shares of the median: ${parts.map(([name, ms]) => `${name} ${ms.toFixed(1)} ms (${((ms / med) * 100).toFixed(0)}%)`).join(', ')}`,
    );
    console.log(`  goal < ${GOAL_MS} ms: ${med < GOAL_MS ? 'ok' : 'MISSED'}`);
  }
} finally {
  await rig.stop();
}
