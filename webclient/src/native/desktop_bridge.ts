// The desktop host's bridge: one WebSocket to the host per window, calls answered by id, channels
// delivered in the host's order, events to every window, and the shell's window facilities.
import { Channel, type NativeBridge, type UnlistenFn } from './bridge';
import { OrderedDelivery } from './channel_order';
import { CHANNEL_KEY, decodeBinaryFrame, parseHostMessage } from './protocol';
import { webViewSocket, type WebViewMessaging } from './webview_socket';

export interface DesktopMarker {
  label: string;
  bridge: string;
}

declare global {
  interface Window {
    __CT_DESKTOP__?: DesktopMarker;
  }
}

export interface WindowBounds {
  x: number;
  y: number;
  width: number;
  height: number;
}

export interface WindowBoundsInfo {
  left: number;
  top: number;
  width: number;
  height: number;
  windowState: string;
}

export interface SecondaryWindowOptions {
  url: string;
  title?: string;
  width?: number;
  height?: number;
  x?: number;
  y?: number;
  focus?: boolean;
  transparent?: boolean;
  decorations?: boolean;
  alwaysOnTop?: boolean;
  skipTaskbar?: boolean;
  visible?: boolean;
  focusable?: boolean;
  shadow?: boolean;
  resizable?: boolean;
  ignoreCursorEvents?: boolean;
}

interface Pending {
  resolve: (v: unknown) => void;
  reject: (e: unknown) => void;
}

export interface SocketLike {
  binaryType: string;
  readyState: number;
  send(data: string): void;
  close(): void;
  onopen: ((ev: unknown) => void) | null;
  onclose: ((ev: unknown) => void) | null;
  onmessage: ((ev: { data: unknown }) => void) | null;
}

export class DesktopBridge implements NativeBridge {
  readonly label: string;
  private opened: Promise<SocketLike> | null = null;
  private nextId = 1;
  private nextChannel = 1;
  private readonly pending = new Map<number, Pending>();
  private readonly channels = new Map<number, OrderedDelivery<unknown>>();
  private readonly listeners = new Map<string, Set<(payload: unknown) => void>>();

  constructor(
    private readonly marker: DesktopMarker,
    private readonly openSocket: (url: string) => SocketLike,
    private readonly address: string,
  ) {
    this.label = marker.label;
  }

  private connect(): Promise<SocketLike> {
    if (this.opened) return this.opened;
    const url = `${this.address}${this.marker.bridge}?label=${encodeURIComponent(this.marker.label)}`;
    this.opened = new Promise((resolve, reject) => {
      const ws = this.openSocket(url);
      ws.binaryType = 'arraybuffer';
      ws.onopen = () => resolve(ws);
      ws.onclose = () => {
        reject(new Error('bridge closed'));
        this.failAll('bridge closed');
        this.opened = null;
      };
      ws.onmessage = (ev) => this.receive(ev.data);
    });
    return this.opened;
  }

  private failAll(reason: string): void {
    for (const p of this.pending.values()) p.reject(reason);
    this.pending.clear();
    this.channels.clear();
  }

  receive(data: unknown): void {
    if (data instanceof ArrayBuffer) {
      const m = decodeBinaryFrame(data);
      if (m) this.channels.get(m.ch)?.push(m.n, m.bytes);
      return;
    }
    if (typeof data !== 'string') return;
    const m = parseHostMessage(data);
    if (!m) return;
    switch (m.t) {
      case 'result': {
        const p = this.pending.get(m.id);
        if (!p) return;
        this.pending.delete(m.id);
        if (m.ok) p.resolve(m.value);
        else p.reject(m.error);
        return;
      }
      case 'chan':
        this.channels.get(m.ch)?.push(m.n, m.data);
        return;
      case 'bin':
        this.channels.get(m.ch)?.push(m.n, m.bytes);
        return;
      case 'end':
        this.channels.get(m.ch)?.end(m.n);
        return;
      case 'event':
        for (const h of [...(this.listeners.get(m.event) ?? [])]) {
          try {
            h(m.payload);
          } catch (err) {
            console.error('event handler failed', err);
          }
        }
        return;
    }
  }

  private encodeArgs(args: Record<string, unknown>): Record<string, unknown> {
    const out: Record<string, unknown> = {};
    for (const [key, value] of Object.entries(args)) {
      if (value instanceof Channel) {
        const id = this.nextChannel++;
        const channel = value;
        this.channels.set(
          id,
          new OrderedDelivery<unknown>(
            (message) => channel.onmessage(message),
            () => this.channels.delete(id),
          ),
        );
        out[key] = { [CHANNEL_KEY]: id };
      } else {
        out[key] = value;
      }
    }
    return out;
  }

  private async call<T>(message: Record<string, unknown>): Promise<T> {
    const ws = await this.connect();
    const id = this.nextId++;
    return new Promise<T>((resolve, reject) => {
      this.pending.set(id, { resolve: resolve as (v: unknown) => void, reject });
      ws.send(JSON.stringify({ ...message, id }));
    });
  }

