// End-to-end server management in Debian's Chromium through the real app and the real service, in
// English: an owner creates a channel and a role with permissions, gives the role to a member,
// times out and bans another; the member's interface follows the access snapshot as it changes, and
// an existing channel made private for a role disappears and reappears with that role.
import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';
import type { Page } from 'playwright-core';
import { api, signUpInEnglish, type EnglishUser } from './chatRig';
import { artifact, ClientRig, skipReason, unique, waitOnline } from './rig';

const reason = skipReason();
if (reason) console.log(`# SKIP ${reason}`);

type Person = EnglishUser;

const serverMenu = async (page: Page): Promise<string[]> => {
  await page.getByTestId('server-menu').click();
  const items = await page.getByRole('menu', { name: 'Server menu' }).getByRole('menuitem').allTextContents();
  await page.getByTestId('server-menu').click();
  return items;
};

describe('server management', { skip: reason ?? false, timeout: 5 * 60_000 }, () => {
  const rig = new ClientRig();
  let owner: Person;
  let anna: Person;
  let boris: Person;
  let server: string;

  before(async () => {
    await rig.start();
    [owner, anna, boris] = await Promise.all([
      signUpInEnglish(rig, 'own'),
      signUpInEnglish(rig, 'anna'),
      signUpInEnglish(rig, 'boris'),
    ]);
    server = `Base ${unique('s')}`;
    const g = await api<{ id: string }>(owner.page, 'POST', '/api/v1/guilds', { name: server });
    const inv = await api<{ code: string }>(owner.page, 'POST', `/api/v1/guilds/${g.id}/invites`, {});
    for (const p of [anna, boris]) {
      await api(p.page, 'POST', `/api/v1/invites/${inv.code}/join`, {});
      await p.page.reload();
      await waitOnline(p.page);
    }
    for (const p of [owner, anna, boris])
      await p.page.getByRole('button', { name: server, exact: true }).click();
  });
  after(() => rig.stop());

  it('an owner manages channels, roles and members; the member’s interface follows', async () => {
    const o = owner.page;
    // A plain member is offered only to leave, and no channel creation.
    assert.deepEqual(await serverMenu(anna.page), ['Leave server']);
    assert.equal(await anna.page.getByTestId('create-text-channel').count(), 0);

    // The owner creates a channel; every member sees it appear.
    await o.getByTestId('create-text-channel').click();
    await o.getByLabel('Channel name').fill('war-room');
    await o.getByRole('button', { name: 'Create channel' }).click();
    for (const p of [o, anna.page]) await p.locator('button.channel', { hasText: 'war-room' }).waitFor();

    // A role with moderation rights.
    await o.getByTestId('server-menu').click();
    await o.getByRole('menuitem', { name: 'Server settings' }).click();
    const dialog = o.getByRole('dialog');
    await dialog.getByRole('tab', { name: 'Roles' }).click();
    await dialog.getByLabel('New role').fill('Mods');
    await dialog.getByRole('button', { name: 'Create role' }).click();
    const editor = dialog.getByRole('form', { name: 'Role Mods' });
    await editor.waitFor();
    for (const bit of ['KICK_MEMBERS', 'MODERATE_MEMBERS'])
      await editor.locator(`[data-permission="${bit}"]`).check();
    await editor.getByRole('button', { name: 'Save role' }).click();
    await editor.getByRole('status').getByText('Saved').waitFor();
    const text = await dialog.innerText();
    assert.doesNotMatch(text, /[\u0400-\u04FF]/, `Russian text in the settings: ${text}`);
    await o.screenshot({ path: artifact('server-settings-roles-en.png') });

    // Given to Anna, the role brings her the moderation she may use, live.
    await dialog.getByRole('tab', { name: 'Members' }).click();
    // Her server menu stays open: it changes under her eyes.
    await anna.page.getByTestId('server-menu').click();
    await dialog.getByLabel(`Role Mods: ${anna.name}`).click();
    const annaSettings = anna.page.getByRole('menuitem', { name: 'Server settings' });
    await annaSettings.waitFor();

    // Boris: a time-out, then a ban with a reason.
    const row = dialog.getByTestId(`manage-member-${boris.name}`);
    await row.getByRole('button', { name: 'Time out', exact: true }).click();
    await row.getByRole('combobox').selectOption({ label: '10 minutes' });
    await row.getByRole('button', { name: 'Apply time-out', exact: true }).click();
    await row.getByText('In time-out').waitFor();
    await row.getByRole('button', { name: 'Ban', exact: true }).click();
    await row.getByLabel('Reason (optional)').fill('spam');
    await row.getByRole('button', { name: 'Ban for good' }).click();
    await row.waitFor({ state: 'detached' });
    await boris.page.getByRole('button', { name: server, exact: true }).waitFor({ state: 'detached' });
    await dialog.getByRole('tab', { name: 'Bans' }).click();
    await dialog.getByTestId('ban-row').getByText('spam').waitFor();

    // Taking the role back takes Anna's moderation away again.
    await dialog.getByRole('tab', { name: 'Members' }).click();
    await dialog.getByLabel(`Role Mods: ${anna.name}`).click();
    await annaSettings.waitFor({ state: 'detached' });
    const left = await anna.page
      .getByRole('menu', { name: 'Server menu' })
      .getByRole('menuitem')
      .allTextContents();
    assert.deepEqual(left, ['Leave server']);
    await dialog.getByRole('button', { name: 'Done' }).click();
    await dialog.waitFor({ state: 'detached' });
  });

  it('an owner makes an existing channel private for a role; a member without it loses it live', async () => {
    const o = owner.page;
    const annaSees = anna.page.locator('button.channel', { hasText: 'war-room' });
    await annaSees.waitFor();

    await o.locator('button.channel', { hasText: 'war-room' }).click({ button: 'right' });
    await o.getByRole('menuitem', { name: 'Channel permissions' }).click();
    const dialog = o.getByRole('dialog', { name: 'Channel permissions' });
    await dialog.getByLabel('Private channel').check();
    // Anna has no role that lets her in: the channel leaves her list while she looks at it.
    await annaSees.waitFor({ state: 'detached' });

    await dialog.getByLabel('Add a role').selectOption({ label: 'Mods' });
    const editor = dialog.getByRole('form', { name: 'Permissions: Mods' });
    await editor.waitFor();
    assert.equal(await editor.getByRole('radio', { name: 'View channels Allow' }).isChecked(), true);
    const text = await dialog.innerText();
    assert.doesNotMatch(text, /[\u0400-\u04FF]/, `Russian text in the channel permissions: ${text}`);
    await o.screenshot({ path: artifact('channel-permissions-en.png') });
    await dialog.getByRole('button', { name: 'Close' }).click();

    // Given the role, she gains the channel again, live.
    await o.getByTestId('server-menu').click();
    await o.getByRole('menuitem', { name: 'Server settings' }).click();
    const settings = o.getByRole('dialog');
    await settings.getByRole('tab', { name: 'Members' }).click();
    await settings.getByLabel(`Role Mods: ${anna.name}`).click();
    await annaSees.waitFor();
  });
});
