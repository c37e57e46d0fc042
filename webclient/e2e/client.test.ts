// End-to-end runs of the web client in Chromium against the reference service.
import assert from 'node:assert/strict';
import { createHmac } from 'node:crypto';
import { after, before, describe, it } from 'node:test';
import type { BrowserContext, Page } from 'playwright-core';
import {
  artifact,
  ClientRig,
  PASSWORD,
  WAIT,
  registerUser as register,
  skipReason,
  unique,
  waitOnline as online,
} from './rig';

const reason = skipReason();

/** The authenticator app's code for a base32 secret at the given time. */
function totp(secret: string, now = Date.now()): string {
  const alphabet = 'ABCDEFGHIJKLMNOPQRSTUVWXYZ234567';
  let bits = '';
  for (const ch of secret.replace(/=+$/, '').toUpperCase())
    bits += alphabet.indexOf(ch).toString(2).padStart(5, '0');
  const key = Buffer.from((bits.match(/.{8}/g) ?? []).map((b) => parseInt(b, 2)));
  const counter = Buffer.alloc(8);
  counter.writeBigUInt64BE(BigInt(Math.floor(now / 30_000)));
  const mac = createHmac('sha1', key).update(counter).digest();
  const off = mac[mac.length - 1]! & 0x0f;
  const value = (mac.readUInt32BE(off) & 0x7fffffff) % 1_000_000;
  return String(value).padStart(6, '0');
}
if (reason) console.log(`# SKIP ${reason}`);

