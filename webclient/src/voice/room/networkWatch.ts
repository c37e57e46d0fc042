// Network changes and wake-ups while in a room: the browser's online and connection-change events,
// and a clock that jumped (the machine slept) are all reported as one "network changed".
export const WAKE_CHECK_MS = 5000;
export const WAKE_GAP_MS = 15_000;

export class NetworkWatch {
  readonly #timer: ReturnType<typeof setInterval>;
  readonly #listener: () => void;

  constructor(changed: () => void, now: () => number = Date.now) {
    this.#listener = () => changed();
    if (typeof window !== 'undefined') window.addEventListener('online', this.#listener);
    NetworkWatch.#connection()?.addEventListener?.('change', this.#listener);
    let last = now();
    this.#timer = setInterval(() => {
      const t = now();
      if (t - last > WAKE_GAP_MS) changed();
      last = t;
    }, WAKE_CHECK_MS);
  }

  static #connection(): EventTarget | undefined {
    return (navigator as Navigator & { connection?: EventTarget }).connection;
  }

  dispose(): void {
    if (typeof window !== 'undefined') window.removeEventListener('online', this.#listener);
    NetworkWatch.#connection()?.removeEventListener?.('change', this.#listener);
    clearInterval(this.#timer);
  }
}
