// Voice through the real app and the reference service, heard in the other browser: two members of
// a server hear each other in its voice channel (inbound audio energy from Chromium's fake
// microphone), a moderator's server mute silences one and lifting it brings the voice back, a
// member without the right to connect is refused and joins nothing, a kicked member's room ends on
// both sides and a deleted channel ends the room it held; then a direct call rung in one
// conversation is answered in the other window and carries audio, and a declined call ends with
// its notice on both sides.
import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';
import type { Page } from 'playwright-core';
import { api, openDirect, shareServer, showDirect, type User } from './chatRig';
import { artifact, ClientRig, skipReason } from './rig';
import { clickVoiceChannel, energyOver, inbound, joinVoice, voiceUser, waitInbound } from './voiceRig';

const reason = skipReason();
if (reason) console.log(`# SKIP ${reason}`);

const CONNECT = 8;

interface Guild {
  id: string;
  name: string;
  channels: Array<{ id: string; type: string; name: string }>;
}

const participants = (page: Page) => page.locator('.ct-voice-participants li');
const leaveButton = (page: Page) => page.getByRole('button', { name: 'Отключиться', exact: true });

// Received energy over a few seconds of the fake device's beeps is near 1 (0.8-0.9 measured); a
// silenced sender gives exactly 0. The bounds leave a wide margin on either side.
const HEARD = 0.05;
const SILENT = 1e-3;