describe('web client against the reference service', { skip: reason ?? false, timeout: 10 * 60_000 }, () => {
  const rig = new ClientRig();
  before(() => rig.start());
  after(() => rig.stop());
  const open = (locale = 'ru-RU') => rig.open(locale);

  const member = (page: Page, name: string, presence: 'online' | 'offline') =>
    page.locator(`[data-testid="member-${name}"][data-presence="${presence}"]`).waitFor();

  const alice = unique('alice');
  const bob = unique('bob');
  const serverName = `Сервер ${unique('e2e')}`;
  let pageA: Page;
  let ctxB: BrowserContext;
  let pageB: Page;

  it('registers, creates a server, and a second user joins by invite', async () => {
    ({ page: pageA } = await open());
    await pageA.screenshot({ path: artifact('01-sign-in.png') });
    await register(pageA, alice);

    await pageA.getByRole('button', { name: 'Создать сервер или вступить' }).click();
    await pageA.getByLabel('Название сервера').fill(serverName);
    await pageA.getByRole('button', { name: 'Создать', exact: true }).click();
    await pageA.getByRole('heading', { name: serverName }).waitFor();
    await pageA.getByRole('button', { name: 'Пригласить' }).click();
    const code = (await pageA.getByTestId('invite-code').textContent())?.trim() ?? '';
    assert.match(code, /^[A-Za-z0-9]{4,16}$/);
    await pageA.screenshot({ path: artifact('02-invite.png') });
    await pageA.getByRole('button', { name: 'Готово' }).click();

    ({ ctx: ctxB, page: pageB } = await open());
    await register(pageB, bob);
    await pageB.getByRole('button', { name: 'Создать сервер или вступить' }).click();
    await pageB.getByRole('tab', { name: 'По приглашению' }).click();
    await pageB.getByLabel('Код или ссылка приглашения').fill(`corvintide://invite/${code}`);
    await pageB.getByRole('button', { name: 'Вступить', exact: true }).click();
    await pageB.getByRole('heading', { name: serverName }).waitFor();
    await pageB.getByText(`Вы вступили на сервер «${serverName}»`).waitFor();

    // Each sees the other come online in the member list.
    await member(pageB, alice, 'online');
    await member(pageA, bob, 'online');
    await pageA.screenshot({ path: artifact('03-main-two-members.png') });
  });

  it('shows the other member going offline', async () => {
    await ctxB.close();
    await member(pageA, bob, 'offline');
  });

  it('signs in with the password using the keyboard', async () => {
    const { page } = await open();
    const local = page.getByLabel('Локальный аккаунт');
    if (await local.isVisible().catch(() => false)) {
      await local.focus();
      await page.keyboard.press('Space');
    }
    await page.getByLabel(/^Почта/).focus();
    await page.keyboard.type(alice);
    await page.keyboard.press('Tab');
    await page.keyboard.type(PASSWORD);
    await page.keyboard.press('Enter');
    await online(page);
    await page.getByRole('heading', { name: serverName }).waitFor();
  });

  it('replaces a forgotten password with the code from the e-mail', async () => {
    const { page } = await open();
    await page.getByRole('button', { name: 'Забыли пароль?' }).click();
    await page.getByLabel('Почта', { exact: true }).fill(`${bob}@example.test`);
    await page.getByRole('button', { name: 'Получить код' }).click();
    await page.getByLabel('Код из письма').waitFor();
    // The reference service delivers mail into its log.
    const mailed = new RegExp(`to ${bob}@example\\.test: password-reset code (\\d{6})`);
    const until = Date.now() + WAIT;
    let code: string | undefined;
    for (;;) {
      code = mailed.exec(rig.service.log)?.[1];
      if (code) break;
      assert.ok(Date.now() < until, 'no password-reset mail in the service log');
      await page.waitForTimeout(100);
    }
    const fresh = `${PASSWORD}-new`;
    await page.getByLabel('Код из письма').fill(code);
    await page.getByLabel('Новый пароль', { exact: true }).fill(fresh);
    await page.getByLabel('Повторите пароль', { exact: true }).fill(fresh);
    await page.getByRole('button', { name: 'Сменить пароль' }).click();
    await page.getByText('Пароль изменён. Войдите с новым паролем.').waitFor();
    await page.getByRole('button', { name: 'Войти', exact: true }).click();
    assert.equal(await page.getByLabel(/^Почта/).inputValue(), `${bob}@example.test`);
    await page.getByLabel('Пароль', { exact: true }).fill(fresh);
    await page.getByRole('button', { name: 'Войти', exact: true }).click();
    await online(page);
  });

  it('refreshes an expired access token once and keeps working', async () => {
    const before = rig.front.count('/api/v1/auth/refresh');
    // Another window of the same profile spoils the stored access token; this window follows it.
    const other = await pageA.context().newPage();
    await other.goto(`${rig.front.url}__blank`);
    await other.evaluate(() => {
      const raw = JSON.parse(localStorage.getItem('corvin-auth') ?? '{}');
      raw.state.accessToken = 'expired-token';
      localStorage.setItem('corvin-auth', JSON.stringify(raw));
    });
    await other.close();
    await pageA.getByRole('button', { name: 'Пригласить' }).click();
    const code = (await pageA.getByTestId('invite-code').textContent())?.trim() ?? '';
    assert.match(code, /^[A-Za-z0-9]{4,16}$/);
    await pageA.getByRole('button', { name: 'Готово' }).click();
    assert.equal(rig.front.count('/api/v1/auth/refresh') - before, 1);
    const token = await pageA.evaluate(
      () => JSON.parse(localStorage.getItem('corvin-auth') ?? '{}').state?.accessToken,
    );
    assert.ok(typeof token === 'string' && token !== 'expired-token');
  });

  it('reconnects after the service restarts and keeps the session', async () => {
    await rig.service.stop();
    rig.front.dropUpgrades();
    await pageA.locator('[data-testid="conn-status"]:not([data-status="online"])').first().waitFor();
    await rig.service.start();
    await online(pageA);
    await pageA.getByRole('heading', { name: serverName }).waitFor();
    await pageA.getByRole('button', { name: 'Настройки' }).click();
    await pageA.getByRole('tab', { name: 'Подключение' }).click();
    await pageA.screenshot({ path: artifact('04-settings-connection.png') });
    await pageA.getByRole('button', { name: 'Закрыть', exact: true }).click();
  });

  it('signs in by QR code approved from a signed-in window', async () => {
    const { page } = await open();
    const started = page.waitForResponse((r) => r.url().endsWith('/api/v1/auth/qr/start') && r.ok());
    await page.getByRole('tab', { name: 'QR-код' }).click();
    const { id } = (await (await started).json()) as { id: string };
    await page.getByRole('img', { name: 'QR-код для входа' }).waitFor();
    await page.screenshot({ path: artifact('05-qr.png') });
    // The signed-in side opens the QR sign-in link and approves it.
    const approver = await pageA.context().newPage();
    approver.setDefaultTimeout(WAIT);
    await approver.goto(`${rig.front.url}#qr-login/${id}`);
    await approver.getByRole('dialog', { name: 'Войти на другом устройстве?' }).waitFor();
    await approver.getByRole('button', { name: 'Подтвердить вход' }).click();
    await online(page);
    await page.getByRole('heading', { name: serverName }).waitFor();
    await approver.close();
  });

  it('signs in as a guest', async () => {
    const { page } = await open();
    await page.getByRole('tab', { name: 'Гость' }).click();
    await page.getByLabel('Как вас называть').fill('Гость e2e');
    await page.getByRole('button', { name: 'Войти как гость' }).click();
    await online(page);
    await page.screenshot({ path: artifact('06-guest.png') });
  });

  it('turns on two-factor confirmation and signs in with a recovery code', async () => {
    const carol = unique('carol');
    const { page } = await open();
    await register(page, carol);
    await page.getByRole('button', { name: 'Настройки' }).click();
    await page.getByRole('tab', { name: 'Двухфакторная защита' }).click();
    await page.getByLabel('Пароль', { exact: true }).fill(PASSWORD);
    await page.getByRole('button', { name: 'Настроить' }).click();
    const secret = ((await page.getByTestId('totp-secret').textContent()) ?? '').trim();
    await page.getByLabel('Код из приложения').fill(totp(secret));
    await page.getByRole('button', { name: 'Включить' }).click();
    const codes = ((await page.getByTestId('recovery-codes').textContent()) ?? '')
      .split('\n')
      .filter(Boolean);
    assert.ok(codes.length > 0);
    await page.getByText('Двухфакторная защита включена').waitFor();
    await page.getByRole('tab', { name: 'Аккаунт' }).click();
    await page.getByRole('button', { name: 'Выйти' }).click();

    const local = page.getByLabel('Локальный аккаунт');
    if (await local.isVisible().catch(() => false)) await local.check();
    await page.getByLabel(/^Почта/).fill(carol);
    await page.getByLabel('Пароль', { exact: true }).fill(PASSWORD);
    await page.getByRole('button', { name: 'Войти', exact: true }).click();
    await page.getByRole('heading', { name: 'Подтверждение входа' }).waitFor();
    await page.screenshot({ path: artifact('08-two-factor.png') });
    await page.getByRole('button', { name: 'Резервный код' }).click();
    await page.getByLabel('Код', { exact: true }).fill(codes[0]!);
    await page.getByRole('button', { name: 'Подтвердить' }).click();
    await online(page);
  });

  it('shows the interface in English for an English browser', async () => {
    const { page } = await open('en-US');
    await page.getByRole('tab', { name: 'Register' }).waitFor();
    assert.equal(await page.evaluate(() => document.documentElement.lang), 'en');
    await page.screenshot({ path: artifact('07-sign-in-en.png') });
  });
});
