// End-to-end text chat in Debian's Chromium through the real app and the real service: messages
// travel between the members' browsers (directly, through a neighbour, or through the encrypted
// gateway relay) and reach members who were away through the mailbox.
import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';
import type { Page } from 'playwright-core';
import {
  chatState,
  messageAction,
  messageByText,
  openDirect,
  pictureBytes,
  send,
  shareServer,
  showChannel,
  showDirect,
  signIn,
  signOut,
  signUp,
  waitForMessage,
  waitForState,
  type User,
} from './chatRig';
import { artifact, ClientRig, skipReason, unique } from './rig';

const reason = skipReason();
if (reason) console.log(`# SKIP ${reason}`);

// A PNG of 2 x 2 pixels, small enough to travel as a relay blob and be compared byte for byte.
const PNG = Buffer.from(
  'iVBORw0KGgoAAAANSUhEUgAAAAIAAAACCAIAAAD91JpzAAAAFklEQVR4nGP4z8DAwMDAxMDAwMDAAAANHQEDasKb6QAAAABJRU5ErkJggg==',
  'base64',
);

describe('text chat between members', { skip: reason ?? false, timeout: 15 * 60_000 }, () => {
  const rig = new ClientRig();
  let alice: User;
  let bob: User;
  let carol: User;

  before(async () => {
    await rig.start();
    alice = await signUp(rig, 'alice');
    bob = await signUp(rig, 'bob');
    // Carol's browser never completes a direct link with Alice: the signalling between the two is
    // dropped in Carol's page, so Alice's messages reach her through Bob.
    carol = await signUp(rig, 'carol', { blockSignalsWith: () => [alice.id] });
    const server = await shareServer(alice, [bob, carol]);
    for (const u of [alice, bob, carol]) await showChannel(u.page, server);
  });
  after(() => rig.stop());

  it('a message typed in one window appears in the others, also through a neighbour', async () => {
    const text = `Привет всем ${unique('m')}`;
    await send(alice.page, text);
    await waitForMessage(bob.page, text);
    await waitForMessage(carol.page, text);
    const reply = `Ответ Боба ${unique('m')}`;
    await send(bob.page, reply);
    await waitForMessage(alice.page, reply);
    await waitForMessage(carol.page, reply);
    // Carol reaches Alice only through Bob.
    await waitForState(carol.page, (s, a) => s.peers[a] === 'relay', alice.id);
    await alice.page.screenshot({ path: artifact('chat-01-channel.png') });
    await carol.page.screenshot({ path: artifact('chat-02-through-neighbour.png') });
  });

  it('edit, delete, reaction, pin and a poll vote propagate', async () => {
    const original = `Исходный текст ${unique('e')}`;
    const msg = await send(alice.page, original);
    await waitForMessage(bob.page, original);

    // Edit.
    const edited = `Исправленный текст ${unique('e')}`;
    await messageAction(msg, 'msg-edit');
    const box = alice.page.getByTestId('edit-box');
    await box.fill(edited);
    await box.press('Enter');
    await waitForMessage(bob.page, edited);
    assert.equal(await messageByText(bob.page, original).count(), 0);

    // Reaction by Bob, seen by Alice with its count.
    const atBob = await waitForMessage(bob.page, edited);
    await messageAction(atBob, 'msg-react');
    await atBob.getByTestId('emoji').filter({ hasText: '👍' }).click();
    await messageByText(alice.page, edited).getByTestId('reaction').filter({ hasText: '👍 1' }).waitFor();

    // Pin by the server owner, seen in Bob's pins.
    await messageAction(await waitForMessage(alice.page, edited), 'msg-pin');
    await bob.page.getByTestId('pins-toggle').click();
    await bob.page.getByTestId('pins').getByText(edited).first().waitFor();
    await bob.page.getByTestId('pins-toggle').click();

    // Delete: gone on the other side.
    const doomed = `Удалить меня ${unique('d')}`;
    const gone = await send(alice.page, doomed);
    await waitForMessage(bob.page, doomed);
    await messageAction(gone, 'msg-delete');
    await messageByText(bob.page, doomed).waitFor({ state: 'detached' });

    // A poll by Alice; Bob's vote shows in Alice's window.
    const question = `Когда играем ${unique('p')}?`;
    await createPoll(alice.page, question, ['Сегодня', 'Завтра']);
    const poll = pollByQuestion(bob.page, question);
    await poll.locator('[data-testid="poll-option"][data-index="1"]').click();
    await pollByQuestion(alice.page, question)
      .locator('[data-testid="poll-option"][data-index="1"]')
      .filter({ hasText: /^Завтра1 ·/ })
      .waitFor();
    await bob.page.screenshot({ path: artifact('chat-03-edit-react-pin-poll.png') });
  });

  it('an image attachment reaches the other side byte for byte', async () => {
    const caption = `Картинка ${unique('f')}`;
    await alice.page
      .getByTestId('composer-file')
      .setInputFiles({ name: 'dot.png', mimeType: 'image/png', buffer: PNG });
    await send(alice.page, caption);
    const atBob = await waitForMessage(bob.page, caption);
    assert.deepEqual(await pictureBytes(atBob), PNG);
    await bob.page.screenshot({ path: artifact('chat-04-attachment.png') });
  });

  it('a tampered operation is dropped and counted, and nothing else is lost', async () => {
    const before = await chatState(bob.page);
    const genuine = `Подлинное ${unique('t')}`;
    await send(alice.page, genuine);
    await waitForMessage(bob.page, genuine);
    // Alice's page sends Bob a copy of her last operation with other text under the old signature.
    const forged = `Подделка ${unique('t')}`;
    await alice.page.evaluate(
      ({ to, text }) => {
        const chat = (window as unknown as { __ctChat: import('./chatRig').ChatHooks }).__ctChat;
        chat.forgeTo(to, text);
      },
      { to: bob.id, text: forged },
    );
    await waitForState(bob.page, (s, n) => s.counters.droppedBad > n, before.counters.droppedBad);
    const after = `После подделки ${unique('t')}`;
    await send(alice.page, after);
    await waitForMessage(bob.page, after);
    assert.equal(await messageByText(bob.page, forged).count(), 0);
    assert.equal(await messageByText(bob.page, genuine).count(), 1);
  });

  it('a direct conversation works the same way and reaches a member who was away through the mailbox', async () => {
    const dm = await openDirect(alice, bob);
    await showDirect(alice, dm);
    await showDirect(bob, dm);
    const hello = `Лично ${unique('dm')}`;
    await send(alice.page, hello);
    await waitForMessage(bob.page, hello);
    const back = `Лично в ответ ${unique('dm')}`;
    await send(bob.page, back);
    await waitForMessage(alice.page, back);

    // Bob signs out; Alice writes; the message waits for him in the mailbox.
    await signOut(bob.page);
    const away = `Пока тебя не было ${unique('dm')}`;
    const mine = await send(alice.page, away);
    await alice.page
      .getByTestId('message')
      .filter({ has: alice.page.getByText(away) })
      .and(alice.page.locator('[data-delivery="mailQueued"]'))
      .waitFor();
    assert.ok(mine);
    // Nobody who holds the message is online when Bob comes back: it can only come from the mailbox.
    await signOut(alice.page);
    await signIn(bob.page, bob.name);
    await showDirect(bob, dm);
    await waitForMessage(bob.page, away);
    const s = await chatState(bob.page);
    assert.ok(s.counters.mail.applied >= 1, JSON.stringify(s.counters.mail));
    await bob.page.screenshot({ path: artifact('chat-05-direct-mailbox.png') });
    await signIn(alice.page, alice.name);
  });

  it('a member whose every direct path is blocked gets messages through the encrypted gateway relay', async () => {
    const dave = await signUp(rig, 'dave', { firewalled: true });
    const dm = await openDirect(alice, dave);
    await showDirect(alice, dm);
    await showDirect(dave, dm);
    const text = `Через сервер ${unique('r')}`;
    await send(alice.page, text);
    await waitForMessage(dave.page, text);
    const back = `Ответ через сервер ${unique('r')}`;
    await send(dave.page, back);
    await waitForMessage(alice.page, back);
    await waitForState(dave.page, (s, a) => s.peers[a] === 'server', alice.id);
    await dave.page.screenshot({ path: artifact('chat-06-gateway-relay.png') });
  });
});

const pollByQuestion = (page: Page, question: string) =>
  page.getByTestId('message').filter({ has: page.getByRole('group', { name: question }) });

async function createPoll(page: Page, question: string, options: string[]): Promise<void> {
  await page.getByTestId('composer-poll').click();
  const dialog = page.getByTestId('poll-dialog');
  await dialog.getByLabel('Вопрос').fill(question);
  for (let i = 0; i < options.length; i++) await dialog.getByLabel(`Вариант ${i + 1}`).fill(options[i]!);
  await dialog.getByRole('button', { name: 'Создать опрос' }).click();
}
