// The voice screens in the real app against the reference service: the microphone meter of the
// "Voice and audio" page follows Chromium's fake microphone, and in a voice room each member sees
// the other by name, in the room and in the channel list, with the other's own mute.
import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';
import type { Page } from 'playwright-core';
import { artifact, ClientRig, registerUser, skipReason, unique } from './rig';

const reason = skipReason();
if (reason) console.log(`# SKIP ${reason}`);

describe(
  'voice screens against the reference service',
  { skip: reason ?? false, timeout: 8 * 60_000 },
  () => {
    const rig = new ClientRig();
    before(() => rig.start());
    after(() => rig.stop());

    const alice = unique('va');
    const bob = unique('vb');
    const serverName = `Голос ${unique('s')}`;
    let pageA: Page;
    let pageB: Page;

    it('two members share a server', async () => {
      ({ page: pageA } = await rig.open());
      await registerUser(pageA, alice);
      await pageA.getByRole('button', { name: 'Создать сервер или вступить' }).click();
      await pageA.getByLabel('Название сервера').fill(serverName);
      await pageA.getByRole('button', { name: 'Создать', exact: true }).click();
      await pageA.getByRole('heading', { name: serverName }).waitFor();
      await pageA.getByRole('button', { name: 'Пригласить' }).click();
      const code = (await pageA.getByTestId('invite-code').textContent())?.trim() ?? '';
      await pageA.getByRole('button', { name: 'Готово' }).click();

      ({ page: pageB } = await rig.open());
      await registerUser(pageB, bob);
      await pageB.getByRole('button', { name: 'Создать сервер или вступить' }).click();
      await pageB.getByRole('tab', { name: 'По приглашению' }).click();
      await pageB.getByLabel('Код или ссылка приглашения').fill(code);
      await pageB.getByRole('button', { name: 'Вступить', exact: true }).click();
      await pageB.getByRole('heading', { name: serverName }).waitFor();
    });

    it('the level meter of the voice settings moves with the fake microphone', async () => {
      await pageA.getByRole('button', { name: 'Настройки' }).click();
      await pageA.getByRole('tab', { name: 'Голос и звук' }).click();
      // The plain microphone: a suppressor would rightly take the fake device's beep for noise.
      await pageA.getByRole('radio', { name: /^Выкл/ }).check();
      const meter = pageA.getByRole('meter', { name: 'Уровень микрофона' });
      await meter.waitFor();
      // The fake device beeps and falls silent again: the meter has to rise and fall with it.
      await pageA.waitForFunction(
        () => Number(document.querySelector('[role=meter]')?.getAttribute('aria-valuenow')) >= 40,
      );
      await pageA.screenshot({ path: artifact('voice-settings-meter.png') });
      await pageA.waitForFunction(
        () => Number(document.querySelector('[role=meter]')?.getAttribute('aria-valuenow')) <= 20,
      );
      await pageA.getByRole('button', { name: 'Закрыть', exact: true }).click();
    });

    it('in the room each sees the other by name, and the other member mute', async () => {
      for (const p of [pageA, pageB]) await p.getByRole('button', { name: /Голосовой/ }).click();
      for (const p of [pageA, pageB])
        await p.getByRole('button', { name: 'Отключиться', exact: true }).waitFor();
      const bobInRoomOfA = pageA.locator('.ct-voice-participants li', { hasText: bob });
      await bobInRoomOfA.waitFor();
      await pageB.locator('.ct-voice-participants li', { hasText: alice }).waitFor();
      // The channel list shows names, not ids.
      await pageA.locator('.voice-users li', { hasText: bob }).waitFor();
      await pageA.locator('.voice-users li', { hasText: alice }).waitFor();

      await pageB.locator('section.voice-panel').getByRole('button', { name: 'Выключить микрофон' }).click();
      await bobInRoomOfA.locator('[data-flag="muted"]').waitFor();
      await pageA.locator('.voice-users li', { hasText: bob }).locator('[data-flag="muted"]').waitFor();
      await pageA.screenshot({ path: artifact('voice-room-peer-muted.png') });
      await pageB.locator('section.voice-panel').getByRole('button', { name: 'Включить микрофон' }).click();
      await bobInRoomOfA.locator('[data-flag="muted"]').waitFor({ state: 'detached' });
      // Once connected, the quality of the link is there to hover.
      await bobInRoomOfA.locator('.ct-voice-quality').waitFor();
      await bobInRoomOfA.hover();
      await bobInRoomOfA.getByRole('tooltip').waitFor();
      const card = (await bobInRoomOfA.getByRole('tooltip').textContent()) ?? '';
      assert.match(card, /(напрямую|через TURN)/);
    });
  },
);
