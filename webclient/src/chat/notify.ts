// Desktop notifications for new chat messages: shown only while the window is hidden or unfocused,
// and held back by the user's switches, do-not-disturb, per-server and per-channel levels and game
// quiet mode (which lets direct messages and mentions through).
import type { NotifyLevel } from '../community/settings';
import { suppressedByQuietMode, type NotificationKind } from '../native/games/quietMode';
import { pageNotifier, type Shown, type ShowNotification } from '../native/notifications/system';

export const MENTION_TITLE = 'Вас упомянули';
export const MESSAGE_TITLE = 'Новое сообщение';
export const BODY_LIMIT = 120;

export interface ChatNotice {
  channel: string;
  /** The server of the channel; null for a direct conversation. */
  guild: string | null;
  mention: boolean;
  text: string;
}

export interface NotifyPolicy {
  desktopNotifications: boolean;
  /** ms since the epoch; do-not-disturb until then. */
  dndUntil: number;
  guildNotify: Record<string, NotifyLevel>;
  channelNotify: Record<string, NotifyLevel>;
}

export interface NotifyContext {
  policy: NotifyPolicy;
  now: number;
  /** The window is visible and has the focus: the user sees the chat already. */
  attended: boolean;
  quietActive: boolean;
  /** The user's own presence is "dnd". */
  presenceDnd: boolean;
}

export type { Shown, ShowNotification };

function kindOf(n: ChatNotice): NotificationKind {
  if (n.guild === null) return 'direct_message';
  return n.mention ? 'mention' : 'message';
}

/** What to show for a new message, or null when nothing should pop up. */
export function notificationFor(n: ChatNotice, c: NotifyContext): Shown | null {
  if (c.attended || !c.policy.desktopNotifications) return null;
  if (c.presenceDnd || c.policy.dndUntil > c.now) return null;
  const level =
    c.policy.channelNotify[n.channel] ?? (n.guild ? c.policy.guildNotify[n.guild] : undefined) ?? 'all';
  if (level === 'none') return null;
  if (level === 'mentions' && !n.mention && n.guild !== null) return null;
  if (suppressedByQuietMode(kindOf(n), c.quietActive)) return null;
  return {
    title: n.mention ? MENTION_TITLE : MESSAGE_TITLE,
    body: [...n.text].slice(0, BODY_LIMIT).join(''),
  };
}

export interface ChatNotifierDeps {
  context(): NotifyContext;
  show: ShowNotification;
  /** The user opened the notification: bring the window forward and show the channel. */
  open(channel: string): void;
}

export function createChatNotifier(deps: ChatNotifierDeps): (n: ChatNotice) => boolean {
  return (n) => {
    const shown = notificationFor(n, deps.context());
    if (!shown) return false;
    return deps.show(shown, `ct-chat-${n.channel}`, () => deps.open(n.channel));
  };
}

/** The page's notification API; permission is asked for once, the first time one is wanted. */
export const pageNotifications = (api?: Parameters<typeof pageNotifier>[0]): ShowNotification =>
  pageNotifier(api).show;
