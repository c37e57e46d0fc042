// Sign-in flows at the protocol level. Screens call these and map failures with errors.ts.
import { ApiError } from '../api/errors';
import type { ApiClient } from '../api/client';
import { TRUSTED_DEVICE_KEY } from '../api/client';
import { parseGrant, type CurrentUser, type Grant, type SessionStore } from '../api/session';
import type { KeyValueStore } from '../core/storage';
import { SIGNUP_SRC_KEY } from '../core/links';
import { solvePowOffThread } from './pow';

/** The word that confirms deleting the account; the service takes it in the source language. */
export const DELETE_WORD = 'УДАЛИТЬ';

/**
 * Whether the typed text confirms the deletion: the word as the user's language shows it (the
 * source word also counts), ignoring case and surrounding spaces.
 */
export function confirmsDeletion(typed: string, shownWord: string): boolean {
  const t = typed.trim().toLocaleUpperCase();
  return t !== '' && (t === shownWord.trim().toLocaleUpperCase() || t === DELETE_WORD);
}

export type MfaMethod = 'totp' | 'email' | 'telegram';
export type MfaMode = 'totp' | 'email' | 'telegram' | 'recovery';

export interface MfaChallenge {
  mfaToken: string;
  method: MfaMethod;
  reasons: string[];
  reasonsRu: string[];
  expiresIn: number;
  recoveryAllowed: boolean;
  methods: string[];
  telegramMatch: unknown;
}

export const MFA_REASONS: Record<string, string> = {
  new_device: 'вход с нового устройства',
  new_network: 'вход из новой сети',
  new_country: 'вход из новой страны',
  long_gap: 'давно не заходили в аккаунт',
  failed_attempts: 'несколько неудачных попыток входа до этого',
  password_reset: 'недавно менялся пароль',
};

export const MFA_PROMPTS: Record<MfaMode, string> = {
  totp: 'Введите 6-значный код из приложения-аутентификатора.',
  email: 'Мы отправили 6-значный код на вашу почту. Он действует 10 минут.',
  telegram: 'Введите 6-значный код, который бот отправил в Telegram. Он действует 5 минут.',
  recovery: 'Введите один из резервных кодов. Каждый код работает только один раз.',
};

const strings = (v: unknown): string[] =>
  Array.isArray(v) ? v.filter((x): x is string => typeof x === 'string') : [];

export function parseMfaChallenge(body: unknown): MfaChallenge | null {
  if (!body || typeof body !== 'object') return null;
  const b = body as Record<string, unknown>;
  if (typeof b.mfa_token !== 'string' || !b.mfa_token) return null;
  const method: MfaMethod = b.method === 'email' ? 'email' : b.method === 'telegram' ? 'telegram' : 'totp';
  return {
    mfaToken: b.mfa_token,
    method,
    reasons: strings(b.reasons),
    reasonsRu: strings(b.reasons_ru),
    expiresIn: typeof b.expires_in === 'number' && b.expires_in > 0 ? b.expires_in : 300,
    recoveryAllowed:
      typeof b.recovery_code_allowed === 'boolean' ? b.recovery_code_allowed : method !== 'email',
    methods: strings(b.methods),
    telegramMatch: b.telegram_match ?? null,
  };
}

export function usesTelegramPolling(c: MfaChallenge): boolean {
  return c.method === 'telegram' || Boolean(c.telegramMatch) || c.methods.includes('telegram');
}

export class MfaRequiredError extends Error {
  constructor(readonly challenge: MfaChallenge) {
    super('mfa_required');
    this.name = 'MfaRequiredError';
  }
}

/** Turns a 403 "mfa_required" answer into a challenge; other failures pass through. */
function rethrow(err: unknown): never {
  if (err instanceof ApiError && err.status === 403) {
    const b = err.body as Record<string, unknown> | undefined;
    if (b && b.code === 'mfa_required') {
      const ch = parseMfaChallenge(b);
      if (ch) throw new MfaRequiredError(ch);
    }
  }
  throw err;
}

export type RegisterResult = { kind: 'granted' } | { kind: 'verify'; email: string; resendAfter: number };

export type TelegramWait =
  | { status: 'pending'; number?: string | number }
  | { status: 'approved'; grant: unknown }
  | { status: 'denied' }
  | { status: 'expired' };

export type QrStatus =
  | { status: 'pending' }
  | { status: 'denied' }
  | { status: 'renew' }
  | { status: 'mfa'; challenge: MfaChallenge }
  | { status: 'approved' };

