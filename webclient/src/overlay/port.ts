// The overlay traffic's real carriers: the desktop bridge's events where the program hosts the
// page, and the "ct-overlay" broadcast channel wherever the page has one (a browser pop-up too).
import { emit as bridgeEmit, listen as bridgeListen } from '../native/bridge';
import { isDesktopHost } from '../native/host';
import { OVERLAY_CHANNEL, type EventPort } from './link';

export function overlayPort(): EventPort & { dispose(): void } {
  const desktop = isDesktopHost();
  const channel = typeof BroadcastChannel === 'function' ? new BroadcastChannel(OVERLAY_CHANNEL) : null;
  return {
    emit(event, payload) {
      if (desktop) bridgeEmit(event, payload).catch((e: unknown) => console.warn('overlay emit failed', e));
      channel?.postMessage({ event, payload });
    },
    listen(event, handler) {
      let stopBridge: (() => void) | null = null;
      let stopped = false;
      if (desktop) {
        bridgeListen(event, handler)
          .then((stop) => (stopped ? stop() : (stopBridge = stop)))
          .catch((e: unknown) => console.warn('overlay listen failed', e));
      }
      const onMessage = (ev: MessageEvent) => {
        const m = ev.data as { event?: unknown; payload?: unknown } | null;
        if (m && m.event === event) handler(m.payload);
      };
      channel?.addEventListener('message', onMessage);
      return () => {
        stopped = true;
        stopBridge?.();
        channel?.removeEventListener('message', onMessage);
      };
    },
    dispose() {
      channel?.close();
    },
  };
}
