// The platform name and the window role of this page. Which host the page runs in is decided once,
// by the native module (`detectHost`), and the desktop bridge comes from its loader.
import type { HostKind } from '../native/host';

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
