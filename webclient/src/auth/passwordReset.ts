// A forgotten password: the address first, then the code from the e-mail with the new password.
// The service answers the first step alike for every address, so the form moves on whatever the
// address is; only the code tells whether it belonged to an account.
import { ApiError, NO_CONNECTION, statusOf } from '../api/errors';
import { Countdown, systemClock, ViewModel, type Clock } from '../core/viewModel';

export interface PasswordResetApi {
  /** Answers how many seconds to wait before another code may be asked for. */
  requestPasswordReset(email: string): Promise<{ resendAfter: number }>;
  confirmPasswordReset(email: string, code: string, password: string): Promise<void>;
}

export type PasswordResetStep = 'email' | 'code' | 'done';

export interface PasswordResetSnapshot {
  step: PasswordResetStep;
  email: string;
  busy: boolean;
  error: string | null;
  resendLeft: number;
}

export const MIN_PASSWORD = 8;
export const RESET_TEXTS = {
  badEmail: 'Введите адрес почты',
  badCode: 'Введите 6 цифр из письма',
  mismatch: 'Пароли не совпадают',
  short: 'Пароль должен быть не короче 8 символов',
  wrongCode: 'Неверный код',
  expired: 'Код истёк. Запросите новый.',
  tooMany: 'Слишком много попыток. Запросите новый код.',
  wait: 'Слишком много попыток. Подождите немного и попробуйте снова.',
  failed: 'Не удалось сменить пароль',
} as const;

/** The text for a failed step: by the service's machine code first, its own message last. */
export function resetErrorText(err: unknown): string {
  const status = statusOf(err);
  if (status === undefined) return NO_CONNECTION;
  const body = err instanceof ApiError ? err.body : undefined;
  const code = body && typeof body === 'object' ? (body as Record<string, unknown>).code : undefined;
  if (code === 'invalid_code') return RESET_TEXTS.wrongCode;
  if (code === 'code_expired') return RESET_TEXTS.expired;
  if (code === 'too_many_attempts') return RESET_TEXTS.tooMany;
  if (status === 429) return RESET_TEXTS.wait;
  const msg = err instanceof Error ? err.message : '';
  return msg && !/^HTTP \d+$/.test(msg) ? msg : RESET_TEXTS.failed;
}

const looksLikeEmail = (e: string) => /^[^\s@]+@[^\s@]+$/.test(e);

export class PasswordResetModel extends ViewModel<PasswordResetSnapshot> {
  readonly #resend: Countdown;

  constructor(
    private readonly api: PasswordResetApi,
    email = '',
    clock: Clock = systemClock,
  ) {
    super({ step: 'email', email: email.trim(), busy: false, error: null, resendLeft: 0 }, clock);
    const resend = new Countdown(0, clock);
    this.#resend = resend;
    resend.subscribe(() => this.update({ resendLeft: resend.snapshot.left }));
  }

  /** Asks for a code for this address and moves on to the code step. */
  async requestCode(emailGiven: string): Promise<void> {
    const email = emailGiven.trim();
    if (!looksLikeEmail(email)) return this.update({ email, error: RESET_TEXTS.badEmail });
    await this.#run(async () => {
      const { resendAfter } = await this.api.requestPasswordReset(email);
      this.#resend.restart(resendAfter);
      this.update({ step: 'code', email });
    });
  }

  /** Another code for the same address, once the wait is over. */
  async resend(): Promise<void> {
    if (this.snapshot.resendLeft > 0 || this.snapshot.busy) return;
    await this.#run(async () => {
      const { resendAfter } = await this.api.requestPasswordReset(this.snapshot.email);
      this.#resend.restart(resendAfter);
    });
  }

  async confirm(code: string, password: string, repeat: string): Promise<void> {
    if (!/^\d{6}$/.test(code)) return this.update({ error: RESET_TEXTS.badCode });
    if (password !== repeat) return this.update({ error: RESET_TEXTS.mismatch });
    if (password.length < MIN_PASSWORD) return this.update({ error: RESET_TEXTS.short });
    await this.#run(async () => {
      await this.api.confirmPasswordReset(this.snapshot.email, code, password);
      this.update({ step: 'done' });
    });
  }

  /** Back to the address, e.g. after a typo in it. */
  changeEmail(): void {
    this.update({ step: 'email', error: null });
  }

  override dispose(): void {
    this.#resend.dispose();
    super.dispose();
  }

  async #run(work: () => Promise<void>): Promise<void> {
    if (this.snapshot.busy) return;
    this.update({ busy: true, error: null });
    try {
      await work();
    } catch (err) {
      this.update({ error: resetErrorText(err) });
    } finally {
      this.update({ busy: false });
    }
  }
}
