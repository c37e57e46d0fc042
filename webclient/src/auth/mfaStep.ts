// The second step of a sign-in: a code by the chosen method, the e-mail resend countdown and, for
// Telegram, a poll that signs in as soon as the user approves there.
import { ApiError, mfaErrorText } from '../api/errors';
import { Countdown, systemClock, ViewModel, type Clock } from '../core/viewModel';
import { usesTelegramPolling, type MfaChallenge, type MfaMode, type TelegramWait } from './auth';

export const TELEGRAM_POLL_MS = 1500;
export const EMAIL_RESEND_SECONDS = 60;
export const TELEGRAM_DENIED_TEXT = 'Вход отклонён в Telegram. Если это были не вы — смените пароль.';
export const TELEGRAM_EXPIRED_TEXT = 'Запрос в Telegram истёк. Запросите код или подтвердите вход иначе.';

export interface MfaApi {
  verifyMfa(ch: MfaChallenge, mode: MfaMode | 'telegram_ok', value: unknown, trust: boolean): Promise<void>;
  resendMfaEmail(ch: MfaChallenge): Promise<unknown>;
  sendTelegramCode(ch: MfaChallenge): Promise<unknown>;
  telegramWait(ch: MfaChallenge): Promise<TelegramWait>;
}

export interface MfaSnapshot {
  mode: MfaMode;
  trust: boolean;
  busy: boolean;
  error: string | null;
  /** The number to pick in Telegram, once the service names it. */
  telegramNumber: string | number | undefined;
  resendLeft: number;
}

export class MfaStepModel extends ViewModel<MfaSnapshot> {
  readonly #resend: Countdown;

  constructor(
    private readonly api: MfaApi,
    private readonly challenge: MfaChallenge,
    /** The challenge ran out: back to the sign-in form with the service's text. */
    private readonly onExpired: (message: string) => void,
    clock: Clock = systemClock,
  ) {
    const resendAfter = challenge.method === 'email' ? EMAIL_RESEND_SECONDS : 0;
    super(
      {
        mode: challenge.method,
        trust: true,
        busy: false,
        error: null,
        telegramNumber: undefined,
        resendLeft: resendAfter,
      },
      clock,
    );
    const resend = new Countdown(resendAfter, clock);
    this.#resend = resend;
    resend.subscribe(() => this.update({ resendLeft: resend.snapshot.left }));
  }

  get pollsTelegram(): boolean {
    return usesTelegramPolling(this.challenge);
  }

  start(): void {
    if (this.pollsTelegram) void this.#poll();
  }

  setMode(mode: MfaMode): void {
    this.update({ mode });
  }

  setTrust(trust: boolean): void {
    this.update({ trust });
  }

  async submit(code: string): Promise<void> {
    this.update({ busy: true, error: null });
    try {
      await this.api.verifyMfa(this.challenge, this.snapshot.mode, code.trim(), this.snapshot.trust);
    } catch (err) {
      this.#fail(err);
    } finally {
      this.update({ busy: false });
    }
  }

  resendEmail(): Promise<void> {
    return this.api.resendMfaEmail(this.challenge).then(
      () => this.#resend.restart(EMAIL_RESEND_SECONDS),
      (err: unknown) => this.#fail(err),
    );
  }

  sendTelegramCode(): Promise<void> {
    return this.api.sendTelegramCode(this.challenge).then(
      () => this.setMode('telegram'),
      (err: unknown) => this.#fail(err),
    );
  }

  override dispose(): void {
    this.#resend.dispose();
    super.dispose();
  }

  #fail(err: unknown): void {
    if (this.disposed) return;
    if (
      err instanceof ApiError &&
      err.status === 401 &&
      (err.body as Record<string, unknown> | null)?.code === 'mfa_expired'
    ) {
      this.onExpired(err.message);
      return;
    }
    this.update({ error: mfaErrorText(err) });
  }

  async #poll(): Promise<void> {
    try {
      const r = await this.api.telegramWait(this.challenge);
      if (this.disposed) return;
      if (r.status === 'approved') {
        await this.api
          .verifyMfa(this.challenge, 'telegram_ok', r.grant, this.snapshot.trust)
          .catch((err: unknown) => this.#fail(err));
        return;
      }
      if (r.status === 'denied') return this.update({ error: TELEGRAM_DENIED_TEXT });
      if (r.status === 'expired') return this.update({ error: TELEGRAM_EXPIRED_TEXT });
      this.update({ telegramNumber: r.number });
    } catch {
      /* keep polling */
    }
    this.after(TELEGRAM_POLL_MS, () => void this.#poll());
  }
}