export interface AuthDeps {
  client: ApiClient;
  session: SessionStore;
  storage: KeyValueStore;
  app: 'tide-desktop' | 'tide-android';
  deviceKind: string;
}

export interface TrustedDevice {
  id: string;
  kind: string;
  createdAt: string | null;
  lastUsedAt: string | null;
}

/** The trusted devices as the service lists them; malformed rows are left out. */
export function parseTrustedDevices(body: unknown): TrustedDevice[] {
  const list = Array.isArray(body)
    ? body
    : Array.isArray((body as Record<string, unknown> | null)?.devices)
      ? ((body as Record<string, unknown>).devices as unknown[])
      : [];
  const text = (v: unknown) => (typeof v === 'string' && v ? v : null);
  return list.flatMap((x) => {
    if (!x || typeof x !== 'object') return [];
    const d = x as Record<string, unknown>;
    const id = typeof d.id === 'number' ? String(d.id) : text(d.id);
    if (!id) return [];
    return [
      { id, kind: text(d.kind) ?? '', createdAt: text(d.created_at), lastUsedAt: text(d.last_used_at) },
    ];
  });
}

export function createAuth(deps: AuthDeps) {
  const { api } = deps.client;

  async function loadUser(): Promise<CurrentUser | null> {
    try {
      const user = await api.get<unknown>('/api/v1/users/me');
      if (user && typeof user === 'object' && 'id' in user) {
        const u = user as CurrentUser;
        u.id = String(u.id);
        deps.session.getState().setUser(u);
        return u;
      }
    } catch (err) {
      console.warn('[auth] could not load the current user', err instanceof Error ? err.message : err);
    }
    return null;
  }

  async function accept(body: unknown, corvinToken: string | null): Promise<void> {
    const grant = parseGrant(body);
    if (!grant) throw new ApiError(502, body, 'Сервер вернул неполный ответ');
    const s = deps.session.getState();
    s.storeGrant(grant);
    s.setCorvinToken(corvinToken);
    await loadUser();
  }

  return {
    loadUser,
    accept,

    async options(): Promise<{ localAuth: boolean }> {
      try {
        const o = await api.get<Record<string, unknown>>('/api/v1/auth/options');
        return { localAuth: Boolean(o && o.local_auth) };
      } catch {
        return { localAuth: true };
      }
    },

    async loginLocal(login: string, password: string): Promise<void> {
      const body = await api
        .post('/api/v1/auth/login', { email_or_username: login.trim(), password })
        .catch(rethrow);
      await accept(body, null);
    },

    async loginCorvin(email: string, password: string): Promise<void> {
      const body = await api
        .post('/api/v1/auth/corvin', { email: email.trim(), password, app: deps.app })
        .catch(rethrow);
      const token = (body as Record<string, unknown> | null)?.corvin_token;
      await accept(body, typeof token === 'string' ? token : null);
    },

    async loginWithCorvinSignInToken(token: string): Promise<void> {
      const body = await api.post('/api/v1/auth/corvin', { token, app: deps.app }).catch(rethrow);
      const ct = (body as Record<string, unknown> | null)?.corvin_token;
      await accept(body, typeof ct === 'string' ? ct : null);
    },

    async register(f: {
      username: string;
      email: string;
      password: string;
      displayName: string;
    }): Promise<RegisterResult> {
      const payload: Record<string, unknown> = {
        username: f.username.trim(),
        email: f.email.trim(),
        password: f.password,
      };
      if (f.displayName.trim()) payload.display_name = f.displayName.trim();
      payload.signup_source = deps.storage.getItem(SIGNUP_SRC_KEY) ?? undefined;
      const body = await api.post<Record<string, unknown>>('/api/v1/auth/register', payload).catch(rethrow);
      if (body && body.verification_required === true) {
        return {
          kind: 'verify',
          email: typeof body.email === 'string' ? body.email : f.email.trim(),
          resendAfter: typeof body.resend_after === 'number' ? body.resend_after : 60,
        };
      }
      await accept(body, null);
      return { kind: 'granted' };
    },

    async verifyRegistration(email: string, code: string): Promise<void> {
      await accept(await api.post('/api/v1/auth/register/verify', { email, code }), null);
    },

    resendRegistration(email: string): Promise<unknown> {
      return api.post('/api/v1/auth/register/resend', { email });
    },

    async requestPasswordReset(email: string): Promise<{ resendAfter: number }> {
      const r = await api.post<{ resend_after?: unknown }>('/api/v1/auth/password-reset/request', { email });
      const after = Number(r?.resend_after);
      return { resendAfter: Number.isFinite(after) && after >= 0 ? after : 60 };
    },

    async confirmPasswordReset(email: string, code: string, password: string): Promise<void> {
      await api.post('/api/v1/auth/password-reset/confirm', { email, code, password });
    },

    async verifyMfa(
      ch: MfaChallenge,
      mode: MfaMode | 'telegram_ok',
      value: unknown,
      trust: boolean,
    ): Promise<void> {
      const field = {
        totp: 'code',
        email: 'email_code',
        telegram: 'telegram_code',
        recovery: 'recovery_code',
        telegram_ok: 'telegram_ok',
      }[mode];
      const body = await api.post<Record<string, unknown>>('/api/v1/auth/2fa/verify', {
        mfa_token: ch.mfaToken,
        [field]: value,
        trust_device: mode === 'email' ? false : trust,
        device_kind: deps.deviceKind,
      });
      if (body && typeof body.trusted_device_token === 'string')
        deps.storage.setItem(TRUSTED_DEVICE_KEY, body.trusted_device_token);
      await accept(body, deps.session.getState().corvinToken);
    },

    resendMfaEmail(ch: MfaChallenge): Promise<unknown> {
      return api.post('/api/v1/auth/2fa/email/resend', { mfa_token: ch.mfaToken });
    },

    sendTelegramCode(ch: MfaChallenge): Promise<unknown> {
      return api.post('/api/v1/auth/2fa/telegram/send-code', { mfa_token: ch.mfaToken });
    },

    async telegramWait(ch: MfaChallenge): Promise<TelegramWait> {
      const b = await api.get<Record<string, unknown>>(
        `/api/v1/auth/2fa/telegram/wait?mfa_token=${encodeURIComponent(ch.mfaToken)}`,
      );
      const status = b?.status;
      if (status === 'approved' && b.grant !== undefined) return { status: 'approved', grant: b.grant };
      if (status === 'denied') return { status: 'denied' };
      if (status === 'expired') return { status: 'expired' };
      const n = b?.number;
      return { status: 'pending', number: typeof n === 'string' || typeof n === 'number' ? n : undefined };
    },

    async qrStart(): Promise<{ id: string; secret: string; svg: string }> {
      const b = await api.post<Record<string, unknown>>('/api/v1/auth/qr/start');
      if (!b || typeof b.id !== 'string' || typeof b.client_secret !== 'string') {
        throw new Error('Не удалось создать QR-код. Попробуйте обновить.');
      }
      return { id: b.id, secret: b.client_secret, svg: typeof b.qr_svg === 'string' ? b.qr_svg : '' };
    },

    async qrStatus(id: string, secret: string): Promise<QrStatus> {
      const b = await api.post<Record<string, unknown>>('/api/v1/auth/qr/status', {
        id,
        client_secret: secret,
      });
      switch (b?.status) {
        case 'denied':
          return { status: 'denied' };
        case 'expired':
        case 'consumed':
          return { status: 'renew' };
        case 'mfa_required': {
          const ch = parseMfaChallenge(b);
          return ch ? { status: 'mfa', challenge: ch } : { status: 'renew' };
        }
        case 'approved':
          if (typeof b.access_token === 'string' && typeof b.refresh_token === 'string') {
            const grant: Grant = {
              access_token: b.access_token,
              refresh_token: b.refresh_token,
              user_id: b.user_id === undefined ? '' : String(b.user_id),
              username: typeof b.username === 'string' ? b.username : '',
              expires_in: typeof b.expires_in === 'number' ? b.expires_in : 3600,
            };
            await accept(grant, null);
            return { status: 'approved' };
          }
          return { status: 'pending' };
        default:
          return { status: 'pending' };
      }
    },

    qrPreview: (id: string) =>
      api.get<Record<string, unknown>>(`/api/v1/auth/qr/${encodeURIComponent(id)}/preview`),
    qrApprove: (id: string) => api.post(`/api/v1/auth/qr/${encodeURIComponent(id)}/approve`),
    qrDeny: (id: string) => api.post(`/api/v1/auth/qr/${encodeURIComponent(id)}/deny`),

    async guest(
      displayName: string,
      inviteCode: string | null,
      onProgress?: (tried: number) => void,
    ): Promise<void> {
      const ch = await api.get<Record<string, unknown>>('/api/v1/auth/guest/challenge');
      if (
        !ch ||
        typeof ch.challenge !== 'string' ||
        typeof ch.difficulty !== 'number' ||
        ch.difficulty < 0 ||
        ch.difficulty > 256
      ) {
        throw new Error('Не удалось войти как гость');
      }
      const nonce = await solvePowOffThread(ch.challenge, ch.difficulty, onProgress);
      const payload: Record<string, unknown> = { challenge: ch.challenge, nonce };
      const name = displayName.trim().slice(0, 32);
      if (name) payload.display_name = name;
      if (inviteCode) payload.invite_code = inviteCode;
      await accept(await api.post('/api/v1/auth/guest', payload), null);
    },

    async logout(): Promise<void> {
      const s = deps.session.getState();
      const headers: Record<string, string> = {};
      if (s.corvinToken) headers['X-Corvin-Token'] = s.corvinToken;
      const body = s.refreshToken ? { refresh_token: s.refreshToken } : {};
      const call = deps.client
        .apiFetch('/api/v1/auth/logout', { method: 'POST', headers, body: JSON.stringify(body) }, false)
        .catch(() => undefined);
      await Promise.race([call, new Promise((r) => setTimeout(r, 3000))]);
      deps.session.getState().clear();
    },

    async mfaStatus(): Promise<{ enabled: boolean; recoveryLeft: number; trustedDevices: number }> {
      const b = await api.get<Record<string, unknown>>('/api/v1/auth/2fa/status');
      return {
        enabled: b?.enabled === true,
        recoveryLeft: typeof b?.recovery_codes_left === 'number' ? b.recovery_codes_left : 0,
        trustedDevices: typeof b?.trusted_devices === 'number' ? b.trusted_devices : 0,
      };
    },
    async mfaSetup(password: string): Promise<{ secret: string; otpauthUrl: string }> {
      const b = await api.post<Record<string, unknown>>('/api/v1/auth/2fa/setup', { password });
      if (typeof b?.secret !== 'string') throw new ApiError(502, b, 'Сервер вернул неполный ответ');
      return { secret: b.secret, otpauthUrl: typeof b.otpauth_url === 'string' ? b.otpauth_url : '' };
    },
    async mfaEnable(code: string): Promise<string[]> {
      const b = await api.post<Record<string, unknown>>('/api/v1/auth/2fa/enable', {
        code: code.trim(),
        device_kind: deps.deviceKind,
      });
      return strings(b?.recovery_codes);
    },
    mfaDisable: (password: string) => api.post('/api/v1/auth/2fa/disable', { password }),
    async mfaRecoveryCodes(password: string): Promise<string[]> {
      return strings(
        (await api.post<Record<string, unknown>>('/api/v1/auth/2fa/recovery-codes', { password }))
          ?.recovery_codes,
      );
    },
    forgetTrustedDevices: () => api.delete('/api/v1/auth/2fa/devices'),
    async trustedDevices(): Promise<TrustedDevice[]> {
      return parseTrustedDevices(await api.get<unknown>('/api/v1/auth/2fa/devices'));
    },
    forgetTrustedDevice: (id: string) => api.delete(`/api/v1/auth/2fa/devices/${encodeURIComponent(id)}`),

    /** A guest asks for a full account; the answer says whether an e-mail code has to follow. */
    async guestUpgrade(f: { username: string; email: string; password: string }): Promise<RegisterResult> {
      const body = await api.post<Record<string, unknown>>('/api/v1/auth/guest/upgrade', {
        username: f.username.trim(),
        email: f.email.trim(),
        password: f.password,
      });
      if (body && body.verification_required === true) {
        return {
          kind: 'verify',
          email: typeof body.email === 'string' ? body.email : f.email.trim(),
          resendAfter: typeof body.resend_after === 'number' ? body.resend_after : 60,
        };
      }
      await loadUser();
      return { kind: 'granted' };
    },
    async guestUpgradeVerify(code: string): Promise<void> {
      await api.post('/api/v1/auth/guest/upgrade/verify', { code: code.trim() });
      await loadUser();
    },
    logoutAll: () => api.post('/api/v1/auth/logout-all'),
    sessions: () => api.get<unknown>('/api/v1/auth/sessions'),
    endSession: (id: string) => api.delete(`/api/v1/auth/sessions/${encodeURIComponent(id)}`),
    changePassword: (current: string, next: string) =>
      api.post('/api/v1/auth/change-password', { current_password: current, new_password: next }),
    async deleteAccount(): Promise<void> {
      await api.post('/api/v1/users/me/delete', { confirm: DELETE_WORD });
      deps.session.getState().clear();
    },
  };
}

export type Auth = ReturnType<typeof createAuth>;
