// The splash stays at least 1300 ms after it appeared, then fades (0.45 s) and is removed.
export const SPLASH_MIN_MS = 1300;
export const SPLASH_REMOVE_MS = 500;

export interface SplashDeps {
  now: () => number;
  setTimeout: (fn: () => void, ms: number) => unknown;
}

export function fadeSplash(doc: Document, shownAt: number | undefined, deps: SplashDeps): Promise<void> {
  const el = doc.getElementById('ct-splash');
  if (!el) return Promise.resolve();
  const wait = Math.max(0, (shownAt ?? deps.now()) + SPLASH_MIN_MS - deps.now());
  return new Promise((resolve) => {
    deps.setTimeout(() => {
      el.classList.add('out');
      deps.setTimeout(() => {
        el.remove();
        resolve();
      }, SPLASH_REMOVE_MS);
    }, wait);
  });
}