  invoke<T = unknown>(command: string, args: Record<string, unknown> = {}): Promise<T> {
    return this.call<T>({ t: 'invoke', cmd: command, args: this.encodeArgs(args) });
  }

  shell<T = unknown>(op: string, args: Record<string, unknown> = {}): Promise<T> {
    return this.call<T>({ t: 'shell', op, args });
  }

  async listen<T = unknown>(event: string, handler: (payload: T) => void): Promise<UnlistenFn> {
    await this.connect();
    const h = handler as (payload: unknown) => void;
    let set = this.listeners.get(event);
    if (!set) {
      set = new Set();
      this.listeners.set(event, set);
    }
    set.add(h);
    return () => {
      this.listeners.get(event)?.delete(h);
    };
  }

  async emit(event: string, payload: unknown = null): Promise<void> {
    const ws = await this.connect();
    ws.send(JSON.stringify({ t: 'emit', event, payload }));
  }

  // The window this page is shown in.
  currentWindow() {
    const op = <T = void>(name: string, args: Record<string, unknown> = {}) =>
      this.shell<T>(`window:${name}`, args);
    return {
      label: this.label,
      minimize: () => op('minimize'),
      unminimize: () => op('unminimize'),
      maximize: () => op('maximize'),
      unmaximize: () => op('unmaximize'),
      toggleMaximize: () => op('toggle-maximize'),
      show: () => op('show'),
      hide: () => op('hide'),
      close: () => op('close'),
      setFocus: () => op('set-focus'),
      isFocused: () => Promise.resolve(document.hasFocus()),
      isMinimized: () => op<boolean>('is-minimized'),
      isMaximized: () => op<boolean>('is-maximized'),
      scaleFactor: () => Promise.resolve(window.devicePixelRatio || 1),
      outerPosition: () => op<{ x: number; y: number }>('outer-position'),
      innerSize: () => op<{ width: number; height: number }>('inner-size'),
      setSize: (width: number, height: number) => op('set-size', { width, height }),
      setPosition: (x: number, y: number) => op('set-position', { x, y }),
      setMinSize: (width: number, height: number) => op('set-min-size', { width, height }),
      setAlwaysOnTop: (enabled: boolean) => op('set-always-on-top', { enabled }),
      setIgnoreCursorEvents: (enabled: boolean) => op('set-ignore-cursor-events', { enabled }),
      onFocusChanged: (handler: (focused: boolean) => void): UnlistenFn => {
        const on = () => handler(true);
        const off = () => handler(false);
        window.addEventListener('focus', on);
        window.addEventListener('blur', off);
        return () => {
          window.removeEventListener('focus', on);
          window.removeEventListener('blur', off);
        };
      },
    };
  }

  // Secondary windows: the host opens them on one of the program's own pages and gives them the label.
  createWindow(label: string, options: SecondaryWindowOptions): Promise<void> {
    return this.shell('webview:create', { label, ...options });
  }
  async findWindow(label: string): Promise<boolean> {
    const labels = await this.shell<string[]>('webview:list');
    return labels.includes(label);
  }
  closeWindow(label: string): Promise<void> {
    return this.shell('webview:close', { label });
  }
  // The main window places, shows and hides the windows it opened.
  setWindowPosition(label: string, x: number, y: number): Promise<void> {
    return this.shell('webview:set-position', { label, x: Math.round(x), y: Math.round(y) });
  }
  setWindowSize(label: string, width: number, height: number): Promise<void> {
    return this.shell('webview:set-size', { label, width: Math.round(width), height: Math.round(height) });
  }
  showWindow(label: string): Promise<void> {
    return this.shell('webview:show', { label });
  }
  hideWindow(label: string): Promise<void> {
    return this.shell('webview:hide', { label });
  }
  focusWindow(label: string): Promise<void> {
    return this.shell('webview:set-focus', { label });
  }
  windowBounds(label: string): Promise<WindowBoundsInfo> {
    return this.shell<WindowBoundsInfo>('webview:bounds', { label });
  }

  // Shell facilities.
  currentDeepLinks(): Promise<string[] | null> {
    return this.shell<string[] | null>('deep-link:get-current');
  }
  onDeepLink(handler: (urls: string[]) => void): Promise<UnlistenFn> {
    return this.listen<string[]>('deep-link://new-url', handler);
  }
  openUrl(url: string): Promise<void> {
    return this.shell('opener:open-url', { url });
  }
  appVersion(): Promise<string> {
    return this.shell<string>('app:version');
  }
  relaunch(): Promise<void> {
    return this.shell('process:restart');
  }
}

export function createDesktopBridge(marker: DesktopMarker): DesktopBridge {
  // The Windows program's own web views carry the bridge in their message channel.
  const view = (window as Window & { chrome?: { webview?: WebViewMessaging } }).chrome?.webview;
  if (marker.bridge === 'webview2' && view) {
    return new DesktopBridge(marker, () => webViewSocket(view), '');
  }
  const address = `${location.protocol === 'https:' ? 'wss' : 'ws'}://${location.host}`;
  return new DesktopBridge(marker, (url) => new WebSocket(url) as unknown as SocketLike, address);
}
