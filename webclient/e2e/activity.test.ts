// End-to-end: a game activity posted for one user reaches a co-member's member list in Chromium,
// and the privacy switch takes it away again.
import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';
import { artifact, ClientRig, registerUser as register, skipReason, unique } from './rig';

const reason = skipReason();
if (reason) console.log(`# SKIP ${reason}`);

describe('game activity between two members', { skip: reason ?? false, timeout: 5 * 60_000 }, () => {
  const rig = new ClientRig();
  before(() => rig.start());
  after(() => rig.stop());
  const open = async () => (await rig.open()).page;

  it("a co-member sees the posted game under the player's name", async () => {
    const alice = unique('alice');
    const bob = unique('bob');
    const serverName = `Игры ${unique('e2e')}`;
    const pageA = await open();
    await register(pageA, alice);
    await pageA.getByRole('button', { name: 'Создать сервер или вступить' }).click();
    await pageA.getByLabel('Название сервера').fill(serverName);
    await pageA.getByRole('button', { name: 'Создать', exact: true }).click();
    await pageA.getByRole('heading', { name: serverName }).waitFor();
    await pageA.getByRole('button', { name: 'Пригласить' }).click();
    const code = (await pageA.getByTestId('invite-code').textContent())?.trim() ?? '';
    await pageA.getByRole('button', { name: 'Готово' }).click();

    const pageB = await open();
    await register(pageB, bob);
    await pageB.getByRole('button', { name: 'Создать сервер или вступить' }).click();
    await pageB.getByRole('tab', { name: 'По приглашению' }).click();
    await pageB.getByLabel('Код или ссылка приглашения').fill(`corvintide://invite/${code}`);
    await pageB.getByRole('button', { name: 'Вступить', exact: true }).click();
    await pageB.getByRole('heading', { name: serverName }).waitFor();
    await pageB.locator(`[data-testid="member-${alice}"][data-presence="online"]`).waitFor();

    // The activity goes in through the API, as the desktop program's game detection posts it.
    const token = await pageA.evaluate(
      () => JSON.parse(localStorage.getItem('corvin-auth') ?? '{}').state?.accessToken as string,
    );
    const res = await fetch(`http://127.0.0.1:${rig.servicePort}/api/v1/users/me/activity`, {
      method: 'POST',
      headers: { Authorization: `Bearer ${token}`, 'Content-Type': 'application/json' },
      body: JSON.stringify({ game: 'Counter-Strike 2', since: Date.now() }),
    });
    assert.equal(res.status, 204);

    const line = pageB.getByTestId(`activity-${alice}`);
    await line.waitFor();
    assert.equal(await line.textContent(), '🎮 Играет в Counter-Strike 2');
    // The player's own panel shows it too.
    assert.equal(await pageA.getByTestId('me-activity').textContent(), '🎮 Играет в Counter-Strike 2');
    await pageB.screenshot({ path: artifact('activity-01-member-list.png') });

    // Hiding it in the privacy settings takes it off the co-member's list at once.
    await pageA.getByRole('button', { name: 'Настройки' }).click();
    await pageA.getByRole('tab', { name: 'Конфиденциальность' }).click();
    const box = pageA.getByLabel('Показывать, во что я играю');
    assert.equal(await box.isChecked(), true);
    await box.uncheck();
    await line.waitFor({ state: 'detached' });
    await pageA.screenshot({ path: artifact('activity-02-privacy.png') });
    const me = await fetch(`http://127.0.0.1:${rig.servicePort}/api/v1/users/me`, {
      headers: { Authorization: `Bearer ${token}` },
    });
    assert.equal(((await me.json()) as Record<string, unknown>).activity_visibility, 'none');
  });
});
