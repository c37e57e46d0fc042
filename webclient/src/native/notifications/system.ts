// System notifications, shown by the desktop program's notification facility in the desktop host
// and by the page's own notification API elsewhere. A click on one runs the handler given with it;
// the desktop program brings its window forward by itself.
import type { UnlistenFn } from '../bridge';
import { cleanNotice } from './policy';

export const OPENED_EVENT = 'notification://opened';
// Click handlers kept for notices still on screen; older ones are forgotten first.
const MAX_HANDLERS = 64;

export type NoticePermission = 'granted' | 'denied' | 'default';

export interface Shown {
  title: string;
  body: string;
}

/** Shows a notification; `onClick` runs when the user opens it. False when it could not be shown. */
export type ShowNotification = (shown: Shown, tag: string, onClick: () => void) => boolean;

export interface SystemNotifier {
  permission(): Promise<NoticePermission>;
  requestPermission(): Promise<NoticePermission>;
  show: ShowNotification;
  dispose(): void;
}

/** The desktop program's side: its shell operations and events. */
export interface NotificationShell {
  shell<T = unknown>(op: string, args?: Record<string, unknown>): Promise<T>;
  listen<T = unknown>(event: string, handler: (payload: T) => void): Promise<UnlistenFn>;
}

interface NotificationApi {
  permission: NotificationPermission;
  requestPermission(): Promise<NotificationPermission>;
  new (title: string, options?: NotificationOptions): Notification;
}

/** The page's notification API; permission is asked for once, the first time one is wanted. */
export function pageNotifier(api: NotificationApi | undefined = globalThis.Notification): SystemNotifier {
  let asking: Promise<NotificationPermission> | null = null;
  const ask = () => {
    asking ??= api!.requestPermission().catch(() => 'denied' as const);
    return asking;
  };
  const present = (shown: Shown, tag: string, onClick: () => void) => {
    const n = new api!(shown.title, { body: shown.body, tag });
    n.onclick = () => {
      onClick();
      n.close();
    };
  };
  return {
    permission: async () => (api ? api.permission : 'denied'),
    requestPermission: async () => {
      if (!api) return 'denied';
      if (api.permission !== 'default') return api.permission;
      return ask();
    },
    show: (shown, tag, onClick) => {
      if (!api) return false;
      try {
        if (api.permission === 'granted') {
          present(shown, tag, onClick);
          return true;
        }
        if (api.permission === 'default' && !asking)
          void ask().then((p) => p === 'granted' && present(shown, tag, onClick));
      } catch {
        /* a page without notifications just shows none */
      }
      return false;
    },
    dispose: () => undefined,
  };
}

function keyOf(payload: unknown): string | null {
  if (!payload || typeof payload !== 'object') return null;
  const extra = (payload as { extra?: unknown }).extra;
  if (!extra || typeof extra !== 'object') return null;
  const key = (extra as { key?: unknown }).key;
  return typeof key === 'string' ? key : null;
}

/** The desktop program's notification facility. Failures go to `report`, never to the caller. */
export function shellNotifier(
  bridge: Promise<NotificationShell | null>,
  report: (what: string) => void = () => undefined,
): SystemNotifier {
  const handlers = new Map<string, () => void>();
  let serial = 0;
  let unlisten: Promise<UnlistenFn | null> | null = null;
  let disposed = false;
  const follow = (shell: NotificationShell) => {
    unlisten ??= shell
      .listen(OPENED_EVENT, (payload) => {
        const key = keyOf(payload);
        const handler = key === null ? undefined : handlers.get(key);
        if (!handler) return;
        handlers.delete(key!);
        handler();
      })
      .catch(() => null);
  };
  const ask = async (op: string): Promise<unknown> => {
    const shell = await bridge;
    if (!shell) return null;
    return shell.shell(op).catch((e: unknown) => {
      report(`${op}: ${String(e)}`);
      return null;
    });
  };
  return {
    permission: async () =>
      (await ask('notification:is-permission-granted')) === true ? 'granted' : 'denied',
    requestPermission: async () => {
      const answer = await ask('notification:request-permission');
      return answer === 'granted' || answer === 'default' ? answer : 'denied';
    },
    show: (shown, tag, onClick) => {
      if (disposed) return false;
      const key = `${tag}#${++serial}`;
      handlers.set(key, onClick);
      if (handlers.size > MAX_HANDLERS) handlers.delete(handlers.keys().next().value!);
      const { title, body } = cleanNotice(shown.title, shown.body);
      void bridge.then(async (shell) => {
        if (!shell) {
          handlers.delete(key);
          return;
        }
        follow(shell);
        try {
          await shell.shell('notification:notify', { title, body, extra: { key, tag } });
        } catch (e) {
          handlers.delete(key);
          report(`notification:notify: ${String(e)}`);
        }
      });
      return true;
    },
    dispose: () => {
      disposed = true;
      handlers.clear();
      void unlisten?.then((off) => off?.());
    },
  };
}
