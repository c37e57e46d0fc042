import { describe, expect, it, vi } from 'vitest';
import { ApiError, NO_CONNECTION } from '../api/errors';
import { FakeClock } from '../core/fakeClock';
import type { MfaChallenge, TelegramWait } from './auth';
import {
  EMAIL_RESEND_SECONDS,
  MfaStepModel,
  TELEGRAM_DENIED_TEXT,
  TELEGRAM_EXPIRED_TEXT,
  TELEGRAM_POLL_MS,
} from './mfaStep';

const settle = async () => {
  for (let i = 0; i < 10; i++) await Promise.resolve();
};

const challenge = (over: Partial<MfaChallenge> = {}): MfaChallenge => ({
  mfaToken: 'tok',
  method: 'totp',
  reasons: [],
  reasonsRu: [],
  expiresIn: 300,
  recoveryAllowed: true,
  methods: ['totp'],
  telegramMatch: null,
  ...over,
});

function rig(ch: MfaChallenge, waits: TelegramWait[] = []) {
  const clock = new FakeClock();
  const api = {
    verifyMfa: vi.fn(async () => undefined),
    resendMfaEmail: vi.fn(async () => undefined),
    sendTelegramCode: vi.fn(async () => undefined),
    telegramWait: vi.fn(async (): Promise<TelegramWait> => waits.shift() ?? { status: 'pending' }),
  };
  const onExpired = vi.fn();
  const model = new MfaStepModel(api, ch, onExpired, clock);
  return { clock, api, onExpired, model };
}

describe('two-factor step', () => {
  it('submits the trimmed code with the chosen mode and trust', async () => {
    const { model, api } = rig(challenge());
    model.setMode('recovery');
    model.setTrust(false);
    await model.submit(' 123456 ');
    expect(api.verifyMfa).toHaveBeenCalledWith(
      expect.objectContaining({ mfaToken: 'tok' }),
      'recovery',
      '123456',
      false,
    );
    expect(model.snapshot.busy).toBe(false);
  });

  it.each([
    [
      'an expired challenge goes back with the service text',
      new ApiError(401, { code: 'mfa_expired' }, 'Истекло'),
      'Истекло',
      null,
    ],
    ['a wrong code is shown', new ApiError(400, null, 'HTTP 400'), null, 'Неверный код'],
    ['no connection is shown', new TypeError('fetch failed'), null, NO_CONNECTION],
  ])('%s', async (_n, err, back, shown) => {
    const { model, api, onExpired } = rig(challenge());
    api.verifyMfa.mockRejectedValueOnce(err);
    await model.submit('000000');
    expect(onExpired.mock.calls).toEqual(back === null ? [] : [[back]]);
    expect(model.snapshot.error).toBe(shown);
  });

  it('counts down the e-mail resend and starts again after a resend', async () => {
    const { model, clock, api } = rig(challenge({ method: 'email', methods: ['email'] }));
    expect(model.snapshot.resendLeft).toBe(EMAIL_RESEND_SECONDS);
    clock.advance(EMAIL_RESEND_SECONDS * 1000);
    expect(model.snapshot.resendLeft).toBe(0);
    await model.resendEmail();
    expect(api.resendMfaEmail).toHaveBeenCalledTimes(1);
    expect(model.snapshot.resendLeft).toBe(EMAIL_RESEND_SECONDS);
  });

  it.each<
    [string, TelegramWait[], { error: string | null; verified: boolean; polling: boolean; number?: string }]
  >([
    [
      'approved in Telegram signs in',
      [{ status: 'approved', grant: 'g' }],
      { error: null, verified: true, polling: false },
    ],
    ['denied', [{ status: 'denied' }], { error: TELEGRAM_DENIED_TEXT, verified: false, polling: false }],
    ['expired', [{ status: 'expired' }], { error: TELEGRAM_EXPIRED_TEXT, verified: false, polling: false }],
    [
      'pending shows the number and polls on',
      [{ status: 'pending', number: '42' }],
      { error: null, verified: false, polling: true, number: '42' },
    ],
  ])('Telegram poll: %s', async (_n, waits, want) => {
    const { model, api, clock } = rig(challenge({ method: 'telegram', methods: ['telegram'] }), waits);
    model.start();
    await settle();
    expect(model.snapshot.error).toBe(want.error);
    expect(api.verifyMfa.mock.calls.length > 0).toBe(want.verified);
    if (want.verified)
      expect(api.verifyMfa).toHaveBeenCalledWith(expect.anything(), 'telegram_ok', 'g', true);
    expect(clock.pending > 0).toBe(want.polling);
    expect(model.snapshot.telegramNumber).toBe(want.number);
  });

  it('polls only challenges that Telegram can approve', async () => {
    const { model, api, clock } = rig(challenge());
    model.start();
    await settle();
    expect([api.telegramWait.mock.calls.length, clock.pending]).toEqual([0, 0]);
  });

  it('dispose stops the Telegram poll and the countdown', async () => {
    const { model, api, clock } = rig(challenge({ method: 'email', methods: ['email', 'telegram'] }));
    model.start();
    await settle();
    model.dispose();
    clock.advance(TELEGRAM_POLL_MS * 5);
    await settle();
    expect([api.telegramWait.mock.calls.length, clock.pending]).toEqual([1, 0]);
  });
});
