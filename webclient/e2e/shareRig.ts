// Helpers of the screen-sharing end-to-end tests: what a viewer's share tile shows and plays,
// read from its video element and the page's WebRTC statistics.
import type { Page } from 'playwright-core';

/** A small hash of the tile's current picture, drawn from its video element. */
export function tilePicture(page: Page, userId: string): Promise<number> {
  return page.evaluate((id) => {
    const v = document.querySelector<HTMLVideoElement>(`[data-testid="share-tile-${id}"] video`);
    if (!v || v.videoWidth === 0) return -1;
    const c = document.createElement('canvas');
    c.width = 64;
    c.height = 36;
    const g = c.getContext('2d')!;
    g.drawImage(v, 0, 0, 64, 36);
    let h = 7;
    const d = g.getImageData(0, 0, 64, 36).data;
    for (let i = 0; i < d.length; i++) h = (h * 31 + d[i]! * (i + 1)) % 1_000_003;
    return h;
  }, userId);
}

/** Total inbound energy of the share's sound track (matched by its track id). */
export function shareAudioEnergy(page: Page, userId: string): Promise<number> {
  return page.evaluate(async (id) => {
    const v = document.querySelector<HTMLVideoElement>(`[data-testid="share-tile-${id}"] video`);
    const track = (v?.srcObject as MediaStream | null)?.getAudioTracks()[0];
    if (!track) return -1;
    let energy = 0;
    for (const pc of (window as unknown as { __ctPcs: RTCPeerConnection[] }).__ctPcs) {
      const stats = await pc.getStats().catch(() => null);
      stats?.forEach((s: Record<string, unknown>) => {
        if (s.type === 'inbound-rtp' && s.kind === 'audio' && s.trackIdentifier === track.id)
          energy += Number(s.totalAudioEnergy ?? 0);
      });
    }
    return energy;
  }, userId);
}

/** Decoded-frame counters of the page's inbound video, for a failure's message. */
export function inboundVideo(page: Page): Promise<unknown[]> {
  return page.evaluate(async () => {
    const out: unknown[] = [];
    for (const pc of (window as unknown as { __ctPcs: RTCPeerConnection[] }).__ctPcs) {
      const stats = await pc.getStats().catch(() => null);
      stats?.forEach((s: Record<string, unknown>) => {
        if (s.type === 'inbound-rtp' && s.kind === 'video')
          out.push({
            decoded: s.framesDecoded,
            w: s.frameWidth,
            fps: s.framesPerSecond,
            state: document.visibilityState,
          });
      });
    }
    return out;
  });
}

export async function until<T>(
  what: string,
  fn: () => Promise<T>,
  ok: (v: T) => boolean,
  ms = 60_000,
): Promise<T> {
  console.log(`# waiting for ${what}`);
  const end = Date.now() + ms;
  let last: T = await fn();
  while (!ok(last)) {
    if (Date.now() > end) throw new Error(`${what}: still ${JSON.stringify(last)}`);
    await new Promise((r) => setTimeout(r, 250));
    last = await fn();
  }
  return last;
}

export type Rgb = [number, number, number];

/**
 * The average colour of the left and the right third of the tile's current picture (the middle
 * third, where the halves of a two-colour picture meet, is left out), or null before a picture.
 */
export function tileHalves(
  page: Page,
  userId: string,
): Promise<{ left: Rgb; right: Rgb; width: number } | null> {
  return page.evaluate((id) => {
    const v = document.querySelector<HTMLVideoElement>(`[data-testid="share-tile-${id}"] video`);
    if (!v || v.videoWidth === 0) return null;
    const c = document.createElement('canvas');
    c.width = 96;
    c.height = 48;
    const g = c.getContext('2d', { willReadFrequently: true })!;
    g.drawImage(v, 0, 0, c.width, c.height);
    const mean = (x0: number): [number, number, number] => {
      const d = g.getImageData(x0, 4, 32, c.height - 8).data;
      const sum = [0, 0, 0];
      for (let i = 0; i < d.length; i += 4) for (let k = 0; k < 3; k++) sum[k]! += d[i + k]!;
      const n = d.length / 4;
      return [Math.round(sum[0]! / n), Math.round(sum[1]! / n), Math.round(sum[2]! / n)];
    };
    return { left: mean(0), right: mean(64), width: v.videoWidth };
  }, userId);
}

/** Whether two colours are within `tolerance` of each other in every channel. */
export function near(a: Rgb, b: Rgb, tolerance = 24): boolean {
  return a.every((v, i) => Math.abs(v - b[i]!) <= tolerance);
}

/**
 * For each of `hz`, the share of the sound power of the tile's audio track that lies within a few
 * hertz of it (0 to 1: a clean tone is near 1, silence or garbled samples near 0), or null before
 * the track exists. The first call starts listening. The power is summed over `windows` analyses
 * of ~170 ms each, taken one after the other by the audio clock.
 */
export function toneShares(page: Page, userId: string, hz: number[], windows = 1): Promise<number[] | null> {
  return page.evaluate(
    async ({ id, hz, windows }) => {
      const w = window as unknown as { __ctTone?: { track: string; an: AnalyserNode; ctx: AudioContext } };
      const v = document.querySelector<HTMLVideoElement>(`[data-testid="share-tile-${id}"] video`);
      const track = (v?.srcObject as MediaStream | null)?.getAudioTracks()[0];
      if (!track) return null;
      if (w.__ctTone?.track !== track.id) {
        void w.__ctTone?.ctx.close();
        const ctx = new AudioContext({ sampleRate: 48_000 });
        const an = ctx.createAnalyser();
        an.fftSize = 8192;
        an.smoothingTimeConstant = 0;
        const mute = ctx.createGain();
        mute.gain.value = 0;
        ctx.createMediaStreamSource(new MediaStream([track])).connect(an);
        an.connect(mute).connect(ctx.destination);
        await ctx.resume().catch(() => undefined);
        w.__ctTone = { track: track.id, an, ctx };
      }
      const { an, ctx } = w.__ctTone;
      const span = an.fftSize / ctx.sampleRate;
      const power = new Float64Array(an.frequencyBinCount);
      const bins = new Float32Array(an.frequencyBinCount);
      for (let n = 0; n < windows; n++) {
        if (n > 0) {
          const next = ctx.currentTime + span;
          while (ctx.currentTime < next) await new Promise((r) => setTimeout(r, 20));
        }
        an.getFloatFrequencyData(bins);
        bins.forEach((db, i) => (power[i]! += Number.isFinite(db) ? 10 ** (db / 10) : 0));
      }
      const all = power.reduce((sum, p, i) => (i > 0 ? sum + p : sum), 0);
      return hz.map((f) => {
        const at = Math.round(f / (ctx.sampleRate / an.fftSize));
        const near = power.slice(Math.max(1, at - 3), at + 4).reduce((sum, p) => sum + p, 0);
        return all > 0 ? near / all : 0;
      });
    },
    { id: userId, hz, windows },
  );
}
