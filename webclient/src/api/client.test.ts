import { describe, expect, it, vi } from 'vitest';
import { type LockManagerLike } from './client';
import { testApiClient } from './testClient';
import { ApiError, apiErrorMessage, mfaErrorText, registrationErrorText, signInErrorText } from './errors';
import { AUTH_KEY, createSessionStore } from './session';
import { memoryStore } from '../core/storage';

type Route = (req: { url: string; init: RequestInit }) => Response | Promise<Response>;

function json(status: number, body?: unknown): Response {
  return new Response(body === undefined ? null : typeof body === 'string' ? body : JSON.stringify(body), {
    status,
  });
}

function rig(routes: Route, opts: { locks?: LockManagerLike | null } = {}) {
  const storage = memoryStore();
  storage.setItem(
    AUTH_KEY,
    JSON.stringify({
      state: { accessToken: 'A1', refreshToken: 'R1', userId: 'u', username: 'n', corvinToken: null },
      version: 0,
    }),
  );
  const session = createSessionStore(storage);
  const calls: { url: string; init: RequestInit }[] = [];
  const fetchFn = vi.fn(async (url: string | URL | Request, init?: RequestInit) => {
    const req = { url: String(url), init: init ?? {} };
    calls.push(req);
    return routes(req);
  });
  const sleeps: number[] = [];
  const client = testApiClient({
    fetch: fetchFn as unknown as typeof fetch,
    session,
    storage,
    sleep: async (ms) => void sleeps.push(ms),
    locks: opts.locks ?? null,
  });
  return { client, session, storage, calls, sleeps };
}

const auth = (r: { init: RequestInit }) => (r.init.headers as Record<string, string>).Authorization;

describe('apiFetch', () => {
  it('sends credentials and version, parses JSON, text and 204', async () => {
    const { client, calls } = rig(({ url }) =>
      url.endsWith('/json') ? json(200, { a: 1 }) : url.endsWith('/text') ? json(200, 'plain') : json(204),
    );
    expect(await client.api.post('/json', { x: 1 })).toEqual({ a: 1 });
    expect(await client.api.get('/text')).toBe('plain');
    expect(await client.api.delete('/none')).toBeUndefined();
    const h = calls[0]!.init.headers as Record<string, string>;
    expect(h).toMatchObject({
      Authorization: 'Bearer A1',
      'X-Client-Version': '1.0.19',
      'Content-Type': 'application/json',
    });
    expect(calls[0]!.url).toBe('https://api.test/json');
    expect((calls[1]!.init.headers as Record<string, string>)['Content-Type']).toBeUndefined();
  });

  it('adds the trusted device only on auth paths', async () => {
    const { client, calls, storage } = rig(() => json(200, {}));
    storage.setItem('ct-trusted-device', 'TD');
    await client.api.get('/api/v1/auth/options');
    await client.api.get('/api/v1/users/me');
    expect((calls[0]!.init.headers as Record<string, string>)['X-Trusted-Device']).toBe('TD');
    expect((calls[1]!.init.headers as Record<string, string>)['X-Trusted-Device']).toBeUndefined();
  });

  it('turns a failure into an ApiError with the body kept as text when it is not JSON', async () => {
    const { client } = rig(() => json(500, '<html>oops</html>'));
    const err = await client.api.get('/x').catch((e: unknown) => e);
    expect(err).toBeInstanceOf(ApiError);
    expect((err as ApiError).status).toBe(500);
    expect((err as ApiError).body).toBe('<html>oops</html>');
    expect((err as ApiError).message).toBe('HTTP 500');
  });

  it('does not refresh after a 401 on an auth path', async () => {
    const { client, calls } = rig(() => json(401, { detail: 'nope' }));
    await expect(client.api.post('/api/v1/auth/login', {})).rejects.toMatchObject({
      status: 401,
      message: 'nope',
    });
    expect(calls).toHaveLength(1);
  });
});

