// The unread notice on the tray icon. The host turns (count, mention) into the icon's tooltip and,
// when a mention comes while the main window is not focused, flashes the taskbar button. Calls are
// held to one per 500 ms after a change and only when the pair differs from the last one sent, so
// a burst of chat updates costs at most one bridge call.
import type { Clock } from '../core/viewModel';

export const TRAY_NOTICE_MS = 500;

export interface UnreadCounts {
  count: number;
  mentions: number;
}

export interface TrayPair {
  count: number;
  mention: boolean;
}

export interface TrayNoticeDeps {
  /** `set_tray_unread` on the host; failures are swallowed here. */
  send(pair: TrayPair): Promise<unknown> | void;
  /** Whether the main window has the focus now. */
  focused(): boolean;
  clock: Clock;
}

export function trayPair(unread: Record<string, UnreadCounts>): TrayPair {
  let count = 0;
  let mention = false;
  for (const u of Object.values(unread)) {
    if (Number.isFinite(u.count) && u.count > 0) count += Math.floor(u.count);
    if (u.mentions > 0) mention = true;
  }
  return { count, mention };
}

const mentionTotal = (unread: Record<string, UnreadCounts>) =>
  Object.values(unread).reduce((n, u) => n + (u.mentions > 0 ? u.mentions : 0), 0);

export class TrayNotice {
  // The host starts with the plain tooltip, which is what (0, false) shows.
  #sent: TrayPair = { count: 0, mention: false };
  #latest: Record<string, UnreadCounts> = {};
  #mentions = 0;
  #flash = false;
  #timer: unknown = null;
  #disposed = false;

  constructor(private readonly deps: TrayNoticeDeps) {}

  /** The chat state changed: the notice follows at most 500 ms later. */
  update(unread: Record<string, UnreadCounts>): void {
    if (this.#disposed) return;
    this.#latest = unread;
    const mentions = mentionTotal(unread);
    // A new mention asks for the taskbar flash even when the pair itself did not move (the
    // channel counts only what the user has not seen, the flash is about attention).
    if (mentions > this.#mentions) this.#flash = true;
    this.#mentions = mentions;
    if (this.#timer === null) this.#timer = this.deps.clock.setTimeout(() => this.#flush(), TRAY_NOTICE_MS);
  }

  #flush(): void {
    this.#timer = null;
    const pair = trayPair(this.#latest);
    const flash = this.#flash && !this.deps.focused();
    this.#flash = false;
    const next = flash ? { count: pair.count, mention: true } : pair;
    if (!flash && next.count === this.#sent.count && next.mention === this.#sent.mention) return;
    this.#sent = next;
    try {
      void Promise.resolve(this.deps.send(next)).catch(() => undefined);
    } catch {
      /* a missing host feature never breaks the chat */
    }
  }

  dispose(): void {
    this.#disposed = true;
    if (this.#timer !== null) this.deps.clock.clearTimeout(this.#timer);
    this.#timer = null;
  }
}
