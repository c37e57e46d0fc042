// Sign-in by QR code: show a code from the service, poll its status until another device approves,
// denies or the code has to be renewed.
import { ApiError } from '../api/errors';
import { systemClock, ViewModel, type Clock } from '../core/viewModel';
import type { MfaChallenge, QrStatus } from './auth';

export const QR_POLL_MS = 1500;
export const QR_DENIED_TEXT = 'Вход отклонён на телефоне. Показан новый код.';
const QR_FAILED_TEXT = 'Не удалось создать QR-код. Попробуйте обновить.';

export interface QrSignInApi {
  qrStart(): Promise<{ id: string; secret: string; svg: string }>;
  qrStatus(id: string, secret: string): Promise<QrStatus>;
}

export interface QrSignInSnapshot {
  qr: { id: string; svg: string } | null;
  message: string | null;
  error: string | null;
}

export class QrSignInModel extends ViewModel<QrSignInSnapshot> {
  #round = 0;

  constructor(
    private readonly api: QrSignInApi,
    /** A second factor is asked for: the sign-in goes on in the two-factor step. */
    private readonly onMfa: (challenge: MfaChallenge) => void,
    clock: Clock = systemClock,
  ) {
    super({ qr: null, message: null, error: null }, clock);
  }

  start(): void {
    this.restart();
  }

  /** Drops the current code and asks for a new one; a reply for the old code is ignored. */
  restart(): void {
    if (this.disposed) return;
    const round = ++this.#round;
    this.cancelTimers();
    this.update({ qr: null, error: null });
    const live = () => !this.disposed && round === this.#round;
    this.api.qrStart().then(
      (q) => {
        if (!live()) return;
        this.update({ qr: { id: q.id, svg: q.svg } });
        this.after(QR_POLL_MS, () => void this.#poll(q.id, q.secret, live));
      },
      (err: unknown) => {
        if (!live()) return;
        const text =
          err instanceof ApiError && !/^HTTP \d+$/.test(err.message) ? err.message : QR_FAILED_TEXT;
        this.update({ error: text });
      },
    );
  }

  async #poll(id: string, secret: string, live: () => boolean): Promise<void> {
    try {
      const st = await this.api.qrStatus(id, secret);
      if (!live()) return;
      if (st.status === 'denied') {
        this.update({ message: QR_DENIED_TEXT });
        return this.restart();
      }
      if (st.status === 'renew') return this.restart();
      if (st.status === 'mfa') return this.onMfa(st.challenge);
      if (st.status === 'approved') return;
    } catch {
      /* try again on the next tick */
    }
    if (live()) this.after(QR_POLL_MS, () => void this.#poll(id, secret, live));
  }
}
