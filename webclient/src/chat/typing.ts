// Typing notices: the user's own, limited in rate, and those of others in the community store's
// typing map (channel -> user -> when the notice came).
import type { StoreApi } from 'zustand/vanilla';
import type { ChatState } from '../community/store';

/** The user's typing is told at most this often per channel. */
export const TYPING_REPEAT_MS = 3000;
/** Notices older than this are dropped from the map when another arrives. */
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
