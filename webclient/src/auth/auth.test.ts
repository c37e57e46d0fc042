import { describe, expect, it } from 'vitest';
import { createAuth, MfaRequiredError, parseMfaChallenge, usesTelegramPolling } from './auth';
import { testApiClient } from '../api/testClient';
import { createSessionStore } from '../api/session';
import { memoryStore } from '../core/storage';
import { SIGNUP_SRC_KEY } from '../core/links';

type Reply = { status: number; body?: unknown };

function rig(replies: Record<string, Reply | ((body: Record<string, unknown> | null) => Reply)>) {
  const storage = memoryStore({ [SIGNUP_SRC_KEY]: 'ref=friend' });
  const session = createSessionStore(storage);
  const sent: Array<{ path: string; body: Record<string, unknown> | null; headers: Record<string, string> }> =
    [];
  const fetchFn = (async (url: string, init: RequestInit) => {
    const path = url.replace('https://api.test', '');
    const body = typeof init.body === 'string' ? (JSON.parse(init.body) as Record<string, unknown>) : null;
    sent.push({ path, body, headers: init.headers as Record<string, string> });
    const r = replies[path.split('?')[0]!];
    const reply = typeof r === 'function' ? r(body) : (r ?? { status: 404, body: { detail: 'нет' } });
    return new Response(reply.body === undefined ? null : JSON.stringify(reply.body), {
      status: reply.status,
    });
  }) as unknown as typeof fetch;
  const client = testApiClient({
    fetch: fetchFn,
    session,
    storage,
  });
  const auth = createAuth({ client, session, storage, app: 'tide-desktop', deviceKind: 'tide-desktop' });
  return { auth, session, storage, sent };
}

const grant = { access_token: 'A', refresh_token: 'R', user_id: 7, username: 'ann' };
const me = { status: 200, body: { id: 7, username: 'ann' } };

describe('sign-in flows', () => {
  it('password sign-in stores the grant, clears the Corvin token and loads the user', async () => {
    const r = rig({ '/api/v1/auth/login': { status: 200, body: grant }, '/api/v1/users/me': me });
    r.session.getState().setCorvinToken('old');
    await r.auth.loginLocal(' ann ', 'pw');
    expect(r.sent[0]!.body).toEqual({ email_or_username: 'ann', password: 'pw' });
    expect(r.session.getState()).toMatchObject({
      accessToken: 'A',
      refreshToken: 'R',
      userId: '7',
      corvinToken: null,
    });
    expect(r.session.getState().user?.id).toBe('7');
  });

  it('Corvin-account sign-in keeps the Corvin token', async () => {
    const r = rig({
      '/api/v1/auth/corvin': { status: 200, body: { ...grant, corvin_token: 'CT' } },
      '/api/v1/users/me': me,
    });
    await r.auth.loginCorvin('a@b.c', 'pw');
    expect(r.sent[0]!.body).toEqual({ email: 'a@b.c', password: 'pw', app: 'tide-desktop' });
    expect(r.session.getState().corvinToken).toBe('CT');
  });

  it('turns a 403 mfa_required answer into a challenge and confirms with a trusted device', async () => {
    const r = rig({
      '/api/v1/auth/login': {
        status: 403,
        body: { code: 'mfa_required', mfa_token: 'M', method: 'totp', reasons: ['new_device'] },
      },
      '/api/v1/auth/2fa/verify': { status: 200, body: { ...grant, trusted_device_token: 'TD' } },
      '/api/v1/users/me': me,
    });
    const err = await r.auth.loginLocal('ann', 'pw').catch((e: unknown) => e);
    expect(err).toBeInstanceOf(MfaRequiredError);
    const ch = (err as MfaRequiredError).challenge;
    expect(ch).toMatchObject({
      mfaToken: 'M',
      method: 'totp',
      expiresIn: 300,
      recoveryAllowed: true,
      reasons: ['new_device'],
    });
    await r.auth.verifyMfa(ch, 'totp', '123456', true);
    expect(r.sent[1]!.body).toEqual({
      mfa_token: 'M',
      code: '123456',
      trust_device: true,
      device_kind: 'tide-desktop',
    });
    expect(r.storage.getItem('ct-trusted-device')).toBe('TD');
    await r.auth.loginLocal('ann', 'pw').catch(() => undefined);
    expect(r.sent.at(-1)!.headers['X-Trusted-Device']).toBe('TD');
  });

  it.each([
    [{ mfa_token: 'M', method: 'email' }, { method: 'email', recoveryAllowed: false }, false],
    [{ mfa_token: 'M', method: 'sms', expires_in: 60 }, { method: 'totp', expiresIn: 60 }, false],
    [{ mfa_token: 'M', methods: ['totp', 'telegram'] }, { method: 'totp' }, true],
    [{ mfa_token: 'M', telegram_match: 42 }, { method: 'totp' }, true],
  ])('challenge %j', (body, expected, polls) => {
    const ch = parseMfaChallenge(body)!;
    expect(ch).toMatchObject(expected);
    expect(usesTelegramPolling(ch)).toBe(polls);
  });

  it('never trusts the device for e-mail codes', async () => {
    const r = rig({ '/api/v1/auth/2fa/verify': { status: 200, body: grant }, '/api/v1/users/me': me });
    await r.auth.verifyMfa(parseMfaChallenge({ mfa_token: 'M', method: 'email' })!, 'email', '111111', true);
    expect(r.sent[0]!.body).toMatchObject({ email_code: '111111', trust_device: false });
  });

  it('registration sends the attribution and asks for the e-mail code when required', async () => {
    const r = rig({
      '/api/v1/auth/register': {
        status: 200,
        body: { verification_required: true, email: 'a@b.c', resend_after: 45 },
      },
    });
    const res = await r.auth.register({ username: 'ann', email: 'a@b.c', password: 'pw', displayName: ' ' });
    expect(res).toEqual({ kind: 'verify', email: 'a@b.c', resendAfter: 45 });
    expect(r.sent[0]!.body).toEqual({
      username: 'ann',
      email: 'a@b.c',
      password: 'pw',
      signup_source: 'ref=friend',
    });
  });

  it.each([
    [{ status: 'pending' }, 'pending'],
    [{ status: 'denied' }, 'denied'],
    [{ status: 'expired' }, 'renew'],
    [{ status: 'consumed' }, 'renew'],
    [{ status: 'mfa_required', mfa_token: 'M' }, 'mfa'],
    [{ status: 'approved', access_token: 'A', refresh_token: 'R' }, 'approved'],
    [{ status: 'approved' }, 'pending'],
  ])('QR status %j', async (body, expected) => {
    const r = rig({ '/api/v1/auth/qr/status': { status: 200, body }, '/api/v1/users/me': me });
    expect((await r.auth.qrStatus('q', 's')).status).toBe(expected);
    if (expected === 'approved') expect(r.session.getState().accessToken).toBe('A');
  });

  it('guest sign-in solves the challenge and trims the name', async () => {
    const r = rig({
      '/api/v1/auth/guest/challenge': { status: 200, body: { challenge: 'c', difficulty: 0 } },
      '/api/v1/auth/guest': { status: 200, body: grant },
      '/api/v1/users/me': me,
    });
    await r.auth.guest(`  ${'x'.repeat(40)} `, 'CODE1', undefined);
    expect(r.sent[1]!.body).toEqual({
      challenge: 'c',
      nonce: '0',
      display_name: 'x'.repeat(32),
      invite_code: 'CODE1',
    });
    expect(r.session.getState().accessToken).toBe('A');
  });

  it('sign-out clears the session whatever the server answers', async () => {
    const r = rig({ '/api/v1/auth/logout': { status: 500 } });
    r.session.getState().storeGrant({ access_token: 'A', refresh_token: 'R', user_id: '7', username: 'ann' });
    r.session.getState().setCorvinToken('CT');
    await r.auth.logout();
    expect(r.sent[0]!.body).toEqual({ refresh_token: 'R' });
    expect(r.sent[0]!.headers['X-Corvin-Token']).toBe('CT');
    expect(r.session.getState().accessToken).toBeNull();
  });
});

