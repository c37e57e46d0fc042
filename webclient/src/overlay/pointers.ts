// The main window's side of the pointer overlay: viewers' pings on the user's own share open a
// click-through window over the shared source, which follows the source's rectangle while it lives.
import type { OverlayWindows } from './controller';
import { clickThroughWindow, POINTER_PING, type Clock, type EventPort } from './link';
import type { Rect } from './state';

export const POINTERS_LABEL = 'pointers';
export const FOLLOW_EVERY_MS = 400;

export const pointersWindowOptions = clickThroughWindow(
  'index.html#pointers',
  'Corvin Tide pointers',
  800,
  600,
);

export interface PointerWindows extends OverlayWindows {
  setWindowSize(label: string, width: number, height: number): Promise<void>;
}

export interface SourceRect extends Rect {
  hidden: boolean;
}

export interface SharedSource {
  kind: 'screen' | 'window' | 'unknown';
  // The native source, when the host captures it.
  source: { kind: 'screen' | 'window'; id: string } | null;
  // The captured track's size, to find a screen the host gives no rectangle for.
  trackSize: { width: number; height: number } | null;
}

export interface PointerOverlayDeps {
  windows: PointerWindows;
  port: EventPort;
  clock: Clock;
  selfId: () => string | null;
  displayName: (userId: string) => string;
  // The user's own share, or null while not sharing.
  share: () => SharedSource | null;
  onShareChanged: (listener: () => void) => () => void;
  // `capture_source_rect`; null when the host has no answer.
  sourceRect: (source: { kind: 'screen' | 'window'; id: string }) => Promise<SourceRect | null>;
  monitors: () => Rect[];
  report: (what: string, e: unknown) => void;
}

export class PointerOverlay {
  private open = false;
  private opening: Promise<void> | null = null;
  private timer: unknown = null;
  private last: string | null = null;
  // Bumped on close, so that an opening that finishes afterwards does not revive the window.
  private generation = 0;
  private readonly stopShare: () => void;

  constructor(private readonly d: PointerOverlayDeps) {
    this.stopShare = d.onShareChanged(() => {
      if (!d.share()) this.close();
    });
  }

  // A viewer's ping arrived over the voice side channel (already rate-limited and checked there).
  async ping(from: string, to: string, x: number, y: number): Promise<void> {
    const share = this.d.share();
    if (!share || to !== this.d.selfId()) return;
    // A window can only be covered when the host knows which one it is.
    if (share.kind !== 'screen' && !share.source) return;
    try {
      await this.ensureOpen();
    } catch (e) {
      this.d.report('pointer overlay', e);
      return;
    }
    if (!this.d.share()) return;
    this.d.port.emit(POINTER_PING, { name: this.d.displayName(from), x, y, id: from });
  }

  get isOpen(): boolean {
    return this.open;
  }

  close(): void {
    this.generation++;
    this.stopFollowing();
    // A window still being created is closed by its opening, which sees the new generation.
    const wasOpen = this.open;
    this.open = false;
    this.opening = null;
    this.last = null;
    if (wasOpen)
      void this.d.windows
        .closeWindow(POINTERS_LABEL)
        .catch((e: unknown) => this.d.report('pointer overlay', e));
  }

  dispose(): void {
    this.stopShare();
    this.close();
  }

  private ensureOpen(): Promise<void> {
    if (this.open) return Promise.resolve();
    const generation = this.generation;
    this.opening ??= (async () => {
      if (!(await this.d.windows.findWindow(POINTERS_LABEL)))
        await this.d.windows.createWindow(POINTERS_LABEL, pointersWindowOptions);
      if (generation !== this.generation) {
        await this.d.windows.closeWindow(POINTERS_LABEL);
        return;
      }
      this.open = true;
      this.opening = null;
      await this.follow();
    })().catch((e: unknown) => {
      this.opening = null;
      throw e;
    });
    return this.opening;
  }

  // One step of following the source; the next is due 400 ms after this one ends.
  private async follow(): Promise<void> {
    this.timer = null;
    if (!this.open) return;
    try {
      await this.place();
    } catch (e) {
      this.d.report('pointer overlay placement', e);
    }
    if (this.open) this.timer = this.d.clock.setTimeout(() => void this.follow(), FOLLOW_EVERY_MS);
  }

  private stopFollowing(): void {
    if (this.timer !== null) this.d.clock.clearTimeout(this.timer);
    this.timer = null;
  }

  private async place(): Promise<void> {
    const share = this.d.share();
    if (!share) return;
    let rect: SourceRect | null = null;
    if (share.source) rect = await this.d.sourceRect(share.source).catch(() => null);
    if (!rect && share.kind === 'screen') {
      const monitor = screenFor(this.d.monitors(), share.trackSize);
      if (monitor) rect = { ...monitor, hidden: false };
    }
    if (!this.open) return;
    const key = rect ? JSON.stringify(rect) : 'none';
    // Only a changed rectangle touches the window.
    if (key === this.last) return;
    this.last = key;
    const w = this.d.windows;
    if (!rect || rect.hidden || rect.width <= 0 || rect.height <= 0) {
      await w.hideWindow(POINTERS_LABEL);
      return;
    }
    await w.setWindowPosition(POINTERS_LABEL, rect.x, rect.y);
    await w.setWindowSize(POINTERS_LABEL, rect.width, rect.height);
    await w.showWindow(POINTERS_LABEL);
  }
}

// The monitor whose size equals the captured track's, else the first one listed (the current
// monitor, then the primary).
export function screenFor(monitors: Rect[], track: { width: number; height: number } | null): Rect | null {
  if (track) {
    const same = monitors.find((m) => m.width === track.width && m.height === track.height);
    if (same) return same;
  }
  return monitors[0] ?? null;
}

export function isSourceRect(v: unknown): v is SourceRect {
  if (typeof v !== 'object' || v === null) return false;
  const r = v as Record<string, unknown>;
  return (
    ['x', 'y', 'width', 'height'].every((k) => typeof r[k] === 'number' && Number.isFinite(r[k])) &&
    (r.hidden === undefined || typeof r.hidden === 'boolean')
  );
}

// Where a click on a letterboxed ("contain") video falls in the picture, as fractions 0..1; null for
// a click on the bars or before the video has a size.
export function pointFraction(
  clientX: number,
  clientY: number,
  box: { left: number; top: number; width: number; height: number },
  media: { width: number; height: number },
): { x: number; y: number } | null {
  if (media.width <= 0 || media.height <= 0 || box.width <= 0 || box.height <= 0) return null;
  const scale = Math.min(box.width / media.width, box.height / media.height);
  const width = media.width * scale;
  const height = media.height * scale;
  const x = (clientX - box.left - (box.width - width) / 2) / width;
  const y = (clientY - box.top - (box.height - height) / 2) / height;
  if (x < 0 || x > 1 || y < 0 || y > 1) return null;
  return { x, y };
}
