// The bridge's transport inside the Windows program's web views: the web view's own message channel
// instead of a WebSocket. It is open from the start and never closes while the page lives; the
// messages are the same texts as on the WebSocket.
import type { SocketLike } from './desktop_bridge';

export interface WebViewMessaging {
  postMessage(message: string): void;
  addEventListener(type: 'message', listener: (ev: { data: unknown }) => void): void;
  removeEventListener(type: 'message', listener: (ev: { data: unknown }) => void): void;
}

export function webViewSocket(view: WebViewMessaging): SocketLike {
  const listener = (ev: { data: unknown }) => socket.onmessage?.({ data: ev.data });
  const socket: SocketLike = {
    binaryType: 'arraybuffer',
    readyState: 1,
    send: (data: string) => view.postMessage(data),
    close: () => {
      view.removeEventListener('message', listener);
      socket.readyState = 3;
      socket.onclose?.({});
    },
    onopen: null,
    onclose: null,
    onmessage: null,
  };
  view.addEventListener('message', listener);
  queueMicrotask(() => socket.onopen?.({}));
  return socket;
}
