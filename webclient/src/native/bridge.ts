// The page side of the desktop host's command bridge. Every native feature goes through these calls;
// they exist only on the desktop host (see `isDesktopHost`).
//
// This file fixes the interface the rest of the client codes against; the transport behind it lives
// in this folder too.

export type ChannelMessage = unknown;

// A one-way pipe the host sends messages into while a command runs (and after it returned).
// Messages are JSON values, or ArrayBuffers for raw bytes; they reach `onmessage` strictly in the
// host's order, and the channel is released after the host's end mark.
export class Channel<T = ChannelMessage> {
  onmessage: (message: T | ArrayBuffer) => void;
  constructor(onmessage?: (message: T | ArrayBuffer) => void) {
    this.onmessage = onmessage ?? (() => undefined);
  }
}

export type UnlistenFn = () => void;

export interface NativeBridge {
  invoke<T = unknown>(command: string, args?: Record<string, unknown>): Promise<T>;
  listen<T = unknown>(event: string, handler: (payload: T) => void): Promise<UnlistenFn>;
  emit(event: string, payload?: unknown): Promise<void>;
}

// The desktop bridge, loaded on first use only where the desktop host is present.
let loaded: Promise<import('./desktop_bridge').DesktopBridge> | null = null;

export function loadBridge(): Promise<import('./desktop_bridge').DesktopBridge> {
  if (!loaded) {
    const marker = typeof window !== 'undefined' ? window.__CT_DESKTOP__ : undefined;
    if (!marker) return Promise.reject(new Error('the native bridge exists only in the desktop program'));
    loaded = import('./desktop_bridge').then((m) => m.createDesktopBridge(marker));
  }
  return loaded;
}

export async function invoke<T = unknown>(command: string, args?: Record<string, unknown>): Promise<T> {
  return (await loadBridge()).invoke<T>(command, args);
}

export async function listen<T = unknown>(event: string, handler: (payload: T) => void): Promise<UnlistenFn> {
  return (await loadBridge()).listen<T>(event, handler);
}

export async function emit(event: string, payload?: unknown): Promise<void> {
  return (await loadBridge()).emit(event, payload);
}
