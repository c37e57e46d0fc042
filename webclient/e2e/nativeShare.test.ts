// Sharing a window from the desktop program end to end: the sharing user's page is the real
// program's window (its loopback front end and the browser it starts, on a private X server with a
// window whose picture the test sets, and a private sound server where another program plays a
// tone); the viewer is a plain browser page signed in to the same service. The viewer's tile shows
// the window's picture and follows its changes, carries the other program's tone but not what the
// program's own window plays, and goes on both sides when the share stops.
import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';
import type { Page } from 'playwright-core';
import { shareServer, signUp } from './chatRig';
import {
  CALL_BROWSER_FLAGS,
  DesktopHost,
  desktopSkipReason,
  PictureWindow,
  PrivatePulse,
  PrivateX,
  programPage,
  programUser,
  soundSkipReason,
  toneAmplitude,
} from './desktopRig';
import { artifact, ClientRig, skipReason } from './rig';
import { inboundVideo, near, tileHalves, toneShares, until, type Rgb } from './shareRig';
import { joinVoice, keepConnections } from './voiceRig';

const reason = skipReason() ?? desktopSkipReason();
if (reason) console.log(`# SKIP ${reason}`);
const noSound = soundSkipReason();
if (!reason && noSound) console.log(`# the share's sound is not checked: ${noSound}`);

const RED: Rgb = [0xd0, 0x20, 0x20];
const BLUE: Rgb = [0x20, 0x40, 0xd0];
const GREEN: Rgb = [0x20, 0xc0, 0x30];
const YELLOW: Rgb = [0xe0, 0xd0, 0x20];
// What another program plays, and what the program's own window plays (as it plays the voices of
// the room): the share carries the first and must leave out the second.
const TONE_HZ = 440;
const OWN_HZ = 1000;

