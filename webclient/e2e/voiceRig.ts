// Helpers of the voice end-to-end tests: users whose pages keep their peer connections reachable
// and send Chromium's fake microphone unprocessed, joining a server's voice channel, and the
// inbound audio of a page read from WebRTC statistics.
import type { Page } from 'playwright-core';
import { signUp, type User } from './chatRig';
import type { ClientRig } from './rig';

/** Keeps every peer connection of the page reachable, so a test can read inbound statistics. */
export function keepConnections(): void {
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

// The fake device's beep is a steady tone: a suppressor rightly takes it for noise and the voice
// path would carry silence. The plain microphone lets the tone through as if it were speech.
function plainMicrophone(): void {
  const key = 'corvin-settings';
  let saved: { state?: Record<string, unknown>; version?: number } | null;
  try {
    saved = JSON.parse(localStorage.getItem(key) ?? 'null');
  } catch {
    saved = null;
  }
  const state = { ...(saved?.state ?? {}), noiseSuppression: false, rnnoise: false };
  localStorage.setItem(key, JSON.stringify({ state, version: saved?.version ?? 0 }));
}

/** A new user whose pages keep their connections and send the plain fake microphone. */
export async function voiceUser(rig: ClientRig, prefix: string): Promise<User> {
  const u = await signUp(rig, prefix);
  await u.ctx.addInitScript(keepConnections);
  await u.ctx.addInitScript(plainMicrophone);
  await u.page.reload();
  await u.page.locator('#ct-splash').waitFor({ state: 'detached' });
  await u.page.locator('[data-testid="conn-status"][data-status="online"]').first().waitFor();
  return u;
}

/** Opens the server and clicks its (first) voice channel, which joins it. */
export async function clickVoiceChannel(u: User, serverName: string): Promise<void> {
  const p = u.page;
  await p.getByRole('button', { name: serverName, exact: true }).click();
  await p
    .getByRole('button', { name: /Голосовой/ })
    .first()
    .click();
}

/** Joins the server's voice channel and waits until the room is entered. */
export async function joinVoice(u: User, serverName: string): Promise<void> {
  await clickVoiceChannel(u, serverName);
  await u.page.getByRole('button', { name: 'Отключиться', exact: true }).waitFor();
}

export interface Inbound {
  /** Total energy of the received voice (sum over the page's live connections). */
  energy: number;
  /** Samples played out of the received voice: they grow with time, silence or not. */
  samples: number;
  /** Live connections with inbound audio. */
  links: number;
}

/** The page's inbound voice from WebRTC statistics. */
export function inbound(page: Page): Promise<Inbound> {
  return page.evaluate(async () => {
    const out = { energy: 0, samples: 0, links: 0 };
    for (const pc of (window as unknown as { __ctPcs?: RTCPeerConnection[] }).__ctPcs ?? []) {
      if (pc.connectionState === 'closed') continue;
      const stats = await pc.getStats().catch(() => null);
      let found = false;
      stats?.forEach((s: Record<string, unknown>) => {
        if (s.type !== 'inbound-rtp' || s.kind !== 'audio') return;
        found = true;
        out.energy += Number(s.totalAudioEnergy ?? 0);
        out.samples += Number(s.totalSamplesReceived ?? 0);
      });
      if (found) out.links += 1;
    }
    return out;
  });
}

/** Waits for a state of the page's inbound voice, polling its statistics (they update on their own). */
export async function waitInbound(
  page: Page,
  what: string,
  ok: (v: Inbound) => boolean,
  ms = 60_000,
): Promise<Inbound> {
  const end = Date.now() + ms;
  let last = await inbound(page);
  while (!ok(last)) {
    if (Date.now() > end) throw new Error(`${what}: still ${JSON.stringify(last)}`);
    await page.waitForTimeout(200);
    last = await inbound(page);
  }
  return last;
}

/** 48 kHz playout: the received sample count is the receiver's own clock. */
export const SAMPLES_PER_SECOND = 48_000;

/**
 * The energy the page receives while its receiver plays `seconds` of audio (by its sample clock,
 * so a loaded machine makes the window later, never shorter).
 */
export async function energyOver(page: Page, seconds: number): Promise<number> {
  const start = await waitInbound(page, 'an inbound voice link', (v) => v.links > 0);
  const end = await waitInbound(
    page,
    `${seconds} s of received audio`,
    (v) => v.samples >= start.samples + seconds * SAMPLES_PER_SECOND,
  );
  const energy = end.energy - start.energy;
  console.log(`received energy over ${seconds} s: ${energy.toExponential(2)}`);
  return energy;
}
