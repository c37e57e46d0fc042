// Helpers of the chat end-to-end tests: signed-in users in their own browser contexts, a server
// they share, direct conversations, and the message list and composer of the chat screens.
import type { BrowserContext, Locator, Page } from 'playwright-core';
import { ClientRig, PASSWORD, registerUser, unique, waitOnline } from './rig';

/** Set in a context's local storage before the app starts: the chat session exposes its test surface. */
export const TEST_HOOKS_KEY = 'ct-test-hooks';

export interface User {
  name: string;
  id: string;
  ctx: BrowserContext;
  page: Page;
}

/** The signed-in user's session as the page keeps it. */
export async function sessionOf(page: Page): Promise<{ token: string; userId: string }> {
  return page.evaluate(() => {
    const st = JSON.parse(localStorage.getItem('corvin-auth') ?? '{}').state ?? {};
    return { token: String(st.accessToken ?? ''), userId: String(st.userId ?? '') };
  });
}

export interface UserOptions {
  /** Users whose WebRTC signalling with this one is dropped in this user's pages. */
  blockSignalsWith?: () => string[];
  /** No peer connection of this user's pages ever gets through (every path blocked). */
  firewalled?: boolean;
}

/** What the chat session's test surface offers a page (see chat/testSurface.ts). */
export interface ChatHooks {
  state(): ChatSnapshot;
  /** Sends `to` a copy of the user's latest operation with other text under the old signature. */
  forgeTo(to: string, text: string): void;
}

export interface ChatSnapshot {
  counters: {
    verified: number;
    flagged: number;
    droppedBad: number;
    droppedAccess: number;
    mail: Record<'sent' | 'selfSent' | 'received' | 'applied' | 'histSent' | 'bad' | 'hist', number>;
  };
  peers: Record<string, string>;
}

// Drops RTC_SIGNAL frames to and from the listed users, in both directions of the gateway socket.
function dropSignals(blocked: string[]): void {
  const Native = window.WebSocket;
  const isBlocked = (raw: unknown, key: 'to' | 'from') => {
    if (typeof raw !== 'string') return false;
    try {
      const f = JSON.parse(raw) as { t?: string; d?: Record<string, unknown> };
      return f.t === 'RTC_SIGNAL' && blocked.includes(String(f.d?.[key]));
    } catch {
      return false;
    }
  };
  class Filtered extends Native {
    override send(data: Parameters<WebSocket['send']>[0]): void {
      if (!isBlocked(data, 'to')) super.send(data);
    }
    override set onmessage(fn: ((ev: MessageEvent) => void) | null) {
      super.onmessage =
        fn && ((ev: MessageEvent) => (isBlocked(ev.data, 'from') ? undefined : fn.call(this, ev)));
    }
    override get onmessage(): ((ev: MessageEvent) => void) | null {
      return super.onmessage;
    }
  }
  window.WebSocket = Filtered;
}

// Relay-only without any relay server: a connection gathers no candidate and never connects.
function firewalled(): void {
  const blocked = (c?: RTCConfiguration): RTCConfiguration => ({
    ...c,
    iceServers: [],
    iceTransportPolicy: 'relay',
  });
  class Blocked extends RTCPeerConnection {
    constructor(c?: RTCConfiguration) {
      super(blocked(c));
    }
    override setConfiguration(c?: RTCConfiguration): void {
      super.setConfiguration(blocked(c));
    }
  }
  window.RTCPeerConnection = Blocked;
}

/** A context whose pages see the test surface of the chat session. */
export async function testContext(
  rig: ClientRig,
  options: UserOptions = {},
): Promise<{ ctx: BrowserContext; page: Page }> {
  const opened = await rig.open();
  await opened.ctx.addInitScript((key) => localStorage.setItem(key, '1'), TEST_HOOKS_KEY);
  const blocked = options.blockSignalsWith?.() ?? [];
  if (blocked.length) await opened.ctx.addInitScript(dropSignals, blocked);
  if (options.firewalled) await opened.ctx.addInitScript(firewalled);
  if (process.env.TIDE_E2E_CONSOLE) opened.ctx.on('console', (m) => console.log(`[${m.type()}] ${m.text()}`));
  await opened.page.reload();
  await opened.page.locator('#ct-splash').waitFor({ state: 'detached' });
  return opened;
}

/** Registers a new user in a fresh context. */
export async function signUp(rig: ClientRig, prefix: string, options: UserOptions = {}): Promise<User> {
  const name = unique(prefix);
  const { ctx, page } = await testContext(rig, options);
  await registerUser(page, name);
  const { userId } = await sessionOf(page);
  return { name, id: userId, ctx, page };
}

export async function signOut(page: Page): Promise<void> {
  await page.getByRole('button', { name: 'Настройки' }).click();
  await page.getByRole('tab', { name: 'Аккаунт' }).click();
  await page.getByRole('button', { name: 'Выйти' }).click();
  await page.getByRole('button', { name: 'Войти', exact: true }).waitFor();
}

/** Signs in again on the sign-in screen of a page (the same device as before). */
export async function signIn(page: Page, name: string): Promise<void> {
  const local = page.getByLabel('Локальный аккаунт');
  if (await local.isVisible().catch(() => false)) await local.check();
  await page.getByLabel(/^Почта/).fill(name);
  await page.getByLabel('Пароль', { exact: true }).fill(PASSWORD);
  await page.getByRole('button', { name: 'Войти', exact: true }).click();
  await waitOnline(page);
}

