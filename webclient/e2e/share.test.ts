// Screen sharing end to end through the real app and the reference service: one user shares through
// the browser's picker (Chromium's fake capture supplies a moving picture and a periodic tone), the
// other user in the same voice channel sees the picture change and receives its sound; stopping
// removes the tile on both sides.
import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';
import type { Page } from 'playwright-core';
import { shareServer, signUp, type User } from './chatRig';
import { artifact, ClientRig, skipReason } from './rig';

const reason = skipReason();
if (reason) console.log(`# SKIP ${reason}`);

// Keeps every peer connection of the page reachable, so the test can read inbound statistics.
function keepConnections(): void {
  const Native = window.RTCPeerConnection;
  const all: RTCPeerConnection[] = [];
  (window as unknown as { __ctPcs: RTCPeerConnection[] }).__ctPcs = all;
  class Kept extends Native {
    constructor(c?: RTCConfiguration) {
      super(c);
      all.push(this);
    }
  }
  window.RTCPeerConnection = Kept;
}

async function joinVoice(u: User, serverName: string): Promise<void> {
  const p = u.page;
  await p.getByRole('button', { name: serverName, exact: true }).click();
  // choosing a voice channel joins it
  await p
    .getByRole('button', { name: /Голосовой/ })
    .first()
    .click();
  await p.getByRole('button', { name: 'Отключиться', exact: true }).waitFor();
}

/** A small hash of the tile's current picture, drawn from its video element. */
function tilePicture(page: Page, userId: string): Promise<number> {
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
function shareAudioEnergy(page: Page, userId: string): Promise<number> {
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
function inboundVideo(page: Page): Promise<unknown[]> {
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

async function until<T>(what: string, fn: () => Promise<T>, ok: (v: T) => boolean, ms = 60_000): Promise<T> {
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

describe(
  'screen sharing against the reference service',
  { skip: reason ?? false, timeout: 10 * 60_000 },
  () => {
    const rig = new ClientRig();
    before(() => rig.start());
    after(() => rig.stop());

    it('shares a screen with sound to a second user and removes the tile on both sides when stopped', async () => {
      const a = await signUp(rig, 'sa');
      const b = await signUp(rig, 'sb');
      for (const u of [a, b]) {
        await u.ctx.addInitScript(keepConnections);
        await u.page.reload();
        await u.page.locator('#ct-splash').waitFor({ state: 'detached' });
      }
      const server = await shareServer(a, [b]);
      await joinVoice(a, server);
      await joinVoice(b, server);

      console.log('# both users in the voice channel');
      await a.page.getByRole('button', { name: 'Демонстрация экрана', exact: true }).click();
      const dialog = a.page.getByRole('dialog', { name: 'Демонстрация экрана' });
      await dialog
        .getByTestId('share-upload')
        .filter({ hasText: '≈ 4.5 Мбит/с исходящего трафика (1 зритель)' })
        .waitFor();
      // the lightest preset keeps the software encoder of a loaded test machine from starving the page
      await dialog.getByRole('radio', { name: '720p' }).check();
      await dialog.getByRole('radio', { name: '15 кадр/с' }).check();
      await dialog.getByTestId('share-upload').filter({ hasText: '≈ 1.5 Мбит/с' }).waitFor();
      await dialog.getByRole('button', { name: 'Начать трансляцию' }).click();
      await a.page.getByRole('button', { name: 'Остановить демонстрацию' }).waitFor();
      await a.page.getByTestId(`share-tile-${a.id}`).waitFor();
      await a.page.getByTestId('share-stage').waitFor();

      const tile = b.page.getByTestId(`share-tile-${a.id}`);
      await tile.waitFor();
      const first = await until(
        'the first picture',
        () => tilePicture(b.page, a.id),
        (h) => h >= 0,
      );
      await until(
        'a changed picture',
        () => tilePicture(b.page, a.id),
        (h) => h >= 0 && h !== first,
        90_000,
      ).catch(async (e: Error) => {
        throw new Error(`${e.message}; inbound video ${JSON.stringify(await inboundVideo(b.page))}`);
      });
      const e0 = await until(
        'the share sound',
        () => shareAudioEnergy(b.page, a.id),
        (e) => e >= 0,
      );
      await until(
        'sound energy arriving',
        () => shareAudioEnergy(b.page, a.id),
        (e) => e > e0,
      );
      await b.page.screenshot({ path: artifact('share-01-viewer.png') });

      console.log('# stopping the share');
      await a.page.getByRole('button', { name: 'Остановить демонстрацию' }).click();
      await a.page.getByTestId(`share-tile-${a.id}`).waitFor({ state: 'detached' });
      await tile.waitFor({ state: 'detached' });
      assert.equal(await a.page.getByTestId('share-stage').count(), 0);
      await a.page.getByRole('button', { name: 'Демонстрация экрана', exact: true }).waitFor();
    });
  },
);
