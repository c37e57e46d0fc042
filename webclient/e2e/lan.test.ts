// LAN rooms in the real app against the reference service: three members of a voice channel make
// and join the channel's room; each gets its own address and a tunnel configuration that names
// the other two by key and address, and when one leaves the others' panels follow.
import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';
import type { Page } from 'playwright-core';
import { shareServer, signUp } from './chatRig';
import { artifact, ClientRig, skipReason } from './rig';

const reason = skipReason();
if (reason) console.log(`# SKIP ${reason}`);

interface Seen {
  name: string;
  ip: string;
  privateKey: string;
  publicKey: string;
  config: string;
}

const members = (p: Page) => p.getByRole('list', { name: 'Участники LAN-комнаты' }).locator('li[data-ip]');

async function memberIps(p: Page): Promise<Map<string, string>> {
  const out = new Map<string, string>();
  for (const li of await members(p).all()) {
    const name = ((await li.locator('span').first().textContent()) ?? '').trim();
    out.set(name, (await li.getAttribute('data-ip')) ?? '');
  }
  return out;
}

async function seen(p: Page, name: string): Promise<Seen> {
  const keys = await p.evaluate(() => {
    const k = Object.keys(localStorage).find((x) => x.startsWith('ct.lan.key.'));
    return k
      ? (JSON.parse(localStorage.getItem(k) ?? '{}') as { privateKey: string; publicKey: string })
      : null;
  });
  assert.ok(keys, `${name} keeps a room key`);
  const config = await p.getByLabel('Конфигурация туннеля').inputValue();
  const ip = (await memberIps(p)).get(name) ?? '';
  return { name, ip, ...keys, config };
}

// The text field shows the configuration's lines with plain line feeds.
const peersOf = (config: string) => config.split('\n').filter((l) => l === '[Peer]').length;

describe('LAN rooms against the reference service', { skip: reason ?? false, timeout: 8 * 60_000 }, () => {
  const rig = new ClientRig();
  before(() => rig.start());
  after(() => rig.stop());

  const names: string[] = [];
  const pages: Page[] = [];

  it('three members share a server and sit in its voice channel', async () => {
    const users = [await signUp(rig, 'la'), await signUp(rig, 'lb'), await signUp(rig, 'lc')];
    for (const u of users) {
      names.push(u.name);
      pages.push(u.page);
    }
    await shareServer(users[0]!, users.slice(1));
    for (const p of pages) await p.getByRole('button', { name: /Голосовой/ }).click();
    for (const p of pages) await p.getByRole('button', { name: 'Отключиться', exact: true }).waitFor();
  });

  it('each joins the room and gets its own address and the others as peers', async () => {
    const [a, b, c] = pages as [Page, Page, Page];
    for (const p of pages)
      await p
        .locator('section.voice-panel')
        .getByRole('button', { name: 'LAN-комната', exact: true })
        .click();
    await a.getByLabel('Название комнаты').fill('Вечерняя сеть');
    await a.getByRole('button', { name: 'Создать LAN-комнату' }).click();
    // The others sit in the channel's voice: the new room reaches their open panels by itself.
    for (const p of [a, b, c]) {
      await p.getByRole('button', { name: 'Войти в комнату' }).click();
      await p
        .getByRole('status')
        .filter({ hasText: /^Вы в комнате: ваш адрес 10\.\d+\.\d+\.\d+$/ })
        .waitFor();
    }
    for (const p of pages) {
      await p.waitForFunction(
        () => document.querySelectorAll('[aria-label="Участники LAN-комнаты"] li[data-ip]').length === 3,
      );
      await p.waitForFunction(() => {
        const t = document.querySelector<HTMLTextAreaElement>('textarea[aria-label="Конфигурация туннеля"]');
        return !!t && t.value.split('[Peer]').length === 3;
      });
    }
    await a.screenshot({ path: artifact('lan-room-three.png') });

    const all = await Promise.all(pages.map((p, i) => seen(p, names[i]!)));
    assert.equal(new Set(all.map((s) => s.ip)).size, 3, 'three distinct addresses');
    // Everyone sees the same addresses.
    for (const p of pages)
      assert.deepEqual(
        Object.fromEntries(await memberIps(p)),
        Object.fromEntries(all.map((s) => [s.name, s.ip])),
      );
    for (const me of all) {
      assert.match(me.ip, /^10\.\d+\.\d+\.\d+$/);
      assert.ok(me.config.endsWith('\n'));
      assert.ok(me.config.includes(`PrivateKey = ${me.privateKey}\n`), `${me.name}: own private key`);
      assert.ok(me.config.includes(`Address = ${me.ip}/24\n`), `${me.name}: own address`);
      assert.ok(!me.config.includes(me.publicKey), `${me.name}: not its own peer`);
      assert.equal(peersOf(me.config), 2);
      for (const other of all.filter((o) => o !== me)) {
        const block = `[Peer]\nPublicKey = ${other.publicKey}\nAllowedIPs = ${other.ip}/32\n`;
        assert.ok(me.config.includes(block), `${me.name} names ${other.name}`);
      }
    }
    // The private keys stayed on their devices: none reached another member.
    for (const me of all)
      for (const other of all.filter((o) => o !== me)) assert.ok(!other.config.includes(me.privateKey));
  });

  it('when one leaves, the others see the room and their configuration without it', async () => {
    const [a, b, c] = pages as [Page, Page, Page];
    const leaver = await seen(c, names[2]!);
    await c.getByRole('button', { name: 'Выйти из комнаты' }).click();
    await c.getByRole('button', { name: 'Войти в комнату' }).waitFor();
    assert.equal(await c.getByLabel('Конфигурация туннеля').count(), 0);
    assert.equal(
      await c.evaluate(() => Object.keys(localStorage).filter((k) => k.startsWith('ct.lan.')).length),
      0,
      'leaving forgets the key',
    );
    for (const p of [a, b]) {
      await p.waitForFunction(
        () => document.querySelectorAll('[aria-label="Участники LAN-комнаты"] li[data-ip]').length === 2,
      );
      await p.waitForFunction(() => {
        const t = document.querySelector<HTMLTextAreaElement>('textarea[aria-label="Конфигурация туннеля"]');
        return !!t && t.value.split('[Peer]').length === 2;
      });
      const config = await p.getByLabel('Конфигурация туннеля').inputValue();
      assert.ok(!config.includes(leaver.publicKey));
      assert.ok(!config.includes(`${leaver.ip}/32`));
    }
    await a.screenshot({ path: artifact('lan-room-after-leave.png') });
  });
});
