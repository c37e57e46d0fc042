// Update checks of the main window and the banner they drive. The first check runs 4 s after
// start, then every 30 minutes, and on focus when the last one is over 10 minutes old. A found
// update is offered with its version and notes and announced once per version by a system
// notification; installing shows downloading (received / length), installing, then relaunches.
import type { KeyValueStore } from '../../core/storage';
import { ViewModel, type Clock } from '../../core/viewModel';
import { updateHeaders, type GrantKeeper } from './grant';
import { NOTIFIED_KEY, notificationBody, notificationTitle } from './notes';

export const FIRST_CHECK_MS = 4_000;
export const CHECK_EVERY_MS = 30 * 60_000;
export const FOCUS_CHECK_AFTER_MS = 10 * 60_000;

export interface UpdateOffer {
  rid: number;
  version: string;
  notes: string;
  date?: string;
}

export type ProgressEvent =
  | { event: 'Started'; data: { contentLength?: number | null } }
  | { event: 'Progress'; data: { chunkLength: number } }
  | { event: 'Finished'; data?: unknown };

/** The shell's updater as this flow uses it. */
export interface UpdaterPort {
  check(headers: Record<string, string>): Promise<UpdateOffer | null>;
  downloadAndInstall(
    rid: number,
    headers: Record<string, string>,
    onEvent: (e: ProgressEvent) => void,
  ): Promise<void>;
  relaunch(): Promise<void>;
}

export type UpdatePhase = 'idle' | 'available' | 'downloading' | 'installing' | 'relaunching' | 'error';

export interface UpdateSnapshot {
  phase: UpdatePhase;
  offer: UpdateOffer | null;
  received: number;
  /** The download's length when the host named one. */
  total: number | null;
  error: string | null;
  dismissed: boolean;
}

export interface UpdateDeps {
  updater: UpdaterPort;
  grants: GrantKeeper;
  signedIn: () => boolean;
  storage: KeyValueStore;
  notify: (title: string, body: string) => void;
  clock: Clock;
  now: () => number;
  report?: (text: string) => void;
}

function messageOf(e: unknown): string {
  if (typeof e === 'string') return e;
  if (e instanceof Error) return e.message;
  return 'Не удалось установить обновление';
}

export class UpdateModel extends ViewModel<UpdateSnapshot> {
  #lastCheck: number | null = null;
  #checking = false;
  #started = false;

  constructor(private readonly deps: UpdateDeps) {
    super(
      { phase: 'idle', offer: null, received: 0, total: null, error: null, dismissed: false },
      deps.clock,
    );
  }

  /** Starts the schedule; once per page load. */
  start(): void {
    if (this.#started) return;
    this.#started = true;
    this.after(FIRST_CHECK_MS, () => void this.#scheduled());
  }

  async #scheduled(): Promise<void> {
    await this.check();
    this.after(CHECK_EVERY_MS, () => void this.#scheduled());
  }

  /** The window gained focus. */
  focused(): void {
    if (!this.#started || this.#lastCheck === null) return;
    if (this.deps.now() - this.#lastCheck > FOCUS_CHECK_AFTER_MS) void this.check();
  }

  /** The user signed out: the grant goes with the session. */
  signedOut(): void {
    this.deps.grants.drop();
  }

  async check(): Promise<void> {
    // No check while one runs or while an update is being installed.
    const busy = ['downloading', 'installing', 'relaunching'].includes(this.snapshot.phase);
    if (this.#checking || busy || this.disposed) return;
    this.#checking = true;
    this.#lastCheck = this.deps.now();
    try {
      const grant = await this.deps.grants.ensure(this.deps.signedIn());
      const offer = await this.deps.updater.check(updateHeaders(grant));
      if (this.disposed) return;
      if (!offer) return;
      const same = this.snapshot.offer?.version === offer.version;
      this.update({
        phase: 'available',
        offer,
        error: null,
        dismissed: same ? this.snapshot.dismissed : false,
      });
      this.#announce(offer);
    } catch (e) {
      // A failed check is not the user's business; the next one tries again.
      this.deps.report?.(`update check failed: ${messageOf(e)}`);
    } finally {
      this.#checking = false;
    }
  }

  #announce(offer: UpdateOffer): void {
    if (this.deps.storage.getItem(NOTIFIED_KEY) === offer.version) return;
    this.deps.storage.setItem(NOTIFIED_KEY, offer.version);
    try {
      this.deps.notify(notificationTitle(offer.version), notificationBody(offer.notes));
    } catch (e) {
      this.deps.report?.(`update notification failed: ${messageOf(e)}`);
    }
  }

  dismiss(): void {
    this.update({ dismissed: true });
  }

  async install(): Promise<void> {
    const offer = this.snapshot.offer;
    if (!offer || (this.snapshot.phase !== 'available' && this.snapshot.phase !== 'error')) return;
    this.update({ phase: 'downloading', received: 0, total: null, error: null, dismissed: false });
    try {
      const grant = await this.deps.grants.ensure(this.deps.signedIn());
      await this.deps.updater.downloadAndInstall(offer.rid, updateHeaders(grant), (e) => {
        if (e.event === 'Started') {
          const n = e.data.contentLength;
          this.update({ total: typeof n === 'number' && n > 0 ? n : null });
        } else if (e.event === 'Progress') {
          this.update({ received: this.snapshot.received + Math.max(0, e.data.chunkLength) });
        } else {
          this.update({ phase: 'installing' });
        }
      });
      this.update({ phase: 'relaunching' });
      await this.deps.updater.relaunch();
    } catch (e) {
      this.update({ phase: 'error', error: messageOf(e) });
    }
  }
}

/** Downloaded share 0..1, or null while the length is unknown. */
export function progressOf(s: Pick<UpdateSnapshot, 'received' | 'total'>): number | null {
  if (!s.total) return null;
  return Math.min(1, s.received / s.total);
}
