// The base of the view models: a flow that runs timers or polls keeps its state here as an immutable
// snapshot, its views subscribe and call actions, and dispose() stops every timer it started.

export interface Clock {
  setTimeout(fn: () => void, ms: number): unknown;
  clearTimeout(handle: unknown): void;
}

export const systemClock: Clock = {
  setTimeout: (fn, ms) => setTimeout(fn, ms),
  clearTimeout: (handle) => clearTimeout(handle as ReturnType<typeof setTimeout>),
};

export abstract class ViewModel<S extends object> {
  #snapshot: S;
  readonly #listeners = new Set<() => void>();
  readonly #timers = new Set<unknown>();
  #disposed = false;

  protected constructor(
    initial: S,
    protected readonly clock: Clock,
  ) {
    this.#snapshot = initial;
  }

  get snapshot(): S {
    return this.#snapshot;
  }

  get disposed(): boolean {
    return this.#disposed;
  }

  /** Bound, so that a view can hand it to React's external-store hook as it is. */
  readonly subscribe = (listener: () => void): (() => void) => {
    this.#listeners.add(listener);
    return () => this.#listeners.delete(listener);
  };

  readonly getSnapshot = (): S => this.#snapshot;

  protected update(patch: Partial<S>): void {
    if (this.#disposed) return;
    this.#snapshot = { ...this.#snapshot, ...patch };
    for (const l of [...this.#listeners]) l();
  }

  /** Runs fn after ms unless the model is disposed or the timers are cancelled first. */
  protected after(ms: number, fn: () => void): void {
    if (this.#disposed) return;
    const handle = this.clock.setTimeout(() => {
      this.#timers.delete(handle);
      if (!this.#disposed) fn();
    }, ms);
    this.#timers.add(handle);
  }

  protected cancelTimers(): void {
    for (const h of this.#timers) this.clock.clearTimeout(h);
    this.#timers.clear();
  }

  dispose(): void {
    if (this.#disposed) return;
    this.#disposed = true;
    this.cancelTimers();
    this.#listeners.clear();
  }
}

/** A count of seconds down to zero, one tick a second (resend buttons). */
export class Countdown extends ViewModel<{ left: number }> {
  constructor(seconds: number, clock: Clock = systemClock) {
    super({ left: 0 }, clock);
    this.restart(seconds);
  }

  restart(seconds: number): void {
    this.cancelTimers();
    this.update({ left: Math.max(0, Math.floor(seconds)) });
    this.#tick();
  }

  #tick(): void {
    if (this.snapshot.left <= 0) return;
    this.after(1000, () => {
      this.update({ left: this.snapshot.left - 1 });
      this.#tick();
    });
  }
}
