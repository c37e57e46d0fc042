// The client's system notifications: one notifier for the page (the desktop program's facility or
// the page's own API) and the gate every pop-up passes. `sendSystemNotification` is for notices
// that are not chat messages (an update, say): it is held back like any ambient notice.
import { popUpAllowed, type NoticeGate, type NotificationKind } from './policy';
import {
  shellNotifier,
  pageNotifier,
  type NotificationShell,
  type ShowNotification,
  type SystemNotifier,
} from './system';

export { cleanNotice, popUpAllowed, type NoticeGate } from './policy';
export {
  OPENED_EVENT,
  pageNotifier,
  shellNotifier,
  type NoticePermission,
  type Shown,
  type ShowNotification,
  type SystemNotifier,
} from './system';

export interface SystemNotices {
  notifier: SystemNotifier;
  /** Shows a notice of that kind when the gate lets it through; false when held back or not shown. */
  send(title: string, body: string, kind?: NotificationKind, onClick?: () => void): boolean;
  /** The notifier's show, for callers that apply their own policy. */
  show: ShowNotification;
}

export function createSystemNotices(deps: {
  /** The desktop program's bridge, or null outside it. */
  bridge: Promise<NotificationShell | null> | null;
  gate(): NoticeGate;
  report?: (what: string) => void;
}): SystemNotices {
  const notifier = deps.bridge ? shellNotifier(deps.bridge, deps.report) : pageNotifier();
  let serial = 0;
  return {
    notifier,
    show: notifier.show,
    send: (title, body, kind = 'ambient', onClick = () => undefined) => {
      if (!popUpAllowed(kind, deps.gate())) return false;
      return notifier.show({ title, body }, `ct-system-${++serial}`, onClick);
    },
  };
}

let installed: SystemNotices | null = null;

/** Makes `notices` the page's notifier for `sendSystemNotification`; returns the undo. */
export function installSystemNotices(notices: SystemNotices): () => void {
  installed = notices;
  return () => {
    if (installed === notices) installed = null;
  };
}

/**
 * Pops up a system notification unless the user switched them off or game quiet mode holds it
 * back. False when nothing was shown (then a caller that announces something once may try again
 * later).
 */
export function sendSystemNotification(title: string, body: string): Promise<boolean> {
  return Promise.resolve(installed ? installed.send(title, body) : false);
}
