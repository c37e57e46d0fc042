// Main window controls: mini mode and stream viewer windows. The window operations come from the
// desktop host; the geometry is decided here.

export interface Bounds {
  x: number;
  y: number;
  width: number;
  height: number;
}

export interface WindowOps {
  outerBounds(): Promise<Bounds>;
  isMaximized(): Promise<boolean>;
  unmaximize(): Promise<void>;
  maximize(): Promise<void>;
  setMinSize(width: number, height: number): Promise<void>;
  setBounds(b: Bounds): Promise<void>;
  setAlwaysOnTop(on: boolean): Promise<void>;
  setFocus(): Promise<void>;
}

export const MINI = { width: 360, height: 560, minWidth: 320, minHeight: 420 };
export const FULL_MIN = { width: 960, height: 600 };
export const FULL_DEFAULT: Bounds = { x: 80, y: 60, width: 1280, height: 800 };

/** Mini window placed so that its right edge stays where the window's was, on screen. */
export function miniBounds(from: Bounds): Bounds {
  const right = from.x + from.width;
  return {
    x: Math.max(0, right - MINI.width),
    y: Math.max(0, from.y),
    width: MINI.width,
    height: MINI.height,
  };
}

/** Bounds to restore on leaving mini mode: the remembered ones, at least the full minimum. */
export function restoredBounds(remembered: Bounds | null): Bounds {
  if (!remembered) return { ...FULL_DEFAULT };
  return {
    x: remembered.x,
    y: remembered.y,
    width: Math.max(FULL_MIN.width, remembered.width),
    height: Math.max(FULL_MIN.height, remembered.height),
  };
}

export class MiniMode {
  private remembered: Bounds | null = null;
  private wasMaximized = false;
  active = false;

  constructor(private readonly win: WindowOps) {}

  async enter(): Promise<void> {
    if (this.active) return;
    this.remembered = await this.win.outerBounds();
    this.wasMaximized = await this.win.isMaximized();
    if (this.wasMaximized) await this.win.unmaximize();
    await this.win.setMinSize(MINI.minWidth, MINI.minHeight);
    await this.win.setBounds(miniBounds(this.remembered));
    await this.win.setAlwaysOnTop(true);
    this.active = true;
  }

  async leave(): Promise<void> {
    if (!this.active) return;
    await this.win.setAlwaysOnTop(false);
    await this.win.setMinSize(FULL_MIN.width, FULL_MIN.height);
    await this.win.setBounds(restoredBounds(this.remembered));
    if (this.wasMaximized) await this.win.maximize();
    await this.win.setFocus();
    this.active = false;
  }
}

export interface StreamWindowSpec {
  label: string;
  title: string;
  width: number;
  height: number;
  minWidth: number;
  minHeight: number;
  center: true;
  resizable: true;
  focus: true;
}

/** The secondary window an outside stream opens in. */
export function streamWindowSpec(title: string, now: number): StreamWindowSpec {
  return {
    label: `stream-${now.toString(36)}`,
    title: `Corvin Tide — ${title}`,
    width: 1024,
    height: 600,
    minWidth: 480,
    minHeight: 300,
    center: true,
    resizable: true,
    focus: true,
  };
}