describe('voice and calls between two browsers', { skip: reason ?? false, timeout: 10 * 60_000 }, () => {
  const rig = new ClientRig();
  let mod: User;
  let member: User;
  let serverName: string;
  let guild: Guild;
  let voiceChannel: string;

  before(async () => {
    await rig.start();
    mod = await voiceUser(rig, 'vm');
    member = await voiceUser(rig, 'vu');
    serverName = await shareServer(mod, [member]);
    const guilds = await api<Guild[]>(mod.page, 'GET', '/api/v1/guilds');
    guild = guilds.find((g) => g.name === serverName)!;
    voiceChannel = guild.channels.find((c) => c.type === 'voice')!.id;
  });
  after(() => rig.stop());

  it('two members in one voice channel hear each other', async () => {
    await joinVoice(mod, serverName);
    await joinVoice(member, serverName);
    await participants(mod.page).filter({ hasText: member.name }).waitFor();
    await participants(member.page).filter({ hasText: mod.name }).waitFor();
    for (const [who, page] of [
      ['moderator', mod.page],
      ['member', member.page],
    ] as const) {
      const heard = await energyOver(page, 3);
      assert.ok(heard > HEARD, `the ${who} hears the other (energy ${heard})`);
    }
  });

  it('a server mute silences the member at the other end, and lifting it brings the voice back', async () => {
    await api(mod.page, 'PUT', `/api/v1/guilds/${guild.id}/members/${member.id}/voice`, { mute: true });
    await member.page.getByText('Модератор выключил вам микрофон').waitFor();
    // What was on the way when the mute came plays out first.
    await energyOver(mod.page, 1);
    const whileMuted = await energyOver(mod.page, 3);
    assert.ok(whileMuted < SILENT, `nothing arrives from a server-muted member (energy ${whileMuted})`);
    // The room's button says the mute is the server's; the user panel's button cannot lift it either.
    const panel = member.page.locator('section.voice-panel');
    assert.ok(await panel.getByRole('button', { name: 'Включить микрофон' }).isDisabled());
    await member.page.getByTestId('mute-button').click();
    const stillMuted = await energyOver(mod.page, 2);
    assert.ok(stillMuted < SILENT, `the member cannot unmute by hand (energy ${stillMuted})`);
    await member.page.screenshot({ path: artifact('voice-server-muted.png') });

    // Lifting the mute gives the member back the microphone as it was before.
    await api(mod.page, 'PUT', `/api/v1/guilds/${guild.id}/members/${member.id}/voice`, { mute: false });
    await member.page.getByText('Модератор выключил вам микрофон').waitFor({ state: 'detached' });
    await panel.getByRole('button', { name: 'Выключить микрофон' }).waitFor();
    const after = await energyOver(mod.page, 3);
    assert.ok(after > HEARD, `the voice is back after the mute is lifted (energy ${after})`);
  });

  it('a member without the right to connect is refused by the service and by the client, and joins nothing', async () => {
    const overwrite = `/api/v1/channels/${voiceChannel}/permissions/${member.id}`;
    const refused = async (how: string) => {
      await clickVoiceChannel(member, serverName);
      await member.page.getByText('Нет права подключаться к этому каналу').first().waitFor();
      await leaveButton(member.page).waitFor({ state: 'detached' });
      assert.equal((await inbound(member.page)).links, 0, `${how}: the refused member has no voice link`);
      assert.equal(await participants(mod.page).filter({ hasText: member.name }).count(), 0);
      await member.page.screenshot({ path: artifact(`voice-refused-${how}.png`) });
    };
    await leaveButton(member.page).click();
    await participants(mod.page).filter({ hasText: member.name }).waitFor({ state: 'detached' });

    // An access snapshot that could not be refreshed still allows the join: the service refuses it.
    const stale = new Promise<void>(
      (resolve) =>
        void member.ctx.route(`**/api/v1/guilds/${guild.id}/access`, async (route) => {
          await route.abort();
          resolve();
        }),
    );
    await api(mod.page, 'PUT', overwrite, { type: 'member', deny: CONNECT });
    await stale;
    await refused('service');
    await member.ctx.unroute(`**/api/v1/guilds/${guild.id}/access`);

    // The right back: the member joins, and the old refusal no longer shows in the room.
    await accessChange(member, guild.id, () => api(mod.page, 'DELETE', overwrite));
    await joinVoice(member, serverName);
    await participants(mod.page).filter({ hasText: member.name }).waitFor();
    assert.equal(await member.page.getByText('Нет права подключаться к этому каналу').count(), 0);
    await leaveButton(member.page).click();
    await participants(mod.page).filter({ hasText: member.name }).waitFor({ state: 'detached' });

    // With the snapshot up to date, the client refuses before anything starts.
    await accessChange(member, guild.id, () =>
      api(mod.page, 'PUT', overwrite, { type: 'member', deny: CONNECT }),
    );
    await refused('client');
    await accessChange(member, guild.id, () => api(mod.page, 'DELETE', overwrite));
  });

  it("a kicked member's voice session ends on both sides", async () => {
    await joinVoice(member, serverName);
    await participants(mod.page).filter({ hasText: member.name }).waitFor();
    await waitInbound(mod.page, 'a link to the member', (v) => v.links === 1);
    await api(mod.page, 'DELETE', `/api/v1/guilds/${guild.id}/members/${member.id}`);
    await member.page.getByText(`Вас исключили с сервера «${serverName}»`).first().waitFor();
    await leaveButton(member.page).waitFor({ state: 'detached' });
    await waitInbound(member.page, 'no voice link left', (v) => v.links === 0);
    await participants(mod.page).filter({ hasText: member.name }).waitFor({ state: 'detached' });
    await waitInbound(mod.page, 'the link to the kicked member closed', (v) => v.links === 0);
  });

  it('deleting the voice channel ends the room of whoever sits in it', async () => {
    await leaveButton(mod.page).waitFor();
    await api(mod.page, 'DELETE', `/api/v1/channels/${voiceChannel}`);
    await mod.page.getByText('Голосовой канал удалён').first().waitFor();
    await leaveButton(mod.page).waitFor({ state: 'detached' });
  });

  it('a call rung from one conversation is answered in the other window and carries audio', async () => {
    const dm = await openDirect(mod, member);
    await showDirect(mod, dm);
    await showDirect(member, dm);
    await mod.page.getByTestId('call-start').click();
    await mod.page.getByTestId('call-outgoing').waitFor();
    const ringing = member.page.getByRole('alertdialog', { name: 'Входящий звонок' });
    await ringing.filter({ hasText: mod.name }).waitFor();
    await ringing.getByRole('button', { name: 'Ответить' }).click();
    await member.page.getByTestId('call-active').waitFor();
    await mod.page.getByTestId('call-active').waitFor();
    for (const [who, page] of [
      ['caller', mod.page],
      ['answerer', member.page],
    ] as const) {
      const heard = await energyOver(page, 3);
      assert.ok(heard > HEARD, `the ${who} hears the other in the call (energy ${heard})`);
    }
    await member.page.screenshot({ path: artifact('call-active.png') });
    await mod.page.getByTestId('call-active').getByRole('button', { name: 'Завершить' }).click();
    await member.page.getByText('Звонок завершён').first().waitFor();
    await member.page.getByTestId('call-active').waitFor({ state: 'detached' });
    await waitInbound(member.page, 'the call link closed', (v) => v.links === 0);
  });

  it('a declined call ends with its notice on both sides', async () => {
    await mod.page.getByTestId('call-start').click();
    await mod.page.getByTestId('call-outgoing').waitFor();
    const ringing = member.page.getByRole('alertdialog', { name: 'Входящий звонок' });
    await ringing.getByRole('button', { name: 'Отклонить' }).click();
    await ringing.waitFor({ state: 'detached' });
    await mod.page.getByText(`${member.name} отклоняет звонок`).first().waitFor();
    await mod.page.getByTestId('call-outgoing').waitFor({ state: 'detached' });
    await mod.page.getByTestId('call-start').and(mod.page.locator(':enabled')).waitFor();
    // Neither window stays in the call room.
    await waitInbound(mod.page, 'no call link', (v) => v.links === 0);
    assert.equal((await inbound(member.page)).links, 0);
    assert.equal(await member.page.getByTestId('call-active').count(), 0);
  });
});

/** Runs a moderator's change and waits until the member's client has fetched its new access. */
async function accessChange(u: User, guildId: string, change: () => Promise<unknown>): Promise<void> {
  const refreshed = u.page.waitForResponse((r) => r.url().endsWith(`/api/v1/guilds/${guildId}/access`));
  await change();
  await refreshed;
}
