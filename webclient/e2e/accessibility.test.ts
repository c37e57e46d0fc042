// The main screens in English through the real client and service: an accessibility audit with
// axe-core finds no serious or critical violation, no text is left in the source language, and a
// wrong invite keeps the dialog with its reason.
import assert from 'node:assert/strict';
import path from 'node:path';
import { after, before, describe, it } from 'node:test';
import type { Page } from 'playwright-core';
import { artifact, ClientRig, PASSWORD, ROOT, skipReason, unique, waitOnline } from './rig';

const reason = skipReason();
if (reason) console.log(`# SKIP ${reason}`);

const AXE = path.join(ROOT, 'webclient', 'node_modules', 'axe-core', 'axe.min.js');

interface Violation {
  id: string;
  impact: string | null;
  help: string;
  nodes: { target: unknown[] }[];
}

/** The serious and critical violations axe finds on the page as it is now. */
async function audit(page: Page): Promise<string[]> {
  if (!(await page.evaluate(() => 'axe' in window))) await page.addScriptTag({ path: AXE });
  const violations = await page.evaluate(async () => {
    const axe = (window as unknown as { axe: { run(): Promise<{ violations: unknown[] }> } }).axe;
    return (await axe.run()).violations;
  });
  return (violations as Violation[])
    .filter((v) => v.impact === 'serious' || v.impact === 'critical')
    .map((v) => `${v.id} (${v.help}): ${v.nodes.map((n) => JSON.stringify(n.target)).join(', ')}`);
}

/** Source-language text still on the page (its text and the labels screen readers read). */
const cyrillicLeft = (page: Page) =>
  page.evaluate(() => {
    const cyr = /[\u0400-\u04FF]/;
    const left: string[] = [];
    const walker = document.createTreeWalker(document.body, NodeFilter.SHOW_TEXT);
    for (let n = walker.nextNode(); n; n = walker.nextNode())
      if (cyr.test(n.nodeValue ?? '') && n.parentElement?.closest('[data-i18n-skip], script, style') === null)
        left.push(n.nodeValue!);
    for (const el of document.querySelectorAll('[title], [placeholder], [aria-label], [alt]'))
      for (const a of ['title', 'placeholder', 'aria-label', 'alt'])
        if (cyr.test(el.getAttribute(a) ?? '')) left.push(`${a}=${el.getAttribute(a)}`);
    return left;
  });

async function check(page: Page, shot: string) {
  await page.screenshot({ path: artifact(shot) });
  assert.deepEqual(await audit(page), [], shot);
  assert.deepEqual(await cyrillicLeft(page), [], shot);
}

describe(
  'accessibility of the main screens in English',
  { skip: reason ?? false, timeout: 5 * 60_000 },
  () => {
    const rig = new ClientRig();
    before(() => rig.start());
    after(() => rig.stop());

    it('sign-in, a server with a channel, a refused invite and the settings', async () => {
      // The smallest window the desktop program allows.
      const { page } = await rig.open('en-GB', { width: 960, height: 600 });
      await page.getByRole('tab', { name: 'Register' }).waitFor();
      await check(page, 'a11y-01-sign-in.png');

      const name = unique('ally');
      await page.getByRole('tab', { name: 'Register' }).click();
      await page.getByLabel('Username', { exact: true }).fill(name);
      await page.getByLabel('E-mail', { exact: true }).fill(`${name}@example.test`);
      await page.getByLabel('Password', { exact: true }).fill(PASSWORD);
      await page.getByLabel('Repeat the password', { exact: true }).fill(PASSWORD);
      await page.getByRole('button', { name: 'Create account' }).click();
      await waitOnline(page);

      await page.getByRole('button', { name: 'Create a server or join one' }).click();
      // Typing goes straight into the name field.
      await page.keyboard.type('Raid Night');
      await page.getByRole('button', { name: 'Create', exact: true }).click();
      await page.getByRole('heading', { name: 'Raid Night' }).waitFor();
      await page.getByRole('heading', { name: '# general' }).waitFor();
      // The member list stays beside the channel, not over it.
      const content = await page.locator('main.content').boundingBox();
      const members = await page.locator('aside.members').boundingBox();
      assert.ok(
        content && members && content.x + content.width <= members.x + 1,
        'member list covers the channel',
      );
      await check(page, 'a11y-02-server-channel.png');

      await page.getByRole('button', { name: 'Create a server or join one' }).click();
      await page.getByRole('tab', { name: 'By invite' }).click();
      await page.getByLabel('Invite code or link').fill('NOSUCH99');
      await page.getByRole('button', { name: 'Join', exact: true }).click();
      await page.getByRole('alert').filter({ hasText: 'Invite not found' }).waitFor();
      assert.equal(await page.getByLabel('Invite code or link').inputValue(), 'NOSUCH99');
      await check(page, 'a11y-03-wrong-invite.png');
      await page.keyboard.press('Escape');

      await page.getByRole('button', { name: 'Settings' }).click();
      const dialogHeight = async () => (await page.getByRole('dialog').boundingBox())?.height;
      await page.getByRole('tab', { name: 'Voice and audio' }).click();
      await check(page, 'a11y-04-settings-voice.png');
      // The dialog keeps its size from a long section to a short one.
      const tall = await dialogHeight();
      await page.getByRole('tab', { name: 'Language' }).click();
      assert.equal(await dialogHeight(), tall);
    });
  },
);
