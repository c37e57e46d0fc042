// The one profile card or member menu open at a time: whom it shows, from which server, and where.
import { createStore } from 'zustand/vanilla';

export interface MemberPopup {
  userId: string;
  /** The server the user was clicked in (null in direct conversations and the friends page). */
  guildId: string | null;
  /** The channel it was clicked in, when the server is not known to the caller. */
  channelId?: string;
  kind: 'card' | 'menu';
  x: number;
  y: number;
  /** A name to show before the profile is known. */
  name?: string;
}

export const memberPopup = createStore<{ open: MemberPopup | null }>()(() => ({ open: null }));

export function openMemberPopup(p: MemberPopup): void {
  memberPopup.setState({ open: p });
}

export function closeMemberPopup(): void {
  memberPopup.setState({ open: null });
}

/** Where a popup of this size fits inside the window, near the point asked for. */
export function placePopup(
  x: number,
  y: number,
  size: { w: number; h: number },
  view: { w: number; h: number },
): { left: number; top: number } {
  const left = Math.max(8, Math.min(x, view.w - size.w - 8));
  const top = Math.max(8, Math.min(y, view.h - size.h - 8));
  return { left, top };
}
