// The soundpad library end to end: a sound uploaded through the voice panel is listed, plays into
// the call (its audio fetched and decoded by the browser), and is still there after a reload.
import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';
import type { Page } from 'playwright-core';
import { artifact, ClientRig, registerUser, skipReason, toneWav, unique, waitOnline as online } from './rig';

const reason = skipReason();
if (reason) console.log(`# SKIP ${reason}`);

describe('soundpad against the reference service', { skip: reason ?? false, timeout: 5 * 60_000 }, () => {
  const rig = new ClientRig();
  before(() => rig.start());
  after(() => rig.stop());

  async function openSoundpad(p: Page): Promise<void> {
    await p.getByRole('button', { name: /Голосовой/ }).click();
    await p.getByRole('button', { name: 'Саундпад', exact: true }).click();
    await p.getByRole('region', { name: 'Саундпад' }).waitFor();
  }

  it('uploads a sound through the panel, plays it, and keeps it after a reload', async () => {
    const { page } = await rig.open('ru-RU', { width: 1280, height: 900 });
    await registerUser(page, unique('sp'));
    await page.getByRole('button', { name: 'Создать сервер или вступить' }).click();
    await page.getByLabel('Название сервера').fill('Сервер e2e');
    await page.getByRole('button', { name: 'Создать', exact: true }).click();
    await page.getByRole('heading', { name: 'Сервер e2e' }).waitFor();
    await openSoundpad(page);
    await page.getByText('Звуков пока нет — загрузите первый').waitFor();

    // A file that is not audio is refused before anything is sent.
    const posts = () => rig.front.count('/api/v1/soundpad/sounds');
    const before = posts();
    await page.getByLabel('Файл звука').setInputFiles({
      name: 'notes.wav',
      mimeType: 'audio/wav',
      buffer: Buffer.from('<html>not a sound</html>'),
    });
    await page.getByRole('button', { name: 'Загрузить' }).click();
    await page.getByRole('alert').filter({ hasText: 'Неподдерживаемый формат звука' }).waitFor();
    assert.equal(posts(), before);

    await page.getByLabel('Файл звука').setInputFiles({
      name: 'beep.wav',
      mimeType: 'audio/wav',
      buffer: toneWav(440, 0.25, 0.37),
    });
    await page.getByLabel('Название', { exact: true }).fill('Бип');
    await page.getByRole('button', { name: 'Загрузить' }).click();
    const row = page.getByTestId('sound-Бип');
    await row.waitFor();
    await page.screenshot({ path: artifact('soundpad-01-uploaded.png') });

    // Playing fetches the audio once with the session and decodes it without an error.
    const audio = page.waitForResponse((r) => /\/api\/v1\/soundpad\/sounds\/[^/]+\/audio$/.test(r.url()));
    await row.getByRole('button', { name: 'Бип', exact: true }).click();
    const res = await audio;
    assert.equal(res.status(), 200);
    assert.equal(res.headers()['content-type'], 'audio/wav');
    assert.equal(res.headers()['x-content-type-options'], 'nosniff');
    await row.getByRole('button', { name: 'Бип', exact: true }).click();
    assert.equal(await page.getByText('Не удалось загрузить звук').count(), 0);

    await page.reload();
    await page.locator('#ct-splash').waitFor({ state: 'detached' });
    await online(page);
    await openSoundpad(page);
    await page.getByTestId('sound-Бип').waitFor();
    assert.equal(await page.locator('[data-testid^="sound-"]').count(), 1);
    await page.screenshot({ path: artifact('soundpad-02-after-reload.png') });
  });
});
