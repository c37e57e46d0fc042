// Typed API errors and the texts the sign-in screens show for them.

export class ApiError extends Error {
  constructor(
    readonly status: number,
    readonly body: unknown,
    message: string,
  ) {
    super(message);
    this.name = 'ApiError';
  }
}

/**
 * The client's own texts for the refusals the service marks with a code. They are written in the
 * interface's source language like every other text, so the page shows them in the user's language;
 * a code not listed here falls back to the service's own text.
 */
export const SERVICE_ERROR_TEXTS: Readonly<Record<string, string>> = {
  unauthorized: 'Требуется вход',
  token_expired: 'Сеанс истёк. Войдите снова.',
  session_revoked: 'Сеанс завершён. Войдите снова.',
  session_ended: 'Сеанс завершён. Войдите снова.',
  mfa_required: 'Подтвердите вход кодом из приложения-аутентификатора',
  mfa_expired: 'Время подтверждения истекло. Войдите снова.',
  code_expired: 'Код истёк. Запросите новый.',
  invalid_code: 'Неверный код',
  challenge_invalid: 'Проверка устарела. Попробуйте ещё раз.',
  pow_invalid: 'Не удалось пройти проверку',
  invite_invalid: 'Приглашение не найдено',
  banned: 'Вы заблокированы на этом сервере',
  guests_not_allowed: 'Этот сервер не принимает гостей',
};

export function apiErrorMessage(status: number, body: unknown): string {
  if (body && typeof body === 'object' && !Array.isArray(body)) {
    const b = body as Record<string, unknown>;
    const known = typeof b.code === 'string' && Object.hasOwn(SERVICE_ERROR_TEXTS, b.code);
    if (known) return teapot(status, SERVICE_ERROR_TEXTS[b.code as string]!);
    const detail = b.detail;
    if (detail !== undefined && detail !== null && detail !== '') {
      if (typeof detail === 'object') {
        const m = (detail as Record<string, unknown>).message;
        if (typeof m === 'string' && m) return teapot(status, m);
      } else return teapot(status, String(detail));
    }
    if (typeof b.message === 'string' && b.message) return teapot(status, b.message);
  }
  if (status === 418) return '418 Я чайник — сервер отказывается варить кофе';
  return `HTTP ${status}`;
}

function teapot(status: number, message: string): string {
  if (status === 418 && !message.includes('418') && !message.includes('чайник'))
    return `418 Я чайник — ${message}`;
  return message;
}

/** Status of a failure: the HTTP status of an ApiError, undefined when the server was not reached. */
export function statusOf(err: unknown): number | undefined {
  return err instanceof ApiError ? err.status : undefined;
}

function messageOf(err: unknown): string {
  return err instanceof Error ? err.message : '';
}

export const NO_CONNECTION = 'Нет связи с сервером Corvin Tide';

/** The server's own text of a refusal, or that it could not be reached. */
export function apiErrorText(err: unknown): string {
  return err instanceof ApiError ? err.message : NO_CONNECTION;
}

export function signInErrorText(err: unknown): string {
  const status = statusOf(err);
  const msg = messageOf(err);
  if (status === undefined) return NO_CONNECTION;
  if (status === 401) return 'Неверный логин или пароль';
  if (status === 403 && msg) return msg;
  if (status === 429 || status === 423) return 'Слишком много попыток. Подождите немного и попробуйте снова.';
  if (status === 503) return 'Сервис аккаунтов Corvin недоступен. Попробуйте позже.';
  return msg || 'Ошибка входа';
}

const plainHttp = (m: string) => /^HTTP \d+$/.test(m);

export function registrationErrorText(err: unknown): string {
  const status = statusOf(err);
  const msg = messageOf(err);
  if (status === undefined) return NO_CONNECTION;
  if (status === 409) return 'Это имя или почта уже заняты';
  if (status === 403) return 'Регистрация сейчас закрыта';
  if (status === 429 && (!msg || plainHttp(msg))) return 'Слишком много попыток. Подождите немного.';
  if (status === 503) return msg && !plainHttp(msg) ? msg : 'Не удалось отправить письмо. Попробуйте позже.';
  return msg || 'Ошибка регистрации';
}

export function mfaErrorText(err: unknown): string {
  const status = statusOf(err);
  const msg = messageOf(err);
  if (status === undefined) return NO_CONNECTION;
  if (status === 429)
    return msg && !plainHttp(msg) ? msg : 'Слишком много попыток. Подождите немного и попробуйте снова.';
  if (status === 503)
    return msg && !plainHttp(msg) ? msg : 'Подтверждение входа сейчас недоступно. Попробуйте позже.';
  if (status === 401 || status === 400) return msg && !msg.startsWith('HTTP') ? msg : 'Неверный код';
  return msg;
}

export function browserLoginErrorText(error: string): string | null {
  if (error === 'cancelled') return null;
  if (error === 'timeout') return 'Время ожидания входа истекло (3 мин). Попробуйте ещё раз.';
  if (error === 'state_mismatch') return 'Ответ входа не прошёл проверку. Попробуйте ещё раз.';
  if (error === 'no_token') return 'Сайт не передал токен входа. Попробуйте ещё раз.';
  if (error.startsWith('open_failed')) return 'Не удалось открыть браузер.';
  if (error === 'oauth_soon') {
    return 'Вход через Google, Яндекс и GitHub в веб-версии скоро появится. Пока войдите по почте и паролю.';
  }
  return `Не удалось войти через браузер: ${error}`;
}