describe('one-time refresh', () => {
  it('two requests that get 401 at once share one refresh and are both retried once', async () => {
    let refreshes = 0;
    const { client, session, calls } = rig(async (r) => {
      if (r.url.endsWith('/auth/refresh')) {
        refreshes++;
        await new Promise((res) => setTimeout(res, 5));
        return json(200, { access_token: 'A2', refresh_token: 'R2', user_id: 'u', username: 'n' });
      }
      return auth(r) === 'Bearer A2' ? json(200, { ok: true }) : json(401);
    });
    const [a, b] = await Promise.all([client.api.get('/api/v1/a'), client.api.get('/api/v1/b')]);
    expect(a).toEqual({ ok: true });
    expect(b).toEqual({ ok: true });
    expect(refreshes).toBe(1);
    expect(calls.filter((c) => !c.url.endsWith('/refresh'))).toHaveLength(4);
    expect(session.getState().accessToken).toBe('A2');
  });

  it('a second 401 after the refresh is returned as the error', async () => {
    const { client, calls } = rig((r) =>
      r.url.endsWith('/auth/refresh')
        ? json(200, { access_token: 'A2', refresh_token: 'R2' })
        : json(401, { detail: 'expired' }),
    );
    await expect(client.api.get('/api/v1/x')).rejects.toMatchObject({ status: 401 });
    expect(calls).toHaveLength(3);
  });

  it.each([
    ['503 twice is transient and keeps the session', [503, 503], 'transient', [1200], 'A1'],
    ['503 then success', [503, 200], 'ok', [1200], 'A2'],
    ['network failure twice is transient', ['net', 'net'], 'transient', [800], 'A1'],
    ['network failure then success', ['net', 200], 'ok', [800], 'A2'],
    ['400 is transient at once', [400], 'transient', [], 'A1'],
    ['401 ends the session', [401], 'invalid', [], null],
  ] as const)('%s', async (_n, answers, outcome, sleeps, token) => {
    let i = 0;
    const r = rig(() => {
      const a = answers[i++];
      if (a === 'net') throw new TypeError('Failed to fetch');
      return a === 200 ? json(200, { access_token: 'A2', refresh_token: 'R2' }) : json(a as number, {});
    });
    expect(await r.client.refreshOnce('A1')).toBe(outcome);
    expect(r.sleeps).toEqual(sleeps);
    expect(r.session.getState().accessToken).toBe(token);
  });

  it('a 401 after another window stored new tokens keeps the user signed in', async () => {
    const r = rig(() => {
      r.storage.setItem(
        AUTH_KEY,
        JSON.stringify({ state: { accessToken: 'A9', refreshToken: 'R9' }, version: 0 }),
      );
      return json(401);
    });
    expect(await r.client.refreshOnce('A1')).toBe('ok');
    expect(r.session.getState().accessToken).toBe('A9');
    expect(r.session.getState().refreshToken).toBe('R9');
  });

  it('adopts tokens another window already refreshed without calling the server', async () => {
    const r = rig(() => json(500));
    r.storage.setItem(
      AUTH_KEY,
      JSON.stringify({ state: { accessToken: 'A5', refreshToken: 'R5' }, version: 0 }),
    );
    expect(await r.client.refreshOnce('A1')).toBe('ok');
    expect(r.calls).toHaveLength(0);
    expect(r.session.getState().accessToken).toBe('A5');
  });

  it('runs under the named cross-window lock when one exists', async () => {
    const names: string[] = [];
    const locks: LockManagerLike = { request: (name, cb) => (names.push(name), cb()) };
    const r = rig(() => json(200, { access_token: 'A2', refresh_token: 'R2' }), { locks });
    expect(await r.client.refreshSession('A1')).toBe(true);
    expect(names).toEqual(['ct-auth-refresh']);
  });
});

describe('error texts', () => {
  it.each([
    [400, { detail: 'Плохо' }, 'Плохо'],
    [400, { detail: { message: 'Вложенное' } }, 'Вложенное'],
    [400, { message: 'Сообщение' }, 'Сообщение'],
    [400, { detail: 42 }, '42'],
    [418, {}, '418 Я чайник — сервер отказывается варить кофе'],
    [418, { detail: 'без кофе' }, '418 Я чайник — без кофе'],
    [418, { detail: 'я чайник' }, 'я чайник'],
    [502, 'gateway', 'HTTP 502'],
    // A coded refusal is said in the client's own words; an unknown code keeps the service's text.
    [404, { detail: 'Invite gone', code: 'invite_invalid' }, 'Приглашение не найдено'],
    [401, { detail: 'x', code: 'token_expired' }, 'Сеанс истёк. Войдите снова.'],
    [400, { detail: 'Текст сервера', code: 'brand_new_code' }, 'Текст сервера'],
    [400, { detail: 'Текст сервера', code: 'toString' }, 'Текст сервера'],
    // The parts of a coded text come in `args`; one missing stays visible as a gap, not as "undefined".
    [400, { detail: 'x', code: 'field_required', args: ['name'] }, 'Поле «name» обязательно'],
    [
      403,
      { detail: 'x', code: 'quota_reached', args: ['серверов', 100] },
      'Достигнут предел: серверов не больше 100',
    ],
    [400, { detail: 'x', code: 'field_required', args: 'name' }, 'Поле «{0}» обязательно'],
    [400, { detail: 'x', code: 'field_required', args: [{ evil: 1 }] }, 'Поле «{0}» обязательно'],
  ])('%s %j', (status, body, expected) => {
    expect(apiErrorMessage(status, body)).toBe(expected);
  });

  const e = (status: number, message = `HTTP ${status}`) => new ApiError(status, null, message);
  it.each([
    [signInErrorText, e(401), 'Неверный логин или пароль'],
    [signInErrorText, e(403, 'Аккаунт заблокирован'), 'Аккаунт заблокирован'],
    [signInErrorText, e(423), 'Слишком много попыток. Подождите немного и попробуйте снова.'],
    [signInErrorText, e(503), 'Сервис аккаунтов Corvin недоступен. Попробуйте позже.'],
    [signInErrorText, new TypeError('Failed to fetch'), 'Нет связи с сервером Corvin Tide'],
    [registrationErrorText, e(409), 'Это имя или почта уже заняты'],
    [registrationErrorText, e(403), 'Регистрация сейчас закрыта'],
    [registrationErrorText, e(429), 'Слишком много попыток. Подождите немного.'],
    [registrationErrorText, e(503), 'Не удалось отправить письмо. Попробуйте позже.'],
    [registrationErrorText, e(400, 'Короткий пароль'), 'Короткий пароль'],
    [mfaErrorText, e(429, 'Подождите минуту'), 'Подождите минуту'],
    [mfaErrorText, e(503), 'Подтверждение входа сейчас недоступно. Попробуйте позже.'],
    [mfaErrorText, e(401), 'Неверный код'],
    [mfaErrorText, e(400, 'Код устарел'), 'Код устарел'],
  ])('%#', (fn, err, expected) => {
    expect(fn(err)).toBe(expected);
  });
});