describe('account management', () => {
  it('a guest upgrade with an e-mail code loads the full account only after the code', async () => {
    let full = false;
    const r = rig({
      '/api/v1/auth/guest/upgrade': {
        status: 200,
        body: { verification_required: true, email: 'ann@x.test', resend_after: 60 },
      },
      '/api/v1/auth/guest/upgrade/verify': (b) => {
        full = b?.code === '123456';
        return full ? { status: 200, body: { ok: true } } : { status: 400, body: { detail: 'Неверный код' } };
      },
      '/api/v1/users/me': () => ({ status: 200, body: { id: 7, username: 'ann', is_guest: !full } }),
    });
    const res = await r.auth.guestUpgrade({ username: ' ann ', email: ' ann@x.test ', password: 'pw' });
    expect(res).toEqual({ kind: 'verify', email: 'ann@x.test', resendAfter: 60 });
    expect(r.sent[0]!.body).toEqual({ username: 'ann', email: 'ann@x.test', password: 'pw' });
    expect(r.sent.some((s) => s.path === '/api/v1/users/me')).toBe(false);
    await expect(r.auth.guestUpgradeVerify('000000')).rejects.toMatchObject({ status: 400 });
    await r.auth.guestUpgradeVerify(' 123456 ');
    expect(r.session.getState().user).toMatchObject({ username: 'ann', is_guest: false });
  });

  it('lists trusted devices leaving out malformed rows and forgets one by its escaped id', async () => {
    const r = rig({
      '/api/v1/auth/2fa/devices': {
        status: 200,
        body: [
          { id: 'd1', kind: 'desktop', created_at: '2026-01-02T03:04:05Z', last_used_at: null },
          { id: 5, kind: 7 },
          { kind: 'android' },
          null,
        ],
      },
      '/api/v1/auth/2fa/devices/a%2Fb': { status: 204 },
    });
    expect(await r.auth.trustedDevices()).toEqual([
      { id: 'd1', kind: 'desktop', createdAt: '2026-01-02T03:04:05Z', lastUsedAt: null },
      { id: '5', kind: '', createdAt: null, lastUsedAt: null },
    ]);
    await r.auth.forgetTrustedDevice('a/b');
    expect(r.sent.at(-1)!.path).toBe('/api/v1/auth/2fa/devices/a%2Fb');
  });
});
