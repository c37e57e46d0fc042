// The voice overlay of the desktop program end to end: a user signed in to the reference service in
// the real program's window (its loopback front end and the browser it starts, on a private X
// server) and a second user in a plain browser page meet in a voice channel. The overlay window the
// program opens shows the room as the program's own voice store has it, and follows a mute on
// either side.
import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';
import type { Page } from 'playwright-core';
import { shareServer, signUp } from './chatRig';
import {
  CALL_BROWSER_FLAGS,
  DesktopHost,
  desktopSkipReason,
  PrivateX,
  programPage,
  programUser,
} from './desktopRig';
import { artifact, ClientRig, skipReason } from './rig';
import { until } from './shareRig';
import { joinVoice, keepConnections } from './voiceRig';

const reason = skipReason() ?? desktopSkipReason();
if (reason) console.log(`# SKIP ${reason}`);

interface Shown {
  channel: string;
  // name and "muted" / "deafened" / ""
  members: [string, string][];
}

// The overlay as its window draws it.
function shown(overlay: Page): Promise<Shown | null> {
  return overlay.evaluate(() => {
    const o = document.querySelector('[data-testid=ct-overlay]');
    if (!o) return null;
    const flag = (li: Element) => {
      const f = li.querySelector('.ct-overlay-flag')?.textContent ?? '';
      return f === '' ? '' : f.startsWith('🔇') ? 'deafened' : 'muted';
    };
    return {
      channel: o.querySelector('.ct-overlay-channel')?.textContent ?? '',
      members: [...o.querySelectorAll('.ct-overlay-member')].map(
        (li) => [li.querySelector('.ct-overlay-name')?.textContent ?? '', flag(li)] as [string, string],
      ),
    };
  });
}

describe('the voice overlay of the desktop program', { skip: reason ?? false, timeout: 10 * 60_000 }, () => {
  // The program's page has its own origin, which the service lets call it.
  const rig = new ClientRig(['--allow-origin', 'http://127.0.0.1:*']);
  const display = new PrivateX();
  const host = new DesktopHost(CALL_BROWSER_FLAGS);

  before(async () => {
    await rig.start();
    await display.start();
    await host.start({ DISPLAY: display.display });
  });
  after(async () => {
    await rig.stop();
    await host.stop();
    await display.stop();
  });

  it('shows the room the program is in and follows a mute on either side', async () => {
    const { user: a } = await programUser(host, rig.servicePort, 'oa');
    const b = await signUp(rig, 'ob');
    await b.ctx.addInitScript(keepConnections);
    await b.page.reload();
    await b.page.locator('#ct-splash').waitFor({ state: 'detached' });
    const server = await shareServer(a, [b]);
    await joinVoice(a, server);
    await joinVoice(b, server);
    await a.page.locator('.ct-voice-participants li', { hasText: b.name }).waitFor();

    console.log('# the program opens its overlay from the settings');
    await a.page.getByRole('button', { name: 'Настройки', exact: true }).click();
    const settings = a.page.getByRole('dialog', { name: 'Настройки' });
    await settings.getByRole('tab', { name: 'Горячие клавиши' }).click();
    await settings.getByRole('button', { name: 'Показать оверлей' }).click();
    await settings.getByRole('button', { name: 'Скрыть оверлей' }).waitFor();
    await a.page.keyboard.press('Escape');
    await settings.waitFor({ state: 'detached' });
    const overlay = await programPage(a.page, '#overlay');

    const sees = (what: string, ok: (s: Shown) => boolean) =>
      until(
        what,
        () => shown(overlay),
        (s) => s !== null && ok(s),
        60_000,
      );
    const flagOf = (s: Shown, name: string) => s.members.find(([n]) => n === name)?.[1];

    const first = await sees('both members in the overlay', (s) => s.members.length === 2);
    // The user comes first; the room's name is the voice channel's, not the fall-back.
    assert.deepEqual(first!.members, [
      [a.name, ''],
      [b.name, ''],
    ]);
    assert.notEqual(first!.channel, 'Звонок');
    assert.notEqual(first!.channel, '');

    console.log('# the program mutes itself');
    await a.page.getByRole('button', { name: 'Выключить микрофон' }).first().click();
    await sees('the own mute', (s) => flagOf(s, a.name) === 'muted');

    console.log('# the other member deafens');
    await b.page.getByRole('button', { name: 'Выключить звук' }).first().click();
    await sees("the other member's deafen", (s) => flagOf(s, b.name) === 'deafened');
    await overlay.screenshot({ path: artifact('overlay-01-room.png') });

    console.log('# the program leaves the room');
    await a.page.getByRole('button', { name: 'Отключиться', exact: true }).click();
    const alone = await sees('the overlay outside the room', (s) => s.members.length === 1);
    assert.equal(alone!.members[0]![0], a.name);
  });
});
