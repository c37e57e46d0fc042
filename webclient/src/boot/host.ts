// Which host the client runs in, and the desktop host's command bridge when there is one.
// The bridge object is put on the global window object by the desktop shell.
import type { NativeBridge } from '../native/bridge';
import type { HostKind } from '../native/host';

type HostWindow = {
  __TIDE_BRIDGE__?: NativeBridge;
  __TIDE_PHONE__?: { platform?: string };
};

export function hostKind(w: unknown = globalThis): HostKind {
  const hw = w as HostWindow;
  if (hw.__TIDE_BRIDGE__ && typeof hw.__TIDE_BRIDGE__.invoke === 'function') return 'desktop';
  const p = hw.__TIDE_PHONE__?.platform;
  if (p === 'android' || p === 'ios') return 'phone';
  return 'browser';
}

export function nativeBridge(w: unknown = globalThis): NativeBridge | null {
  return hostKind(w) === 'desktop' ? (w as HostWindow).__TIDE_BRIDGE__! : null;
}

export type Platform = 'desktop' | 'android' | 'web-ios' | 'web';

export const PLATFORM_NAMES: Record<Platform, string> = {
  desktop: 'ПК (Windows)',
  android: 'Android',
  'web-ios': 'iPhone / iPad (веб)',
  web: 'Браузер',
};

export function platformOf(kind: HostKind, userAgent: string, maxTouchPoints: number): Platform {
  if (kind === 'desktop') return 'desktop';
  if (kind === 'phone') return 'android';
  if (/iPhone|iPad|iPod/.test(userAgent) || (/Macintosh/.test(userAgent) && maxTouchPoints > 1))
    return 'web-ios';
  return 'web';
}

export type WindowRole = 'main' | 'overlay' | 'pointers';

export function windowRole(hash: string): WindowRole {
  if (hash === '#overlay') return 'overlay';
  if (hash === '#pointers') return 'pointers';
  return 'main';
}
