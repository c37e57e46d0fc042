import { describe, expect, it, vi } from 'vitest';
import { ApiError, NO_CONNECTION } from '../api/errors';
import { FakeClock } from '../core/fakeClock';
import { PasswordResetModel, RESET_TEXTS, resetErrorText } from './passwordReset';

function rig(confirmFails: unknown[] = []) {
  const clock = new FakeClock();
  const api = {
    requestPasswordReset: vi.fn(async () => ({ resendAfter: 60 })),
    confirmPasswordReset: vi.fn(async () => {
      const failure = confirmFails.shift();
      if (failure) throw failure;
    }),
  };
  const model = new PasswordResetModel(api, '', clock);
  return { clock, api, model };
}

const refusal = (status: number, body: unknown, message = `HTTP ${status}`) =>
  new ApiError(status, body, message);

describe('password reset', () => {
  it('moves from the address to the code and to done, sending what was typed', async () => {
    const { api, model } = rig();
    await model.requestCode('  anna@example.test ');
    expect(api.requestPasswordReset).toHaveBeenCalledWith('anna@example.test');
    expect(model.snapshot).toMatchObject({ step: 'code', email: 'anna@example.test', error: null });
    await model.confirm('123456', 'new-password-1', 'new-password-1');
    expect(api.confirmPasswordReset).toHaveBeenCalledWith('anna@example.test', '123456', 'new-password-1');
    expect(model.snapshot.step).toBe('done');
  });

  it.each([
    ['no address', 'anna', null, RESET_TEXTS.badEmail],
    ['code too short', 'anna@example.test', ['12345', 'password1', 'password1'], RESET_TEXTS.badCode],
    ['code with letters', 'anna@example.test', ['12a456', 'password1', 'password1'], RESET_TEXTS.badCode],
    ['passwords differ', 'anna@example.test', ['123456', 'password1', 'password2'], RESET_TEXTS.mismatch],
    ['password too short', 'anna@example.test', ['123456', 'short', 'short'], RESET_TEXTS.short],
  ] as const)('refuses %s without asking the service', async (_name, email, confirm, text) => {
    const { api, model } = rig();
    await model.requestCode(email);
    if (confirm) await model.confirm(confirm[0], confirm[1], confirm[2]);
    expect(model.snapshot.error).toBe(text);
    expect(api.confirmPasswordReset).not.toHaveBeenCalled();
    expect(model.snapshot.step).toBe(confirm ? 'code' : 'email');
  });

  it('keeps the code step with the error when the service refuses the code, and succeeds after', async () => {
    const { model } = rig([refusal(400, { code: 'invalid_code', detail: 'Неверный код' }, 'Неверный код')]);
    await model.requestCode('anna@example.test');
    await model.confirm('000000', 'new-password-1', 'new-password-1');
    expect(model.snapshot).toMatchObject({ step: 'code', busy: false, error: RESET_TEXTS.wrongCode });
    await model.confirm('123456', 'new-password-1', 'new-password-1');
    expect(model.snapshot).toMatchObject({ step: 'done', error: null });
  });

  it('lets a new code be asked for only when the wait is over', async () => {
    const { api, clock, model } = rig();
    await model.requestCode('anna@example.test');
    expect(model.snapshot.resendLeft).toBe(60);
    await model.resend();
    expect(api.requestPasswordReset).toHaveBeenCalledTimes(1);
    clock.advance(60_000);
    expect(model.snapshot.resendLeft).toBe(0);
    await model.resend();
    expect(api.requestPasswordReset).toHaveBeenCalledTimes(2);
    expect(model.snapshot.resendLeft).toBe(60);
    model.dispose();
    expect(clock.pending).toBe(0);
  });

  it.each([
    ['wrong code', refusal(400, { code: 'invalid_code' }, 'Неверный код'), RESET_TEXTS.wrongCode],
    ['expired code', refusal(400, { code: 'code_expired' }, 'Код истёк'), RESET_TEXTS.expired],
    ['tries used up', refusal(429, { code: 'too_many_attempts' }), RESET_TEXTS.tooMany],
    ['throttled', refusal(429, { retry_after: 30 }), RESET_TEXTS.wait],
    ['refused password', refusal(400, {}, 'Пароль слишком длинный'), 'Пароль слишком длинный'],
    ['bare status', refusal(500, null), RESET_TEXTS.failed],
    ['no connection', new TypeError('Failed to fetch'), NO_CONNECTION],
  ])('maps %s', (_name, err, text) => {
    expect(resetErrorText(err)).toBe(text);
  });
});
