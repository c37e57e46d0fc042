// Activity tracking and power-save: hidden, unfocused or minimised windows and game mode pause
// animations and park embedded frames and videos that are not part of a call.
import { safeStorage } from '../core/storage';

export const GAME_MODE_KEY = 'ct.gameMode';

export interface Activity {
  hidden: boolean;
  focused: boolean;
  minimized: boolean;
  gameMode: boolean;
}

export function powerSave(a: Activity): boolean {
  return a.hidden || a.minimized || !a.focused || a.gameMode;
}

/** Period of a refresh that honours power-save. */
export function stretchedPeriod(p: number, saving: boolean): number {
  return saving ? Math.min(600_000, Math.max(4 * p, 120_000)) : p;
}

const state: Activity = { hidden: false, focused: true, minimized: false, gameMode: false };
const parked = new WeakMap<Element, string>();
const paused = new Set<HTMLVideoElement>();

const inCall = (el: Element) => !!el.closest('[data-call-tile]');
const isStreamFrame = (el: Element) =>
  el.tagName === 'IFRAME' && /embed\/stream\.html|player/.test((el as HTMLIFrameElement).src);

function park(root: ParentNode): void {
  root.querySelectorAll('iframe').forEach((f) => {
    if (inCall(f) || isStreamFrame(f) || parked.has(f)) return;
    parked.set(f, f.src);
    f.removeAttribute('src');
  });
  root.querySelectorAll('video').forEach((v) => {
    if (inCall(v) || v.paused) return;
    v.pause();
    paused.add(v);
  });
}

function restore(): void {
  document.querySelectorAll('iframe').forEach((f) => {
    const src = parked.get(f);
    if (src !== undefined) {
      f.src = src;
      parked.delete(f);
    }
  });
  paused.forEach((v) => void v.play().catch(() => undefined));
  paused.clear();
}

export function getActivity(): Activity {
  return { ...state };
}

export function setGameMode(on: boolean): void {
  safeStorage.setItem(GAME_MODE_KEY, on ? '1' : '0');
  state.gameMode = on;
  update();
}

function update(): void {
  document.documentElement.classList.toggle('ct-power-save', powerSave(state));
  const away = state.hidden || state.minimized || !state.focused;
  if (away) park(document);
  else restore();
}

export function installActivityTracking(): void {
  state.gameMode = safeStorage.getItem(GAME_MODE_KEY) === '1';
  state.hidden = document.visibilityState === 'hidden';
  state.focused = document.hasFocus();
  document.addEventListener('visibilitychange', () => {
    state.hidden = document.visibilityState === 'hidden';
    update();
  });
  window.addEventListener('focus', () => {
    state.focused = true;
    update();
  });
  window.addEventListener('blur', () => {
    // Focus moving into an embedded stream player stays within the page.
    setTimeout(() => {
      const active = document.activeElement;
      state.focused = !!active && active.tagName === 'IFRAME' && isStreamFrame(active);
      update();
    }, 0);
  });
  new MutationObserver((records) => {
    if (!(state.hidden || state.minimized || !state.focused)) return;
    for (const r of records) r.addedNodes.forEach((n) => n.nodeType === 1 && park(n as Element));
  }).observe(document.body, { childList: true, subtree: true });
  update();
}
