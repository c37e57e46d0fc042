// The traffic between the main window and the overlay windows: events through the desktop bridge
// and, where the page has one, the "ct-overlay" broadcast channel; receivers take both.
import type { SecondaryWindowOptions } from '../native/desktop_bridge';
import type { OverlayState } from './state';

export const OVERLAY_STATE = 'ct-overlay-state';
export const OVERLAY_HELLO = 'ct-overlay-hello';
export const POINTER_PING = 'ct-pointer-ping';
export const OVERLAY_CHANNEL = 'ct-overlay';

export interface EventPort {
  emit(event: string, payload: unknown): void;
  listen(event: string, handler: (payload: unknown) => void): () => void;
}

export interface Clock {
  now(): number;
  setTimeout(fn: () => void, ms: number): unknown;
  clearTimeout(handle: unknown): void;
}

export const PUBLISH_DELAY_MS = 80;

// Main window: publishes the overlay state 80 ms after the last change, and at once when an
// overlay says hello.
export class OverlayPublisher {
  private timer: unknown = null;
  private readonly stopHello: () => void;

  constructor(
    private readonly port: EventPort,
    // null while there is nothing to show (nobody signed in): nothing is sent
    private readonly snapshot: () => OverlayState | null,
    private readonly clock: Clock,
  ) {
    this.stopHello = port.listen(OVERLAY_HELLO, () => this.publishNow());
  }

  changed(): void {
    if (this.timer !== null) this.clock.clearTimeout(this.timer);
    this.timer = this.clock.setTimeout(() => {
      this.timer = null;
      this.publishNow();
    }, PUBLISH_DELAY_MS);
  }

  publishNow(): void {
    const state = this.snapshot();
    if (state) this.port.emit(OVERLAY_STATE, state);
  }

  dispose(): void {
    if (this.timer !== null) this.clock.clearTimeout(this.timer);
    this.timer = null;
    this.stopHello();
  }
}

export interface PointerPing {
  name: string;
  x: number;
  y: number;
  id: string;
}

export const PING_LIFE_MS = 1500;
export const MAX_PINGS = 21;

// The pointer overlay's pings: each drawn for 1.5 s, at most the last 21.
export function addPing(
  pings: (PointerPing & { at: number })[],
  ping: PointerPing,
  now: number,
): (PointerPing & { at: number })[] {
  const x = Math.min(1, Math.max(0, ping.x));
  const y = Math.min(1, Math.max(0, ping.y));
  return [...livePings(pings, now), { ...ping, x, y, at: now }].slice(-MAX_PINGS);
}

export function livePings<T extends { at: number }>(pings: T[], now: number): T[] {
  return pings.filter((p) => now - p.at < PING_LIFE_MS);
}

export function isPointerPing(v: unknown): v is PointerPing {
  if (typeof v !== 'object' || v === null) return false;
  const p = v as Record<string, unknown>;
  return (
    typeof p.name === 'string' &&
    typeof p.id === 'string' &&
    typeof p.x === 'number' &&
    typeof p.y === 'number' &&
    Number.isFinite(p.x) &&
    Number.isFinite(p.y)
  );
}

// Both overlay windows float over everything without taking a click, the focus or a taskbar button;
// they start hidden and appear once placed.
export function clickThroughWindow(
  url: string,
  title: string,
  width: number,
  height: number,
): SecondaryWindowOptions {
  return {
    url,
    title,
    width,
    height,
    transparent: true,
    decorations: false,
    alwaysOnTop: true,
    skipTaskbar: true,
    visible: false,
    focusable: false,
    focus: false,
    shadow: false,
    resizable: false,
    ignoreCursorEvents: true,
  };
}
