// Tells the others the user is typing, at most once every few seconds however fast the keys come.
import { systemClock, ViewModel, type Clock } from '../../core/viewModel';

export const TYPING_EVERY_MS = 3000;

export class TypingNotice extends ViewModel<{ quiet: boolean }> {
  constructor(
    private readonly notify: () => void,
    clock: Clock = systemClock,
  ) {
    super({ quiet: false }, clock);
  }

  typed(): void {
    if (this.snapshot.quiet || this.disposed) return;
    this.notify();
    this.update({ quiet: true });
    this.after(TYPING_EVERY_MS, () => this.update({ quiet: false }));
  }

  /** After sending, the next key press announces typing again. */
  sent(): void {
    this.cancelTimers();
    this.update({ quiet: false });
  }
}
