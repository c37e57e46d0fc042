// End-to-end friends in Debian's Chromium through the real app and the real service, in English:
// two users become friends from the friends page, open their conversation from the home view and
// see each other's profile cards; a blocked user's request is refused with an inline error.
import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';
import type { Page } from 'playwright-core';
import { send, waitForMessage } from './chatRig';
import { artifact, ClientRig, PASSWORD, skipReason, unique, waitOnline } from './rig';

const reason = skipReason();
if (reason) console.log(`# SKIP ${reason}`);

interface Person {
  name: string;
  id: string;
  page: Page;
}

const CYRILLIC = /[\u0400-\u04FF]/;

/** Registers through the English sign-in screen. */
async function signUpInEnglish(rig: ClientRig, prefix: string): Promise<Person> {
  const name = unique(prefix);
  const { page } = await rig.open('en-GB');
  await page.getByRole('tab', { name: 'Register' }).click();
  await page.getByLabel('Username', { exact: true }).fill(name);
  await page.getByLabel('E-mail', { exact: true }).fill(`${name}@example.test`);
  await page.getByLabel('Password', { exact: true }).fill(PASSWORD);
  await page.getByLabel('Repeat the password', { exact: true }).fill(PASSWORD);
  await page.getByRole('button', { name: 'Create account' }).click();
  await waitOnline(page);
  const id = await page.evaluate(() =>
    String(JSON.parse(localStorage.getItem('corvin-auth') ?? '{}').state?.userId ?? ''),
  );
  return { name, id, page };
}

async function friendsPage(p: Person): Promise<void> {
  await p.page.getByTestId('home-button').click();
  await p.page.getByTestId('friends-entry').click();
  await p.page.getByRole('main', { name: 'Friends' }).waitFor();
}

async function requestByName(p: Person, name: string): Promise<void> {
  const field = p.page.getByLabel('Add friend', { exact: true });
  await field.fill(name);
  await p.page.getByRole('button', { name: 'Send request' }).click();
}

const row = (p: Person, other: Person, type: string) =>
  p.page.locator(`[data-testid="friend-row"][data-user-id="${other.id}"][data-type="${type}"]`);

/** Opens a profile card and answers the name it shows. */
async function cardName(page: Page, open: () => Promise<void>): Promise<string> {
  await open();
  const card = page.getByTestId('profile-card');
  await card.waitFor();
  const name = (await card.getByTestId('profile-name').textContent())?.trim() ?? '';
  await page.keyboard.press('Escape');
  await card.waitFor({ state: 'detached' });
  return name;
}

async function noCyrillic(page: Page, shot: string): Promise<void> {
  await page.screenshot({ path: artifact(shot) });
  const text = await page.evaluate(() => document.body.innerText);
  assert.doesNotMatch(
    text,
    CYRILLIC,
    `Russian text on ${shot}: ${text.match(/.{0,30}[\u0400-\u04FF].{0,30}/)?.[0]}`,
  );
}

describe('friends', { skip: reason ?? false, timeout: 10 * 60_000 }, () => {
  const rig = new ClientRig();
  let ann: Person;
  let ben: Person;
  let cid: Person;

  before(async () => {
    await rig.start();
    ann = await signUpInEnglish(rig, 'ann');
    ben = await signUpInEnglish(rig, 'ben');
    cid = await signUpInEnglish(rig, 'cid');
  });
  after(() => rig.stop());

  it('two users become friends, talk from the home view and see each other’s cards', async () => {
    await friendsPage(ann);
    await requestByName(ann, ben.name);
    await ann.page.getByText(`Request sent: ${ben.name}`).waitFor();
    await ann.page.getByRole('tab', { name: 'Pending' }).click();
    await row(ann, ben, 'outgoing').waitFor();

    // The request reaches Ben live; accepting it makes both friends.
    await friendsPage(ben);
    await ben.page.getByRole('tab', { name: 'Pending' }).click();
    await row(ben, ann, 'incoming').getByRole('button', { name: 'Accept' }).click();
    await ben.page.getByRole('tab', { name: 'All' }).click();
    await row(ben, ann, 'friend').waitFor();
    await ann.page.getByRole('tab', { name: 'Online' }).click();
    await row(ann, ben, 'friend').getByText('Online').waitFor();
    await noCyrillic(ann.page, 'friends-page-en.png');

    // The conversation opens from the friends page and then shows in the home view's list.
    await row(ann, ben, 'friend').getByTestId('friend-message').click();
    await ann.page.getByTestId('composer').waitFor();
    const hello = `Hello ${unique('m')}`;
    await send(ann.page, hello);
    await ben.page.getByTestId('home-button').click();
    await ben.page.getByTestId('dm-item').first().click();
    await waitForMessage(ben.page, hello);

    // Each opens the other's profile card: Ben from the message's author, Ann from her list.
    const annSeen = await cardName(ben.page, () =>
      ben.page
        .getByTestId('message')
        .first()
        .getByRole('button', { name: `Profile: ${ann.name}` })
        .click(),
    );
    assert.equal(annSeen, ann.name);
    await friendsPage(ann);
    await ann.page.getByRole('tab', { name: 'All' }).click();
    const benSeen = await cardName(ann.page, () =>
      row(ann, ben, 'friend')
        .getByRole('button', { name: `Profile: ${ben.name}` })
        .click(),
    );
    assert.equal(benSeen, ben.name);
    // The card offers what a friend may do, in English.
    await row(ann, ben, 'friend')
      .getByRole('button', { name: `Profile: ${ben.name}` })
      .click();
    const card = ann.page.getByTestId('profile-card');
    await card.getByRole('button', { name: 'Remove friend' }).waitFor();
    await noCyrillic(ann.page, 'profile-card-en.png');
    await ann.page.keyboard.press('Escape');
  });

  it('a blocked user’s request is refused with an inline error that keeps the name', async () => {
    await friendsPage(ann);
    await requestByName(ann, cid.name);
    await friendsPage(cid);
    await cid.page.getByRole('tab', { name: 'Pending' }).click();
    // Cid blocks Ann from her request's menu.
    await row(cid, ann, 'incoming')
      .getByRole('button', { name: `Profile: ${ann.name}` })
      .click({ button: 'right' });
    await cid.page.getByTestId('member-menu').getByRole('menuitem', { name: 'Block' }).click();
    await cid.page.getByRole('tab', { name: 'Blocked' }).click();
    await row(cid, ann, 'blocked').waitFor();

    await ann.page.getByRole('tab', { name: 'Pending' }).click();
    await row(ann, cid, 'outgoing').waitFor({ state: 'detached' });
    await requestByName(ann, cid.name);
    const error = ann.page.getByTestId('add-friend-error');
    await error.waitFor();
    assert.equal((await error.textContent())?.trim(), 'This user does not accept your requests');
    assert.equal(await ann.page.getByLabel('Add friend', { exact: true }).inputValue(), cid.name);
    await noCyrillic(ann.page, 'friend-refused-en.png');
  });
});
