// Typing notices: the user's own, limited in rate, and those of others in the community store's
// typing map (channel -> user -> when the notice came).
import type { StoreApi } from 'zustand/vanilla';
import type { ChatState } from '../community/store';
import type { Clock } from '../core/viewModel';

/** The user's typing is told at most this often per channel. */
export const TYPING_REPEAT_MS = 3000;
/** A typing line lasts this long unless the notice comes again. */
export const TYPING_KEEP_MS = 10_000;

export class TypingThrottle {
  private readonly last = new Map<string, number>();

  constructor(private readonly now: () => number) {}

  /** Whether a notice for the channel should go out now. */
  due(channel: string): boolean {
    const t = this.now();
    const prev = this.last.get(channel);
    if (prev !== undefined && t - prev < TYPING_REPEAT_MS) return false;
    this.last.set(channel, t);
    return true;
  }

  /** The user posted: the next keystroke tells the others again. */
  reset(channel: string): void {
    this.last.delete(channel);
  }
}

export type TypingStore = Pick<StoreApi<Pick<ChatState, 'typing'>>, 'setState' | 'getState'>;

function withoutStale(users: Record<string, number>, now: number): Record<string, number> {
  const out: Record<string, number> = {};
  for (const [u, at] of Object.entries(users)) if (now - at < TYPING_KEEP_MS) out[u] = at;
  return out;
}

export function recordTyping(store: TypingStore, channel: string, user: string, now: number): void {
  const { typing } = store.getState();
  const users = { ...withoutStale(typing[channel] ?? {}, now), [user]: now };
  store.setState({ typing: { ...typing, [channel]: users } });
}

/** A message from the user ends their typing line at once. */
export function clearTyping(store: TypingStore, channel: string, user: string): void {
  const { typing } = store.getState();
  if (!typing[channel]?.[user]) return;
  const { [user]: _gone, ...rest } = typing[channel];
  store.setState({ typing: { ...typing, [channel]: rest } });
}

/** Who is typing where: each notice shows for TYPING_KEEP_MS, a message from the typer ends it. */
export class TypingBoard {
  private readonly timers = new Map<string, unknown>();

  constructor(
    private readonly store: TypingStore,
    private readonly clock: Clock,
    private readonly now: () => number,
  ) {}

  typing(channel: string, user: string): void {
    recordTyping(this.store, channel, user, this.now());
    this.restart(channel, user, true);
  }

  stopped(channel: string, user: string): void {
    clearTyping(this.store, channel, user);
    this.restart(channel, user, false);
  }

  dispose(): void {
    this.timers.forEach((t) => this.clock.clearTimeout(t));
    this.timers.clear();
  }

  private restart(channel: string, user: string, again: boolean): void {
    const key = `${channel}\u0000${user}`;
    const t = this.timers.get(key);
    if (t !== undefined) this.clock.clearTimeout(t);
    this.timers.delete(key);
    if (again)
      this.timers.set(
        key,
        this.clock.setTimeout(() => this.stopped(channel, user), TYPING_KEEP_MS),
      );
  }
}
