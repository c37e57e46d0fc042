// When the client pops up a system notification at all, and what a notification may hold: the
// user's switch, game quiet mode (which lets direct messages and direct mentions through and holds
// everything else back), and texts the desktop program accepts.
import { suppressedByQuietMode, type NotificationKind } from '../games/quietMode';

export type { NotificationKind };

export interface NoticeGate {
  /** The `desktopNotifications` setting. */
  desktopNotifications: boolean;
  /** Game quiet mode is active now. */
  quietActive: boolean;
}

export function popUpAllowed(kind: NotificationKind, gate: NoticeGate): boolean {
  if (!gate.desktopNotifications) return false;
  return !suppressedByQuietMode(kind, gate.quietActive);
}

// What the desktop program takes in one notification (characters).
export const TITLE_MAX = 256;
export const BODY_MAX = 4096;
export const FALLBACK_TITLE = 'Corvin Tide';

// Control characters other than line breaks and tabs show as boxes (or end the text) in the
// system's notifications; the program refuses them, so they become blanks here.
// eslint-disable-next-line no-control-regex
const TITLE_CONTROLS = /[\u0000-\u001f\u007f]/g;
// eslint-disable-next-line no-control-regex
const BODY_CONTROLS = /[\u0000-\u0008\u000b\u000c\u000e-\u001f\u007f]/g;

function cut(text: string, max: number): string {
  const chars = [...text];
  return chars.length > max ? chars.slice(0, max).join('') : text;
}

/** A title and body the desktop program accepts, whatever the message held. */
export function cleanNotice(title: string, body: string): { title: string; body: string } {
  const t = cut(title.replace(TITLE_CONTROLS, ' '), TITLE_MAX).trim();
  return { title: t === '' ? FALLBACK_TITLE : t, body: cut(body.replace(BODY_CONTROLS, ' '), BODY_MAX) };
}
