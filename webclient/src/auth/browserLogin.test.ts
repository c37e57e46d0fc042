import { describe, expect, it, vi } from 'vitest';

import type { NativeBridge } from '../native/bridge';
import { browserLoginMessage, signInWithBrowser, takeLoginReturn, webSignInPath } from './browserLogin';

describe('browser sign-in', () => {
  it.each([
    ['cancelled', null],
    ['timeout', 'Время ожидания входа истекло (3 мин). Попробуйте ещё раз.'],
    ['state_mismatch', 'Ответ входа не прошёл проверку. Попробуйте ещё раз.'],
    ['no_token', 'Сайт не передал токен входа. Попробуйте ещё раз.'],
    ['open_failed: no handler', 'Не удалось открыть браузер.'],
    [
      'oauth_soon',
      'Вход через Google, Яндекс и GitHub в веб-версии скоро появится. Пока войдите по почте и паролю.',
    ],
    ['Address in use', 'Не удалось войти через браузер: Address in use'],
  ])('maps %s', (error, message) => {
    expect(browserLoginMessage(error)).toBe(message);
  });

  it('returns the host token or the message', async () => {
    const invoke = vi.fn(() => Promise.resolve('tok'));
    const bridge = { invoke, listen: vi.fn(), emit: vi.fn() } as unknown as NativeBridge;
    expect(await signInWithBrowser(bridge, 'github')).toEqual({ token: 'tok' });
    expect(invoke).toHaveBeenCalledWith('corvin_browser_login', { provider: 'github' });
    invoke.mockImplementationOnce(() => Promise.reject('timeout'));
    expect(await signInWithBrowser(bridge, null)).toEqual({
      message: 'Время ожидания входа истекло (3 мин). Попробуйте ещё раз.',
    });
  });

  it('reads and removes the return in the address', () => {
    const history = { replaceState: vi.fn() };
    const at = (hash: string) => ({ hash, pathname: '/app', search: '?x=1' });
    expect(takeLoginReturn(at('#corvin_login=abc%2B1'), history)).toEqual({ token: 'abc+1' });
    expect(history.replaceState).toHaveBeenCalledWith(null, '', '/app?x=1');
    expect(takeLoginReturn(at('#corvin_login_error=timeout'), history)).toEqual({
      message: 'Время ожидания входа истекло (3 мин). Попробуйте ещё раз.',
    });
    expect(takeLoginReturn(at('#other'), history)).toBeNull();
    expect(webSignInPath(null)).toBe('/auth/app/google');
    expect(webSignInPath('yandex')).toBe('/auth/app/yandex');
  });
});