describe('sharing a window from the desktop program', { skip: reason ?? false, timeout: 10 * 60_000 }, () => {
  // The program's page has its own origin, which the service lets call it.
  const rig = new ClientRig(['--allow-origin', 'http://127.0.0.1:*']);
  const display = new PrivateX();
  const pulse = noSound ? null : new PrivatePulse();
  const target = new PictureWindow('Tide share target');
  const host = new DesktopHost(CALL_BROWSER_FLAGS);

  before(async () => {
    await rig.start();
    await display.start();
    await pulse?.start();
    await target.open(display.display);
    await target.paint(RED, BLUE);
    pulse?.playTone(TONE_HZ);
    await host.start({ DISPLAY: display.display, ...(pulse ? { PULSE_SERVER: pulse.server } : {}) });
  });
  after(async () => {
    await rig.stop();
    await host.stop();
    await target.close();
    await pulse?.stop();
    await display.stop();
  });

  it("shows the window's picture and sound to a viewer and removes the tile on both sides when stopped", async () => {
    const { user: a, console: aConsole } = await programUser(host, rig.servicePort, 'na');
    const b = await signUp(rig, 'nb');
    await b.ctx.addInitScript(keepConnections);
    await b.page.reload();
    await b.page.locator('#ct-splash').waitFor({ state: 'detached' });
    const server = await shareServer(a, [b]);
    await joinVoice(a, server);
    await joinVoice(b, server);

    console.log('# both users in the voice channel; the program picks the window');
    await a.page.getByRole('button', { name: 'Демонстрация экрана', exact: true }).click();
    const dialog = a.page.getByRole('dialog', { name: 'Демонстрация экрана' });
    await dialog.getByRole('option', { name: target.title }).click();
    assert.equal(await dialog.getByRole('checkbox', { name: 'Транслировать звук' }).isChecked(), true);
    // the lightest preset keeps the software encoder of a loaded test machine from starving the page
    await dialog.getByRole('radio', { name: '720p' }).check();
    await dialog.getByRole('radio', { name: '15 кадр/с' }).check();
    await dialog.getByRole('button', { name: 'Начать трансляцию' }).click();
    await a.page.getByRole('button', { name: 'Остановить демонстрацию' }).waitFor();
    await a.page.getByTestId(`share-tile-${a.id}`).waitFor();

    const tile = b.page.getByTestId(`share-tile-${a.id}`);
    await tile.waitFor();
    const shows = (left: Rgb, right: Rgb) => (h: Awaited<ReturnType<typeof tileHalves>>) =>
      h !== null && near(h.left, left) && near(h.right, right);
    const report = async (e: Error) => {
      throw new Error(`${e.message}; inbound video ${JSON.stringify(await inboundVideo(b.page))}`);
    };
    const first = await until(
      "the window on the viewer's tile",
      () => tileHalves(b.page, a.id),
      shows(RED, BLUE),
      90_000,
    ).catch(report);
    // The window's own size, not the preset's: a picture is never scaled up.
    assert.equal(first?.width, target.width);
    await target.paint(GREEN, YELLOW);
    await until('the repainted window', () => tileHalves(b.page, a.id), shows(GREEN, YELLOW), 90_000).catch(
      report,
    );
    await b.page.screenshot({ path: artifact('native-share-01-viewer.png') });

    console.log("# the viewer points at the shared window; the program's pointer overlay draws it");
    await tile.getByRole('button', { name: a.name }).click();
    const stage = b.page.getByTestId('share-stage-pointable');
    await stage.waitFor();
    // The first click may come before the stage's video has a size, so the viewer keeps pointing;
    // a ping is drawn for a moment only, so the overlay's page records every name it ever draws.
    const overlay: { page: Page | null } = { page: null };
    await until(
      "the viewer's ping in the program's pointer overlay",
      async () => {
        await stage.click();
        overlay.page ??= await programPage(a.page, '#pointers', 250).catch(() => null);
        if (!overlay.page) return [];
        return overlay.page.evaluate(() => {
          const w = window as unknown as { __seen?: string[] };
          if (!w.__seen) {
            const seen: string[] = [];
            w.__seen = seen;
            const record = () =>
              document.querySelectorAll('.ct-pointer-name').forEach((n) => seen.push(n.textContent ?? ''));
            new MutationObserver(record).observe(document.body, { childList: true, subtree: true });
            record();
          }
          return w.__seen;
        });
      },
      (seen) => seen.includes(b.name),
    );

    if (pulse) {
      const audioLog = () => aConsole.filter((l) => l.startsWith('ct-share-audio:')).join(' | ');
      await a.page.evaluate((hz) => {
        const ctx = new AudioContext();
        const tone = ctx.createOscillator();
        tone.frequency.value = hz;
        const gain = ctx.createGain();
        gain.gain.value = 0.5;
        tone.connect(gain).connect(ctx.destination);
        tone.start();
      }, OWN_HZ);
      // The window's sound really plays on the machine's output beside the other program's tone.
      await until(
        "the window's own sound on the output",
        async () => toneAmplitude(await pulse.record(0.25), OWN_HZ),
        (level) => level > 0.05,
      );
      const said = (e: Error) => {
        throw new Error(`${e.message}; the program said: ${audioLog()}`);
      };
      await until(
        'the tone in the share sound',
        () => toneShares(b.page, a.id, [TONE_HZ]),
        (s) => s !== null && s[0]! > 0.5,
      ).catch(said);
      // Over two seconds, most of what arrives is the other program's tone (a sound that is late,
      // silent or read in the wrong sample format would not be), and next to nothing is the
      // window's own sound.
      const [tone, own] = (await toneShares(b.page, a.id, [TONE_HZ, OWN_HZ], 12))!;
      console.log(
        `# the share sound: ${Math.round(tone! * 100)} % tone, ${(own! * 100).toFixed(2)} % own sound`,
      );
      assert.ok(tone! > 0.5, `the tone is ${tone} of the share sound; the program said: ${audioLog()}`);
      assert.ok(own! < 0.02, `the window's own sound is ${own} of the share sound`);
      assert.match(audioLog(), /reason=ok/);
    }

    console.log('# stopping the share');
    await a.page.getByRole('button', { name: 'Остановить демонстрацию' }).click();
    await a.page.getByTestId(`share-tile-${a.id}`).waitFor({ state: 'detached' });
    await tile.waitFor({ state: 'detached' });
    await until(
      'the pointer overlay to close',
      async () => overlay.page?.isClosed() ?? false,
      (closed) => closed,
    );
    await a.page.getByRole('button', { name: 'Демонстрация экрана', exact: true }).waitFor();
  });
});
