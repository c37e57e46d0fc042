// Which host the client runs in: the desktop program (its command bridge object is on the global
// window object), a phone app (its bridge reports a native platform), or a plain browser.
export type HostKind = 'desktop' | 'phone' | 'browser';

interface PhoneBridge {
  isNativePlatform?: () => boolean;
}

// The desktop program marks its pages with a small inline object before any script runs; a phone app
// exposes its own bridge, which says whether it runs natively.
export function detectHost(w: Window & { __CT_PHONE__?: PhoneBridge } = window): HostKind {
  if (w.__CT_DESKTOP__ && typeof w.__CT_DESKTOP__.label === 'string') return 'desktop';
  try {
    if (w.__CT_PHONE__?.isNativePlatform?.()) return 'phone';
  } catch {
    // A broken phone bridge is no phone app.
  }
  return 'browser';
}

export function isDesktopHost(): boolean {
  return typeof window !== 'undefined' && detectHost() === 'desktop';
}
