// Screen sharing end to end through the real app and the reference service: one user shares through
// the browser's picker (Chromium's fake capture supplies a moving picture and a periodic tone), the
// other user in the same voice channel sees the picture change and receives its sound; stopping
// removes the tile on both sides.
import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';
import { shareServer, signUp } from './chatRig';
import { artifact, ClientRig, skipReason } from './rig';
import { shareAudioEnergy, tilePicture, inboundVideo, until } from './shareRig';
import { joinVoice, keepConnections } from './voiceRig';

const reason = skipReason();
if (reason) console.log(`# SKIP ${reason}`);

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
