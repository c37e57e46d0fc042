import { describe, expect, it, vi } from 'vitest';
import { ApiError } from '../api/errors';
import { FakeClock } from '../core/fakeClock';
import type { MfaChallenge, QrStatus } from './auth';
import { QR_DENIED_TEXT, QR_POLL_MS, QrSignInModel } from './qrSignIn';

const settle = async () => {
  for (let i = 0; i < 10; i++) await Promise.resolve();
};

const challenge = { mfaToken: 't', method: 'totp' } as MfaChallenge;

/** A service whose QR status answers come from a script, one per poll; then it keeps saying pending. */
function rig(statuses: (QrStatus | Error)[] = [], start?: () => Promise<never>) {
  const clock = new FakeClock();
  let codes = 0;
  const api = {
    qrStart: vi.fn(start ?? (async () => ({ id: `q${++codes}`, secret: 's', svg: `<svg>${codes}</svg>` }))),
    qrStatus: vi.fn(async (): Promise<QrStatus> => {
      const next = statuses.shift() ?? { status: 'pending' };
      if (next instanceof Error) throw next;
      return next;
    }),
  };
  const onMfa = vi.fn();
  const model = new QrSignInModel(api, onMfa, clock);
  const tick = async () => {
    clock.advance(QR_POLL_MS);
    await settle();
  };
  return { clock, api, onMfa, model, tick };
}

describe('QR sign-in', () => {
  it('shows a code and polls it until something happens', async () => {
    const { model, api, tick, clock } = rig();
    model.start();
    await settle();
    expect(model.snapshot.qr).toEqual({ id: 'q1', svg: '<svg>1</svg>' });
    await tick();
    await tick();
    expect(api.qrStatus).toHaveBeenCalledTimes(2);
    expect(api.qrStatus).toHaveBeenLastCalledWith('q1', 's');
    expect(clock.pending).toBe(1);
  });

  it.each<
    [string, QrStatus | Error, { code: string; message: string | null; polling: boolean; mfa: boolean }]
  >([
    ['renewed code', { status: 'renew' }, { code: 'q2', message: null, polling: true, mfa: false }],
    [
      'denied on the phone',
      { status: 'denied' },
      { code: 'q2', message: QR_DENIED_TEXT, polling: true, mfa: false },
    ],
    ['second factor', { status: 'mfa', challenge }, { code: 'q1', message: null, polling: false, mfa: true }],
    ['approved', { status: 'approved' }, { code: 'q1', message: null, polling: false, mfa: false }],
    [
      'a failed poll is retried',
      new Error('offline'),
      { code: 'q1', message: null, polling: true, mfa: false },
    ],
  ])('%s', async (_n, status, want) => {
    const { model, onMfa, tick, clock } = rig([status]);
    model.start();
    await settle();
    await tick();
    await settle();
    expect(model.snapshot.qr?.id).toBe(want.code);
    expect(model.snapshot.message).toBe(want.message);
    expect(clock.pending > 0).toBe(want.polling);
    expect(onMfa).toHaveBeenCalledTimes(want.mfa ? 1 : 0);
    if (want.mfa) expect(onMfa).toHaveBeenCalledWith(challenge);
  });

  it.each([
    ['the service says why', new ApiError(429, null, 'Слишком часто'), 'Слишком часто'],
    [
      'a bare status gets the general text',
      new ApiError(500, null, 'HTTP 500'),
      'Не удалось создать QR-код. Попробуйте обновить.',
    ],
    ['no connection', new TypeError('fetch failed'), 'Не удалось создать QR-код. Попробуйте обновить.'],
  ])('a code that cannot be made: %s', async (_n, err, text) => {
    const { model, clock } = rig([], () => Promise.reject(err));
    model.start();
    await settle();
    expect(model.snapshot).toEqual({ qr: null, message: null, error: text });
    expect(clock.pending).toBe(0);
  });

  it('a manual refresh drops the old code and ignores its late reply', async () => {
    let release!: (v: { id: string; secret: string; svg: string }) => void;
    const slow = new Promise<{ id: string; secret: string; svg: string }>((r) => (release = r));
    const { model, api, clock } = rig();
    api.qrStart.mockImplementationOnce(() => slow as Promise<never>);
    model.start();
    model.restart();
    await settle();
    expect(model.snapshot.qr?.id).toBe('q1');
    release({ id: 'stale', secret: 'x', svg: '' });
    await settle();
    expect(model.snapshot.qr?.id).toBe('q1');
    expect(clock.pending).toBe(1);
  });

  it('dispose stops the poll and ignores answers still on the way', async () => {
    const { model, api, tick, clock } = rig();
    model.start();
    model.dispose();
    await settle();
    expect(model.snapshot.qr).toBeNull();
    await tick();
    expect([api.qrStatus.mock.calls.length, clock.pending]).toEqual([0, 0]);
  });
});
