// Browser sign-in on the desktop host: the host opens the sign-in site and hands back its token.
// In a plain browser the page goes to the site itself and the token comes back in the address.
import type { NativeBridge } from '../native/bridge';

export type LoginProvider = 'google' | 'yandex' | 'github';

// The user-facing text for a sign-in failure; null when nothing is to be shown (cancelled).
export function browserLoginMessage(error: unknown): string | null {
  const text = typeof error === 'string' ? error : error instanceof Error ? error.message : String(error);
  switch (text) {
    case 'cancelled':
      return null;
    case 'timeout':
      return 'Время ожидания входа истекло (3 мин). Попробуйте ещё раз.';
    case 'state_mismatch':
      return 'Ответ входа не прошёл проверку. Попробуйте ещё раз.';
    case 'no_token':
      return 'Сайт не передал токен входа. Попробуйте ещё раз.';
    case 'oauth_soon':
      return 'Вход через Google, Яндекс и GitHub в веб-версии скоро появится. Пока войдите по почте и паролю.';
  }
  if (text.startsWith('open_failed')) return 'Не удалось открыть браузер.';
  return `Не удалось войти через браузер: ${text}`;
}

// The service turned the site's token down.
export const CORVIN_LOGIN_REJECTED = 'Сайт Corvin не подтвердил вход. Попробуйте ещё раз.';

export type BrowserLoginResult = { token: string } | { message: string | null };

export async function signInWithBrowser(
  bridge: NativeBridge,
  provider: LoginProvider | null,
): Promise<BrowserLoginResult> {
  try {
    const token = await bridge.invoke<string>('corvin_browser_login', { provider });
    return { token };
  } catch (e) {
    return { message: browserLoginMessage(e) };
  }
}

export async function cancelBrowserSignIn(bridge: NativeBridge): Promise<void> {
  await bridge.invoke('corvin_browser_login_cancel');
}

// The plain-browser variant's address on the page's own site.
export function webSignInPath(provider: LoginProvider | null): string {
  return `/auth/app/${provider ?? 'google'}`;
}

// Reads "#corvin_login=<token>" or "#corvin_login_error=<error>" from the address at start and removes
// it, so a reload does not sign in twice.
export function takeLoginReturn(
  location: Pick<Location, 'hash' | 'pathname' | 'search'>,
  history: Pick<History, 'replaceState'>,
): BrowserLoginResult | null {
  const hash = location.hash.startsWith('#') ? location.hash.slice(1) : location.hash;
  const params = new URLSearchParams(hash);
  const token = params.get('corvin_login');
  const error = params.get('corvin_login_error');
  if (token === null && error === null) return null;
  history.replaceState(null, '', location.pathname + location.search);
  if (token !== null && token.trim()) return { token: token.trim() };
  return { message: browserLoginMessage(error ?? 'no_token') };
}