/** Creates a server as `owner`, lets every other user join by invite; answers the server's name. */
export async function shareServer(owner: User, others: User[]): Promise<string> {
  const serverName = `Чат ${unique('e2e')}`;
  const a = owner.page;
  await a.getByRole('button', { name: 'Создать сервер или вступить' }).click();
  await a.getByLabel('Название сервера').fill(serverName);
  await a.getByRole('button', { name: 'Создать', exact: true }).click();
  await a.getByRole('heading', { name: serverName }).waitFor();
  await a.getByRole('button', { name: 'Пригласить' }).click();
  const code = (await a.getByTestId('invite-code').textContent())?.trim() ?? '';
  await a.getByRole('button', { name: 'Готово' }).click();
  for (const u of others) {
    const p = u.page;
    await p.getByRole('button', { name: 'Создать сервер или вступить' }).click();
    await p.getByRole('tab', { name: 'По приглашению' }).click();
    await p.getByLabel('Код или ссылка приглашения').fill(`corvintide://invite/${code}`);
    await p.getByRole('button', { name: 'Вступить', exact: true }).click();
    await p.getByRole('heading', { name: serverName }).waitFor();
  }
  return serverName;
}

/** A REST call with the page's session, made from the page (same origin, same token). */
export async function api<T = unknown>(page: Page, method: string, path: string, body?: unknown): Promise<T> {
  const { token } = await sessionOf(page);
  return page.evaluate(
    async ({ method, path, body, token }) => {
      const res = await fetch(path, {
        method,
        headers: { Authorization: `Bearer ${token}`, 'Content-Type': 'application/json' },
        body: body === undefined ? undefined : JSON.stringify(body),
      });
      const text = await res.text();
      if (!res.ok) throw new Error(`${method} ${path}: ${res.status} ${text}`);
      return (text ? JSON.parse(text) : null) as T;
    },
    { method, path, body, token },
  );
}

/** Opens (or finds) the one-to-one conversation of `a` with `b`; answers its id. */
export async function openDirect(a: User, b: User): Promise<string> {
  const dm = await api<{ id: string }>(a.page, 'POST', '/api/v1/dms', { user_id: b.id });
  return dm.id;
}

/** Shows a direct conversation from the conversation list of the home view. */
export async function showDirect(u: User, dmId: string): Promise<void> {
  await u.page.getByTestId('home-button').click();
  await u.page.locator(`[data-testid="dm-item"][data-channel-id="${dmId}"]`).click();
  await u.page.getByTestId('composer').waitFor();
}

/** Shows a text channel of the server (the first one unless named). */
export async function showChannel(page: Page, serverName: string, name?: string): Promise<void> {
  await page.getByRole('button', { name: serverName, exact: true }).click();
  const channels = page
    .getByRole('complementary', { name: 'Каналы' })
    .locator('button.channel')
    .filter({ hasText: '#' });
  const target = name ? channels.filter({ hasText: name }) : channels.first();
  await target.click();
  await page.getByTestId('composer').waitFor();
}

export function messageByText(page: Page, text: string): Locator {
  return page
    .getByTestId('message')
    .filter({ has: page.getByTestId('message-text').filter({ hasText: text }) });
}

/** Types a message into the composer and sends it with Enter; waits until it shows. */
export async function send(page: Page, text: string): Promise<Locator> {
  const box = page.getByTestId('composer');
  await box.fill(text);
  await box.press('Enter');
  const own = messageByText(page, text);
  await own.first().waitFor();
  return own.first();
}

/** Waits until a message with this text shows in the page's open channel. */
export async function waitForMessage(page: Page, text: string): Promise<Locator> {
  const m = messageByText(page, text);
  await m.first().waitFor();
  return m.first();
}

/** Runs one of the message's action buttons (they show on hover). */
export async function messageAction(message: Locator, action: string): Promise<void> {
  await message.hover();
  await message.getByTestId(action).click();
}

/** The bytes behind a message's picture once it is shown in full (fetched on a click). */
export async function pictureBytes(message: Locator): Promise<Buffer> {
  const img = message.getByTestId('attachment-image');
  await img.click();
  const full = message.locator('img[data-testid="attachment-image"][data-full="true"]');
  await full.waitFor();
  const bytes = await full.evaluate(async (el) =>
    Array.from(new Uint8Array(await (await fetch((el as HTMLImageElement).src)).arrayBuffer())),
  );
  return Buffer.from(bytes);
}

/** The chat session's counters and peers, read through its test surface. */
export async function chatState(page: Page): Promise<ChatSnapshot> {
  return page.evaluate(() => {
    const hooks = (window as unknown as { __ctChat?: ChatHooks }).__ctChat;
    if (!hooks) throw new Error('chat test surface missing');
    return hooks.state();
  });
}

/** Waits until `test(state, arg)` holds in the page's chat session (`test` runs in the page). */
export async function waitForState<A>(
  page: Page,
  test: (s: ChatSnapshot, arg: A) => boolean,
  arg: A,
): Promise<void> {
  await page.waitForFunction(
    `(() => { const h = window.__ctChat; return !!h && (${test.toString()})(h.state(), ${JSON.stringify(arg)}); })()`,
  );
}

export interface EnglishUser {
  name: string;
  id: string;
  page: Page;
}

/** Registers through the English sign-in screen. */
export async function signUpInEnglish(rig: ClientRig, prefix: string): Promise<EnglishUser> {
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
